#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/security/Digest.h"
#include "platform/security/SecKey.h"
#include "platform/security/SecurityError.h"
#include "tests/support/Matchers.h"

namespace platform::security {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SecKeyTest, SignsRandomisedSignaturesThatVerify) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto message = bytes("attestation challenge");
  auto first = key->createSignature(message);
  auto second = key->createSignature(message);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)[0], 0x30);  // a DER SEQUENCE of r and s
  SecKey publicKey = key->copyPublicKey();
  EXPECT_TRUE(publicKey.verifySignature(message, *first));
  EXPECT_TRUE(publicKey.verifySignature(message, *second));
  EXPECT_FALSE(publicKey.verifySignature(bytes("another message"), *first));
}

TEST(SecKeyTest, PublicKeyRoundTripsThroughItsPoint) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto point = key->copyPublicKey().copyExternalRepresentation();
  ASSERT_THAT(point, IsOk());
  ASSERT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], 0x04);
  auto imported = SecKey::createPublicKey(*point);
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ(imported->keyClass(), SecKey::KeyClass::kPublic);
  EXPECT_TRUE(imported->hasSamePublicKey(*key));
  auto signature = key->createSignature(bytes("m"));
  ASSERT_THAT(signature, IsOk());
  EXPECT_TRUE(imported->verifySignature(bytes("m"), *signature));
}

TEST(SecKeyTest, RefusesDataThatIsNoUncompressedP256Point) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto point = *key->copyPublicKey().copyExternalRepresentation();
  auto offCurve = point;
  offCurve[64] ^= 0x01;
  auto compressed = std::vector<std::uint8_t>(point.begin(), point.begin() + 33);
  compressed[0] = 0x02;
  auto badPrefix = point;
  badPrefix[0] = 0x05;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {{"empty", {}},
                        {"short", std::vector<std::uint8_t>(point.begin(), point.end() - 1)},
                        {"long",
                         [&] {
                           auto p = point;
                           p.push_back(0);
                           return p;
                         }()},
                        {"off the curve", offCurve},
                        {"compressed", compressed},
                        {"bad prefix", badPrefix}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(SecKey::createPublicKey(c.data), HasError(kOSStatusErrorDomain, errSecParam));
  }
}

TEST(SecKeyTest, PublicKeyCannotSignAndPrivateKeyIsNotExported) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  EXPECT_THAT(key->copyPublicKey().createSignature(bytes("m")),
              HasError(kOSStatusErrorDomain, errSecParam));
  EXPECT_THAT(key->copyExternalRepresentation(), HasError(kOSStatusErrorDomain, errSecParam));
}

TEST(DigestTest, Sha256MatchesKnownVectors) {
  auto hex = [](const std::array<std::uint8_t, kSha256Size>& digest) {
    std::string text;
    for (auto byte : digest) {
      const char* digits = "0123456789abcdef";
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    return text;
  };
  EXPECT_EQ(hex(sha256(bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace platform::security
