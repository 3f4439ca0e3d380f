/*
 * Checks Matter operational certificate chains and device attestation for simulated devices, on
 * top of the platform's OpenSSL-backed Certificate type. DER input is parsed into Certificate
 * objects, and their X509 fields are read for CA flags and subject identifiers. Every signature
 * check goes through issuedBy, which remembers results per certificate and issuer encoding in one
 * cache shared by the whole process. verifyOperationalChain returns the node's fabric id, node id
 * and keys. verifyDeviceAttestation reports its failure kind together with the PAI's authority key
 * id text.
 */
#include "platform/matter/sim/CertificateChecks.h"

#include <openssl/x509v3.h>

#include <charconv>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/matter/sim/SimulationErrors.h"
#include "platform/matter/sim/internal/Crypto.h"
#include "platform/security/Certificate.h"
#include "platform/security/OpenSslCertificate.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"

namespace platform::matter::sim {
namespace {

using security::Certificate;
using security::CertificateAccess;

// Zero and any node id above this bound are not operational node ids.
constexpr std::uint64_t kMaxOperationalNodeID = 0xFFFF'FFEF'FFFF'FFFFull;

Error invalid(std::string reason) {
  return Error::withDescription(kSimulationErrorDomain, SimulationErrorCode::kInvalidCertificate,
                                std::move(reason));
}

// Matter identifiers in a subject are 16 upper-case hex digits.
std::optional<std::uint64_t> hexIdentifier(X509* certificate, const char* oid) {
  auto text = internal::nameAttribute(X509_get_subject_name(certificate), oid);
  // Only exactly 16 characters from 0-9 and A-F pass; lower-case or shorter text is rejected. As a
  // result, from_chars always consumes every digit and cannot overflow 64 bits.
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

// X509_check_ca returns nonzero for each of its CA kinds, and every nonzero result counts as a CA
// here.
bool isCA(X509* certificate) { return X509_check_ca(certificate) != 0; }

std::optional<Certificate> parse(std::span<const std::uint8_t> der) {
  auto certificate = Certificate::createWithData(der);
  if (!certificate) return std::nullopt;
  return *std::move(certificate);
}

// A certificate read as what it says of itself (names, extensions, its key's bytes).
X509* fieldsOf(const Certificate& certificate) { return CertificateAccess::handle(certificate); }

// Returns whether `certificate` was issued and signed by `issuer` (internal::isIssuedBy), whose key
// must be a P-256 key. The
// answer depends on the two encodings alone, and the same pairs come back for every device (a
// fabric's root and intermediate, an attestation intermediate and its root), so each pair's
// signature is checked once.
bool issuedBy(const Certificate& certificate, const Certificate& issuer) {
  // Created on first use and shared by every call in the process.
  static security::RecentResults<bool> known(32);
  const std::vector<std::uint8_t>& certificateDer = certificate.data();
  const std::vector<std::uint8_t>& issuerDer = issuer.data();
  std::vector<std::uint8_t> pair;
  pair.reserve(8 + certificateDer.size() + issuerDer.size());
  // Prefixing the certificate's length as 8 big-endian bytes makes the key unambiguous. Without
  // it, a 300-byte certificate with a 500-byte issuer and a 301-byte one with a 499-byte issuer
  // could join into the same 800 bytes.
  for (int shift = 56; shift >= 0; shift -= 8) {
    pair.push_back(static_cast<std::uint8_t>(certificateDer.size() >> shift));
  }
  pair.insert(pair.end(), certificateDer.begin(), certificateDer.end());
  pair.insert(pair.end(), issuerDer.begin(), issuerDer.end());
  if (auto answer = known.find(pair)) return *answer;
  auto issuerKey = issuer.copyKey();
  // An issuer whose key cannot be copied counts as not having signed, and that false answer is
  // remembered too.
  const bool answer = issuerKey && internal::isIssuedBy(fieldsOf(certificate), certificateDer,
                                                        fieldsOf(issuer), *issuerKey);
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
  auto root = parse(rootCertificate);
  if (!root) return std::unexpected(invalid("the root certificate does not parse"));
  auto noc = parse(operationalCertificate);
  if (!noc) return std::unexpected(invalid("the operational certificate does not parse"));
  std::optional<Certificate> icac;
  if (intermediateCertificate) {
    icac = parse(*intermediateCertificate);
    if (!icac) return std::unexpected(invalid("the intermediate certificate does not parse"));
  }
  X509* rootFields = fieldsOf(*root);
  X509* icacFields = icac ? fieldsOf(*icac) : nullptr;
  X509* nocFields = fieldsOf(*noc);

  // The root must verify with its own key: issuedBy(root, root).
  if (!isCA(rootFields) || !issuedBy(*root, *root))
    return std::unexpected(invalid("the root certificate is not a self-signed CA"));
  if (icac && (!isCA(icacFields) || !issuedBy(*icac, *root)))
    return std::unexpected(invalid("the intermediate certificate is not a CA signed by the root"));
  // A fabric's root may sign node certificates itself while its intermediate signs others (a hub
  // signs its controllers with the root and hands the intermediate to a device signer), so the
  // chain holds when either of them signed.
  bool signedInChain = issuedBy(*noc, *root) || (icac && issuedBy(*noc, *icac));
  // A node certificate that is itself a CA is refused even when it is correctly signed.
  if (isCA(nocFields) || !signedInChain)
    return std::unexpected(invalid(icac ? "the operational certificate is signed by neither the "
                                          "intermediate certificate nor the root"
                                        : "the operational certificate is not signed by the root"));

  auto fabricID = hexIdentifier(nocFields, internal::kOidMatterFabricId);
  auto nodeID = hexIdentifier(nocFields, internal::kOidMatterNodeId);
  // A fabric id of 0 is treated as absent.
  if (!fabricID || *fabricID == 0)
    return std::unexpected(invalid("the operational certificate's subject has no fabric ID"));
  if (!nodeID || !isOperationalNodeID(*nodeID))
    return std::unexpected(
        invalid("the operational certificate's subject has no operational node ID"));
  // A CA without a fabric id attribute is skipped. One that has the attribute must name the node's
  // fabric id, and a malformed value reads as none, which also counts as a mismatch.
  for (X509* ca : {rootFields, icacFields}) {
    if (ca == nullptr || !hasAttribute(ca, internal::kOidMatterFabricId)) continue;
    if (hexIdentifier(ca, internal::kOidMatterFabricId) != fabricID)
      return std::unexpected(invalid("the chain's certificates name different fabric IDs"));
  }

  OperationalIdentity identity;
  identity.fabricID = *fabricID;
  identity.nodeID = *nodeID;
  identity.publicKey = security::uncompressedP256Point(X509_get_X509_PUBKEY(nocFields));
  identity.rootPublicKey = security::uncompressedP256Point(X509_get_X509_PUBKEY(rootFields));
  // An empty point is taken to mean the key is not a P-256 key.
  if (identity.publicKey.empty() || identity.rootPublicKey.empty())
    return std::unexpected(invalid("the chain's keys are not P-256 keys"));
  return identity;
}

std::expected<void, AttestationFailure> verifyDeviceAttestation(
    std::span<const std::uint8_t> dac, std::span<const std::uint8_t> pai,
    std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> signature,
    const std::vector<std::vector<std::uint8_t>>& trustedRoots, bool skipRootCheck) {
  using Kind = AttestationFailure::Kind;
  auto dacCertificate = parse(dac);
  auto paiCertificate = parse(pai);
  if (!dacCertificate || !paiCertificate)
    return std::unexpected(AttestationFailure{
        Kind::invalid, "an attestation certificate does not parse", std::nullopt});
  X509* paiFields = fieldsOf(*paiCertificate);
  // Read before any check, so every failure after parsing can carry the PAI's authority key id.
  auto akid = internal::authorityKeyIdText(paiFields);
  if (!isCA(paiFields) || !issuedBy(*dacCertificate, *paiCertificate))
    return std::unexpected(
        AttestationFailure{Kind::invalid, "the DAC is not signed by the PAI", akid});
  // An attestation key is a P-256 key: a certificate with any other key attests nothing.
  auto dacKey = dacCertificate->copyKey();
  if (!dacKey || !dacKey->verifySignature(challenge, signature))
    return std::unexpected(
        AttestationFailure{Kind::invalid, "the attestation signature does not verify", akid});
  // With skipRootCheck set, the PAI's issuer is never examined. Otherwise, roots that do not parse
  // are passed over, and the first root that signed the PAI ends the search.
  if (skipRootCheck) return {};
  for (const auto& root : trustedRoots) {
    auto rootCertificate = parse(root);
    if (rootCertificate && issuedBy(*paiCertificate, *rootCertificate)) return {};
  }
  return std::unexpected(AttestationFailure{
      Kind::untrustedRoot, "PAA not found in DCL or the local PAA trust store", akid});
}

bool isCertificate(std::span<const std::uint8_t> der) { return parse(der).has_value(); }

}  // namespace platform::matter::sim
