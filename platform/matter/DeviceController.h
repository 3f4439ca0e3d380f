#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/CommissioningParameters.h"
#include "platform/matter/DeviceControllerDelegate.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/StorageDelegate.h"

namespace platform::matter {

struct DeviceControllerAccess;
namespace internal {
struct ControllerSetup;
class CommissioningEngine;
}  // namespace internal

// A Matter controller running on one fabric: it commissions devices onto that fabric and reaches
// the devices on it (BaseDevice). Made by DeviceControllerFactory.
//
//   auto controller = factory.createControllerOnExistingFabric(params);
//   (*controller)->addDeviceControllerDelegate(delegate, dispatch::Queue::main());
//   (*controller)->setupCommissioningSession(payload, nodeID);   // -> session established
//   (*controller)->commissionNode(nodeID, parameters);           // -> commissioning complete
//
// One commissioning at a time: setupCommissioningSession finds the device the payload describes
// (on the transport its discovery capabilities allow) and opens a passcode session with it; the
// delegates then hear of it, and commissionNode runs the rest (fail-safe, regulatory config,
// attestation against the factory's trust roots, certificate issuing, network, operational
// discovery). Errors.h lists the errors of each step.
//
// Thread-safe: call it from any queue. Delegate callbacks run on their own queues, never inside
// a call of this class. Once shut down (or when the factory stops) it stays shut down.
class DeviceController : public std::enable_shared_from_this<DeviceController> {
 public:
  ~DeviceController();
  DeviceController(const DeviceController&) = delete;
  DeviceController& operator=(const DeviceController&) = delete;

  // The fabric id from the operational certificate; none once shut down.
  std::optional<std::uint64_t> fabricID() const;
  // The compressed fabric id (from the root public key and the fabric id, as the Matter standard
  // derives it) under which the fabric's nodes are found on the network; none once shut down.
  std::optional<std::uint64_t> compressedFabricID() const;

  bool isRunning() const;

  // Stops the controller. A commissioning in progress ends with a CHIPErrorCode::kCancelled error
  // to the delegates; later calls are refused. Does nothing when already shut down.
  void shutdown();

  // Adds a delegate told of commissioning milestones on `queue`. Held weakly.
  void addDeviceControllerDelegate(std::weak_ptr<DeviceControllerDelegate> delegate,
                                   dispatch::Queue queue);

  // Makes `delegate` the keeper of this controller's own values, called on `queue`. Held weakly.
  void setStorageDelegate(std::weak_ptr<StorageDelegate> delegate, dispatch::Queue queue);
  // Returns the storage delegate, while it lives.
  std::shared_ptr<StorageDelegate> storageDelegate() const;

  // Starts looking for the device `payload` describes and, once found, a passcode session with it
  // for the commissioning of `newNodeID`. Returns at once: refused with an error (Errors.h), or
  // accepted, and then the delegates hear commissioningSessionEstablishmentDone.
  [[nodiscard]] std::expected<void, Error> setupCommissioningSession(const SetupPayload& payload,
                                                                     std::uint64_t newNodeID);

  // Commissions `nodeID`, whose passcode session is up, with `parameters`. Returns at once:
  // refused with an error, or accepted, and then the delegates hear commissioningComplete.
  [[nodiscard]] std::expected<void, Error> commissionNode(
      std::uint64_t nodeID, const CommissioningParameters& parameters);

 private:
  friend class DeviceControllerFactory;
  friend struct DeviceControllerAccess;
  friend class internal::CommissioningEngine;
  struct Impl;

  explicit DeviceController(const internal::ControllerSetup& setup);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::matter
