#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/SecKey.h"

namespace platform::matter {

// A P-256 keypair that the framework signs with: a controller's operational key, or the key that
// signs the certificates the controller issues. The system implements it; the framework only
// calls it, from any of its queues, so an implementation must be safe to call from any thread.
//
// Signatures are ECDSA over SHA-256 of the message. A failed signature is an empty byte vector,
// never an absent one.
class Keypair {
 public:
  virtual ~Keypair() = default;

  // Returns the public key, or none when there is none.
  virtual std::optional<security::SecKey> publicKey() const = 0;

  // Returns the public key as its 65-byte uncompressed point (0x04, X, Y), or none when there is
  // no public key or it cannot be exported.
  virtual std::optional<std::vector<std::uint8_t>> publicKeyData() const = 0;

  // Returns the X9.62 DER signature (SEQUENCE of r and s) of `message`. On failure returns empty
  // bytes and, when `error` is not nullptr, stores the reason in *error.
  virtual std::vector<std::uint8_t> signMessageECDSA_DER(std::span<const std::uint8_t> message,
                                                         std::optional<Error>* error) const = 0;

  // Returns the raw signature of `message`: 64 bytes, r then s, each 32 bytes big-endian. On
  // failure as signMessageECDSA_DER.
  virtual std::vector<std::uint8_t> signMessageECDSA_RAW(std::span<const std::uint8_t> message,
                                                         std::optional<Error>* error) const = 0;

  // The same signatures without an error location: they call the virtual forms above through this
  // object, with a location of their own, so an override of those forms is honoured. The error is
  // dropped. (A subclass that overrides the virtual forms brings these into scope with
  // `using Keypair::signMessageECDSA_DER;` and `using Keypair::signMessageECDSA_RAW;`.)
  std::vector<std::uint8_t> signMessageECDSA_DER(std::span<const std::uint8_t> message) const {
    std::optional<Error> ignored;
    return signMessageECDSA_DER(message, &ignored);
  }
  std::vector<std::uint8_t> signMessageECDSA_RAW(std::span<const std::uint8_t> message) const {
    std::optional<Error> ignored;
    return signMessageECDSA_RAW(message, &ignored);
  }
};

}  // namespace platform::matter
