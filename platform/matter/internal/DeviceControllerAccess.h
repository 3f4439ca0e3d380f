#pragma once

#include <cstdint>
#include <optional>

#include "platform/matter/DeviceController.h"
#include "platform/matter/sim/SimulatedDevice.h"

namespace platform::matter {

// What the cluster objects need of a controller: the fabric its nodes are on and the node id it
// acts as. For this stand-in's own sources only.
struct DeviceControllerAccess {
  struct Identity {
    sim::FabricKey fabric;
    std::uint64_t nodeID = 0;
  };
  // Returns the controller's identity, or none once it is shut down.
  static std::optional<Identity> identity(const DeviceController& controller);
};

}  // namespace platform::matter
