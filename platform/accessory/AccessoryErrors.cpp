/*
 * Builds errors of the hotspot configuration domain: each code the header names gets a fixed
 * English description, and any other code falls back to the plain Error constructor of the same
 * domain, so a code without a name can still be made.
 */
#include "platform/accessory/AccessoryErrors.h"

#include <utility>

namespace platform::accessory {

// Domain and code pass through unchanged on both paths; only the description depends on the
// switch.
Error hotspotConfigurationError(std::int64_t code) {
  std::string description;
  switch (code) {
    case kHotspotInvalid:
      description = "The hotspot configuration is invalid.";
      break;
    case kHotspotInvalidSSID:
      description = "The SSID is invalid.";
      break;
    case kHotspotUserDenied:
      description = "The user denied joining the network.";
      break;
    case kHotspotInternal:
      description = "An internal error occurred while joining the network.";
      break;
    case kHotspotPending:
      description = "A join of this network is already in progress.";
      break;
    case kHotspotUnknown:
      description = "The network could not be joined.";
      break;
    case kHotspotAlreadyAssociated:
      description = "The device is already associated with this network.";
      break;
    default:
      // The platform's generic sentence naming the domain and code.
      return Error(kHotspotConfigurationErrorDomain, code);
  }
  return Error::withDescription(kHotspotConfigurationErrorDomain, code, std::move(description));
}

}  // namespace platform::accessory
