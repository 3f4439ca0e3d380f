/*
 * Checks that CertificateSigningRequestBuilder makes requests, in DER and in PEM, that the openssl
 * tool verifies and that carry the given common name as subject and the given point as key. It
 * also checks that the builder refuses a point that does not belong to the signing key. Each
 * request is written to a temporary file so that the openssl tool reads it as an implementation
 * separate from the builder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/SecurityError.h"
#include "tests/platform/security/OpenSslTool.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace platform::security {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::opensslRequestPointHex;
using corvana::testing::runCommand;
using corvana::testing::shellQuote;
using corvana::testing::writeFile;
using platform::foundation::testing::TemporaryDirectory;
using ::testing::HasSubstr;

// Turns bytes into lowercase hex, two digits per byte with the high nibble first, so 0x4f becomes
// "4f". This is the same form opensslRequestPointHex returns, so the two compare as plain strings.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (auto byte : bytes) {
    const char* digits = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(CertificateSigningRequestBuilderTest, RequestVerifiesAndCarriesSubjectAndKey) {
  TemporaryDirectory directory;
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto point = *key->copyPublicKey().copyExternalRepresentation();
  CertificateSigningRequestBuilder builder("Intermediate CA");

  auto der = builder.derRequest(point, *key);
  ASSERT_THAT(der, IsOk());
  auto derPath = directory.path() / "request.der";
  writeFile(derPath, *der);
  // -verify checks the request's signature against its own key. -nameopt RFC2253 prints the
  // subject as "subject=CN=...", so the exact substring below can be matched, trailing newline
  // included.
  auto verified = runCommand("openssl req -inform DER -in " + shellQuote(derPath.string()) +
                             " -verify -noout -subject -nameopt RFC2253");
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("verify OK"));
  EXPECT_THAT(verified.output, HasSubstr("subject=CN=Intermediate CA\n"));
  // Compares the key that openssl reads back from the request with the point passed in. A request
  // that is correctly signed but carries another key fails here.
  EXPECT_EQ(opensslRequestPointHex(derPath), hex(point));

  auto pem = builder.pemRequest(point, *key);
  ASSERT_THAT(pem, IsOk());
  EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  EXPECT_TRUE(pem->ends_with("-----END CERTIFICATE REQUEST-----\n"));
  auto pemPath = directory.path() / "request.pem";
  writeFile(pemPath, *pem);
  auto pemVerified =
      runCommand("openssl req -in " + shellQuote(pemPath.string()) + " -verify -noout");
  EXPECT_EQ(pemVerified.exitCode, 0) << pemVerified.output;
}

// Pairs points with keys that do not belong together, and every pair gives errSecParam: another
// key's point with key, that point with a public-only key, and 65 zero bytes with key.
TEST(CertificateSigningRequestBuilderTest, RefusesKeysThatDoNotBelongTogether) {
  auto key = SecKey::createRandomP256();
  auto other = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  ASSERT_THAT(other, IsOk());
  auto otherPoint = *other->copyPublicKey().copyExternalRepresentation();
  CertificateSigningRequestBuilder builder("Intermediate CA");
  EXPECT_THAT(builder.derRequest(otherPoint, *key), HasError(kOSStatusErrorDomain, errSecParam));
  EXPECT_THAT(builder.derRequest(otherPoint, other->copyPublicKey()),
              HasError(kOSStatusErrorDomain, errSecParam));
  EXPECT_THAT(builder.pemRequest(std::vector<std::uint8_t>(65, 0), *key),
              HasError(kOSStatusErrorDomain, errSecParam));
}

}  // namespace
}  // namespace platform::security
