#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/SecurityError.h"
#include "tests/support/Matchers.h"

namespace platform::security {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;

// A self-signed root "CN=Corvana  Test Root, O=Corvana" (two spaces in the name), a leaf it
// issued to "O=Corvana Devices, OU=Lab" (no common name), and a second self-signed root
// "CN=corvana test root, O=CORVANA" whose name differs from the first only in case and spacing.
constexpr const char* kRootPem = R"(-----BEGIN CERTIFICATE-----
MIIBszCCAVmgAwIBAgIUP486oG9szWhB8WMGXtmicEwY+HQwCgYIKoZIzj0EAwIw
LzEbMBkGA1UEAwwSQ29ydmFuYSAgVGVzdCBSb290MRAwDgYDVQQKDAdDb3J2YW5h
MB4XDTI2MTIxNDE0NDIyNVoXDTM2MTIxMTE0NDIyNVowLzEbMBkGA1UEAwwSQ29y
dmFuYSAgVGVzdCBSb290MRAwDgYDVQQKDAdDb3J2YW5hMFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAET6nHZIL1zyuPAq6d2/lkFPjOX5SwCIfSmzvd1eDWIzZiq1AO
tgesPNBO58Jmtlh3VSOu2qOAfnKA9+H6FsmJCaNTMFEwHQYDVR0OBBYEFDEf1Bp1
TD38aDy5Xo4MDMdfPsJBMB8GA1UdIwQYMBaAFDEf1Bp1TD38aDy5Xo4MDMdfPsJB
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgOrGL21AGK8MCcV3X
ONwt4qT8wicZwF1MdjkZh/qRdZ4CIQCWYzmvAkMZ9wms9mK6OjYmhUeCtb1/Wr0b
xXfruu2+WQ==
-----END CERTIFICATE-----
)";
constexpr const char* kLeafPem = R"(-----BEGIN CERTIFICATE-----
MIIBUjCB+AIUPQ358SEwGprg/jZXYTmIbPLM6LEwCgYIKoZIzj0EAwIwLzEbMBkG
A1UEAwwSQ29ydmFuYSAgVGVzdCBSb290MRAwDgYDVQQKDAdDb3J2YW5hMB4XDTI2
MTIxNDE0NDIyNVoXDTM2MTIxMTE0NDIyNVowKDEYMBYGA1UECgwPQ29ydmFuYSBE
ZXZpY2VzMQwwCgYDVQQLDANMYWIwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQg
IjRe0yCMS1cT422ItFfaPtXeYUk9+ys7HYvFUQPbQuMUX5rKeIhOZ8LMU1ZQ+OPW
X0hr+/oQs/zK75oD90eRMAoGCCqGSM49BAMCA0kAMEYCIQCKTHQtcuVxRDMp6D/C
5MZKfXsk8pxHJ94ACHGUxzNXiQIhAPBCccTmR7bu0S8wqoCjtMIHt+CKlU2vVtaP
KBV9Oi3j
-----END CERTIFICATE-----
)";
constexpr const char* kOtherRootPem = R"(-----BEGIN CERTIFICATE-----
MIIBsTCCAVegAwIBAgIUfRxR7h8uCkCR+kvyYJTT8ezqFSwwCgYIKoZIzj0EAwIw
LjEaMBgGA1UEAwwRY29ydmFuYSB0ZXN0IHJvb3QxEDAOBgNVBAoMB0NPUlZBTkEw
HhcNMjYxMjE0MTQ0MjI1WhcNMzYxMjExMTQ0MjI1WjAuMRowGAYDVQQDDBFjb3J2
YW5hIHRlc3Qgcm9vdDEQMA4GA1UECgwHQ09SVkFOQTBZMBMGByqGSM49AgEGCCqG
SM49AwEHA0IABCvbR+k2hz73crJ0S+e9UYutfveGpUY07G7dRIq5AJ3wEmv/hLwI
mRP3f2EGkl+thgo5EGNqgDJmIqsbHoKB8pijUzBRMB0GA1UdDgQWBBRYu/5WJToT
8MglTUJWxvWf+fxdszAfBgNVHSMEGDAWgBRYu/5WJToT8MglTUJWxvWf+fxdszAP
BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIBWiGRbKNbyuy01SeEIW
lNO1AxfRej4FSBdyxx+sv/FuAiEA+3J04B8X1moX6GlevXsnjO+H61/vNR5SzyD9
zAp+2T8=
-----END CERTIFICATE-----
)";
// A self-signed root "CN=Corvana P-384 Root" whose key is on the curve P-384.
constexpr const char* kP384RootPem = R"(-----BEGIN CERTIFICATE-----
MIIBzDCCAVKgAwIBAgIUZESj87gzDZBDEeX/LBOI7bJKGk0wCgYIKoZIzj0EAwIw
HTEbMBkGA1UEAwwSQ29ydmFuYSBQLTM4NCBSb290MB4XDTI2MTIxNTA1MTQzNloX
DTM2MTIxMjA1MTQzNlowHTEbMBkGA1UEAwwSQ29ydmFuYSBQLTM4NCBSb290MHYw
EAYHKoZIzj0CAQYFK4EEACIDYgAE9KlY6jUGiBg/u6eNZHq/FMMc3xtNyY3yoTz6
lvseumaKTzJcq3J7LRStPF+owgNLbgnbO6k6RL3LK6NNBXbyPokTZ2xZvJaivbXl
Z7oUYZa0Xs8Lpa8IAq0G2AVURQt5o1MwUTAdBgNVHQ4EFgQUoR95fAsT0hywI5tS
7vIvJ7dbolEwHwYDVR0jBBgwFoAUoR95fAsT0hywI5tS7vIvJ7dbolEwDwYDVR0T
AQH/BAUwAwEB/zAKBggqhkjOPQQDAgNoADBlAjBHVt5Uq4ubAG+VBIU6PZYueXwh
BqXfvPLpUoJkJ4eFZ/dWInKZXWPci+qfGgKak08CMQCfhak258DgoVQGWuhtlp1W
9baW/zc3Ww7OkZ5SYVo4J3LkBsKu8C8Y21EQ3mvD6pQ=
-----END CERTIFICATE-----
)";
constexpr const char* kRootPointHex =
    "044fa9c76482f5cf2b8f02ae9ddbf96414f8ce5f94b00887d29b3bddd5e0d6233662ab500eb607ac3cd04ee7c266b6"
    "58775523aedaa3807e7280f7e1fa16c98909";

// The leaf's point as the openssl tool reads it.
constexpr const char* kLeafPointHex =
    "042022345ed3208c4b5713e36d88b457da3ed5de61493dfb2b3b1d8bc55103db42e3145f9aca78884e67c2cc535650"
    "f8e3d65f486bfbfa10b3fccaef9a03f74791";

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (auto byte : bytes) {
    const char* digits = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(CertificateTest, ReadsPemBlocksInOrderAndTheirDer) {
  std::string pem = "leading text\n";
  pem += kRootPem;
  pem += kLeafPem;
  auto certificates = Certificate::createFromPem(pem);
  ASSERT_THAT(certificates, IsOk());
  ASSERT_EQ(certificates->size(), 2u);
  EXPECT_EQ((*certificates)[0].subjectSummary(), "Corvana  Test Root");
  EXPECT_EQ((*certificates)[1].subjectSummary(), "Corvana Devices");  // no common name
  EXPECT_EQ((*certificates)[1].issuerSummary(), "Corvana  Test Root");

  auto fromDer = Certificate::createWithData((*certificates)[0].data());
  ASSERT_THAT(fromDer, IsOk());
  EXPECT_EQ(fromDer->data(), (*certificates)[0].data());
  auto key = fromDer->copyKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(hex(*key->copyExternalRepresentation()), kRootPointHex);
}

// The key is read from the certificate's own encoding: only a P-256 point on the curve is a key,
// and a certificate whose key is anything else still parses (as the library parses it).
TEST(CertificateTest, GivesTheKeyOnlyForAP256PointOnTheCurve) {
  auto leaf = Certificate::createFromPem(kLeafPem);
  ASSERT_THAT(leaf, IsOk());
  auto leafKey = Certificate::createWithData(leaf->front().data())->copyKey();
  ASSERT_TRUE(leafKey.has_value());
  EXPECT_EQ(hex(*leafKey->copyExternalRepresentation()), kLeafPointHex);

  // The leaf with one bit of its point's Y flipped: the openssl tool reads this certificate but
  // refuses its key ("decode error"), the point being off the curve.
  std::vector<std::uint8_t> offCurve = leaf->front().data();
  const std::uint8_t pointStart[] = {0x03, 0x42, 0x00, 0x04};  // BIT STRING, no unused bits, 0x04
  auto point =
      std::search(offCurve.begin(), offCurve.end(), std::begin(pointStart), std::end(pointStart));
  ASSERT_NE(point, offCurve.end());
  *(point + 3 + 64) ^= 0x01;
  auto p384 = Certificate::createFromPem(kP384RootPem);
  ASSERT_THAT(p384, IsOk());
  for (const auto& der : {offCurve, p384->front().data()}) {
    auto certificate = Certificate::createWithData(der);
    ASSERT_THAT(certificate, IsOk());
    EXPECT_FALSE(certificate->copyKey().has_value());
  }
  EXPECT_FALSE(p384->front().copyKey().has_value());
}

TEST(CertificateTest, NormalisedNamesTellSelfIssuedAndIgnoreCaseAndSpacing) {
  auto root = Certificate::createFromPem(kRootPem);
  auto leaf = Certificate::createFromPem(kLeafPem);
  auto other = Certificate::createFromPem(kOtherRootPem);
  ASSERT_THAT(root, IsOk());
  ASSERT_THAT(leaf, IsOk());
  ASSERT_THAT(other, IsOk());
  const Certificate& r = root->front();
  const Certificate& l = leaf->front();
  const Certificate& o = other->front();
  EXPECT_EQ(r.normalizedSubjectSequence(), r.normalizedIssuerSequence());
  EXPECT_NE(l.normalizedSubjectSequence(), l.normalizedIssuerSequence());
  EXPECT_EQ(l.normalizedIssuerSequence(), r.normalizedSubjectSequence());
  EXPECT_EQ(o.normalizedSubjectSequence(), r.normalizedSubjectSequence());
}

TEST(CertificateTest, RefusesWhatIsNotACertificate) {
  auto der = Certificate::createFromPem(kRootPem)->front().data();
  auto truncated = std::vector<std::uint8_t>(der.begin(), der.end() - 1);
  auto trailing = der;
  trailing.push_back(0);
  std::string damagedPem = kRootPem;
  damagedPem.replace(damagedPem.find("MIIB"), 4, "M!IB");
  for (const auto& bytes : {std::vector<std::uint8_t>{}, truncated, trailing}) {
    EXPECT_THAT(Certificate::createWithData(bytes), HasError(kOSStatusErrorDomain, errSecDecode));
  }
  EXPECT_THAT(Certificate::createFromPem("no blocks here"),
              HasError(kOSStatusErrorDomain, errSecDecode));
  EXPECT_THAT(Certificate::createFromPem(damagedPem), HasError(kOSStatusErrorDomain, errSecDecode));
}

// Parses of the same bytes are shared, so a buffer rewritten in place (a certificate file read
// again after it changed) must still be read for what it holds now.
TEST(CertificateTest, BytesChangedInPlaceAreReadAfresh) {
  std::vector<std::uint8_t> buffer = Certificate::createFromPem(kRootPem)->front().data();
  const std::vector<std::uint8_t> root = buffer;
  auto first = Certificate::createWithData(buffer);
  ASSERT_THAT(first, IsOk());

  buffer.back() ^= 0x01;  // inside the signature: still a certificate, but other bytes
  auto changed = Certificate::createWithData(buffer);
  ASSERT_THAT(changed, IsOk());
  EXPECT_EQ(changed->data(), buffer);
  EXPECT_EQ(first->data(), root);

  buffer = Certificate::createFromPem(kOtherRootPem)->front().data();
  auto other = Certificate::createWithData(buffer);
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(other->subjectSummary(), "corvana test root");
  EXPECT_EQ(Certificate::createWithData(root)->subjectSummary(), "Corvana  Test Root");
}

}  // namespace
}  // namespace platform::security
