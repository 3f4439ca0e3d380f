#include "commissioning/MatterOperationalCheck.h"

#include <string>
#include <utility>

#include "commissioning/DecimalText.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/BaseDevice.h"

namespace corvana {
namespace {

namespace dispatch = platform::dispatch;

constexpr const char* kQueueLabel = "com.corvana.matter.op-check";
constexpr std::uint16_t kRootEndpoint = 0;

// One check's answer: whichever of the read and the time-out comes first delivers it. Touched
// only on the check's serial queue, where both run, so it needs no lock.
struct Check {
  MatterOperationalCheck::Completion completion;
  bool finished = false;
};

}  // namespace

void MatterOperationalCheck::run(
    std::uint64_t nodeId, const std::shared_ptr<platform::matter::DeviceController>& controller,
    double timeoutSeconds, Completion completion) {
  const dispatch::Queue queue(kQueueLabel);
  auto cluster = platform::matter::BaseClusterBasicInformation::create(
      platform::matter::BaseDevice(nodeId, controller), kRootEndpoint, queue);
  if (!cluster) {
    completion(std::unexpected(platform::Error::withDescription(
        kErrorDomain, kClusterUnavailable, "Could not create BasicInformation cluster")));
    return;
  }

  auto check = std::make_shared<Check>();
  check->completion = std::move(completion);
  // The check does not hold its time-out, so that nothing it owns refers back to it.
  const dispatch::WorkItem timeout([check, timeoutSeconds] {
    if (check->finished) return;
    check->finished = true;
    check->completion(std::unexpected(platform::Error::withDescription(
        kErrorDomain, kTimedOut,
        "Operational check timed out after " + decimalText(timeoutSeconds) + "s")));
  });
  queue.asyncAfter(timeoutSeconds, timeout);

  cluster->readAttributeVendorID(
      [check, timeout](std::expected<std::uint16_t, platform::Error> answer) {
        if (check->finished) return;
        check->finished = true;
        timeout.cancel();
        check->completion(std::move(answer));
      });
}

}  // namespace corvana
