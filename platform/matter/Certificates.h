#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/Keypair.h"
#include "platform/security/SecKey.h"

namespace platform::matter {

// The framework's certificate utilities for the Matter operational certificate profile: X.509
// DER certificates with P-256 keys and ECDSA-SHA256 signatures, for a fabric's root (RCAC), its
// intermediates (ICAC) and its nodes (NOC), and their conversion to the Matter TLV form.
//
// Certificates are issued without CASE Authenticated Tags, valid from the moment of issue with no
// expiry (the profile's "99991231235959Z"), which devices without a reliable clock accept. The
// issuer's private key never leaves its keypair: the certificate is signed through
// Keypair::signMessageECDSA_DER.
//
// Stateless; every function is safe to call from any thread. Errors are of kMTRErrorDomain:
// MTRErrorCode::kInvalidArgument for input that cannot be used (with a description saying why),
// MTRErrorCode::kGeneralError when signing or the library fails.
class Certificates {
 public:
  Certificates() = delete;

  // Returns a self-signed root certificate for `rootKeypair` whose subject holds matter-rcac-id
  // `issuerId` and, when given, matter-fabric-id `fabricId`.
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, Error> createRootCertificate(
      const Keypair& rootKeypair, std::uint64_t issuerId, std::optional<std::uint64_t> fabricId);

  // Returns an intermediate certificate for `intermediatePublicKey`, signed by `rootKeypair`
  // under `rootCertificate` (DER), whose subject holds matter-icac-id `issuerId` and, when given,
  // matter-fabric-id `fabricId`.
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, Error>
  createIntermediateCertificate(const Keypair& rootKeypair,
                                std::span<const std::uint8_t> rootCertificate,
                                const security::SecKey& intermediatePublicKey,
                                std::uint64_t issuerId, std::optional<std::uint64_t> fabricId);

  // Returns a node operational certificate for `operationalPublicKey`, signed by
  // `signingKeypair` under `signingCertificate` (DER, the root or an intermediate), whose subject
  // holds matter-node-id `nodeId` and matter-fabric-id `fabricId`. Whether the keypair belongs to
  // the signing certificate is not checked (see keypairMatchesCertificate). Fails with
  // kInvalidArgument when the signing certificate does not parse, names another fabric, when
  // `fabricId` is 0 or `nodeId` is not an operational node id.
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, Error> createOperationalCertificate(
      const Keypair& signingKeypair, std::span<const std::uint8_t> signingCertificate,
      const security::SecKey& operationalPublicKey, std::uint64_t fabricId, std::uint64_t nodeId);

  // Returns whether the public key of `keypair` is the key of `certificate` (DER). A certificate
  // that does not parse, or a keypair without public key data, does not match.
  static bool keypairMatchesCertificate(const Keypair& keypair,
                                        std::span<const std::uint8_t> certificate);

  // Returns the public key (65-byte uncompressed point) of a PKCS#10 request (DER), after
  // checking the request's own signature. Fails with kInvalidArgument when the request does not
  // parse, holds no P-256 key, or its signature does not verify.
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, Error> publicKeyFromCSR(
      std::span<const std::uint8_t> csr);

  // Returns the Matter TLV encoding of an X.509 certificate (DER) of the operational profile.
  // Fails with kInvalidArgument when the certificate does not fit the profile (another key or
  // signature algorithm, an attribute or extension the TLV form cannot carry faithfully).
  [[nodiscard]] static std::expected<std::vector<std::uint8_t>, Error> convertX509Certificate(
      std::span<const std::uint8_t> x509Certificate);
};

}  // namespace platform::matter
