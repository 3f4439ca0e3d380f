#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/Time.h"
#include "platform/matter/sim/Attributes.h"
#include "platform/matter/sim/CommissioningStep.h"
#include "platform/matter/sim/DeviceConfig.h"

namespace platform::matter::sim {

// Why a device refused a commissioning step.
struct DeviceFailure {
  enum class Kind {
    noSession,                      // no passcode session, or the fail-safe is not armed
    failSafeExpired,                // the fail-safe ran out; the device reverted
    passcodeMismatch,               // PASE failed
    busy,                           // the fail-safe could not be armed
    constraintError,                // a value the standard does not allow (country code)
    operationalCertificateRefused,  // the issued chain failed the device's checks
    noNetworkInterface,             // no radio for the credentials given
    networkingStatus,               // the network step's status (networkingStatus below)
  };
  Kind kind;
  std::string detail;
  std::uint8_t networkingStatus = 0;  // Matter NetworkCommissioningStatus
};

// What a device answers an attestation request with.
struct AttestationResponse {
  std::vector<std::uint8_t> dac;
  std::vector<std::uint8_t> pai;
  std::vector<std::uint8_t> signature;  // DER ECDSA-SHA256 over the challenge, by the DAC key
};

// Identifies one fabric on a device: its root public key and fabric id.
struct FabricKey {
  std::vector<std::uint8_t> rootPublicKey;
  std::uint64_t fabricID = 0;
};

// A commissionable Matter device of the simulated world: it advertises while its commissioning
// window is open, answers the steps of a commissioning as the Matter standard says (with its
// configured delays and faults, which the framework applies), keeps its fabrics, access-control
// lists and node label, and answers reads and writes on its fabrics.
//
// Thread-safe: every method takes the device's lock. The framework calls it from its queues;
// tests and the world call it from anywhere. Time (the fail-safe) is the dispatch clock.
class SimulatedDevice {
 public:
  explicit SimulatedDevice(DeviceConfig config);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  DeviceConfig config() const;
  const std::string& name() const { return name_; }

  // --- Controls for the world and tests.

  // Opens the commissioning window under another onboarding payload, closing the current one.
  void openCommissioningWindow(std::uint16_t discriminator, std::uint32_t passcode);
  // Puts the device on its network, as a commissioning by the operating system leaves it; from
  // then on its commissioning window is open on the network too.
  void joinOperationalNetwork();
  void setFault(CommissioningStep step, StepFault fault);
  void setDelay(CommissioningStep step, dispatch::Seconds seconds);
  void setAnswersInteractions(bool answers);
  // Makes the device's attestation key and certificates now rather than at its first
  // attestation request, for a measurement that times the commissioner and not the device.
  void prepareAttestation();

  // --- State, for the framework and tests.

  bool isAdvertising(Transport transport, std::uint16_t discriminator,
                     bool shortDiscriminator) const;
  bool isOnNetwork() const;
  dispatch::Seconds delay(CommissioningStep step) const;
  StepFault fault(CommissioningStep step) const;
  bool answersInteractions() const;
  dispatch::Seconds responseDelay() const;
  // Returns the node id the device has on `fabric` (committed, or pending within the fail-safe).
  std::optional<std::uint64_t> nodeIDOn(const FabricKey& fabric) const;
  // Returns whether the device answers as `nodeID` on `fabric` on its operational network.
  bool isOperational(const FabricKey& fabric, std::uint64_t nodeID) const;
  std::string nodeLabel() const;
  std::vector<AccessControlEntry> accessControlList(const FabricKey& fabric) const;
  std::size_t committedFabricCount() const;

  // --- Commissioning steps, as the commissioner's messages reach the device.

  [[nodiscard]] std::expected<void, DeviceFailure> establishPASE(std::uint32_t passcode);
  [[nodiscard]] std::expected<void, DeviceFailure> armFailSafe(std::uint16_t seconds);
  [[nodiscard]] std::expected<void, DeviceFailure> setRegulatoryConfig(
      const std::string& countryCode);
  [[nodiscard]] std::expected<AttestationResponse, DeviceFailure> requestAttestation(
      std::span<const std::uint8_t> challenge);
  // Makes a fresh operational key and returns a DER PKCS#10 request for it.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DeviceFailure> requestCertificateSigning();
  // Checks and installs the chain; the fabric stays pending until commissioningComplete.
  [[nodiscard]] std::expected<void, DeviceFailure> addNOC(
      std::span<const std::uint8_t> noc, std::optional<std::span<const std::uint8_t>> icac,
      std::span<const std::uint8_t> rcac, std::span<const std::uint8_t> ipk,
      std::uint64_t caseAdminSubject, std::uint16_t adminVendorID);
  [[nodiscard]] std::expected<void, DeviceFailure> addOrUpdateWiFiNetwork(
      std::span<const std::uint8_t> ssid, std::span<const std::uint8_t> credentials);
  [[nodiscard]] std::expected<void, DeviceFailure> addOrUpdateThreadNetwork(
      std::span<const std::uint8_t> operationalDataset);
  [[nodiscard]] std::expected<void, DeviceFailure> connectNetwork();
  [[nodiscard]] std::expected<void, DeviceFailure> commissioningComplete();
  // Ends the passcode session; what the commissioning left uncommitted is kept until the
  // fail-safe runs out (the device reverts then), as it is when the commissioner goes away.
  void closeSession();
  // Disarms the fail-safe and reverts what the commissioning left uncommitted.
  void abortCommissioning();

  // --- Interactions on a fabric, by the node `subject` (a CASE session).

  [[nodiscard]] std::expected<AttributeValue, InteractionStatus> readAttribute(
      const FabricKey& fabric, std::uint64_t subject, const AttributePath& path) const;
  [[nodiscard]] std::expected<void, InteractionStatus> writeAttribute(const FabricKey& fabric,
                                                                      std::uint64_t subject,
                                                                      const AttributePath& path,
                                                                      const AttributeValue& value);

 private:
  struct State;

  const std::string name_;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace platform::matter::sim
