/*
 * Forwards the manager's calls to the shared simulated world, which decides what each join gives
 * and keeps the current network and the app's configurations.
 */
#include "platform/accessory/HotspotConfigurationManager.h"

#include <string>
#include <utility>

#include "platform/accessory/AccessoryWorld.h"

namespace platform::accessory {

HotspotConfigurationManager& HotspotConfigurationManager::shared() {
  // Allocated once and never destroyed, so the returned reference stays valid until the process
  // exits.
  static HotspotConfigurationManager* manager = new HotspotConfigurationManager();
  return *manager;
}

void HotspotConfigurationManager::joinAccessoryHotspotWithoutSecurity(const Accessory& accessory,
                                                                      Completion completion) {
  AccessoryWorld::shared().join(accessory, std::move(completion));
}

void HotspotConfigurationManager::removeConfiguration(std::string_view ssid) {
  AccessoryWorld::shared().removeConfiguration(std::string(ssid));
}

}  // namespace platform::accessory
