// The name route of MatterDeviceInfo: the name a device gives itself.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "controller/MatterDeviceInfo.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/BaseDevice.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::dispatch::WorkItem;
using platform::matter::BaseClusterBasicInformation;
using platform::matter::BaseDevice;

constexpr const char* kReadQueueLabel = "com.corvana.matter.device-read";

}  // namespace

void MatterDeviceInfo::readBasicInfoStringAttribute(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    std::uint16_t endpointId, platform::dispatch::Seconds timeout, Queue queue, bool readNodeLabel,
    TextCompletion completion) {
  // The time-out runs on `queue` while the device's answer is judged on the main queue, so the
  // first of them to claim this flag is the only one that answers.
  struct ReadState {
    std::atomic<bool> finished{false};
    TextCompletion completion;
  };
  auto state = std::make_shared<ReadState>();
  state->completion = std::move(completion);

  WorkItem timeoutItem([state] {
    if (state->finished.exchange(true)) return;
    Queue::main().async([state] { state->completion(std::nullopt); });
  });
  queue.asyncAfter(timeout, timeoutItem);

  auto cluster = BaseClusterBasicInformation::create(BaseDevice(nodeId, std::move(controller)),
                                                     endpointId, queue);
  if (!cluster) {
    if (state->finished.exchange(true)) return;
    timeoutItem.cancel();
    Queue::main().async([state] { state->completion(std::nullopt); });
    return;
  }

  auto onAnswer = [state, timeoutItem,
                   readNodeLabel](std::expected<std::string, platform::Error> answer) {
    Queue::main().async([state, timeoutItem, readNodeLabel, answer = std::move(answer)] {
      if (state->finished.exchange(true)) return;
      timeoutItem.cancel();
      if (!answer) {
        MatterLogger::warning(std::string(readNodeLabel ? "Error reading NodeLabel: "
                                                        : "Error reading ProductName: ") +
                              answer.error().localizedDescription());
        state->completion(std::nullopt);
        return;
      }
      if (answer->empty()) {
        state->completion(std::nullopt);
        return;
      }
      state->completion(*answer);
    });
  };
  if (readNodeLabel) {
    cluster->readAttributeNodeLabel(std::move(onAnswer));
  } else {
    cluster->readAttributeProductName(std::move(onAnswer));
  }
}

void MatterDeviceInfo::readDeviceNameFromCluster(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    std::uint16_t endpointId, platform::dispatch::Seconds timeout, TextCompletion completion) {
  // Opened only: an attempt ends in too many ways for one closing line to mean anything.
  MatterLogger::traceEnter("readDeviceNameFromCluster");
  Queue queue(kReadQueueLabel);
  readBasicInfoStringAttribute(
      controller, nodeId, endpointId, timeout, queue, /*readNodeLabel=*/true,
      [controller, nodeId, endpointId, timeout, queue,
       completion = std::move(completion)](std::optional<std::string> nodeLabel) mutable {
        if (nodeLabel) {
          completion(std::move(nodeLabel));
          return;
        }
        // A device nobody has named yet still has its maker's product name.
        readBasicInfoStringAttribute(std::move(controller), nodeId, endpointId, timeout, queue,
                                     /*readNodeLabel=*/false, std::move(completion));
      });
}

}  // namespace corvana
