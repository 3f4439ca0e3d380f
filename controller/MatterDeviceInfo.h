#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Time.h"
#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/SetupPayload.h"

namespace corvana {

// Reads what the device record needs from a device the phone has commissioned onto the hub's
// fabric (its name, its Matter device type and what it can do), and writes the name the setup
// screens gave it. Only static operations; no instance is ever made.
//
//   MatterDeviceInfo::getDeviceInfo(controller, nodeId, payload,
//                                   [](auto name, auto type, auto capabilities) { ... });
//
// Every operation returns at once and may be called from any thread. Each call makes its own
// serial queue for the device's answers; the completions' queues are given per operation. No
// operation keeps anything past its last completion.
class MatterDeviceInfo {
 public:
  using DeviceInfoCompletion =
      std::function<void(std::optional<std::string> name, std::optional<std::string> type,
                         std::vector<std::string> capabilities)>;
  using TextCompletion = std::function<void(std::optional<std::string>)>;
  using CapabilitiesCompletion = std::function<void(std::vector<std::string>)>;
  using WriteCompletion = std::function<void(std::optional<platform::Error>)>;

  static constexpr const char* kErrorDomain = "MatterDeviceInfo";
  // The device's Basic Information cluster cannot be reached.
  static constexpr std::int64_t kBasicInformationUnavailable = 1;

  MatterDeviceInfo() = delete;

  // Reads the device's name, device type and capabilities side by side, with retries, and
  // answers exactly once on the main queue, at the latest 25 s after the call. Never fails: a
  // name that cannot be read is absent, a type that cannot be read is the fallback type
  // (determineDeviceType), capabilities that cannot be read are the empty list. The type given
  // to `completion` is always present.
  static void getDeviceInfo(std::shared_ptr<platform::matter::DeviceController> controller,
                            std::uint64_t nodeId,
                            std::optional<platform::matter::SetupPayload> setupPayload,
                            DeviceInfoCompletion completion);

  // Returns the type reported when the device's own cannot be read: "device" when there is a
  // setup payload, else "unknown".
  static std::string determineDeviceType(
      const std::optional<platform::matter::SetupPayload>& setupPayload);

  // Returns the type of a device known only by its vendor and product: always "device".
  static std::string determineDeviceTypeFromProduct(std::int64_t vendorId, std::int64_t productId);

  // Writes `name`, trimmed of white space and line breaks at both ends and cut to its first 32
  // user-perceived characters, as the device's NodeLabel on endpoint 0. A single attempt.
  //
  // `completion` runs exactly once: with nothing at once, inside this call, when the trimmed name
  // is empty (nothing is written); with the error of domain "MatterDeviceInfo", code 1, "Basic
  // Information cluster unavailable" at once, inside this call, when the cluster cannot be
  // reached; otherwise on the main queue with the device's answer (nothing, or its error
  // unchanged). There is no time-out here: the Matter layer answers every write within its
  // interaction time-out.
  static void writeDeviceName(std::shared_ptr<platform::matter::DeviceController> controller,
                              std::uint64_t nodeId, const std::string& name,
                              WriteCompletion completion);

  // Reads the device's NodeLabel on `endpointId` and, when that gives no text, its ProductName;
  // each read is bounded by `timeout`. `completion` runs once on the main queue with a text of
  // at least one character, unchanged, or with nothing.
  static void readDeviceNameFromCluster(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      std::uint16_t endpointId, platform::dispatch::Seconds timeout, TextCompletion completion);

  // Reads one text of the Basic Information cluster on `endpointId` (NodeLabel when
  // `readNodeLabel`, else ProductName), with the device answering on `queue` and the time-out
  // running there. `completion` runs once on the main queue with a text of at least one
  // character or with nothing (error, empty text, no cluster, time-out).
  static void readBasicInfoStringAttribute(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      std::uint16_t endpointId, platform::dispatch::Seconds timeout,
      platform::dispatch::Queue queue, bool readNodeLabel, TextCompletion completion);

  // Reads the first entry of `endpointId`'s DeviceTypeList, bounded by 15 s, and answers its
  // device type as text ("0x" and lower-case hexadecimal without leading zeros: "0x16"), or
  // nothing. `completion` runs once: at once, inside this call, when the Descriptor cluster
  // cannot be reached; otherwise on the main queue. The device answers on `queue`, where the
  // time-out runs too.
  static void queryDeviceTypeFromDescriptor(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      std::uint16_t endpointId, platform::dispatch::Queue queue, TextCompletion completion);

  // Asks every endpoint that endpoint 0's PartsList names (endpoint 0 excepted) for its device
  // type, all at once, and answers the first usable one (not empty, not "device"), or nothing
  // once all have answered without one. `completion` runs once, on the main queue or on
  // `queue`; the caller moves to its own. Requires: `queue` is serial.
  static void tryReadDeviceTypeFromOtherEndpoints(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      platform::dispatch::Queue queue, TextCompletion completion);

  // Derives the device's capability names from the server clusters of endpoint 0 and of every
  // endpoint its PartsList names, through capabilityNames(): each name once, sorted. `completion`
  // runs once on the main queue, at the latest 15 s after the call; anything that cannot be read
  // gives fewer names, down to the empty list. The device answers on `queue`, where the time-out
  // and the final step run too. Requires: `queue` is serial.
  static void queryDeviceCapabilities(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      platform::dispatch::Queue queue, CapabilitiesCompletion completion);

  // Returns the fixed table from server cluster id to capability name ("onoff", "brightness",
  // "lock", "window_covering", "pump", "thermostat", "fan", "color", "temperature_sensor").
  static const std::map<std::uint32_t, std::string_view>& capabilityNames();
};

}  // namespace corvana
