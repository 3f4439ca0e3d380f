/*
 * Tests P-256 SecKey keys: signing and verifying, the shape of signatures and public points,
 * importing a point, and refusing bad input. It also checks sha256 against two fixed digests. One
 * signature check writes the public key, message and signature to temporary files so the openssl
 * tool verifies them independently. A threaded test shares one key across four threads that each
 * sign and verify.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/security/Digest.h"
#include "platform/security/SecKey.h"
#include "platform/security/SecurityError.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace platform::security {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;

// Copies the text's characters with no terminator, so bytes("") is empty.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SecKeyTest, SignsRandomisedSignaturesThatVerify) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto message = bytes("attestation challenge");
  auto first = key->createSignature(message);
  auto second = key->createSignature(message);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  // Two signatures of one message differ, since ECDSA draws a fresh nonce for each one. Both must
  // still verify.
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)[0], 0x30);  // a DER SEQUENCE of r and s
  SecKey publicKey = key->copyPublicKey();
  EXPECT_TRUE(publicKey.verifySignature(message, *first));
  EXPECT_TRUE(publicKey.verifySignature(message, *second));
  // A signature made over one message must fail against another.
  EXPECT_FALSE(publicKey.verifySignature(bytes("another message"), *first));
}

// The signature is ECDSA over SHA-256 of the message as another implementation reads it, not
// merely something our own verifier accepts.
TEST(SecKeyTest, SignaturesVerifyWithTheOpensslTool) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  const auto message = bytes("attestation challenge");
  auto signature = key->createSignature(message);
  ASSERT_THAT(signature, IsOk());
  auto point = key->copyPublicKey().copyExternalRepresentation();
  ASSERT_THAT(point, IsOk());
  // SubjectPublicKeyInfo of a P-256 key: the fixed DER header (RFC 5480), then the point.
  std::vector<std::uint8_t> spki = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                    0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  // Appending the 65-byte point after the header gives the whole public key in DER, which openssl
  // reads with -keyform DER.
  spki.insert(spki.end(), point->begin(), point->end());

  foundation::testing::TemporaryDirectory directory;
  const auto path = [&](const char* name) { return (directory.path() / name).string(); };
  corvana::testing::writeFile(path("key.der"), spki);
  corvana::testing::writeFile(path("message"), message);
  corvana::testing::writeFile(path("signature"), *signature);
  const auto verify = [&](const std::string& file) {
    return corvana::testing::runCommand(
        "openssl dgst -sha256 -keyform DER -verify " +
        corvana::testing::shellQuote(path("key.der")) + " -signature " +
        corvana::testing::shellQuote(path("signature")) + " " + corvana::testing::shellQuote(file));
  };
  const auto good = verify(path("message"));
  EXPECT_EQ(good.exitCode, 0) << good.output;
  // Only the last letter differs from the signed message, so a verifier that ignored the message
  // would still accept it.
  corvana::testing::writeFile(path("other"), bytes("attestation challengf"));
  EXPECT_NE(verify(path("other")).exitCode, 0);
}

// One key signs and verifies on many threads at once: each operation works on its own copy of
// what the key keeps.
TEST(SecKeyTest, OneKeySignsAndVerifiesOnManyThreads) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  const SecKey publicKey = key->copyPublicKey();
  std::vector<std::thread> threads;
  // Each thread has its own counter and writes only to that one, so no locking is needed. All four
  // must stay zero.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const auto message = bytes("message " + std::to_string(t) + "/" + std::to_string(i));
        auto signature = key->createSignature(message);
        // Each round signs, verifies with both the public copy and the private key, and checks
        // that a different message fails. Any miss adds to the thread's count.
        if (!signature || !publicKey.verifySignature(message, *signature) ||
            !key->verifySignature(message, *signature) ||
            publicKey.verifySignature(bytes("other"), *signature)) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(SecKeyTest, PublicKeyRoundTripsThroughItsPoint) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  auto point = key->copyPublicKey().copyExternalRepresentation();
  ASSERT_THAT(point, IsOk());
  // The point is uncompressed: one prefix byte and two 32-byte coordinates, 1 + 32 + 32 = 65.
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
  // Index 64 is the last byte of Y. Flipping its low bit keeps the length and prefix but moves the
  // point off the curve.
  offCurve[64] ^= 0x01;
  // The first 33 bytes are the prefix plus X, the length of a compressed point, and the next line
  // marks the prefix as compressed.
  auto compressed = std::vector<std::uint8_t>(point.begin(), point.begin() + 33);
  compressed[0] = 0x02;
  auto badPrefix = point;
  badPrefix[0] = 0x05;
  // P-256's field prime p (FIPS 186-4, D.1.2.3) as X: a coordinate must be below p.
  auto primeX = point;
  const std::uint8_t kPrime[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Replaces X, bytes 1 through 32, with the prime and leaves Y unchanged.
  std::copy(std::begin(kPrime), std::end(kPrime), primeX.begin() + 1);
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
                        {"X is the field prime", primeX},
                        {"compressed", compressed},
                        {"bad prefix", badPrefix}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case, including a well-formed compressed point, gives errSecParam, so only a 65-byte
    // uncompressed point on the curve is accepted.
    EXPECT_THAT(SecKey::createPublicKey(c.data), HasError(kOSStatusErrorDomain, errSecParam));
  }
}

TEST(SecKeyTest, PublicKeyCannotSignAndPrivateKeyIsNotExported) {
  auto key = SecKey::createRandomP256();
  ASSERT_THAT(key, IsOk());
  EXPECT_THAT(key->copyPublicKey().createSignature(bytes("m")),
              HasError(kOSStatusErrorDomain, errSecParam));
  // The private key does not export its own representation. Only
  // copyPublicKey().copyExternalRepresentation() yields bytes, and those are the public point.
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
  // Covers both an empty input and a short one, so the digest of a message with no data bytes is
  // checked too.
  EXPECT_EQ(hex(sha256(bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace platform::security
