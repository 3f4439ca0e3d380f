#pragma once

#include <optional>
#include <string>

#include "commissioning/CommissioningOptions.h"
#include "platform/matter/CommissioningParameters.h"

namespace corvana {

// Logs of the Wi-Fi credentials a commissioning is given, and the step "provideWifi" runs once
// the secure session is up. The password is a secret: it is logged by length only, never its
// content; the SSID is logged as it is.
//
// Field-less; call it from any thread.
class MatterWiFiProvisioning {
 public:
  MatterWiFiProvisioning() = delete;

  // Logs whether "start" received Wi-Fi credentials in `options` (none: no credentials).
  static void logWiFiCredentialsStatus(const std::optional<CommissioningOptions>& options);

  // Logs the Wi-Fi parameters and country code of `params`, and compares them with the `ssid` and
  // `password` expected there.
  static void logPreCommissioningReadback(const platform::matter::CommissioningParameters& params,
                                          const std::optional<std::string>& ssid,
                                          const std::optional<std::string>& password);

};

}  // namespace corvana
