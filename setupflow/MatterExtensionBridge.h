#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Time.h"
#include "platform/foundation/Error.h"

namespace corvana {

// The signalling half of the hand-off between the device-setup extension and the app: the
// extension stores the onboarding payload, posts the ready notification and waits for the app's
// verdict; the app commissions the device and writes that verdict into two result keys of the
// App Group's defaults suite, then posts the done notification. Nobody listens for the done
// notification: the extension polls the result keys, because a notification posted while it was
// not yet listening would be lost, while a key stays.
//
// Static operations only, safe from any thread and from both processes at once.
//   extension: clearResult(); signalCommissioningReady(); awaitHostCommissioning(90, ...);
//   app (on the ready notification): commission, then signalDone(nothing or a message) once.
class MatterExtensionBridge {
 public:
  MatterExtensionBridge() = delete;

  static constexpr const char* kReadyNotificationName = "com.corvana.hub.matter.commission.ready";
  static constexpr const char* kDoneNotificationName = "com.corvana.hub.matter.commission.done";

  // Its presence means a result is there: true for success, false for failure.
  static constexpr const char* kSuccessKey = "matter.ext.commission.success";
  static constexpr const char* kErrorKey = "matter.ext.commission.error";

  static constexpr const char* kErrorDomain = "MatterExtensionBridge";
  static constexpr std::int64_t kHostFailedCode = 1;
  static constexpr std::int64_t kTimedOutCode = 2;
  static constexpr const char* kHostFailedFallbackMessage = "Hub fabric commissioning failed";
  // Names 90 s whatever time-out the wait was given, as the setup screens have always shown it.
  static constexpr const char* kTimedOutMessage =
      "Timed out (90 s) waiting for host app to finish commissioning on Corvana hub fabric";

  // The ends of a wait that was cancelled before the app answered.
  static constexpr const char* kCancellationErrorDomain = "Swift.CancellationError";
  static constexpr std::int64_t kCancelledCode = 1;

  // The time between two looks at the result keys.
  static constexpr platform::dispatch::Seconds kPollInterval = 0.5;

  static const std::string& readyNotificationName();
  static const std::string& doneNotificationName();

  // Extension: logs that the payload is ready and posts the ready notification.
  static void signalCommissioningReady();

  // App: writes the verdict (success without a message, failure with one, an empty message
  // included), makes it durable and posts the done notification. Without a defaults suite it
  // does nothing at all, so the extension runs into its time-out.
  static void signalDone(const std::optional<std::string>& errorMessage);

  // Extension: removes both result keys; does nothing without a suite.
  static void clearResult();

  // A running awaitHostCommissioning(). Cancelling ends the wait with the cancellation error
  // unless it has already ended; the result keys are left as they are then. Thread-safe.
  class Wait {
   public:
    virtual ~Wait() = default;
    virtual void cancel() = 0;
  };

  // Extension: waits for the app's verdict, looking at the result keys every 0.5 s through a
  // newly opened suite until `timeout` seconds have passed on the queue clock. `completion` runs
  // once on `queue`, never inside this call: with nothing when the app reported success; with
  // kHostFailedCode and the app's message (kHostFailedFallbackMessage when it left none) when it
  // reported failure; with kTimedOutCode at the deadline; with the cancellation error after
  // cancel(). Whatever the verdict, the keys are removed once read, and at the deadline.
  using Completion = std::function<void(std::optional<platform::Error>)>;
  static std::shared_ptr<Wait> awaitHostCommissioning(platform::dispatch::Seconds timeout,
                                                      platform::dispatch::Queue queue,
                                                      Completion completion);
};

}  // namespace corvana
