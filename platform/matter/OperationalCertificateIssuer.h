#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::matter {

class DeviceController;

// What a device sent when asked for a certificate signing request during commissioning. By the
// time an issuer sees it, the framework has checked the request's signature and the device's
// attestation.
struct OperationalCSRInfo {
  std::vector<std::uint8_t> csr;  // DER PKCS#10 request for the device's new P-256 key
};

// The device's attestation certificates, as the framework verified them.
struct DeviceAttestationInfo {
  std::vector<std::uint8_t> deviceAttestationCertificate;               // DER
  std::vector<std::uint8_t> productAttestationIntermediateCertificate;  // DER
};

// The certificates a device is given to join the controller's fabric.
struct OperationalCertificateChain {
  std::vector<std::uint8_t> operationalCertificate;                      // DER, the device's
  std::optional<std::vector<std::uint8_t>> intermediateCertificate;      // DER, when the chain has one
  std::vector<std::uint8_t> rootCertificate;                             // DER, the fabric's root
  // The subject the device makes its first administrator; the controller's node id when none.
  std::optional<std::uint64_t> adminSubject;
};

// Issues the operational certificates of devices being commissioned. The system implements it
// and names it, with the queue to call it on, in DeviceControllerStartupParams.
//
// The framework calls issueOperationalCertificate on that queue, once per commissioned device,
// after the device has answered its certificate signing request. The completion must be called
// exactly once, from any thread; a failure is handed to the controller delegate unchanged as the
// commissioning's error.
class OperationalCertificateIssuer {
 public:
  using Completion = std::function<void(std::expected<OperationalCertificateChain, Error>)>;

  virtual ~OperationalCertificateIssuer() = default;

  // Returns true to let devices whose attestation certificates do not chain to a trusted root be
  // commissioned anyway.
  virtual bool shouldSkipAttestationCertificateValidation() const = 0;

  virtual void issueOperationalCertificate(const OperationalCSRInfo& csrInfo,
                                           const DeviceAttestationInfo& attestationInfo,
                                           DeviceController& controller,
                                           Completion completion) = 0;
};

}  // namespace platform::matter
