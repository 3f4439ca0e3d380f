/*
 * Collects a commissioned device's name, type and capabilities through three routes that start
 * together and meet in checkCompletion. checkCompletion answers once the type route has ended, the
 * name has been read or given up, and the capabilities have arrived or been waited for. All shared
 * state lives in one InfoCall, which every timer and handler holds and which is touched only on
 * the main queue. The name route retries a read on the root endpoint. The type route retries the
 * descriptor query and then tries other endpoints. A 25-second overall timer answers with whatever
 * has been gathered by then.
 */
#include "controller/MatterDeviceInfo.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/DeviceInfoText.h"
#include "platform/dispatch/WorkItem.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::dispatch::Seconds;
using platform::dispatch::WorkItem;

constexpr const char* kInfoQueueLabel = "com.corvana.matter.device-info";
constexpr std::uint16_t kRootEndpoint = 0;
constexpr Seconds kOverallTimeoutSeconds = 25.0;
constexpr Seconds kFirstAttemptDelaySeconds = 1.0;
// Root-endpoint name reads before the name is given up.
constexpr int kNameAttempts = 3;
constexpr Seconds kNameReadTimeoutSeconds = 10.0;
constexpr Seconds kNameRetryPauseSeconds = 2.0;
// Root-endpoint descriptor queries before the other endpoints are tried.
constexpr int kTypeAttempts = 5;
// Grace periods that checkCompletion waits, once the type is known, first for the name and then
// for the capabilities.
constexpr Seconds kNameWaitSeconds = 3.0;
constexpr Seconds kCapabilitiesWaitSeconds = 5.0;
// The product lookup returns this for every product, and isUsableType treats a descriptor answer
// equal to it as no answer.
constexpr std::string_view kPlaceholderType = "device";
constexpr std::string_view kUnknownType = "unknown";

// The state of one getDeviceInfo call, shared by its timers and answer handlers. Touched on the
// main queue only, apart from the immutable fields set before anything is scheduled.
struct InfoCall {
  std::shared_ptr<platform::matter::DeviceController> controller;
  std::uint64_t nodeId = 0;
  std::string fallbackType;
  // The queue that the cluster reads answer on, made for each call with the same label.
  Queue queue{kInfoQueueLabel};
  MatterDeviceInfo::DeviceInfoCompletion completion;

  std::optional<std::string> name;
  std::optional<std::string> type;
  std::vector<std::string> capabilities;
  bool nameRead = false;
  // Set when the name attempts run out or when the grace wait after the type expires; a read that
  // succeeds later still stores the name.
  bool nameGivenUp = false;
  // Set when the type route ends, whether or not it found a usable type; if it found none,
  // reportedType gives the fallback.
  bool typeReady = false;
  bool capabilitiesReady = false;
  bool answered = false;
  // Reset once the call has answered, so that the item's hold on this state ends with it.
  std::optional<WorkItem> overallTimeout;

  bool nameSettled() const { return nameRead || nameGivenUp; }
  const std::string& reportedType() const { return type ? *type : fallbackType; }
};

// Rejects a missing type, an empty one and the placeholder, so a descriptor answering "device"
// causes a retry.
bool isUsableType(const std::optional<std::string>& type) {
  return type && !type->empty() && *type != kPlaceholderType;
}

// Answers `call` with what it holds, once.
void answer(const std::shared_ptr<InfoCall>& call) {
  // answered is set first, so that any timer or handler that fires later returns at once from
  // checkCompletion or from the overall timeout.
  call->answered = true;
  if (call->overallTimeout) {
    call->overallTimeout->cancel();
    call->overallTimeout.reset();
  }
  // The completion is moved out before it is called, so it runs at most once and the call state no
  // longer holds it.
  auto completion = std::move(call->completion);
  completion(call->name, call->reportedType(), call->capabilities);
  MatterLogger::traceExit("getDeviceInfo");
}

// Example: the type is ready at 2 s while the name is unsettled, so a 3 s wait starts; the name
// arrives at 3 s and that check goes on to the capabilities, and the earlier wait then returns
// because nameSettled is true.
void checkCompletion(const std::shared_ptr<InfoCall>& call) {
  if (call->answered) return;
  // Only the overall time-out answers before the type route has ended.
  if (!call->typeReady) return;
  if (!call->nameSettled()) {
    MatterLogger::debug("Device type ready, waiting for device name...");
    // Every check made while the name is unsettled schedules its own wait; a wait that finds the
    // name settled does nothing.
    Queue::main().asyncAfter(kNameWaitSeconds, [call] {
      if (call->nameSettled()) return;
      MatterLogger::warning("Timeout waiting for device name after type was ready");
      call->nameGivenUp = true;
      checkCompletion(call);
    });
    return;
  }
  if (call->capabilitiesReady) {
    MatterLogger::info("Device info retrieval complete - name: " + call->name.value_or("nil") +
                       ", type: " + call->reportedType() +
                       ", capabilities: " + quotedList(call->capabilities));
    answer(call);
    return;
  }
  MatterLogger::debug("Name and type ready, waiting for capabilities...");
  // When this wait expires it marks the capabilities ready without results, so the answer carries
  // the list as it stands, which is empty if discovery never replied.
  Queue::main().asyncAfter(kCapabilitiesWaitSeconds, [call] {
    if (call->capabilitiesReady) return;
    MatterLogger::warning("Timeout waiting for capabilities after name/type were ready");
    call->capabilitiesReady = true;
    checkCompletion(call);
  });
}

// Each attempt reads the root endpoint with a 10-second limit. Attempt 1 runs 1 s after
// getDeviceInfo, and each later attempt runs 2 s after the previous empty answer. `pause` only
// feeds the log line.
void attemptReadDeviceName(const std::shared_ptr<InfoCall>& call, int attempt, int maxAttempts) {
  const Seconds pause = attempt == 1 ? kFirstAttemptDelaySeconds : kNameRetryPauseSeconds;
  MatterLogger::debug("Attempt " + std::to_string(attempt) + "/" + std::to_string(maxAttempts) +
                      " to read device name (delay: " + secondsText(pause) + "s)");
  MatterDeviceInfo::readDeviceNameFromCluster(
      call->controller, call->nodeId, kRootEndpoint, kNameReadTimeoutSeconds,
      [call, attempt, maxAttempts](std::optional<std::string> name) {
        // Already on the main queue; a name read after it was given up is still kept.
        if (name && !name->empty()) {
          MatterLogger::info("Successfully read device name: '" + *name + "'");
          call->name = std::move(name);
          call->nameRead = true;
          checkCompletion(call);
          return;
        }
        if (attempt < maxAttempts) {
          MatterLogger::warning("Device name not available yet, retrying...");
          Queue::main().asyncAfter(kNameRetryPauseSeconds, [call, attempt, maxAttempts] {
            attemptReadDeviceName(call, attempt + 1, maxAttempts);
          });
          return;
        }
        MatterLogger::warning("All attempts failed to read device name");
        call->nameGivenUp = true;
        checkCompletion(call);
      });
}

// The last step of the type route: whatever comes back, typeReady is set, so the type route always
// ends here. An unusable result clears type, so reportedType gives the fallback.
void readTypeFromOtherEndpoints(const std::shared_ptr<InfoCall>& call) {
  MatterLogger::warning("All attempts on endpoint 0 failed, trying to discover other endpoints...");
  MatterDeviceInfo::tryReadDeviceTypeFromOtherEndpoints(
      call->controller, call->nodeId, call->queue, [call](std::optional<std::string> type) {
        // The answer is moved to the main queue before call is touched, because only the main
        // queue reads or changes the call state.
        Queue::main().async([call, type = std::move(type)]() mutable {
          if (isUsableType(type)) {
            MatterLogger::info("Successfully read device type from alternative endpoint: '" +
                               *type + "'");
            call->type = std::move(type);
          } else {
            MatterLogger::warning("Could not read device type from any endpoint, using fallback");
            call->type.reset();
          }
          call->typeReady = true;
          checkCompletion(call);
        });
      });
}

// Example with five attempts: attempt 1 runs 1 s after the call, and attempts 2 to 5 follow 2, 3,
// 4 and 5 s after each failed answer before the other endpoints are tried.
void attemptReadDeviceType(const std::shared_ptr<InfoCall>& call, int attempt, int maxAttempts) {
  // The pause before attempt n is n seconds, after the first attempt's start delay.
  const Seconds pause = attempt == 1 ? kFirstAttemptDelaySeconds : static_cast<Seconds>(attempt);
  MatterLogger::debug("Attempt " + std::to_string(attempt) + "/" + std::to_string(maxAttempts) +
                      " to read device type (delay: " + secondsText(pause) + "s)");
  MatterDeviceInfo::queryDeviceTypeFromDescriptor(
      call->controller, call->nodeId, kRootEndpoint, call->queue,
      [call, attempt, maxAttempts](std::optional<std::string> type) {
        // The query answers inside the call when the cluster cannot be made; going through the
        // main queue keeps the retry out of that call's frame.
        Queue::main().async([call, attempt, maxAttempts, type = std::move(type)]() mutable {
          if (isUsableType(type)) {
            MatterLogger::info("Successfully read device type: '" + *type + "'");
            call->type = std::move(type);
            call->typeReady = true;
            checkCompletion(call);
            return;
          }
          if (attempt < maxAttempts) {
            MatterLogger::warning("Device type not available yet (got: " + type.value_or("nil") +
                                  "), retrying...");
            // Waiting attempt+1 seconds makes the delay before attempt n equal to n seconds, which
            // matches the value the next attempt logs.
            Queue::main().asyncAfter(static_cast<Seconds>(attempt + 1),
                                     [call, attempt, maxAttempts] {
                                       attemptReadDeviceType(call, attempt + 1, maxAttempts);
                                     });
            return;
          }
          readTypeFromOtherEndpoints(call);
        });
      });
}

}  // namespace

void MatterDeviceInfo::getDeviceInfo(std::shared_ptr<platform::matter::DeviceController> controller,
                                     std::uint64_t nodeId,
                                     std::optional<platform::matter::SetupPayload> setupPayload,
                                     DeviceInfoCompletion completion) {
  MatterLogger::traceEnter("getDeviceInfo");
  MatterLogger::debug("getDeviceInfo called with nodeId: " + std::to_string(nodeId));
  // The fallback is worked out before anything is scheduled: "unknown" without a setup payload,
  // otherwise the product lookup's result.
  std::string fallbackType = determineDeviceType(setupPayload);
  MatterLogger::debug("Fallback device type: " + fallbackType);

  // Every field is filled in before the first item is scheduled, so the fields that work off the
  // main queue reads never change afterwards.
  auto call = std::make_shared<InfoCall>();
  call->controller = std::move(controller);
  call->nodeId = nodeId;
  call->fallbackType = std::move(fallbackType);
  call->completion = std::move(completion);

  // The call may come from any thread; the state is handed to the main queue before any of it
  // is read or changed there.
  WorkItem overallTimeout([call] {
    if (call->answered) return;
    MatterLogger::warning("Overall timeout reached for getDeviceInfo");
    MatterLogger::info("Returning device info (timeout) - name: " + call->name.value_or("nil") +
                       ", type: " + call->reportedType() +
                       ", capabilities: " + quotedList(call->capabilities));
    answer(call);
  });
  // Kept so that answer can cancel the timer once the call has answered early.
  call->overallTimeout = overallTimeout;
  Queue::main().asyncAfter(kOverallTimeoutSeconds, overallTimeout);
  // The name and type routes both start after 1 s, while capability discovery below starts at
  // once.
  Queue::main().asyncAfter(kFirstAttemptDelaySeconds,
                           [call] { attemptReadDeviceName(call, 1, kNameAttempts); });
  Queue::main().asyncAfter(kFirstAttemptDelaySeconds,
                           [call] { attemptReadDeviceType(call, 1, kTypeAttempts); });

  // Capability discovery runs once, with no retries; its single answer marks the capabilities
  // ready whatever list it brings.
  queryDeviceCapabilities(
      call->controller, call->nodeId, call->queue, [call](std::vector<std::string> capabilities) {
        // Already on the main queue.
        call->capabilities = std::move(capabilities);
        call->capabilitiesReady = true;
        MatterLogger::info("Capability discovery returned: " + quotedList(call->capabilities));
        checkCompletion(call);
      });
}

std::string MatterDeviceInfo::determineDeviceType(
    const std::optional<platform::matter::SetupPayload>& setupPayload) {
  MatterLogger::debug(std::string("determineDeviceType called, setupPayload is nil: ") +
                      (setupPayload ? "false" : "true"));
  // Without a payload the type is "unknown"; with one, the vendor and product ids go to the
  // product lookup.
  if (!setupPayload) return std::string(kUnknownType);
  const std::int64_t vendorId = setupPayload->vendorID();
  const std::int64_t productId = setupPayload->productID();
  MatterLogger::debug("Found MTRSetupPayload - vendorID: " + std::to_string(vendorId) +
                      ", productID: " + std::to_string(productId));
  std::string type = determineDeviceTypeFromProduct(vendorId, productId);
  MatterLogger::debug("Returning device type: " + type);
  return type;
}

std::string MatterDeviceInfo::determineDeviceTypeFromProduct(std::int64_t vendorId,
                                                             std::int64_t productId) {
  MatterLogger::debug("determineDeviceTypeFromProduct - vendorId: " + std::to_string(vendorId) +
                      ", productId: " + std::to_string(productId));
  // Returns "device" for every id pair, so with a payload the fallback reported after a failed
  // type route is "device".
  return std::string(kPlaceholderType);
}

}  // namespace corvana
