#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/SetupPayload.h"

namespace platform::mattersupport {

// A request to the operating system's Matter add-device screens: they find a device, put it on a
// network with the help of the app's device-setup extension (phase 1), and hand the extension an
// onboarding payload under which the device is then commissionable on that network.
//
//   MatterAddDeviceRequest request(
//       MatterAddDeviceRequest::Topology{"Corvana", {MatterAddDeviceRequest::Home{"Corvana
//       Hub"}}});
//   request.setupPayload = payload;  // optional
//   request.perform([](std::optional<Error> error) { ... });  // on the main queue
//
// The screens are a stand-in. They find the device in the simulated world (by the payload, else
// the first device not yet on a network), start the extension host process
// (CORVANA_MATTER_EXTENSION_HOST, else "corvana-matter-extension-host" beside this program) on
// the extension library that CORVANA_MATTER_EXTENSION names, and call its six operations over a
// socket pair. Network scans, the name the user types and the screens' failures come from the
// world file (SetupScreensWorld.h). Once the extension has chosen a network that the device can
// join, the device joins it and opens a commissioning window under a new payload, which
// commissionDevice is given. A value; perform() copies what it needs; any thread.
class MatterAddDeviceRequest {
 public:
  struct Home {
    std::string displayName;
    bool operator==(const Home&) const = default;
  };
  struct Room {
    std::string displayName;
    bool operator==(const Room&) const = default;
  };
  // The ecosystem the device is added to, and its homes.
  struct Topology {
    std::string ecosystemName;
    std::vector<Home> homes;
  };
  // Which devices the screens offer.
  enum class DeviceCriteria { allDevices };

  explicit MatterAddDeviceRequest(Topology topology) : topology(std::move(topology)) {}

  Topology topology;
  // The device's setup payload, when the app knows it; the screens find that device only.
  std::optional<matter::SetupPayload> setupPayload;
  DeviceCriteria deviceCriteria = DeviceCriteria::allDevices;
  // Whether the screens scan for networks and show the results to the extension; without it the
  // extension's network selection gets empty scan lists.
  bool shouldScanNetworks = false;

  // Shows the screens and runs the flow. `completion` runs once on the main queue, never inside
  // this call: with nothing when the extension's commissionDevice operation succeeded, else with
  // an error of MatterSupportErrors.h; it may never run when the screens never return.
  void perform(std::function<void(std::optional<Error>)> completion) const;
};

}  // namespace platform::mattersupport
