#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/matter/sim/WorldConfig.h"

namespace platform::matter::sim {

// The simulated world's file: JSON, every key optional. It is shared with the other stand-ins,
// whose top-level keys are left to them; unknown keys inside this stand-in's are refused.
//
//   {
//     "bluetooth": "poweredOn",
//     "localNetworkAccess": true,
//     "devices": [{
//       "name": "Porch light",
//       "discriminator": 3840, "passcode": 20202021,
//       "vendorId": 65521, "productId": 32769,
//       "productName": "Porch Light", "nodeLabel": "",
//       "transports": ["ble", "onNetwork"],
//       "wifi": {"ssid": "Home", "password": "secret"},
//       "onNetwork": false,
//       "commissioningWindow": {"discriminator": 1234, "passcode": 11223344},
//       "attestation": "trusted",
//       "endpoints": [{"id": 1, "deviceTypes": [{"deviceType": 256, "revision": 1}],
//                      "serverClusters": [3, 6, 8]}],
//       "delays": {"pase": 1.5},
//       "faults": {"connectNetwork": {"networkingStatus": 7, "joinsAnyway": false},
//                  "attestation": {"fail": true}, "findOperational": {"noResponse": true}},
//       "responseDelay": 0.05,
//       "answersInteractions": true
//     }],
//     "accessories": {
//       "hotspots": [{"ssid": "CorvanaHub-Setup", "user": "pick", "join": [13, "joined"]}],
//       "known": [{"displayName": "Hub", "ssid": "CorvanaHub-Old", "state": "authorized"}],
//       "currentSsid": "Home"
//     }
//   }
//
// - "bluetooth": unknown, resetting, unsupported, unauthorized, poweredOff or poweredOn; the
//   radio is left as it is when absent.
// - "discriminator" and "passcode": the onboarding payload on the device's label.
// - "wifi", or "thread": {"extendedPanId": "DEAD00BEEF00CAFE"} (16 hex digits): the network the
//   device can join.
// - "onNetwork": already on that network; "commissioningWindow": a window open under another
//   payload than the label's (both as the operating system's setup screens leave a device).
// - "attestation": "trusted" (under the test authority of the app's trust roots) or "untrusted".
// - "delays" (seconds) and "faults", by commissioning step (CommissioningStep.h).
// - "responseDelay": seconds to answer a read or write; "answersInteractions": false never does.
// - "accessories" (platform/accessory/AccessoryWorld.h): the setup hotspots in range, with what
//   the user does when the accessory picker shows one ("user": pick, dismiss or noAnswer; pick
//   when absent) and what the system answers to each join in turn ("join": "joined",
//   "noAnswer" or an error code of the hotspot configuration domain, or a list of these whose
//   last one answers every later join; "joined" when absent); the accessories the user has
//   already let the app use ("state": unauthorized, awaitingAuthorization or authorized, the
//   default); the Wi-Fi network the device is on. The accessory world is left as it is when
//   absent.
//
// Errors are of kSimulationErrorDomain, code kInvalidWorldFile, naming the offending key.

[[nodiscard]] std::expected<WorldConfig, Error> parseWorldConfig(std::string_view json);
[[nodiscard]] std::expected<WorldConfig, Error> readWorldConfig(const std::filesystem::path& path);

// The world CorvanaHub runs with unless CORVANA_SIMULATION names another:
// - "Corvana Demo Light": an extended colour light on Wi-Fi, Bluetooth LE commissioning,
//   discriminator 3840, passcode 20202021, vendor 0xFFF1, product 0x8001; it joins the Wi-Fi
//   network "CorvanaHome" with the password "corvana-demo".
// - "Corvana Demo Sensor": a temperature sensor on Thread, Bluetooth LE commissioning,
//   discriminator 3841, passcode 20202022, vendor 0xFFF1, product 0x8002; it joins the Thread
//   network whose extended PAN id is DEAD00BEEF00CAFE.
// Both have trusted attestation chains; Bluetooth is left as the radio has it.
WorldConfig demoWorldConfig();

}  // namespace platform::matter::sim
