#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Error.h"

namespace platform::matter {

class DeviceController;

// Told of the milestones of a commissioning that DeviceController started. The system implements
// it and registers it with DeviceController::addDeviceControllerDelegate; the callbacks arrive on
// the queue given there, never inside the call that started the commissioning.
class DeviceControllerDelegate {
 public:
  virtual ~DeviceControllerDelegate() = default;

  // The passcode session that setupCommissioningSession asked for is up (no error), or could not
  // be made.
  virtual void commissioningSessionEstablishmentDone(DeviceController& controller,
                                                     std::optional<Error> error) = 0;

  // The commissioning that commissionNode started has ended: with the node id when it succeeded,
  // with the error of the failing step otherwise.
  virtual void commissioningComplete(DeviceController& controller, std::optional<Error> error,
                                     std::optional<std::uint64_t> nodeID) = 0;
};

}  // namespace platform::matter
