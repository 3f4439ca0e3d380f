#pragma once

#include <functional>
#include <memory>

namespace platform::dispatch {

// A block of work that can be cancelled before it starts: a time-out armed with asyncAfter and
// cancelled when the awaited answer comes first.
//
// A WorkItem is a shared handle: copies refer to the same work, which runs at most once however
// many times it is scheduled. Thread-safe. Cancelling cannot stop a run that has started, so a
// handler that may already be running re-checks its owner's state before acting.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> work);

  // Marks the item cancelled. Returns true when this stopped the run (it had not started).
  bool cancel() const;
  bool isCancelled() const;

  // Runs the work here and now unless it was cancelled or has already run.
  void perform() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
