#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/accessory/Accessory.h"
#include "platform/foundation/Error.h"

namespace platform::accessory {

// Joins and forgets Wi-Fi hotspots for the app, standing in for the platform's hotspot
// configuration manager. There is no Wi-Fi radio here: the simulated world (AccessoryWorld.h)
// says what each join gives, and keeps the current network and the app's configurations.
//
// Thread-safe. Completions run on the manager's own serial queue (not the caller's), once,
// unless the world says the system never answers that join.
class HotspotConfigurationManager {
 public:
  using Completion = std::function<void(std::optional<Error>)>;

  static HotspotConfigurationManager& shared();

  // Joins the open hotspot of `accessory` and keeps a configuration for it. Fails with errors of
  // kHotspotConfigurationErrorDomain: kHotspotInvalidSSID for an accessory without an SSID,
  // kHotspotUnknown for a hotspot that is not in range, or what the world scripts for the hotspot
  // (kHotspotAlreadyAssociated, ...).
  void joinAccessoryHotspotWithoutSecurity(const Accessory& accessory, Completion completion);

  // Forgets the app's configuration for `ssid`, leaving that network when the device is on it
  // through the configuration. Nothing happens when the app has no such configuration.
  void removeConfiguration(std::string_view ssid);

 private:
  HotspotConfigurationManager() = default;
};

}  // namespace platform::accessory
