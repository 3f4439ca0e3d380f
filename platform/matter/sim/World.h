#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/matter/sim/SimulatedDevice.h"
#include "platform/matter/sim/WorldConfig.h"

namespace platform::matter::sim {

// The simulated world behind the Matter framework: the devices a controller can find, commission
// and reach. The framework looks devices up here; tests replace the world (ScopedMatterWorld) and
// reach its devices to change or inspect them.
//
// Made when the process starts (so that the radio has the world's Bluetooth state before anyone
// asks for it) from the world file named by CORVANA_SIMULATION (WorldFile.h), or the built-in
// demo world when it is unset. A file that cannot be used leaves the world empty, with
// an error in the log. Thread-safe.
class World {
 public:
  static World& shared();

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Replaces every device with new ones made from `config`, and applies its Bluetooth state and
  // its accessory part.
  void reset(const WorldConfig& config);
  // Adds a device to the world and returns it.
  std::shared_ptr<SimulatedDevice> addDevice(DeviceConfig config);

  std::vector<std::shared_ptr<SimulatedDevice>> devices() const;
  // Returns the first device of that name, or nullptr.
  std::shared_ptr<SimulatedDevice> device(std::string_view name) const;
  bool localNetworkAccess() const;

  // Returns the devices advertising `discriminator` on `transport`, in declaration order. A short
  // discriminator (its upper four bits) may match several.
  std::vector<std::shared_ptr<SimulatedDevice>> findCommissionable(Transport transport,
                                                                   std::uint16_t discriminator,
                                                                   bool shortDiscriminator) const;
  // Returns the device that answers as `nodeID` on `fabric` on the operational network.
  std::shared_ptr<SimulatedDevice> findOperational(const FabricKey& fabric,
                                                   std::uint64_t nodeID) const;

 private:
  World() = default;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimulatedDevice>> devices_;
  bool localNetworkAccess_ = true;
};

}  // namespace platform::matter::sim
