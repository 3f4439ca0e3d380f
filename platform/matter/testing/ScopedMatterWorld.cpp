/*
 * Brackets one test with the shared simulated world. Construction and destruction each stop the
 * controller factory and then reset the world, and device lookups and additions are forwarded to
 * that same world.
 */
#include "platform/matter/testing/ScopedMatterWorld.h"

#include <utility>

#include "platform/matter/DeviceControllerFactory.h"

namespace platform::matter {

ScopedMatterWorld::ScopedMatterWorld(const sim::WorldConfig& config) {
  // The factory is stopped before the world is reset, and the destructor keeps the same order.
  DeviceControllerFactory::sharedInstance().stopControllerFactory();
  sim::World::shared().reset(config);
}

ScopedMatterWorld::~ScopedMatterWorld() {
  DeviceControllerFactory::sharedInstance().stopControllerFactory();
  // Resetting to a default-constructed WorldConfig keeps this test's configuration from carrying
  // into the next test.
  sim::World::shared().reset(sim::WorldConfig{});
}

std::shared_ptr<sim::SimulatedDevice> ScopedMatterWorld::device(std::string_view name) const {
  return sim::World::shared().device(name);
}

std::shared_ptr<sim::SimulatedDevice> ScopedMatterWorld::addDevice(sim::DeviceConfig config) {
  return sim::World::shared().addDevice(std::move(config));
}

}  // namespace platform::matter
