#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/Keypair.h"
#include "platform/security/SecKey.h"

namespace corvana {

// Lets the Matter framework sign with a P-256 private key that lives in the Keychain: the
// controller's operational key and the key that signs devices' operational certificates. The key
// never leaves the Keychain; this object only keeps a reference to it.
//
// Immutable after construction: the framework may call it from any of its queues at once.
class SecKeyMTRKeypair : public platform::matter::Keypair {
 public:
  static constexpr const char* kErrorDomain = "SecKeyMTRKeypair";
  static constexpr std::int64_t kDERSigningFailed = -1;
  static constexpr std::int64_t kDERToRawConversionFailed = -2;
  static constexpr const char* kDERSigningFailedDescription = "ECDSA DER signing failed";
  static constexpr const char* kDERToRawConversionFailedDescription = "DER->RAW conversion failed";

  explicit SecKeyMTRKeypair(platform::security::SecKey privateKey);

  const platform::security::SecKey& privateKey() const { return privateKey_; }

  std::optional<platform::security::SecKey> publicKey() const override;
  std::optional<std::vector<std::uint8_t>> publicKeyData() const override;

  // Signs SHA-256(message) with ECDSA through the Keychain. On failure: empty bytes, and the
  // Keychain's error (its domain, code and description) in *error.
  std::vector<std::uint8_t> signMessageECDSA_DER(
      std::span<const std::uint8_t> message, std::optional<platform::Error>* error) const override;

  // Signs through signMessageECDSA_DER of this object (so an override is used) and converts the
  // DER signature to 64 bytes r ‖ s. On failure: empty bytes, and in *error the DER signing error
  // or ("SecKeyMTRKeypair", -2, "DER->RAW conversion failed").
  std::vector<std::uint8_t> signMessageECDSA_RAW(
      std::span<const std::uint8_t> message, std::optional<platform::Error>* error) const override;

  using platform::matter::Keypair::signMessageECDSA_DER;
  using platform::matter::Keypair::signMessageECDSA_RAW;

 private:
  const platform::security::SecKey privateKey_;
};

}  // namespace corvana
