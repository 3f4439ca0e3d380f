/*
 * Acts as a Matter fabric's certificate authority for a hub, holding a random root key and root
 * certificate for one fabric ID. issueCredentials checks the fabric ID text against that fabric
 * and signs the controller request as an operational certificate directly under the root. It signs
 * the device-signer request as an intermediate authority. It then packs both with the root
 * certificate, the shared identity protection key and the node IDs into HubCredentials, which
 * toJson turns into base64 fields.
 */
#include "tools/HubCertificateAuthority.h"

#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/SecKey.h"

namespace corvana::tools {
namespace {

using platform::Error;
using platform::matter::Certificates;
using platform::security::SecKey;

// Identifiers in the subjects of the root and of the intermediates it signs.
constexpr std::uint64_t kRootCertificateId = 0xCACACACA00000001;
constexpr std::uint64_t kIntermediateCertificateId = 0xCACACACA00000003;

// Every hub played here shares one identity protection key: a test needs the key to be there and
// to be 16 bytes, not to be secret.
const std::vector<std::uint8_t> kIdentityProtectionKey{
    0x74, 0x65, 0x6d, 0x70, 0x6f, 0x72, 0x61, 0x72, 0x79, 0x20, 0x69, 0x70, 0x6b, 0x20, 0x30, 0x31};

// Every request problem shares kInvalidRequestCode; only the description tells them apart.
Error invalidRequest(std::string why) {
  return Error::withDescription(HubCertificateAuthority::kErrorDomain,
                                HubCertificateAuthority::kInvalidRequestCode,
                                "Unusable certificate signing request: " + std::move(why));
}

// Returns the public key of a request given as base64 DER, after checking its signature.
std::expected<SecKey, Error> publicKeyOfRequest(std::string_view requestBase64) {
  // Empty text decodes to no bytes and is refused along with undecodable text, so both report not
  // base64 text.
  auto der = platform::foundation::base64Decode(requestBase64);
  if (!der || der->empty()) return std::unexpected(invalidRequest("not base64 text"));
  auto point = Certificates::publicKeyFromCSR(*der);
  if (!point) return std::unexpected(invalidRequest(point.error().localizedDescription()));
  auto key = SecKey::createPublicKey(*point);
  if (!key) return std::unexpected(invalidRequest(key.error().localizedDescription()));
  return *key;
}

// Returns -1 for any character that is not an ASCII hex digit, which parseFabricId treats as a
// refusal.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

nlohmann::json HubCredentials::toJson() const {
  using platform::foundation::base64Encode;
  // Certificates and the key go out as base64 strings, node IDs as JSON numbers, and the fabric ID
  // as the text the caller gave.
  return {{"fabric_id", fabricId},
          {"controller_noc", base64Encode(controllerNoc)},
          {"rcac", base64Encode(rcac)},
          {"ipk", base64Encode(ipk)},
          {"controller_icac", base64Encode(controllerIcac)},
          {"controller_node_id", controllerNodeId},
          {"commissioner_node_id", commissionerNodeId}};
}

std::expected<HubCertificateAuthority, Error> HubCertificateAuthority::create(
    std::uint64_t fabricId) {
  // Zero is refused, matching parseFabricId, which never yields 0.
  if (fabricId == 0) {
    return std::unexpected(
        Error::withDescription(kErrorDomain, kInvalidFabricIdCode, "Fabric ID 0 is not valid"));
  }
  auto rootKey = SecKey::createRandomP256();
  if (!rootKey) return std::unexpected(rootKey.error());
  auto root = std::make_shared<platform::matter::TestKeypair>(*rootKey);
  auto rootCertificate = Certificates::createRootCertificate(*root, kRootCertificateId, fabricId);
  if (!rootCertificate) return std::unexpected(rootCertificate.error());
  return HubCertificateAuthority(fabricId, std::move(root), std::move(*rootCertificate));
}

HubCertificateAuthority::HubCertificateAuthority(std::uint64_t fabricId,
                                                 std::shared_ptr<platform::matter::Keypair> root,
                                                 std::vector<std::uint8_t> rootCertificate)
    : fabricId_(fabricId),
      rootKeypair_(std::move(root)),
      rootCertificate_(std::move(rootCertificate)),
      ipk_(kIdentityProtectionKey) {}

std::optional<std::uint64_t> HubCertificateAuthority::parseFabricId(std::string_view text) {
  // Only one prefix is removed, and more than 16 digits is refused: 16 digits of 4 bits fill 64
  // bits, so the shifts below never overflow. Example: "0x1f" leaves "1f", giving 0x1 and then 0x1
  // << 4 | 0xF = 0x1F.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::expected<std::vector<std::uint8_t>, Error> HubCertificateAuthority::signControllerRequest(
    std::string_view requestBase64, std::uint64_t nodeId) const {
  auto key = publicKeyOfRequest(requestBase64);
  if (!key) return std::unexpected(key.error());
  // Signed by the root key with the root certificate as issuer, for this authority's fabric and
  // the given node.
  return Certificates::createOperationalCertificate(*rootKeypair_, rootCertificate_, *key,
                                                    fabricId_, nodeId);
}

std::expected<std::vector<std::uint8_t>, Error> HubCertificateAuthority::signDeviceSignerRequest(
    std::string_view requestBase64) const {
  auto key = publicKeyOfRequest(requestBase64);
  if (!key) return std::unexpected(key.error());
  // The device-signer key becomes an intermediate authority under the root, so it can sign device
  // certificates for the fabric.
  return Certificates::createIntermediateCertificate(*rootKeypair_, rootCertificate_, *key,
                                                     kIntermediateCertificateId, fabricId_);
}

std::expected<HubCredentials, Error> HubCertificateAuthority::issueCredentials(
    std::string fabricIdText, std::string_view controllerRequestBase64,
    std::string_view deviceSignerRequestBase64) const {
  // Unparseable text gives nullopt, which compares unequal to any fabric ID, so it also fails with
  // the fabric ID code. Both "0x1f" and "1F" match fabric 0x1F.
  if (parseFabricId(fabricIdText) != fabricId_) {
    return std::unexpected(Error::withDescription(
        kErrorDomain, kInvalidFabricIdCode,
        "Fabric ID \"" + fabricIdText + "\" is not this authority's fabric"));
  }
  // The controller request is signed first, so when both requests are unusable its error is the
  // one returned.
  auto noc = signControllerRequest(controllerRequestBase64, kPhoneNodeId);
  if (!noc) return std::unexpected(noc.error());
  auto icac = signDeviceSignerRequest(deviceSignerRequestBase64);
  if (!icac) return std::unexpected(icac.error());
  HubCredentials credentials;
  credentials.fabricId = std::move(fabricIdText);
  credentials.controllerNoc = std::move(*noc);
  credentials.rcac = rootCertificate_;
  credentials.ipk = ipk_;
  credentials.controllerIcac = std::move(*icac);
  credentials.controllerNodeId = kHubNodeId;
  credentials.commissionerNodeId = kPhoneNodeId;
  return credentials;
}

}  // namespace corvana::tools
