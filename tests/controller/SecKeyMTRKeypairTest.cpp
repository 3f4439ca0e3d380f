/*
 * Checks SecKeyMTRKeypair, which signs with a SecKey in DER form and derives a 64-byte raw form: r
 * then s, each left-padded to 32 bytes. ScriptedKeypair replaces DER signing with fixed bytes, so
 * the DER-to-raw conversion can be driven case by case. The remaining tests use real P-256 keys to
 * check that signatures verify and that signing errors reach the caller. A failed conversion
 * returns empty bytes with an error in domain "SecKeyMTRKeypair", code -2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/SecKeyMTRKeypair.h"
#include "platform/security/SecurityError.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana::testing::HasError;
using platform::security::SecKey;

// Gives each keypair a fresh random P-256 key.
SecKey newKey() { return *SecKey::createRandomP256(); }

// Joins byte pieces in order, to build DER inputs from header bytes and repeated runs.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes repeat(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

// A keypair whose DER signature is whatever the test says, to drive the conversion.
class ScriptedKeypair : public SecKeyMTRKeypair {
 public:
  using SecKeyMTRKeypair::signMessageECDSA_DER;

  // The key only satisfies the base constructor; the override below never signs with it.
  ScriptedKeypair(Bytes der, std::optional<platform::Error> failure = std::nullopt)
      : SecKeyMTRKeypair(newKey()), der_(std::move(der)), failure_(std::move(failure)) {}

  // Ignores the message. It sets the error only when a failure is scripted and the caller gave
  // somewhere to put it, and returns der_ either way.
  Bytes signMessageECDSA_DER(std::span<const std::uint8_t>,
                             std::optional<platform::Error>* error) const override {
    if (failure_ && error != nullptr) *error = failure_;
    return der_;
  }

 private:
  Bytes der_;
  std::optional<platform::Error> failure_;
};

TEST(SecKeyMTRKeypairTest, ConvertsDerToRawWithinItsBounds) {
  const Bytes r32 = repeat(32, 0x11), s32 = repeat(32, 0x22);
  struct Case {
    const char* name;
    Bytes der;
    std::optional<Bytes> raw;  // none: conversion fails
  };
  // Worked example: in "sequence length byte is not examined", r = 05 and s = 07, one byte each.
  // Each becomes 31 zero bytes followed by the value, 64 bytes in all, though the sequence length
  // says 0. Rejections cover a 33-byte integer whose first byte is not 0x00, zero-length integers,
  // wrong tags and lengths running past the end. Bytes after s are not looked at.
  const Case cases[] = {
      {"r with a leading zero (top bit set)",
       concat({{0x30, 0x45, 0x02, 0x21, 0x00}, repeat(32, 0x81), {0x02, 0x20}, s32}),
       concat({repeat(32, 0x81), s32})},
      {"short r is left-padded",
       concat({{0x30, 0x43, 0x02, 0x1F}, repeat(31, 0x33), {0x02, 0x20}, s32}),
       concat({{0x00}, repeat(31, 0x33), s32})},
      {"sequence length byte is not examined",
       {0x30, 0x00, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07},
       concat({repeat(31, 0), {0x05}, repeat(31, 0), {0x07}})},
      {"bytes after s are ignored",
       concat({{0x30, 0x44, 0x02, 0x20}, r32, {0x02, 0x20}, s32, {0xFF, 0x00}}),
       concat({r32, s32})},
      {"all-zero r",
       {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01},
       concat({repeat(32, 0), repeat(31, 0), {0x01}})},
      {"r of 33 bytes without a leading zero",
       concat({{0x30, 0x45, 0x02, 0x21, 0x01}, repeat(32, 0x81), {0x02, 0x20}, s32}), std::nullopt},
      {"s of 33 significant bytes",
       concat({{0x30, 0x45, 0x02, 0x20}, r32, {0x02, 0x21, 0x01}, s32}), std::nullopt},
      {"empty", {}, std::nullopt},
      {"one byte", {0x30}, std::nullopt},
      {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}, std::nullopt},
      {"three bytes", {0x30, 0x06, 0x02}, std::nullopt},
      {"r not an integer", {0x30, 0x06, 0x04, 0x01, 0x05, 0x02, 0x01, 0x07}, std::nullopt},
      {"r of length zero", {0x30, 0x06, 0x02, 0x00, 0x02, 0x01, 0x07}, std::nullopt},
      {"r runs past the end", {0x30, 0x06, 0x02, 0x05, 0x05, 0x02}, std::nullopt},
      {"nothing after r", {0x30, 0x03, 0x02, 0x01, 0x05}, std::nullopt},
      {"s not an integer", {0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0x07}, std::nullopt},
      {"no s length", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02}, std::nullopt},
      {"s of length zero", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x00}, std::nullopt},
      {"s runs past the end", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x02, 0x07}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKeypair keypair(c.der);
    std::optional<platform::Error> error;
    Bytes raw = keypair.signMessageECDSA_RAW(Bytes{1, 2, 3}, &error);
    if (c.raw) {
      EXPECT_EQ(raw, *c.raw);
      EXPECT_FALSE(error.has_value());
    } else {
      EXPECT_TRUE(raw.empty());
      EXPECT_THAT(error, HasError("SecKeyMTRKeypair", -2));
      EXPECT_EQ(error->localizedDescription(), "DER->RAW conversion failed");
    }
    // The one-argument and nullptr forms must give the same bytes, so passing an error pointer is
    // optional.
    EXPECT_EQ(keypair.signMessageECDSA_RAW(Bytes{1, 2, 3}), c.raw.value_or(Bytes{}));
    EXPECT_EQ(keypair.signMessageECDSA_RAW(Bytes{1, 2, 3}, nullptr), c.raw.value_or(Bytes{}));
  }
}

// Empty DER would fail conversion with code -2, so seeing the scripted -50 shows that RAW signing
// returns at the DER error without converting.
TEST(SecKeyMTRKeypairTest, RawSigningStopsAtTheDerSigningError) {
  ScriptedKeypair keypair({},
                          platform::Error::withDescription("NSOSStatusErrorDomain", -50, "bad"));
  std::optional<platform::Error> error;
  EXPECT_TRUE(keypair.signMessageECDSA_RAW(Bytes{1}, &error).empty());
  EXPECT_THAT(error, HasError("NSOSStatusErrorDomain", -50));
}

TEST(SecKeyMTRKeypairTest, SignsWithTheKeychainKeyRandomisedAndVerifiable) {
  SecKey key = newKey();
  SecKeyMTRKeypair keypair(key);
  const Bytes message{'n', 'o', 'c'};
  Bytes first = keypair.signMessageECDSA_DER(message);
  Bytes second = keypair.signMessageECDSA_DER(message);
  ASSERT_FALSE(first.empty());
  // ECDSA signatures are randomised, so signing the same message twice gives different bytes that
  // both verify.
  EXPECT_NE(first, second);
  EXPECT_TRUE(key.copyPublicKey().verifySignature(message, first));
  EXPECT_TRUE(key.copyPublicKey().verifySignature(message, second));
  // A real P-256 signature converts to exactly 64 bytes.
  EXPECT_EQ(keypair.signMessageECDSA_RAW(message).size(), 64u);
  EXPECT_EQ(keypair.publicKeyData(), *key.copyPublicKey().copyExternalRepresentation());
  ASSERT_TRUE(keypair.publicKey().has_value());
  EXPECT_TRUE(keypair.publicKey()->hasSamePublicKey(key));
}

// Signing with only a public key fails in the OSStatus domain rather than the keypair's own
// domain.
TEST(SecKeyMTRKeypairTest, PassesTheKeychainSigningErrorOn) {
  SecKeyMTRKeypair keypair(newKey().copyPublicKey());  // a public key cannot sign
  std::optional<platform::Error> error;
  EXPECT_TRUE(keypair.signMessageECDSA_DER(Bytes{1}, &error).empty());
  EXPECT_THAT(error,
              HasError(platform::security::kOSStatusErrorDomain, platform::security::errSecParam));
  EXPECT_EQ(error->localizedDescription(), "A public key cannot sign");
  // Without an error pointer, the failure shows only as empty output, for DER and RAW alike.
  EXPECT_TRUE(keypair.signMessageECDSA_DER(Bytes{1}).empty());
  EXPECT_TRUE(keypair.signMessageECDSA_RAW(Bytes{1}, nullptr).empty());
}

}  // namespace
}  // namespace corvana
