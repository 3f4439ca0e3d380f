#pragma once

#include <optional>
#include <vector>

#include "platform/accessory/AccessoryWorldConfig.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/matter/sim/DeviceConfig.h"

namespace platform::matter::sim {

// The simulated world as declared: its devices, whether the app may browse the local network,
// the Bluetooth radio's state and the accessory setup's surroundings (each left as it is when
// none).
struct WorldConfig {
  std::vector<DeviceConfig> devices;
  bool localNetworkAccess = true;
  std::optional<bluetooth::ManagerState> bluetooth;
  std::optional<accessory::AccessoryWorldConfig> accessories;
};

}  // namespace platform::matter::sim
