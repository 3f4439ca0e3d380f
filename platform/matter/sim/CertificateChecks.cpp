#include "platform/matter/sim/CertificateChecks.h"

#include <openssl/x509v3.h>

#include <charconv>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/matter/sim/SimulationErrors.h"
#include "platform/matter/sim/internal/Crypto.h"
#include "platform/security/OpenSslCertificate.h"
#include "platform/security/RecentResults.h"

namespace platform::matter::sim {
namespace {

using internal::X509Ptr;

constexpr std::uint64_t kMaxOperationalNodeID = 0xFFFF'FFEF'FFFF'FFFFull;

Error invalid(std::string reason) {
  return Error::withDescription(kSimulationErrorDomain, SimulationErrorCode::kInvalidCertificate,
                                std::move(reason));
}

// Matter identifiers in a subject are 16 upper-case hex digits.
std::optional<std::uint64_t> hexIdentifier(X509* certificate, const char* oid) {
  auto text = internal::nameAttribute(X509_get_subject_name(certificate), oid);
  if (!text || text->size() != 16) return std::nullopt;
  for (char c : *text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text->data(), text->data() + text->size(), value, 16);
  return value;
}

bool hasAttribute(X509* certificate, const char* oid) {
  return internal::nameAttribute(X509_get_subject_name(certificate), oid).has_value();
}

bool isCA(X509* certificate) { return X509_check_ca(certificate) != 0; }

// Returns whether `certificate` was issued and signed by `issuer` (internal::isIssuedBy). The
// answer depends on the two encodings alone, and the same pairs come back for every device (a
// fabric's root and intermediate, an attestation intermediate and its root), so each pair's
// signature is checked once.
bool issuedBy(std::span<const std::uint8_t> certificateDer, X509* certificate,
              std::span<const std::uint8_t> issuerDer, X509* issuer) {
  static security::RecentResults<bool> known(32);
  std::vector<std::uint8_t> pair;
  pair.reserve(8 + certificateDer.size() + issuerDer.size());
  for (int shift = 56; shift >= 0; shift -= 8) {
    pair.push_back(static_cast<std::uint8_t>(certificateDer.size() >> shift));
  }
  pair.insert(pair.end(), certificateDer.begin(), certificateDer.end());
  pair.insert(pair.end(), issuerDer.begin(), issuerDer.end());
  if (auto answer = known.find(pair)) return *answer;
  const bool answer = internal::isIssuedBy(certificate, issuer);
  known.remember(pair, answer);
  return answer;
}

}  // namespace

bool isOperationalNodeID(std::uint64_t nodeID) {
  return nodeID != 0 && nodeID <= kMaxOperationalNodeID;
}

std::expected<OperationalIdentity, Error> verifyOperationalChain(
    std::span<const std::uint8_t> operationalCertificate,
    std::optional<std::span<const std::uint8_t>> intermediateCertificate,
    std::span<const std::uint8_t> rootCertificate) {
  X509Ptr root = internal::parseCertificate(rootCertificate);
  if (!root) return std::unexpected(invalid("the root certificate does not parse"));
  X509Ptr noc = internal::parseCertificate(operationalCertificate);
  if (!noc) return std::unexpected(invalid("the operational certificate does not parse"));
  X509Ptr icac;
  if (intermediateCertificate) {
    icac = internal::parseCertificate(*intermediateCertificate);
    if (!icac) return std::unexpected(invalid("the intermediate certificate does not parse"));
  }

  if (!isCA(root.get()) || !issuedBy(rootCertificate, root.get(), rootCertificate, root.get()))
    return std::unexpected(invalid("the root certificate is not a self-signed CA"));
  if (icac && (!isCA(icac.get()) ||
               !issuedBy(*intermediateCertificate, icac.get(), rootCertificate, root.get())))
    return std::unexpected(invalid("the intermediate certificate is not a CA signed by the root"));
  // A fabric's root may sign node certificates itself while its intermediate signs others (a hub
  // signs its controllers with the root and hands the intermediate to a device signer), so the
  // chain holds when either of them signed.
  bool signedInChain =
      issuedBy(operationalCertificate, noc.get(), rootCertificate, root.get()) ||
      (icac && issuedBy(operationalCertificate, noc.get(), *intermediateCertificate, icac.get()));
  if (isCA(noc.get()) || !signedInChain)
    return std::unexpected(invalid(icac ? "the operational certificate is signed by neither the "
                                          "intermediate certificate nor the root"
                                        : "the operational certificate is not signed by the root"));

  auto fabricID = hexIdentifier(noc.get(), internal::kOidMatterFabricId);
  auto nodeID = hexIdentifier(noc.get(), internal::kOidMatterNodeId);
  if (!fabricID || *fabricID == 0)
    return std::unexpected(invalid("the operational certificate's subject has no fabric ID"));
  if (!nodeID || !isOperationalNodeID(*nodeID))
    return std::unexpected(
        invalid("the operational certificate's subject has no operational node ID"));
  for (X509* ca : {root.get(), icac.get()}) {
    if (ca == nullptr || !hasAttribute(ca, internal::kOidMatterFabricId)) continue;
    if (hexIdentifier(ca, internal::kOidMatterFabricId) != fabricID)
      return std::unexpected(invalid("the chain's certificates name different fabric IDs"));
  }

  OperationalIdentity identity;
  identity.fabricID = *fabricID;
  identity.nodeID = *nodeID;
  identity.publicKey = security::uncompressedP256Point(X509_get_X509_PUBKEY(noc.get()));
  identity.rootPublicKey = security::uncompressedP256Point(X509_get_X509_PUBKEY(root.get()));
  if (identity.publicKey.empty() || identity.rootPublicKey.empty())
    return std::unexpected(invalid("the chain's keys are not P-256 keys"));
  return identity;
}

std::expected<void, AttestationFailure> verifyDeviceAttestation(
    std::span<const std::uint8_t> dac, std::span<const std::uint8_t> pai,
    std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> signature,
    const std::vector<std::vector<std::uint8_t>>& trustedRoots, bool skipRootCheck) {
  using Kind = AttestationFailure::Kind;
  X509Ptr dacCertificate = internal::parseCertificate(dac);
  X509Ptr paiCertificate = internal::parseCertificate(pai);
  if (!dacCertificate || !paiCertificate)
    return std::unexpected(AttestationFailure{
        Kind::invalid, "an attestation certificate does not parse", std::nullopt});
  auto akid = internal::authorityKeyIdText(paiCertificate.get());
  if (!isCA(paiCertificate.get()) ||
      !issuedBy(dac, dacCertificate.get(), pai, paiCertificate.get()))
    return std::unexpected(
        AttestationFailure{Kind::invalid, "the DAC is not signed by the PAI", akid});
  EVP_PKEY* dacKey = X509_get0_pubkey(dacCertificate.get());
  if (dacKey == nullptr || !internal::verify(dacKey, challenge, signature))
    return std::unexpected(
        AttestationFailure{Kind::invalid, "the attestation signature does not verify", akid});
  if (skipRootCheck) return {};
  for (const auto& root : trustedRoots) {
    X509Ptr rootCertificate = internal::parseCertificate(root);
    if (rootCertificate && issuedBy(pai, paiCertificate.get(), root, rootCertificate.get()))
      return {};
  }
  return std::unexpected(AttestationFailure{
      Kind::untrustedRoot, "PAA not found in DCL or the local PAA trust store", akid});
}

bool isCertificate(std::span<const std::uint8_t> der) {
  return internal::parseCertificate(der) != nullptr;
}

}  // namespace platform::matter::sim
