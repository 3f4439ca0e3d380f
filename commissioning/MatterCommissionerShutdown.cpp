// The commissioner at the app's end: the device work it started and no flow waits for, and the
// controller's shutdown once that work has finished or its time is up.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Time.h"
#include "platform/dispatch/WorkItem.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

// How long the app's end waits for started device work. A device answers a write within a
// second when it answers at all; the app must not hang on one that has gone away.
constexpr platform::dispatch::Seconds kStartedDeviceWorkBound = 10;

constexpr const char* kWaitingForDeviceWork =
    "[Commissioner] Letting started device work finish before shutting down the controller: ";
// Names the bound above.
constexpr const char* kGaveUpOnDeviceWork =
    "[Commissioner] Gave up after 10 s on started device work, shutting down the controller "
    "without: ";
constexpr const char* kShuttingDownController =
    "[Commissioner] Shutting down the Matter controller as the app ends";

std::string joined(const std::vector<std::string>& descriptions) {
  std::string text;
  for (const std::string& description : descriptions) {
    if (!text.empty()) text += ", ";
    text += description;
  }
  return text;
}

}  // namespace

std::uint64_t MatterCommissioner::beginDeviceWork(std::string description) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = nextDeviceWorkNumber_++;
  startedDeviceWork_.emplace(number, std::move(description));
  return number;
}

void MatterCommissioner::endDeviceWork(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    startedDeviceWork_.erase(number);
  }
  platform::dispatch::Queue::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->continueShutdown(/*givingUp=*/false);
  });
}

void MatterCommissioner::shutdownAfterStartedDeviceWork(std::function<void()> completion) {
  // The shutdown keeps the commissioner until it has answered, whoever else lets it go.
  pendingShutdown_ = [self = shared_from_this(), completion = std::move(completion)] {
    completion();
  };
  std::vector<std::string> started;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [number, description] : startedDeviceWork_) started.push_back(description);
  }
  if (!started.empty()) MatterLogger::info(kWaitingForDeviceWork + joined(started));
  // Armed even with nothing started: work may start before the shutdown goes on.
  platform::dispatch::WorkItem bound([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->continueShutdown(/*givingUp=*/true);
  });
  shutdownBoundWorkItem_ = bound;
  platform::dispatch::Queue::main().asyncAfter(kStartedDeviceWorkBound, bound);
  platform::dispatch::Queue::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->continueShutdown(/*givingUp=*/false);
  });
}

void MatterCommissioner::continueShutdown(bool givingUp) {
  if (!pendingShutdown_) return;
  std::vector<std::string> left;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [number, description] : startedDeviceWork_) left.push_back(description);
  }
  if (!left.empty()) {
    if (!givingUp) return;
    MatterLogger::warning(kGaveUpOnDeviceWork + joined(left));
  }
  if (shutdownBoundWorkItem_) shutdownBoundWorkItem_->cancel();
  shutdownBoundWorkItem_.reset();
  controllerAccessQueue_.sync([this] {
    if (!deviceController_) return;
    MatterLogger::info(kShuttingDownController);
    deviceController_->shutdown();
    deviceController_.reset();
    controllerDelegate_.reset();
  });
  std::function<void()> completion = std::move(pendingShutdown_);
  pendingShutdown_ = nullptr;
  completion();
}

}  // namespace corvana
