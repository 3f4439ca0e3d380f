#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

// Counts outstanding pieces of work and runs notifications when the count returns to zero.
//
// A shared, thread-safe handle. notify() queues its task on `queue` as soon as the group is empty:
// at once if it already is, else when the last leave() comes. Each notification runs once.
class Group {
 public:
  Group();

  void enter() const;
  // Requires: matched with an earlier enter().
  void leave() const;
  void notify(const Queue& queue, Task task) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
