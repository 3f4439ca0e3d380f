/*
 * Performs attribute reads and writes against simulated devices looked up in the shared world,
 * answering on a queue the caller gives. Both operations go through interact. It checks that the
 * controller still yields an identity, arms a time-out, then schedules the device's answer after
 * its response delay. A shared atomic flag lets whichever of the two fires first deliver, and the
 * other does nothing. Device refusals become interaction-domain errors that carry the raw status,
 * and unreachable or silent devices only ever time out.
 */
#include "platform/matter/internal/Interaction.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/dispatch/WorkItem.h"
#include "platform/matter/Errors.h"
#include "platform/matter/internal/DeviceControllerAccess.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/sim/World.h"

namespace platform::matter::internal {
namespace {

std::string hexNodeID(std::uint64_t nodeID) {
  // 19 bytes hold "0x", 16 hex digits and the terminator.
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(nodeID));
  return text;
}

// The status value itself becomes the error code; for example, unsupportedAttribute gives code
// 0x86 (134) in the interaction domain.
Error statusError(sim::InteractionStatus status) {
  std::string description;
  switch (status) {
    case sim::InteractionStatus::failure:
      description = "The device reported a failure";
      break;
    case sim::InteractionStatus::unsupportedAccess:
      description = "The device refused access: the node lacks the privilege it needs";
      break;
    case sim::InteractionStatus::unsupportedEndpoint:
      description = "The device has no such endpoint";
      break;
    case sim::InteractionStatus::unsupportedAttribute:
      description = "The device has no such attribute";
      break;
    case sim::InteractionStatus::constraintError:
      description = "The device refused the value: constraint error";
      break;
    case sim::InteractionStatus::unsupportedWrite:
      description = "The device does not allow writing this attribute";
      break;
    case sim::InteractionStatus::resourceExhausted:
      description = "The device refused the value: resource exhausted";
      break;
    case sim::InteractionStatus::unsupportedCluster:
      description = "The device has no such cluster on this endpoint";
      break;
  }
  return Error::withDescription(kMTRInteractionErrorDomain, static_cast<std::int64_t>(status),
                                std::move(description));
}

Error timeoutError(std::uint64_t nodeID) {
  return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kTimeout,
                                "Timeout: node " + hexNodeID(nodeID) + " did not answer");
}

Error notRunningError() {
  return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState,
                                "Incorrect state: the controller is not running");
}

// Runs one interaction: the device's answer and the time-out race on `queue`, which may be a
// concurrent queue, so the first to claim `answered` is the only one to complete.
template <typename Result>
void interact(
    const BaseDevice& device, const dispatch::Queue& queue,
    std::function<Result(sim::SimulatedDevice&, const DeviceControllerAccess::Identity&)> perform,
    std::function<void(Result)> deliver, std::function<Result(Error)> failWith) {
  // A device with no controller, or whose controller yields no identity, still fails
  // asynchronously on the queue, so the completion never runs inside the caller's own call.
  auto identity = device.deviceController()
                      ? DeviceControllerAccess::identity(*device.deviceController())
                      : std::nullopt;
  if (!identity) {
    queue.async([deliver, error = failWith(notRunningError())]() mutable { deliver(error); });
    return;
  }
  // Shared by both closures so that it outlives this call; whichever block runs second sees true
  // and returns.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  dispatch::WorkItem timeout([answered, deliver, failWith, nodeID = device.nodeID()] {
    // exchange returns the previous value, so only the first block to reach the flag sees false
    // and delivers.
    if (!answered->exchange(true)) deliver(failWith(timeoutError(nodeID)));
  });
  queue.asyncAfter(kInteractionTimeoutSeconds, timeout);

  auto target = sim::World::shared().findOperational(identity->fabric, device.nodeID());
  // No answer is scheduled for a missing or silent device, and the armed time-out becomes the only
  // completion.
  if (!target || !target->answersInteractions()) return;  // only the time-out answers
  queue.asyncAfter(target->responseDelay(),
                   [answered, timeout, target, identity = *identity, perform, deliver] {
                     if (answered->exchange(true)) return;
                     // Cancelling only tidies up. Even if the time-out block has already started,
                     // its exchange finds the flag set and delivers nothing.
                     timeout.cancel();
                     deliver(perform(*target, identity));
                   });
}

}  // namespace

std::optional<Error> addressingError(const BaseDevice& device) {
  const auto& controller = device.deviceController();
  // The checks run in order, so a stopped controller is reported before a bad node id; node 0 on a
  // stopped controller gives the incorrect-state error.
  if (!controller || !controller->isRunning()) return notRunningError();
  if (!sim::isOperationalNodeID(device.nodeID()))
    return Error::withDescription(
        kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
        "Invalid node ID " + hexNodeID(device.nodeID()) + ": not an operational node ID");
  return std::nullopt;
}

void readAttribute(const BaseDevice& device, const sim::AttributePath& path,
                   const dispatch::Queue& queue,
                   std::function<void(std::expected<sim::AttributeValue, Error>)> completion) {
  using Result = std::expected<sim::AttributeValue, Error>;
  interact<Result>(
      device, queue,
      [path](sim::SimulatedDevice& target, const DeviceControllerAccess::Identity& identity) {
        // The read is performed as the controller's fabric and node id.
        auto value = target.readAttribute(identity.fabric, identity.nodeID, path);
        if (!value) return Result(std::unexpected(statusError(value.error())));
        return Result(std::move(*value));
      },
      std::move(completion), [](Error error) { return Result(std::unexpected(std::move(error))); });
}

void writeAttribute(const BaseDevice& device, const sim::AttributePath& path,
                    sim::AttributeValue value, const dispatch::Queue& queue,
                    std::function<void(std::optional<Error>)> completion) {
  using Result = std::optional<Error>;
  interact<Result>(
      device, queue,
      [path, value = std::move(value)](sim::SimulatedDevice& target,
                                       const DeviceControllerAccess::Identity& identity) {
        auto written = target.writeAttribute(identity.fabric, identity.nodeID, path, value);
        if (!written) return Result(statusError(written.error()));
        // An empty optional means the write succeeded.
        return Result();
      },
      std::move(completion), [](Error error) { return Result(std::move(error)); });
}

}  // namespace platform::matter::internal
