// The capabilities route of MatterDeviceInfo: what a device can do, from the server clusters of
// its endpoints.

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/DeviceInfoText.h"
#include "controller/MatterDeviceInfo.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/matter/BaseClusterDescriptor.h"
#include "platform/matter/BaseDevice.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::dispatch::Group;
using platform::dispatch::Queue;
using platform::dispatch::WorkItem;
using platform::matter::BaseClusterDescriptor;
using platform::matter::BaseDevice;

// Deadline for the whole discovery, counted from the call: the PartsList read and every ServerList
// read must finish within it, or the caller gets the empty list.
constexpr platform::dispatch::Seconds kCapabilitiesTimeoutSeconds = 15.0;
constexpr std::uint16_t kRootEndpoint = 0;

// One discovery. Everything but `finished` is touched on the caller's serial queue only;
// `finished` is also claimed on the calling thread when endpoint 0 cannot be reached.
struct Discovery {
  // Claimed with exchange(true) by whichever of the time-out, the final step or the early failure
  // gets there first; the loser returns without answering, so the completion runs once.
  std::atomic<bool> finished{false};
  std::uint64_t nodeId = 0;
  // Starts with endpoint 0 so that its own server clusters are read even when PartsList fails; the
  // PartsList entries are appended after it.
  std::vector<std::uint16_t> endpoints{kRootEndpoint};
  // A set, so a cluster served on several endpoints counts once, and iteration runs in ascending
  // cluster id.
  std::set<std::uint32_t> clusterIds;
  MatterDeviceInfo::CapabilitiesCompletion completion;
};

// Hops to the main queue, where every completion of this route runs; the discovery is captured to
// keep the completion alive until then.
void answerOnMain(const std::shared_ptr<Discovery>& discovery, std::vector<std::string> names) {
  Queue::main().async(
      [discovery, names = std::move(names)]() mutable { discovery->completion(std::move(names)); });
}

// Maps ids through the fixed table, dropping unknown ones, then sorts. Example: {0x0006, 0x0008,
// 0x001D} gives onoff and brightness, 0x001D having no entry, and sorting yields [brightness,
// onoff].
std::vector<std::string> capabilityNamesOf(const std::set<std::uint32_t>& clusterIds) {
  std::vector<std::string> names;
  for (std::uint32_t clusterId : clusterIds) {
    const auto& table = MatterDeviceInfo::capabilityNames();
    const auto found = table.find(clusterId);
    if (found == table.end()) continue;
    const std::string name(found->second);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

const std::map<std::uint32_t, std::string_view>& MatterDeviceInfo::capabilityNames() {
  // Allocated once and never deleted, so the returned reference stays valid for the whole process,
  // also during static destruction.
  static const auto* table = new std::map<std::uint32_t, std::string_view>{
      {0x0006, "onoff"},
      {0x0008, "brightness"},
      {0x0101, "lock"},
      {0x0102, "window_covering"},
      {0x0200, "pump"},
      {0x0201, "thermostat"},
      {0x0202, "fan"},
      {0x0300, "color"},
      {0x0402, "temperature_sensor"},
  };
  return *table;
}

void MatterDeviceInfo::queryDeviceCapabilities(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    Queue queue, CapabilitiesCompletion completion) {
  MatterLogger::traceEnter("queryDeviceCapabilities");
  MatterLogger::debug("Querying capabilities for nodeId: " + std::to_string(nodeId));
  const BaseDevice device(nodeId, std::move(controller));
  auto discovery = std::make_shared<Discovery>();
  discovery->nodeId = nodeId;
  discovery->completion = std::move(completion);

  WorkItem timeoutItem([discovery] {
    if (discovery->finished.exchange(true)) return;
    MatterLogger::warning("Timeout discovering capabilities after 15.0 seconds");
    answerOnMain(discovery, {});
  });
  // Scheduled before any read starts, so a device that never answers PartsList still gets an
  // answer after 15 s.
  queue.asyncAfter(kCapabilitiesTimeoutSeconds, timeoutItem);

  auto root = BaseClusterDescriptor::create(device, kRootEndpoint, queue);
  if (!root) {
    MatterLogger::warning("Failed to create Descriptor cluster for capability discovery");
    // Claims the flag even here, since the time-out is already scheduled; cancelling it afterwards
    // keeps it from running at all.
    if (discovery->finished.exchange(true)) return;
    timeoutItem.cancel();
    answerOnMain(discovery, {});
    return;
  }

  root->readAttributePartsList([device, queue, discovery, timeoutItem](auto parts) {
    // Only a look, not a claim: the claim is left to the final step so that the time-out can still
    // win while the ServerList reads run.
    if (discovery->finished.load()) return;  // the time-out has answered
    if (!parts) {
      // Endpoint 0 alone still tells a single-endpoint device's clusters.
      MatterLogger::warning("Failed to read PartsList for capabilities: " +
                            parts.error().localizedDescription());
    } else {
      for (std::uint16_t endpoint : *parts) {
        // Endpoint 0 is already in the list; dropping it here keeps it from being read twice.
        if (endpoint != kRootEndpoint) discovery->endpoints.push_back(endpoint);
      }
      MatterLogger::debug("Capability discovery: endpoints to query: " +
                          numberList(discovery->endpoints));
    }

    // All endpoints are asked at once, so the discovery takes as long as the slowest one.
    Group group;
    for (std::uint16_t endpoint : discovery->endpoints) {
      // Entered before the cluster is made, so an endpoint whose cluster cannot be made still
      // leaves and the group can complete.
      group.enter();
      auto cluster = BaseClusterDescriptor::create(device, endpoint, queue);
      if (!cluster) {
        MatterLogger::debug("Failed to create Descriptor cluster for endpoint " +
                            std::to_string(endpoint));
        group.leave();
        continue;
      }
      cluster->readAttributeServerList([discovery, endpoint, group](auto servers) {
        if (!servers) {
          MatterLogger::debug("Failed to read ServerList for endpoint " + std::to_string(endpoint) +
                              ": " + servers.error().localizedDescription());
        } else {
          // The device answers on the serial queue the clusters were made with, so inserts from
          // several endpoints never overlap; an endpoint whose read fails adds nothing.
          discovery->clusterIds.insert(servers->begin(), servers->end());
          MatterLogger::debug("Endpoint " + std::to_string(endpoint) + ": ServerList has " +
                              std::to_string(servers->size()) + " clusters");
        }
        group.leave();
      });
    }

    // Runs once every endpoint has left; if the time-out already answered, reads that finished
    // late are thrown away here.
    group.notify(queue, [discovery, timeoutItem] {
      if (discovery->finished.exchange(true)) return;
      timeoutItem.cancel();
      std::vector<std::string> names = capabilityNamesOf(discovery->clusterIds);
      MatterLogger::info("Capability discovery complete for node " +
                         std::to_string(discovery->nodeId) + ": " + quotedList(names));
      answerOnMain(discovery, std::move(names));
      MatterLogger::traceExit("queryDeviceCapabilities");
    });
  });
}

}  // namespace corvana
