#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform::accessory {

// How far the user has let the app use an accessory, with the platform's raw values.
enum class AccessoryState : std::int64_t {
  unauthorized = 0,
  awaitingAuthorization = 10,
  authorized = 20,
};

constexpr std::int64_t rawValue(AccessoryState state) { return std::to_underlying(state); }

// An accessory the accessory session knows: one the user picked in the picker, now or earlier.
// A plain value.
struct Accessory {
  std::string displayName;
  // The network name of the accessory's own Wi-Fi hotspot, when it has one.
  std::optional<std::string> ssid;
  AccessoryState state = AccessoryState::authorized;

  bool operator==(const Accessory&) const = default;
};

}  // namespace platform::accessory
