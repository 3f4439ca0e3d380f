/*
 * Reads the hub's node id from stored credentials and gives that node Administer rights on a newly
 * commissioned device. addHubToDeviceACL makes an Access Control cluster on the device's root
 * endpoint and reads the whole list. It stops early when any entry already names the hub as a
 * subject, and otherwise writes the list back with one entry appended. Both cluster answers arrive
 * on the caller's queue, and every outcome, including a cluster that could not be made, reaches
 * the completion through that queue.
 */
#include "controller/MatterACLHelper.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/BaseDevice.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::matter::AccessControlClusterAccessControlEntryStruct;
using platform::matter::AccessControlEntryAuthMode;
using platform::matter::AccessControlEntryPrivilege;
using platform::matter::BaseClusterAccessControl;

constexpr const char* kAccessControlUnavailableDescription =
    "Failed to create Access Control cluster";
// Endpoint 0 is the Matter root endpoint, where a device hosts its Access Control cluster.
constexpr std::uint16_t kAccessControlEndpoint = 0;

// An entry whose subjects are absent never matches; privilege, auth mode and targets are not
// looked at, so a hub listed only as a viewer still counts as present.
bool namesSubject(const std::vector<AccessControlClusterAccessControlEntryStruct>& entries,
                  std::uint64_t subject) {
  return std::any_of(entries.begin(), entries.end(), [subject](const auto& entry) {
    return entry.subjects && std::find(entry.subjects->begin(), entry.subjects->end(), subject) !=
                                 entry.subjects->end();
  });
}

// Builds the single entry that is appended for the hub, with the hub as its only subject.
AccessControlClusterAccessControlEntryStruct hubEntry(std::uint64_t hubNodeId) {
  AccessControlClusterAccessControlEntryStruct entry;
  entry.privilege = AccessControlEntryPrivilege::kAdminister;
  entry.authMode = AccessControlEntryAuthMode::kCASE;
  entry.subjects = std::vector<std::uint64_t>{hubNodeId};
  // No targets: the whole node. The fabric index is the device's to fill in.
  return entry;
}

}  // namespace

std::optional<std::uint64_t> MatterACLHelper::hubNodeId(const nlohmann::json* credentials) {
  if (credentials == nullptr || !credentials->is_object()) return std::nullopt;
  // The key's presence decides, not its value: a snake_case key holding null hides the camelCase
  // one, so the hub's own file format stays authoritative.
  const nlohmann::json* value = credentials->contains("controller_node_id")
                                    ? jsonMember(*credentials, "controller_node_id")
                                    : jsonMember(*credentials, "controllerNodeId");
  // A value that jsonInt cannot read counts as absent, and so does 0 or any negative number; a
  // positive int64 then fits the unsigned result unchanged.
  const std::optional<std::int64_t> nodeId = jsonInt(value);
  if (!nodeId || *nodeId < 1) return std::nullopt;
  return static_cast<std::uint64_t>(*nodeId);
}

platform::Error MatterACLHelper::accessControlUnavailableError() {
  return platform::Error::withDescription(kErrorDomain, kAccessControlUnavailable,
                                          kAccessControlUnavailableDescription);
}

void MatterACLHelper::addHubToDeviceACL(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t deviceNodeId,
    std::uint64_t hubNodeId, platform::dispatch::Queue queue, Completion completion) {
  const std::string device = std::to_string(deviceNodeId);
  const std::string hub = std::to_string(hubNodeId);

  // The device handle is built here from the node id and the moved controller; create gives an
  // empty result rather than an error when the cluster cannot be made.
  auto cluster = BaseClusterAccessControl::create(
      platform::matter::BaseDevice(deviceNodeId, std::move(controller)), kAccessControlEndpoint,
      queue);
  if (!cluster) {
    MatterLogger::warning("[ACLHelper] Failed to create Access Control cluster for device " +
                          device);
    // The failure is posted rather than called, so this path answers on the same queue and at the
    // same later time as the read and write paths.
    queue.async(
        [completion = std::move(completion)] { completion(accessControlUnavailableError()); });
    return;
  }

  // The cluster answers on `queue`, so every completion below already runs there.
  cluster->readAttributeACL([cluster = *cluster, device, hub, hubNodeId,
                             completion = std::move(completion)](auto read) mutable {
    // The handler holds its own copy of the cluster so that the write can be issued after this
    // function has returned. A read error goes to the completion unchanged.
    if (!read) {
      MatterLogger::warning("[ACLHelper] Failed to read ACL from device " + device + ": " +
                            read.error().localizedDescription());
      completion(std::move(read).error());
      return;
    }
    // The entries are used as they were read, so the entries already there are written back with
    // their contents and order kept.
    std::vector<AccessControlClusterAccessControlEntryStruct> entries = std::move(*read);
    // Example: if the hub is node 5 and an entry lists subjects {3, 5}, nothing is written and the
    // completion gets nothing.
    if (namesSubject(entries, hubNodeId)) {
      MatterLogger::info("[ACLHelper] Hub (node " + hub + ") already in device " + device +
                         " ACL, skipping");
      completion(std::nullopt);
      return;
    }
    entries.push_back(hubEntry(hubNodeId));
    // The write replaces the device's whole list with `entries`; an empty error means the device
    // accepted it.
    cluster.writeAttributeACL(std::move(entries), [device, hub, completion = std::move(completion)](
                                                      std::optional<platform::Error> error) {
      if (error) {
        MatterLogger::warning("[ACLHelper] Failed to write ACL for device " + device + ": " +
                              error->localizedDescription());
        completion(std::move(error));
        return;
      }
      MatterLogger::info("[ACLHelper] Added hub (node " + hub + ") to device " + device + " ACL");
      completion(std::nullopt);
    });
  });
}

}  // namespace corvana
