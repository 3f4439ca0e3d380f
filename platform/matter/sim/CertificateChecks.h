#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::matter::sim {

// The checks a Matter node and a commissioner make of each other's certificates. Devices apply
// them to the chain they are issued; the framework to the chain a controller starts with and to a
// device's attestation. Stateless; safe from any thread.

// Who an operational certificate names, and the keys of the chain it belongs to.
struct OperationalIdentity {
  std::uint64_t fabricID = 0;
  std::uint64_t nodeID = 0;
  std::vector<std::uint8_t> publicKey;      // the certificate's, 65-byte uncompressed point
  std::vector<std::uint8_t> rootPublicKey;  // the root's
};

// Returns whether `nodeID` lies in the range of operational node ids.
bool isOperationalNodeID(std::uint64_t nodeID);

// Verifies an operational chain (DER): the root is a self-signed CA, the intermediate (when given)
// a CA the root signed, and the operational certificate an end entity signed by the root or by
// the intermediate. Its subject must hold a fabric id (not 0) and an operational node
// id; a fabric id in the root's or intermediate's subject must be the same. Validity dates are not
// checked: devices have no reliable clock. Fails with kSimulationErrorDomain and
// kInvalidCertificate, with a description of the first rule broken.
[[nodiscard]] std::expected<OperationalIdentity, Error> verifyOperationalChain(
    std::span<const std::uint8_t> operationalCertificate,
    std::optional<std::span<const std::uint8_t>> intermediateCertificate,
    std::span<const std::uint8_t> rootCertificate);

// Why a device's attestation was refused.
struct AttestationFailure {
  enum class Kind {
    untrustedRoot,  // the chain is sound but its root is not among the trusted ones
    invalid,        // a certificate or the signature does not verify
  };
  Kind kind;
  std::string reason;
  // The PAI's authority key identifier (upper-case hex pairs joined by ":"), when it has one.
  std::optional<std::string> paiAuthorityKeyID;
};

// Verifies a device's attestation: the device attestation certificate `dac` signed by the
// intermediate `pai`, `pai` issued by one of `trustedRoots` (unless `skipRootCheck`), and
// `signature` (DER ECDSA-SHA256) over `challenge` made with the DAC's key.
[[nodiscard]] std::expected<void, AttestationFailure> verifyDeviceAttestation(
    std::span<const std::uint8_t> dac, std::span<const std::uint8_t> pai,
    std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> signature,
    const std::vector<std::vector<std::uint8_t>>& trustedRoots, bool skipRootCheck);

// Returns whether `der` is one X.509 certificate.
bool isCertificate(std::span<const std::uint8_t> der);

}  // namespace platform::matter::sim
