#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/mattersupport/MatterAddDeviceExtensionRequestHandler.h"

namespace platform::mattersupport {

// How the simulated add-device screens behave, and what they show.
struct SetupScreensScript {
  enum class Outcome {
    complete,        // run phase 1 with the extension
    userCancel,      // the user closes the screens at once
    deviceNotFound,  // no device is found, whatever the world holds
    extensionError,  // the extension fails its first operation with `extensionError`
    neverReturns,    // the screens stay up for ever
  };
  Outcome outcome = Outcome::complete;
  // The description of the scripted extension failure.
  std::string extensionError = "The extension failed";
  // The name the user gives the device; the device's own name when none.
  std::optional<std::string> deviceName;
  // What a network scan finds (when the request asks for one).
  std::vector<WiFiScanResult> wifiScan;
  std::vector<ThreadScanResult> threadScan;
  // The commissioning window the screens open on the device after phase 1; a random one when none.
  std::optional<std::uint16_t> windowDiscriminator;
  std::optional<std::uint32_t> windowPasscode;
};

// The screens' part of the simulated world file (CORVANA_SIMULATION), its top-level key
// "setupScreens"; other keys are the other stand-ins'. Every key is optional:
//
//   {"setupScreens": {
//      "outcome": "complete",   // or userCancel, deviceNotFound, extensionError, neverReturns
//      "extensionError": "Hub Thread network is not visible",
//      "deviceName": "Porch light",
//      "wifiScan": [{"ssid": "CorvanaHome", "band": 2, "rssi": -48}],
//      "threadScan": [{"networkName": "CorvanaThread", "extendedPanId": "DEAD00BEEF00CAFE",
//                      "extendedAddress": "1A2B3C4D5E6F7081"}],
//      "commissioningWindow": {"discriminator": 1234, "passcode": 11223344}}}
//
// Errors are of kMatterSupportErrorDomain, code kSetupFailed, naming the offending key.
[[nodiscard]] std::expected<SetupScreensScript, Error> parseSetupScreensScript(
    std::string_view worldJson);

// The script in force: a test's (testing/ScopedSetupScreensScript.h), else the world file's, else
// the default. A world file that cannot be used is logged and gives the default. Without a world
// file (the built-in demo world) the Thread scan finds the demo network "CorvanaThread"
// (DEAD00BEEF00CAFE), which the demo sensor joins.
SetupScreensScript currentSetupScreensScript();

}  // namespace platform::mattersupport
