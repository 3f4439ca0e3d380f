#pragma once

#include <string_view>

#include "platform/matter/SetupPayload.h"

namespace corvana {

// Tells from a device's setup code whether it is a Bluetooth-only ("Thread-first") accessory,
// which should be given the hub's Thread network during the system setup flow. Lines are logged
// under "[OnboardingHints]".
//
// Field-less; call it from any thread.
class MatterOnboardingHints {
 public:
  MatterOnboardingHints() = delete;

  // Returns the hint for a setup code. Only QR text ("MT:...", after trimming white space and
  // line breaks) can say; a manual pairing code, or text that does not parse, gives false.
  static bool useHubThreadNetwork(std::string_view onboardingCode);

  // Returns true when the payload's discovery capabilities name Bluetooth LE and neither Soft-AP
  // nor the IP network.
  static bool useHubThreadNetwork(const platform::matter::SetupPayload& payload);
};

}  // namespace corvana
