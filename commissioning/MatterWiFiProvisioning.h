#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/CommissioningOptions.h"
#include "platform/foundation/Error.h"
#include "platform/matter/CommissioningParameters.h"
#include "platform/matter/DeviceController.h"

namespace corvana {

// Logs of the Wi-Fi credentials a commissioning is given, and the step "provideWifi" runs once
// the secure session is up. The password is a secret: it is logged by length only, never its
// content; the SSID is logged as it is.
//
// Field-less; call it from any thread.
class MatterWiFiProvisioning {
 public:
  using Completion = std::function<void(std::optional<platform::Error>)>;

  MatterWiFiProvisioning() = delete;

  // Logs whether "start" received Wi-Fi credentials in `options` (none: no credentials).
  static void logWiFiCredentialsStatus(const std::optional<CommissioningOptions>& options);

  // Logs the Wi-Fi parameters and country code of `params`, and compares them with the `ssid` and
  // `password` expected there.
  static void logPreCommissioningReadback(const platform::matter::CommissioningParameters& params,
                                          const std::optional<std::string>& ssid,
                                          const std::optional<std::string>& password);

  // Confirms that the Network Commissioning cluster of node `deviceID` can be addressed through
  // `controller`, and calls `completion` before returning: with no error, or with
  // ("MatterCommissioner", 8) when the cluster cannot be addressed. Nothing is sent to the
  // device: Wi-Fi credentials reach it in the commissioning parameters, so this step cannot
  // give a device credentials it did not get there.
  static void provisionWifiCredentials(
      const std::shared_ptr<platform::matter::DeviceController>& controller, std::uint64_t deviceID,
      const std::string& ssid, const std::string& password, const Completion& completion);
};

}  // namespace corvana
