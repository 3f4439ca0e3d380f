#pragma once

#include <memory>
#include <string_view>

#include "platform/matter/sim/World.h"
#include "platform/matter/sim/WorldConfig.h"

namespace platform::matter {

// Puts the simulated Matter world under a test's control for the object's lifetime: the world
// holds the given devices, and the controller factory starts out (and is left) stopped, so that
// no controller or fabric table of an earlier test is seen. Declare it after the test's executor
// (and after a ScopedBluetoothWorld, when the test sets the radio).
//
//   platform::dispatch::DeterministicExecutor executor;
//   ScopedMatterWorld world({.devices = {lightConfig}});
//   auto light = world.device("Light");
//
// One at a time; use it from the test thread.
class ScopedMatterWorld {
 public:
  explicit ScopedMatterWorld(const sim::WorldConfig& config = {});
  ~ScopedMatterWorld();
  ScopedMatterWorld(const ScopedMatterWorld&) = delete;
  ScopedMatterWorld& operator=(const ScopedMatterWorld&) = delete;

  // Returns the device of that name, or nullptr.
  std::shared_ptr<sim::SimulatedDevice> device(std::string_view name) const;
  std::shared_ptr<sim::SimulatedDevice> addDevice(sim::DeviceConfig config);
};

}  // namespace platform::matter
