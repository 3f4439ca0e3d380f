#pragma once

#include <optional>
#include <string>

#include "platform/accessory/Image.h"

namespace platform::accessory {

// What the picker looks for: here, an accessory whose own hotspot has this SSID.
struct DiscoveryDescriptor {
  std::optional<std::string> ssid;

  bool operator==(const DiscoveryDescriptor&) const = default;
};

// One kind of accessory the picker offers: the name and picture the user sees, and how the
// accessory is found.
struct PickerDisplayItem {
  std::string name;
  Image productImage;
  DiscoveryDescriptor descriptor;

  bool operator==(const PickerDisplayItem&) const = default;
};

}  // namespace platform::accessory
