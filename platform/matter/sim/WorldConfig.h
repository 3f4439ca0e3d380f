#pragma once

#include <optional>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/matter/sim/DeviceConfig.h"

namespace platform::matter::sim {

// The simulated world as declared: its devices, whether the app may browse the local network,
// and the Bluetooth radio's state (left as it is when none).
struct WorldConfig {
  std::vector<DeviceConfig> devices;
  bool localNetworkAccess = true;
  std::optional<bluetooth::ManagerState> bluetooth;
};

}  // namespace platform::matter::sim
