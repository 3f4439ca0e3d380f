/*
 * Counts outstanding work in a State shared by every copy of a Group. notify() parks a queue and
 * task while the count is above zero, and the leave() that brings the count to zero queues every
 * parked task.
 */
#include "platform/dispatch/Group.h"

#include <cassert>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::dispatch {

struct Group::State {
  std::mutex mutex;
  int count = 0;
  std::vector<std::pair<Queue, Task>> waiting;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() const {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() const {
  std::vector<std::pair<Queue, Task>> ready;
  {
    std::lock_guard lock(state_->mutex);
    assert(state_->count > 0 && "Group::leave without enter");
    // With assertions off, an unmatched leave() returns here, so the count never goes below zero.
    if (state_->count == 0) return;
    if (--state_->count == 0) ready.swap(state_->waiting);
  }
  for (auto& [queue, task] : ready) queue.async(std::move(task));
}

void Group::notify(const Queue& queue, Task task) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->waiting.emplace_back(queue, std::move(task));
      return;
    }
  }
  queue.async(std::move(task));
}

}  // namespace platform::dispatch
