// The type route of MatterDeviceInfo: a device's Matter device type from its Descriptor cluster.

#include <atomic>
#include <expected>
#include <memory>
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
using platform::matter::DescriptorClusterDeviceTypeStruct;

// Bounds one Descriptor read, counted from the moment the cluster exists; an endpoint whose
// cluster cannot be made answers before this is scheduled.
constexpr platform::dispatch::Seconds kDeviceTypeTimeoutSeconds = 15.0;
constexpr std::uint16_t kRootEndpoint = 0;
// What a type read may answer without having read anything.
constexpr std::string_view kPlaceholderType = "device";

// A type counts only when present, not empty and not the placeholder. Example: nothing, "" and
// "device" are all rejected, "0x16" is kept.
bool isUsableType(const std::optional<std::string>& type) {
  return type && !type->empty() && *type != kPlaceholderType;
}

// Formats entries for the log only. Example: two entries with deviceType 22 and 256, revision 1
// each, give [{deviceType: 22, revision: 1}, {deviceType: 256, revision: 1}].
std::string describeEntries(const std::vector<DescriptorClusterDeviceTypeStruct>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{deviceType: " + std::to_string(entries[i].deviceType) +
            ", revision: " + std::to_string(entries[i].revision) + "}";
  }
  return text + "]";
}

}  // namespace

void MatterDeviceInfo::queryDeviceTypeFromDescriptor(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    std::uint16_t endpointId, Queue queue, TextCompletion completion) {
  MatterLogger::traceEnter("queryDeviceTypeFromDescriptor");
  MatterLogger::debug("Querying Descriptor cluster for device type - nodeId: " +
                      std::to_string(nodeId) + ", endpointId: " + std::to_string(endpointId));

  auto cluster =
      BaseClusterDescriptor::create(BaseDevice(nodeId, std::move(controller)), endpointId, queue);
  // Answers synchronously on the caller's thread, not on the main queue, and no time-out is left
  // behind since none has been scheduled yet.
  if (!cluster) {
    MatterLogger::warning("Failed to create Descriptor cluster");
    completion(std::nullopt);
    MatterLogger::traceExit("queryDeviceTypeFromDescriptor");
    return;
  }
  MatterLogger::debug("Descriptor cluster created successfully, reading deviceTypeList...");

  // The time-out runs on `queue` while the device's answer is judged on the main queue, so the
  // first of them to claim this flag is the only one that answers.
  struct QueryState {
    std::atomic<bool> finished{false};
    TextCompletion completion;
  };
  auto state = std::make_shared<QueryState>();
  state->completion = std::move(completion);

  // Cancelled by the answer once it claims the flag; a device answer arriving after this has fired
  // finds the flag taken and is dropped.
  WorkItem timeoutItem([state] {
    if (state->finished.exchange(true)) return;
    MatterLogger::warning("Timeout reading device type after 15.0 seconds");
    Queue::main().async([state] { state->completion(std::nullopt); });
  });
  queue.asyncAfter(kDeviceTypeTimeoutSeconds, timeoutItem);

  // The answer is moved to the main queue before the flag is judged, so the completion and all its
  // logging run there.
  cluster->readAttributeDeviceTypeList([state, timeoutItem](auto answer) {
    Queue::main().async([state, timeoutItem, answer = std::move(answer)] {
      if (state->finished.exchange(true)) return;
      timeoutItem.cancel();
      std::optional<std::string> type;
      if (!answer) {
        const platform::Error& error = answer.error();
        MatterLogger::error("Error reading deviceTypeList: " + error.localizedDescription() +
                            " [domain: " + error.domain() +
                            ", code: " + std::to_string(error.code()) + "]");
      } else {
        const std::vector<DescriptorClusterDeviceTypeStruct>& entries = *answer;
        MatterLogger::debug("deviceTypeList: " + describeEntries(entries));
        MatterLogger::debug("deviceTypeList count: " + std::to_string(entries.size()));
        // An empty list leaves `type` empty, so the caller gets nothing, the same as on a read
        // error.
        if (!entries.empty()) {
          // Only the first entry: a device lists its primary type first.
          const std::uint64_t deviceType = entries.front().deviceType;
          MatterLogger::debug("First entry: " + describeEntries({entries.front()}) +
                              ", device type taken from its deviceType field");
          MatterLogger::info("Found device type ID: " + deviceTypeText(deviceType) +
                             " (decimal: " + std::to_string(deviceType) + ")");
          // deviceTypeText gives the form the header describes; for example deviceType 22 becomes
          // "0x16".
          type = deviceTypeText(deviceType);
          MatterLogger::info("Using device type ID: " + *type);
        }
      }
      state->completion(std::move(type));
      MatterLogger::traceExit("queryDeviceTypeFromDescriptor");
    });
  });
}

void MatterDeviceInfo::tryReadDeviceTypeFromOtherEndpoints(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    Queue queue, TextCompletion completion) {
  MatterLogger::debug("Attempting to discover endpoints and read device type from them");

  // The controller is copied, not moved, since the PartsList callback below still needs it for
  // every endpoint's query.
  auto cluster =
      BaseClusterDescriptor::create(BaseDevice(nodeId, controller), kRootEndpoint, queue);
  if (!cluster) {
    MatterLogger::warning("Failed to create Descriptor cluster for endpoint discovery");
    // Dispatched to main rather than called at once, so this failure reaches the caller on the
    // same queue as the usual answers.
    Queue::main().async([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }

  // No time-out of its own: the caller's overall time-out bounds this route.
  cluster->readAttributePartsList([controller = std::move(controller), nodeId, queue,
                                   completion = std::move(completion)](auto answer) {
    // The early answers below call the completion directly, on the thread the PartsList read
    // answers on, which is why the caller moves to its own queue.
    if (!answer) {
      MatterLogger::warning("Failed to read PartsList for endpoint discovery: " +
                            answer.error().localizedDescription());
      completion(std::nullopt);
      return;
    }
    const std::vector<std::uint16_t>& endpoints = *answer;
    if (endpoints.empty()) {
      MatterLogger::warning("PartsList is empty, no endpoints to discover");
      completion(std::nullopt);
      return;
    }
    MatterLogger::debug("Discovered " + std::to_string(endpoints.size()) +
                        " endpoints: " + numberList(endpoints));
    std::vector<std::uint16_t> toTry;
    // Endpoint 0 is left out. Example: PartsList [0, 1, 2] gives [1, 2]; PartsList [0] gives an
    // empty list and an answer of nothing.
    for (std::uint16_t endpoint : endpoints) {
      if (endpoint != kRootEndpoint) toTry.push_back(endpoint);
    }
    if (toTry.empty()) {
      MatterLogger::warning("No additional endpoints to try");
      completion(std::nullopt);
      return;
    }

    // Answers reach the main queue, or this queue when an endpoint's cluster cannot be made;
    // the flag is claimed atomically so that exactly one answer goes out.
    struct RunState {
      std::atomic<bool> found{false};
      TextCompletion completion;
    };
    auto run = std::make_shared<RunState>();
    // Copied into the shared state so that whichever endpoint or the group's notify answers can
    // reach it after this callback returns.
    run->completion = completion;
    Group group;
    for (std::uint16_t endpoint : toTry) {
      group.enter();
      queryDeviceTypeFromDescriptor(controller, nodeId, endpoint, queue,
                                    [run, group](std::optional<std::string> type) {
                                      // The first usable type wins the flag and is answered at
                                      // once; later ones, and unusable ones, only leave the group.
                                      // Example: endpoint 1 answers "device" and endpoint 2
                                      // "0x10a": only "0x10a" goes out.
                                      if (isUsableType(type) && !run->found.exchange(true)) {
                                        run->completion(std::move(type));
                                      }
                                      group.leave();
                                    });
    }
    // Runs after every endpoint has answered; it answers nothing only when no endpoint took the
    // flag, so a found type is never followed by a second answer.
    group.notify(queue, [run] {
      if (run->found.exchange(true)) return;
      MatterLogger::warning("Could not read device type from any discovered endpoint");
      run->completion(std::nullopt);
    });
  });
}

}  // namespace corvana
