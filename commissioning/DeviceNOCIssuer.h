#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "platform/matter/OperationalCertificateIssuer.h"

namespace corvana {

class MatterCommissioner;

// Issues each new device's operational certificate on the phone ("Option B"): signed by the
// device-signer key in the Keychain, under the device-signer intermediate certificate the hub
// signed for it, chained to the hub's root certificate.
//
// The framework calls it on the bring-up's serial queue "com.corvana.matter.deviceNOCIssuer".
// It keeps no state between requests: credentials, key and fabric identifier are read again for
// every device, from the commissioner, which it holds weakly (the commissioner owns it). The
// completion runs exactly once, before the call returns. Errors are of domain "DeviceNOCIssuer":
// 1 commissioner gone, 2 no node identifier, 6 any signing failure (user info "errorCode"
// "OPTION_B_REQUIRED"; the cause is only in the log).
class DeviceNOCIssuer : public platform::matter::OperationalCertificateIssuer {
 public:
  static constexpr const char* kErrorDomain = "DeviceNOCIssuer";
  static constexpr std::int64_t kCommissionerUnavailableCode = 1;
  static constexpr std::int64_t kNoNodeIdCode = 2;
  static constexpr std::int64_t kOptionBRequiredCode = 6;
  static constexpr const char* kOptionBRequiredErrorCode = "OPTION_B_REQUIRED";

  explicit DeviceNOCIssuer(std::weak_ptr<MatterCommissioner> commissioner);

  // Always false: devices' attestation certificates are checked against the trust roots.
  bool shouldSkipAttestationCertificateValidation() const override;

  // Issues the certificate for the request's CSR. Only the CSR is used, so the controller asking
  // and the attestation information are not looked at.
  void issueOperationalCertificate(const platform::matter::OperationalCSRInfo& csrInfo,
                                   const platform::matter::DeviceAttestationInfo& attestationInfo,
                                   platform::matter::DeviceController& controller,
                                   Completion completion) override;
  void issueOperationalCertificate(const platform::matter::OperationalCSRInfo& csrInfo,
                                   const platform::matter::DeviceAttestationInfo& attestationInfo,
                                   Completion completion);

  // Returns the chain for the device whose CSR `csrInfo` holds, as node `nodeId`, or nothing.
  static std::optional<platform::matter::OperationalCertificateChain> signDeviceNOCLocallyOptionB(
      const platform::matter::OperationalCSRInfo& csrInfo, std::uint64_t nodeId,
      const MatterCommissioner& commissioner);

  // Returns the commissioner's last credentials from JavaScript when their "rcac",
  // "controller_icac" and "fabric_id" are non-empty texts, else the credentials file's JSON
  // object, else nothing.
  static std::optional<nlohmann::json> loadSigningCredentials(
      const MatterCommissioner& commissioner);

  // Log one certificate's identity (subject, self-issued, key digest) and its Matter encoding.
  static void logCertificateIdentity(std::string_view label, std::span<const std::uint8_t> der);
  static void logMatterCertificateConversion(std::string_view label,
                                             std::span<const std::uint8_t> der);

 private:
  const std::weak_ptr<MatterCommissioner> commissioner_;
};

}  // namespace corvana
