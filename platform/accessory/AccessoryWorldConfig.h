#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessory/Accessory.h"

namespace platform::accessory {

// What the user does when the picker shows a hotspot.
enum class PickerAnswer {
  pick,      // chooses the accessory: it is added, then the picker closes
  dismiss,   // closes the picker without choosing
  noAnswer,  // leaves the picker on screen
};

// What the system answers to one join of a hotspot.
struct JoinOutcome {
  enum class Kind { joined, failed, noAnswer };

  Kind kind = Kind::joined;
  // For `failed`: a code of kHotspotConfigurationErrorDomain.
  std::int64_t errorCode = 0;

  static JoinOutcome joined() { return {}; }
  static JoinOutcome failed(std::int64_t code) { return {Kind::failed, code}; }
  static JoinOutcome noAnswer() { return {Kind::noAnswer, 0}; }

  bool operator==(const JoinOutcome&) const = default;
};

// A setup hotspot in range of the device.
struct HotspotConfig {
  std::string ssid;
  // What the user does when the picker looks for this hotspot.
  PickerAnswer user = PickerAnswer::pick;
  // The answers to the joins of this hotspot, one per join in turn; the last one answers every
  // later join.
  std::vector<JoinOutcome> joins = {JoinOutcome::joined()};

  bool operator==(const HotspotConfig&) const = default;
};

// The accessory part of the simulated world.
struct AccessoryWorldConfig {
  std::vector<HotspotConfig> hotspots;
  // The accessories the user has already let the app use, in order.
  std::vector<Accessory> accessories;
  // The network the device is on before the app joins anything.
  std::optional<std::string> currentSsid;

  bool operator==(const AccessoryWorldConfig&) const = default;
};

}  // namespace platform::accessory
