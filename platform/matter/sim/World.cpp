/*
 * Holds the process-wide simulated world. It is built once, from a world file named by an
 * environment variable or from the built-in demo, and then answers the framework's lookups over
 * its list of devices. Each lookup copies the list under the world's lock and queries each device
 * after releasing it, so the world's lock is never held while a device takes its own. reset and
 * addDevice make their devices before locking, and only swap or append them under the lock.
 */
#include "platform/matter/sim/World.h"

#include <cstdlib>
#include <string>

#include "platform/accessory/AccessoryWorld.h"
#include "platform/bluetooth/Radio.h"
#include "platform/log/Logger.h"
#include "platform/matter/sim/WorldFile.h"

namespace platform::matter::sim {
namespace {

constexpr const char* kSimulationVariable = "CORVANA_SIMULATION";

// An unset or empty variable selects the demo world. A file that cannot be read or parsed gives a
// default WorldConfig: no devices, local network access allowed, and no Bluetooth or accessory
// part, so the radio and the accessory world keep their state.
WorldConfig initialConfig() {
  const log::Logger logger("com.corvana.platform", "MatterSimulation");
  const char* path = std::getenv(kSimulationVariable);
  if (path == nullptr || *path == '\0') return demoWorldConfig();
  auto config = readWorldConfig(path);
  if (!config) {
    logger.log(log::LogType::Error, "Simulated world not loaded from " + std::string(path) + ": " +
                                        config.error().localizedDescription());
    return WorldConfig{};
  }
  logger.log(log::LogType::Info, "Simulated world loaded from " + std::string(path));
  return *config;
}

}  // namespace

World& World::shared() {
  // Never destroyed: framework work may still reach devices while the process exits.
  static World* world = [] {
    auto* w = new World();
    // reset runs inside the one-time initializer, so any concurrent first caller of shared waits
    // until the world is filled.
    w->reset(initialConfig());
    return w;
  }();
  return *world;
}

// The world is made when the process starts, before anything asks the Bluetooth radio for its
// state: the world file may say that the radio is off.
[[maybe_unused]] const bool worldMadeAtStart = (World::shared(), true);

void World::reset(const WorldConfig& config) {
  // Devices that callers still hold from the old list stay alive through their shared pointers,
  // but no lookup finds them after the swap.
  std::vector<std::shared_ptr<SimulatedDevice>> devices;
  for (const DeviceConfig& device : config.devices)
    devices.push_back(std::make_shared<SimulatedDevice>(device));
  {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    localNetworkAccess_ = config.localNetworkAccess;
  }
  // Applied after the lock is released, and only for the parts the config names.
  if (config.bluetooth) bluetooth::Radio::shared().setState(*config.bluetooth);
  if (config.accessories) accessory::AccessoryWorld::shared().reset(*config.accessories);
}

std::shared_ptr<SimulatedDevice> World::addDevice(DeviceConfig config) {
  auto device = std::make_shared<SimulatedDevice>(std::move(config));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

std::vector<std::shared_ptr<SimulatedDevice>> World::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::shared_ptr<SimulatedDevice> World::device(std::string_view name) const {
  // Scans a copy of the list, so a concurrent reset or addDevice does not disturb the scan. When
  // names repeat, the earliest device wins.
  for (const auto& device : devices()) {
    if (device->name() == name) return device;
  }
  return nullptr;
}

bool World::localNetworkAccess() const {
  std::lock_guard lock(mutex_);
  return localNetworkAccess_;
}

std::vector<std::shared_ptr<SimulatedDevice>> World::findCommissionable(
    Transport transport, std::uint16_t discriminator, bool shortDiscriminator) const {
  std::vector<std::shared_ptr<SimulatedDevice>> found;
  for (const auto& device : devices()) {
    if (device->isAdvertising(transport, discriminator, shortDiscriminator)) {
      found.push_back(device);
    }
  }
  return found;
}

std::shared_ptr<SimulatedDevice> World::findOperational(const FabricKey& fabric,
                                                        std::uint64_t nodeID) const {
  for (const auto& device : devices()) {
    if (device->isOperational(fabric, nodeID)) return device;
  }
  return nullptr;
}

}  // namespace platform::matter::sim
