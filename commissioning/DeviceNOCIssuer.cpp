/*
 * Builds each device's operational certificate chain on the phone and hands it to the framework's
 * issuing request. A request passes through issueOperationalCertificate, which needs a living
 * commissioner and that commissioner's current node identifier. It then goes to
 * signDeviceNOCLocallyOptionB, which gets the root, intermediate and fabric identifier from
 * loadSigningCredentials, loads the device-signer keypair, reads the device's public key from the
 * CSR and signs the NOC. Every failure inside the signing comes back as nothing, and the caller
 * turns that into the single Option B error. The two logging helpers keep their lines in static
 * caches keyed by label and DER bytes.
 */
#include "commissioning/DeviceNOCIssuer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "controller/MatterKeyManagement.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/matter/Certificates.h"
#include "platform/security/Certificate.h"
#include "platform/security/Digest.h"
#include "platform/security/RecentResults.h"
#include "platform/security/SecKey.h"
#include "shared/Hex.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::Error;
using platform::matter::OperationalCertificateChain;
using Bytes = std::vector<std::uint8_t>;

// Starts every Option B log line, so the lines of one signing can be picked out together.
constexpr const char* kPrefix = "DeviceNOCIssuer: Option B \u2013 ";

// Joins the per-byte texts from hexByteStrings with no separator. An empty span gives an empty
// string.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::string& pair : hexByteStrings(bytes)) text += pair;
  return text;
}

// Never reads past the end: a 20-byte buffer asked for 32 gives all 20 bytes in hex.
std::string hexPrefix(std::span<const std::uint8_t> bytes, std::size_t count) {
  return hex(bytes.first(std::min(count, bytes.size())));
}

// A non-empty text under `key`, or nothing.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, const char* key) {
  // A missing key, a value jsonString does not give as text, and an empty text all give nothing.
  // Callers therefore test one condition.
  auto text = jsonString(jsonMember(object, key));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Reads hexadecimal text as an unsigned 64-bit number: an optional "+", then hex digits only.
std::optional<std::uint64_t> parseHex(std::string_view text) {
  // A lone "+" leaves empty text, which the next check refuses.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    // Refuses before shifting when value is already at least 2^60, because another digit would
    // push bits out the top. "FFFFFFFFFFFFFFFF" gives the largest value, and a 17th significant
    // digit is refused. Leading zeros never trigger this check.
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The fabric identifier as the credentials give it: hexadecimal with or without "0x"/"0X", not
// trimmed (the same number the bring-up reads).
std::optional<std::uint64_t> parseFabricID(std::string_view text) {
  // Only one prefix is removed, so "0x0x1A" fails. "0x" alone leaves empty text, which parseHex
  // refuses.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return parseHex(text);
}

// `label`, a zero byte, then `der`: what a certificate's log lines are kept by.
Bytes labelled(std::string_view label, std::span<const std::uint8_t> der) {
  // The zero byte keeps the label apart from the DER, so "RCAC" and "NOC" entries for the same
  // bytes get different keys.
  Bytes key(label.begin(), label.end());
  key.push_back(0);
  key.insert(key.end(), der.begin(), der.end());
  return key;
}

std::string identityLine(std::string_view label, std::span<const std::uint8_t> der) {
  auto certificate = platform::security::Certificate::createWithData(der);
  // A certificate that cannot be parsed gives a failure line instead of an identity. The caller
  // caches that line like any other.
  if (!certificate) {
    return std::string(kPrefix) + std::string(label) + " failed SecCertificateCreateWithData";
  }
  // Stays "unavailable" when the certificate gives no key, or its key has no external
  // representation.
  std::string keyDigest = "unavailable";
  if (auto key = certificate->copyKey()) {
    if (auto point = key->copyExternalRepresentation()) {
      keyDigest = hex(platform::security::sha256(*point));
    }
  }
  // Compares normalized subject and issuer sequences only, so a root reports true. No signature is
  // checked here.
  const bool selfIssued =
      certificate->normalizedSubjectSequence() == certificate->normalizedIssuerSequence();
  return std::string(kPrefix) + std::string(label) + " identity: subject='" +
         certificate->subjectSummary().value_or("unknown") +
         "' is_self_signed_seq=" + (selfIssued ? "true" : "false") + " pubkey_sha256=" + keyDigest;
}

// Made fresh for each failure. It carries the text code under Error::kErrorCodeKey next to the
// numeric code.
Error optionBRequired() {
  return Error::withDescription(
      DeviceNOCIssuer::kErrorDomain, DeviceNOCIssuer::kOptionBRequiredCode,
      "Device NOC requires Option B. Ensure the controller has device-signer ICAC provisioned and "
      "run credential setup (ensurePICredentialsReady) before commissioning.",
      {{Error::kErrorCodeKey, std::string(DeviceNOCIssuer::kOptionBRequiredErrorCode)}});
}

}  // namespace

DeviceNOCIssuer::DeviceNOCIssuer(std::weak_ptr<MatterCommissioner> commissioner)
    : commissioner_(std::move(commissioner)) {}

bool DeviceNOCIssuer::shouldSkipAttestationCertificateValidation() const { return false; }

void DeviceNOCIssuer::issueOperationalCertificate(
    const platform::matter::OperationalCSRInfo& csrInfo,
    const platform::matter::DeviceAttestationInfo& attestationInfo,
    platform::matter::DeviceController& /*controller*/, Completion completion) {
  // The controller is dropped, so both overloads take the same path.
  issueOperationalCertificate(csrInfo, attestationInfo, std::move(completion));
}

void DeviceNOCIssuer::issueOperationalCertificate(
    const platform::matter::OperationalCSRInfo& csrInfo,
    const platform::matter::DeviceAttestationInfo& /*attestationInfo*/, Completion completion) {
  MatterLogger::info(std::string(kPrefix) +
                     "invoked (fabric_id and chain will be read from PI credentials next)");
  // Locking keeps the commissioner alive until this request finishes. If the commissioner is
  // already gone, the request ends with code 1 and nothing is signed.
  std::shared_ptr<MatterCommissioner> commissioner = commissioner_.lock();
  if (!commissioner) {
    completion(std::unexpected(Error::withDescription(kErrorDomain, kCommissionerUnavailableCode,
                                                      "Commissioner not available")));
    return;
  }
  // The node identifier is read from the commissioner when the request arrives; the request itself
  // carries none.
  std::optional<std::uint64_t> nodeId = commissioner->commissioningNodeId();
  if (!nodeId) {
    MatterLogger::error("DeviceNOCIssuer: lastCommissionedNodeId is nil");
    completion(std::unexpected(Error::withDescription(
        kErrorDomain, kNoNodeIdCode, "No node ID assigned for this commissioning session")));
    return;
  }
  // Takes the commissioner by reference. The shared_ptr above holds it until this returns.
  auto chain = signDeviceNOCLocallyOptionB(csrInfo, *nodeId, *commissioner);
  if (chain) {
    MatterLogger::info(std::string(kPrefix) +
                       "signed device NOC locally (RCAC \u2192 ICAC \u2192 NOC)");
    completion(*std::move(chain));
    return;
  }
  // Whichever signing step failed, the completion receives this same error.
  Error error = optionBRequired();
  MatterLogger::error("DeviceNOCIssuer: Option B not available \u2013 " +
                      error.localizedDescription());
  completion(std::unexpected(std::move(error)));
}

std::optional<nlohmann::json> DeviceNOCIssuer::loadSigningCredentials(
    const MatterCommissioner& commissioner) {
  // The JavaScript credentials win only when all three fields are non-empty. A partial set falls
  // through to the file and is not merged with it.
  if (auto bridge = commissioner.lastCredentialsFromBridge()) {
    if (nonEmptyText(*bridge, "rcac") && nonEmptyText(*bridge, "controller_icac") &&
        nonEmptyText(*bridge, "fabric_id")) {
      return bridge;
    }
  }
  const std::filesystem::path path = commissioner.credentialsFileURL();
  if (!platform::foundation::fileExists(path)) return std::nullopt;
  auto bytes = platform::foundation::readFile(path);
  if (!bytes) return std::nullopt;
  // Parsing without exceptions turns malformed JSON into a discarded value. The next line refuses
  // that, and also any non-object such as an array.
  nlohmann::json object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  return object;
}

std::optional<OperationalCertificateChain> DeviceNOCIssuer::signDeviceNOCLocallyOptionB(
    const platform::matter::OperationalCSRInfo& csrInfo, std::uint64_t nodeId,
    const MatterCommissioner& commissioner) {
  auto credentials = loadSigningCredentials(commissioner);
  if (!credentials) return std::nullopt;
  auto rcacText = nonEmptyText(*credentials, "rcac");
  auto icacText = nonEmptyText(*credentials, "controller_icac");
  // Here fabric_id only has to be text. An empty one is refused later by parseFabricID, after the
  // diagnostics have been logged.
  auto fabricText = jsonString(jsonMember(*credentials, "fabric_id"));
  if (!rcacText || !icacText || !fabricText) return std::nullopt;
  auto rcac = platform::foundation::base64Decode(*rcacText);
  auto icac = platform::foundation::base64Decode(*icacText);
  // If either certificate fails to decode from base64, signing ends before anything is logged.
  if (!rcac || !icac) return std::nullopt;

  MatterLogger::info(std::string(kPrefix) + "using fabric_id from PI credentials: " + *fabricText);
  MatterLogger::info(
      std::string(kPrefix) +
      "RCAC first 32 bytes (fingerprint for hub comparison): " + hexPrefix(*rcac, 32));
  MatterLogger::info(
      std::string(kPrefix) +
      "ICAC first 32 bytes (fingerprint for hub comparison): " + hexPrefix(*icac, 32));
  MatterLogger::info(std::string(kPrefix) + "RCAC/ICAC byte diagnostics: rcac_len=" +
                     std::to_string(rcac->size()) + " icac_len=" + std::to_string(icac->size()));
  MatterLogger::info(std::string(kPrefix) +
                     "RCAC sha256: " + hex(platform::security::sha256(*rcac)));
  MatterLogger::info(std::string(kPrefix) +
                     "ICAC sha256: " + hex(platform::security::sha256(*icac)));
  // Identity and Matter-encoding lines are logged before the fabric, key and CSR steps, so they
  // appear even when signing fails later.
  logCertificateIdentity("RCAC", *rcac);
  logMatterCertificateConversion("RCAC", *rcac);
  logCertificateIdentity("ICAC", *icac);
  logMatterCertificateConversion("ICAC", *icac);

  // A fabric identifier that is not hexadecimal ends signing. "0x1A" and "1A" both give 26.
  auto fabricID = parseFabricID(*fabricText);
  if (!fabricID) return std::nullopt;

  // The keypair is looked up by the fabric text as given, not by the parsed number.
  auto keypair = MatterKeyManagement::loadDeviceSignerICACKeypair(*fabricText);
  if (!keypair) {
    MatterLogger::warning(
        "DeviceNOCIssuer: Option B credentials present but failed to load device-signer ICAC key "
        "for fabric_id " +
        *fabricText + ": " + keypair.error().localizedDescription());
    return std::nullopt;
  }
  MatterLogger::info(std::string(kPrefix) +
                     "device-signer ICAC keypair loaded for fabric_id: " + *fabricText);

  // A mismatch is reported, not refused: the device will refuse the certificate, and the log
  // says why.
  bool matches = platform::matter::Certificates::keypairMatchesCertificate(**keypair, *icac);
  MatterLogger::info(std::string(kPrefix) +
                     "signer keypair matches ICAC certificate: " + (matches ? "true" : "false"));
  if (!matches) {
    MatterLogger::error(std::string(kPrefix) +
                        "signer keypair does not match ICAC certificate; generated NOC signature "
                        "would be invalid");
  }

  // The device's public key is taken from the request's CSR. A CSR the platform cannot read ends
  // signing.
  auto devicePoint = platform::matter::Certificates::publicKeyFromCSR(csrInfo.csr);
  if (!devicePoint) {
    MatterLogger::warning(std::string(kPrefix) +
                          "publicKeyFromCSR failed: " + devicePoint.error().localizedDescription());
    return std::nullopt;
  }
  auto deviceKey = platform::security::SecKey::createPublicKey(*devicePoint);
  if (!deviceKey) {
    MatterLogger::warning(std::string(kPrefix) + "SecKeyCreateWithData failed");
    return std::nullopt;
  }

  // Signs with the device-signer keypair under the ICAC, for the parsed fabric and the
  // commissioner's node identifier.
  auto noc = platform::matter::Certificates::createOperationalCertificate(
      **keypair, *icac, *deviceKey, *fabricID, nodeId);
  if (!noc) {
    MatterLogger::warning(std::string(kPrefix) + "createOperationalCertificate failed: " +
                          noc.error().localizedDescription());
    return std::nullopt;
  }
  MatterLogger::info(std::string(kPrefix) + "NOC first 32 bytes: " + hexPrefix(*noc, 32));
  logCertificateIdentity("NOC", *noc);
  logMatterCertificateConversion("NOC", *noc);
  // Chain order is NOC, ICAC, RCAC. The decoded buffers are moved into it, and the fourth member
  // is left unset.
  return OperationalCertificateChain{*std::move(noc), *std::move(icac), *std::move(rcac),
                                     std::nullopt};
}

void DeviceNOCIssuer::logCertificateIdentity(std::string_view label,
                                             std::span<const std::uint8_t> der) {
  // The line depends on the label and the certificate's bytes alone, and the fabric's root and
  // intermediate are logged for every device: each line is worked out once.
  static platform::security::RecentResults<std::string> recentLines(8);
  // On a hit, the stored line is logged again without creating the certificate or hashing its key.
  const Bytes key = labelled(label, der);
  if (auto line = recentLines.find(key)) {
    MatterLogger::info(*line);
    return;
  }
  // Reached only on a miss. The new line is remembered before it is logged.
  std::string line = identityLine(label, der);
  recentLines.remember(key, line);
  MatterLogger::info(line);
}

void DeviceNOCIssuer::logMatterCertificateConversion(std::string_view label,
                                                     std::span<const std::uint8_t> der) {
  // Records whether conversion succeeded, so a cached line is logged at the level it first had:
  // info or error.
  struct Line {
    bool converted;
    std::string text;
  };
  static platform::security::RecentResults<Line> recentLines(8);
  const Bytes key = labelled(label, der);
  // Conversion runs only on a miss. Failed conversions are cached too, so the same bytes are not
  // converted again while remembered.
  auto line = recentLines.find(key);
  if (!line) {
    auto matter = platform::matter::Certificates::convertX509Certificate(der);
    if (matter) {
      line =
          Line{true, std::string(kPrefix) + std::string(label) +
                         " X509\u2192Matter conversion OK (x509_len=" + std::to_string(der.size()) +
                         ", matter_len=" + std::to_string(matter->size()) +
                         ", matter_head16=" + hexPrefix(*matter, 16) + ")"};
    } else {
      line = Line{
          false, std::string(kPrefix) + std::string(label) +
                     " X509\u2192Matter conversion FAILED (x509_len=" + std::to_string(der.size()) +
                     ", x509_head16=" + hexPrefix(der, 16) + ")"};
    }
    recentLines.remember(key, *line);
  }
  // The level comes from the stored flag, not from a new conversion.
  if (line->converted) {
    MatterLogger::info(line->text);
  } else {
    MatterLogger::error(line->text);
  }
}

}  // namespace corvana
