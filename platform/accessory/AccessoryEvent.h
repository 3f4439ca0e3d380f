#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/accessory/Accessory.h"

namespace platform::accessory {

// What an accessory session reports, with the platform's raw values. Other raw values can reach
// an event handler too (`AccessoryEventType{32}`); handlers ignore what they do not know.
enum class AccessoryEventType : std::int64_t {
  unknown = 0,
  activated = 10,
  invalidated = 11,
  accessoryAdded = 30,
  accessoryRemoved = 31,
  accessoryChanged = 32,
  pickerDidPresent = 40,
  pickerDidDismiss = 50,
  pickerSetupFailed = 70,
};

constexpr std::int64_t rawValue(AccessoryEventType type) { return std::to_underlying(type); }

// One report of an accessory session. `accessory` is set for the accessory events (added,
// removed, changed) and absent otherwise.
struct AccessoryEvent {
  AccessoryEventType eventType = AccessoryEventType::unknown;
  std::optional<Accessory> accessory;
};

}  // namespace platform::accessory
