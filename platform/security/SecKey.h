#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::security {

struct SecKeyAccess;

// A reference to a P-256 (prime256v1) elliptic-curve key: either a private key, which can sign
// and has a public key, or a public key alone.
//
// A value type: copies share the same immutable key, so copying is cheap, and a SecKey may be
// used from any thread at once. A private key made by the Keychain stays in the Keychain's store;
// this object only refers to it and never hands its secret out. Errors are of
// kOSStatusErrorDomain (SecurityError.h).
class SecKey {
 public:
  enum class KeyClass { kPrivate, kPublic };

  // Creates a random P-256 private key that lives only in memory. Fails with
  // errSecInternalComponent when the random source or the library fails.
  [[nodiscard]] static std::expected<SecKey, Error> createRandomP256();

  // Creates a public key from its external representation, the 65-byte uncompressed point
  // (0x04, X, Y). Fails with errSecParam when the bytes are not a point on P-256.
  [[nodiscard]] static std::expected<SecKey, Error> createPublicKey(
      std::span<const std::uint8_t> uncompressedPoint);

  KeyClass keyClass() const;

  // Returns the public half of a private key, or the key itself when it is public.
  SecKey copyPublicKey() const;

  // Returns the external representation of a public key: the 65-byte uncompressed point. A
  // private key's secret is never exported: it fails with errSecParam.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> copyExternalRepresentation() const;

  // Signs SHA-256(message) with ECDSA and returns the X9.62 DER signature (SEQUENCE of r, s).
  // Each call uses a fresh random nonce, so two signatures of one message differ. Fails with
  // errSecParam for a public key, errSecInternalComponent when the library fails.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> createSignature(
      std::span<const std::uint8_t> message) const;

  // Returns whether `derSignature` is a valid ECDSA-SHA256 signature of `message` by this key
  // (or by the public half of this private key).
  bool verifySignature(std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> derSignature) const;

  // Returns whether both refer to the same public point (a private key and its public half match).
  bool hasSamePublicKey(const SecKey& other) const;

 private:
  friend struct SecKeyAccess;
  struct Impl;
  explicit SecKey(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::security
