#include "setupflow/MatterExtensionBridge.h"

#include <mutex>
#include <utility>
#include <variant>

#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/WorkItem.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::appgroup::UserDefaults;
using platform::dispatch::Queue;
using platform::dispatch::Seconds;
using platform::dispatch::WorkItem;
using Completion = MatterExtensionBridge::Completion;

std::optional<UserDefaults> openSuite() {
  auto suite = MatterAppGroupHandoff::sharedDefaults();
  if (!suite) return std::nullopt;
  return std::move(*suite);
}

platform::Error bridgeError(std::int64_t code, std::string message) {
  return platform::Error::withDescription(MatterExtensionBridge::kErrorDomain, code,
                                          std::move(message));
}

// The verdict found at one look, or nothing when the app has not answered yet. Only a stored
// boolean true is success: anything else under the flag is a failure, so a damaged or foreign
// value can never report a device as added.
std::optional<std::optional<platform::Error>> lookForResult() {
  std::optional<UserDefaults> suite = openSuite();
  if (!suite) return std::nullopt;
  std::optional<UserDefaults::Value> flag = suite->object(MatterExtensionBridge::kSuccessKey);
  if (!flag) return std::nullopt;
  const bool* success = std::get_if<bool>(&*flag);
  std::optional<std::string> message = suite->string(MatterExtensionBridge::kErrorKey);
  MatterExtensionBridge::clearResult();
  if (success != nullptr && *success) return std::optional<platform::Error>();
  return std::optional<platform::Error>(
      bridgeError(MatterExtensionBridge::kHostFailedCode,
                  message.value_or(MatterExtensionBridge::kHostFailedFallbackMessage)));
}

// One wait: its schedule lives on `queue`; the completion is taken exactly once, by the look
// that finds a verdict, by the deadline or by cancel(), whichever comes first.
class PollingWait : public MatterExtensionBridge::Wait,
                    public std::enable_shared_from_this<PollingWait> {
 public:
  PollingWait(Queue queue, Seconds deadline, Completion completion)
      : queue_(std::move(queue)), deadline_(deadline), completion_(std::move(completion)) {}

  void start() {
    queue_.async([self = shared_from_this()] { self->step(); });
  }

  void cancel() override {
    Completion completion = take();
    if (!completion) return;
    std::lock_guard lock(mutex_);
    if (pending_) pending_->cancel();
    pending_.reset();  // the cancelled work holds this wait; let both go
    queue_.async([completion = std::move(completion)] {
      completion(platform::Error::withDescription(MatterExtensionBridge::kCancellationErrorDomain,
                                                  MatterExtensionBridge::kCancelledCode,
                                                  "The operation was cancelled."));
    });
  }

 private:
  // Checks the deadline, then sleeps half a second before the next look.
  void step() {
    if (isFinished()) return;
    if (platform::dispatch::now() >= deadline_) {
      Completion completion = take();
      if (!completion) return;
      MatterExtensionBridge::clearResult();
      completion(bridgeError(MatterExtensionBridge::kTimedOutCode,
                             MatterExtensionBridge::kTimedOutMessage));
      return;
    }
    std::lock_guard lock(mutex_);
    // The wait keeps itself alive until it ends: its caller may drop the handle and still gets
    // its completion.
    pending_.emplace([self = shared_from_this()] { self->look(); });
    queue_.asyncAfter(MatterExtensionBridge::kPollInterval, *pending_);
  }

  void look() {
    if (isFinished()) return;
    std::optional<std::optional<platform::Error>> verdict = lookForResult();
    if (!verdict) return step();
    Completion completion = take();
    if (completion) completion(std::move(*verdict));
  }

  Completion take() {
    std::lock_guard lock(mutex_);
    return std::exchange(completion_, nullptr);
  }

  bool isFinished() {
    std::lock_guard lock(mutex_);
    return !completion_;
  }

  const Queue queue_;
  const Seconds deadline_;
  std::mutex mutex_;
  Completion completion_;            // guarded by mutex_; empty once the wait has ended
  std::optional<WorkItem> pending_;  // guarded by mutex_
};

}  // namespace

const std::string& MatterExtensionBridge::readyNotificationName() {
  static const std::string name = kReadyNotificationName;
  return name;
}

const std::string& MatterExtensionBridge::doneNotificationName() {
  static const std::string name = kDoneNotificationName;
  return name;
}

void MatterExtensionBridge::signalCommissioningReady() {
  MatterLogger::info("[ExtensionBridge] Signalling commissioning ready to host app");
  platform::appgroup::DarwinNotificationCenter::post(readyNotificationName());
}

void MatterExtensionBridge::signalDone(const std::optional<std::string>& errorMessage) {
  std::optional<UserDefaults> suite = openSuite();
  if (!suite) return;
  // The flag goes last: its presence tells the extension a verdict is there, and the extension
  // may look between two writes, so the message must already be in place (or gone) by then.
  if (errorMessage) {
    (void)suite->set(kErrorKey, *errorMessage);
    (void)suite->set(kSuccessKey, false);
    MatterLogger::info("[ExtensionBridge] Signalling commissioning FAILED to extension: " +
                       *errorMessage);
  } else {
    (void)suite->removeObject(kErrorKey);
    (void)suite->set(kSuccessKey, true);
    MatterLogger::info("[ExtensionBridge] Signalling commissioning SUCCESS to extension");
  }
  (void)suite->synchronize();
  platform::appgroup::DarwinNotificationCenter::post(doneNotificationName());
}

void MatterExtensionBridge::clearResult() {
  std::optional<UserDefaults> suite = openSuite();
  if (!suite) return;
  (void)suite->removeObject(kSuccessKey);
  (void)suite->removeObject(kErrorKey);
  (void)suite->synchronize();
}

std::shared_ptr<MatterExtensionBridge::Wait> MatterExtensionBridge::awaitHostCommissioning(
    Seconds timeout, Queue queue, Completion completion) {
  Seconds deadline = platform::dispatch::now() + platform::dispatch::clampDelay(timeout);
  auto wait = std::make_shared<PollingWait>(std::move(queue), deadline, std::move(completion));
  wait->start();
  return wait;
}

}  // namespace corvana
