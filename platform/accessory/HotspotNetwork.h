#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::accessory {

// The Wi-Fi network the device is on, standing in for the platform's hotspot network. Its
// SSID comes from the simulated world (AccessoryWorld.h), which hotspot joins change.
struct HotspotNetwork {
  std::string ssid;

  using FetchCompletion = std::function<void(std::optional<HotspotNetwork>)>;

  // Answers `completion` with the current network, or nothing when the device is on none. The
  // answer comes once, on the hotspot configuration manager's queue, never inside this call.
  // Thread-safe.
  static void fetchCurrent(FetchCompletion completion);
};

}  // namespace platform::accessory
