#include "platform/dispatch/WorkItem.h"

#include <atomic>
#include <utility>

namespace platform::dispatch {

struct WorkItem::State {
  explicit State(std::function<void()> w) : work(std::move(w)) {}
  std::function<void()> work;
  std::atomic<bool> claimed{false};  // set by the first of cancel() and perform()
  std::atomic<bool> cancelled{false};
};

WorkItem::WorkItem(std::function<void()> work)
    : state_(std::make_shared<State>(std::move(work))) {}

bool WorkItem::cancel() const {
  state_->cancelled.store(true);
  return !state_->claimed.exchange(true);
}

bool WorkItem::isCancelled() const { return state_->cancelled.load(); }

void WorkItem::perform() const {
  if (state_->claimed.exchange(true)) return;
  // Release what the work captured once it has run, as a finished block would.
  auto work = std::move(state_->work);
  state_->work = nullptr;
  if (work) work();
}

}  // namespace platform::dispatch
