#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::accessory {

// Errors of the accessory session and its picker.
inline constexpr const char* kAccessoryErrorDomain = "ASErrorDomain";

enum AccessoryErrorCode : std::int64_t {
  // The session is not activated, or has ended.
  kAccessoryInvalidated = 400,
  // The picker was asked to show nothing.
  kInvalidPickerRequest = 450,
  // Another picker is on screen.
  kPickerAlreadyActive = 500,
};

// Errors of the hotspot configuration manager, with the platform's codes: they reach JavaScript
// inside result codes ("NEHotspotConfigurationErrorDomain.13"), and callers branch on them.
inline constexpr const char* kHotspotConfigurationErrorDomain = "NEHotspotConfigurationErrorDomain";

enum HotspotConfigurationErrorCode : std::int64_t {
  kHotspotInvalid = 0,
  kHotspotInvalidSSID = 1,
  kHotspotUserDenied = 7,
  kHotspotInternal = 8,
  kHotspotPending = 9,
  kHotspotUnknown = 11,
  // The device is already on the network, through a configuration that still exists.
  kHotspotAlreadyAssociated = 13,
};

// Returns the error `code` of the hotspot configuration domain with its description. Any code
// may be made (a simulated world can name one the system has not given a name).
Error hotspotConfigurationError(std::int64_t code);

}  // namespace platform::accessory
