#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"

namespace corvana {

// Makes the hub an administrator of a device the phone has just commissioned, so that the hub
// can control it: one read-modify-write of the device's access-control list that appends a CASE
// Administer entry for the hub's node id, unless the hub is already named there.
//
//   auto hub = MatterACLHelper::hubNodeId(credentials ? &*credentials : nullptr);
//   MatterACLHelper::addHubToDeviceACL(controller, deviceNodeId, *hub, queue, [](auto error) {});
//
// Stateless; call it from any thread.
class MatterACLHelper {
 public:
  using Completion = std::function<void(std::optional<platform::Error>)>;

  static constexpr const char* kErrorDomain = "MatterACLHelper";
  // The device's Access Control cluster cannot be reached.
  static constexpr std::int64_t kAccessControlUnavailable = 1;

  MatterACLHelper() = delete;

  // Returns the hub's node id from a credentials object (`credentials` may be null): its
  // "controller_node_id" when that key is present, even as JSON null, else its
  // "controllerNodeId", read as jsonInt does. Gives nothing when absent, unreadable or below 1.
  static std::optional<std::uint64_t> hubNodeId(const nlohmann::json* credentials);

  // Adds `hubNodeId` to the access-control list of device `deviceNodeId` as an Administer entry
  // reached over CASE for the whole node, keeping the entries already there in their order. A
  // hub already named as a subject of any entry, whatever its privilege, counts as present and
  // nothing is written.
  //
  // `completion` runs exactly once, on `queue`, never inside this call: with nothing when the hub
  // is (now or already) in the list; with accessControlUnavailableError() when the cluster cannot
  // be reached; with the device's read or write error unchanged otherwise. There is no time-out
  // here: the Matter layer answers every read and write within its interaction time-out.
  // Requires: `queue` is serial.
  static void addHubToDeviceACL(std::shared_ptr<platform::matter::DeviceController> controller,
                                std::uint64_t deviceNodeId, std::uint64_t hubNodeId,
                                platform::dispatch::Queue queue, Completion completion);

  // Returns the error of domain "MatterACLHelper", code 1, "Failed to create Access Control
  // cluster".
  static platform::Error accessControlUnavailableError();
};

}  // namespace corvana
