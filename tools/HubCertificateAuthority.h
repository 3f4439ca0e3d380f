#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/Keypair.h"

namespace corvana::tools {

// What the hub hands the phone when it onboards it: the fabric, its root, the two certificates
// signed from the phone's requests, the identity protection key and the two node identifiers.
// A plain value.
struct HubCredentials {
  std::string fabricId;                      // hex text, exactly as the phone tagged its keys
  std::vector<std::uint8_t> controllerNoc;   // DER, signed by the root
  std::vector<std::uint8_t> rcac;            // DER
  std::vector<std::uint8_t> ipk;             // 16 bytes
  std::vector<std::uint8_t> controllerIcac;  // DER, the device-signer intermediate
  std::uint64_t controllerNodeId = 0;        // the hub's own node identifier
  std::uint64_t commissionerNodeId = 0;      // the identifier the hub gave the phone

  // Returns the credentials object JavaScript passes to "initializeControllerWithCredentials" and
  // "writeControllerDataFile": "fabric_id", "controller_noc", "rcac", "ipk", "controller_icac"
  // (certificates and key as base64 text) and "controller_node_id", "commissioner_node_id"
  // (integers).
  nlohmann::json toJson() const;
};

// The hub's certificate authority for one fabric, played by tests and the demo: a root
// certificate (Matter operational profile) with its key, the fabric's identity protection key,
// and the signing of the phone's two certificate requests as the hub's onboarding does it: the
// controller's operational certificate directly under the root, and an intermediate certificate
// for the phone's device-signer key, with which the phone then signs each new device's
// certificate.
//
//   auto ca = HubCertificateAuthority::create(0x1F);
//   auto credentials = ca->issueCredentials("1F", controllerCsr, deviceSignerCsr);
//
// The root key lives in memory only, so each authority is a new hub: its root differs from every
// other one's. Immutable after creation; safe to use from any thread. Errors are of kErrorDomain
// for input that cannot be used, else the Matter certificate utilities' own.
class HubCertificateAuthority {
 public:
  static constexpr const char* kErrorDomain = "HubCertificateAuthority";
  static constexpr std::int64_t kInvalidFabricIdCode = 1;
  static constexpr std::int64_t kInvalidRequestCode = 2;

  // The node identifiers of the credentials it issues.
  static constexpr std::uint64_t kHubNodeId = 0x0000000000000001;
  static constexpr std::uint64_t kPhoneNodeId = 0x000000000001B669;

  // Makes an authority with a new root for fabric `fabricId`. Fails with kInvalidFabricIdCode
  // for fabric 0, or with the certificate utilities' error.
  [[nodiscard]] static std::expected<HubCertificateAuthority, platform::Error> create(
      std::uint64_t fabricId);

  // Returns the fabric identifier that `text` names: an optional "0x" or "0X", then 1 to 16 hex
  // digits, not all zero; nothing otherwise (blanks included).
  static std::optional<std::uint64_t> parseFabricId(std::string_view text);

  std::uint64_t fabricId() const { return fabricId_; }
  const std::vector<std::uint8_t>& rootCertificate() const { return rootCertificate_; }
  const std::vector<std::uint8_t>& identityProtectionKey() const { return ipk_; }

  // Returns the operational certificate (DER) of node `nodeId` for the key of `requestBase64`,
  // signed by the root. `requestBase64` is a PKCS#10 request as base64 of its DER, as the phone
  // makes them. Fails with kInvalidRequestCode when the text is not base64, or the request does
  // not parse or verify; with the utilities' kInvalidArgument when `nodeId` is not an operational
  // node identifier.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::Error> signControllerRequest(
      std::string_view requestBase64, std::uint64_t nodeId) const;

  // Returns the intermediate CA certificate (DER) for the key of `requestBase64`, signed by the
  // root. Fails as signControllerRequest.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::Error> signDeviceSignerRequest(
      std::string_view requestBase64) const;

  // Signs both requests and returns the credentials, "fabric_id" being `fabricIdText` unchanged
  // (the phone finds its keys by that text). Fails with kInvalidFabricIdCode when the text does
  // not name this authority's fabric, else as the signing functions.
  [[nodiscard]] std::expected<HubCredentials, platform::Error> issueCredentials(
      std::string fabricIdText, std::string_view controllerRequestBase64,
      std::string_view deviceSignerRequestBase64) const;

 private:
  HubCertificateAuthority(std::uint64_t fabricId, std::shared_ptr<platform::matter::Keypair> root,
                          std::vector<std::uint8_t> rootCertificate);

  std::uint64_t fabricId_;
  std::shared_ptr<const platform::matter::Keypair> rootKeypair_;
  std::vector<std::uint8_t> rootCertificate_;
  std::vector<std::uint8_t> ipk_;
};

}  // namespace corvana::tools
