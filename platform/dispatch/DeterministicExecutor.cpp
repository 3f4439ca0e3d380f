#include "platform/dispatch/DeterministicExecutor.h"

#include <cassert>
#include <utility>
#include <vector>

#include "platform/dispatch/QueueStack.h"

namespace platform::dispatch {

DeterministicExecutor::DeterministicExecutor() { previous_ = install(this); }

DeterministicExecutor::~DeterministicExecutor() {
  install(previous_);
  // Destroy the dropped work outside the lock: its captures may queue more work.
  std::deque<Entry> ready;
  std::map<std::pair<std::int64_t, std::uint64_t>, Entry> timers;
  {
    std::lock_guard lock(mutex_);
    ready.swap(ready_);
    timers.swap(timers_);
  }
}

void DeterministicExecutor::enqueue(const Queue& queue, Task task, std::int64_t delayNanoseconds) {
  std::lock_guard lock(mutex_);
  if (delayNanoseconds <= 0) {
    ready_.push_back(Entry{queue.id(), std::move(task)});
  } else {
    timers_.emplace(std::pair(nowNanoseconds_ + delayNanoseconds, sequence_++),
                    Entry{queue.id(), std::move(task)});
  }
  // Notified under the lock: the test thread may run this work and destroy the executor as soon
  // as the lock is free, and a notification after that would touch a destroyed condition.
  arrived_.notify_all();
}

void DeterministicExecutor::releaseDueTimers() {
  while (!timers_.empty() && timers_.begin()->first.first <= nowNanoseconds_) {
    auto node = timers_.extract(timers_.begin());
    ready_.push_back(std::move(node.mapped()));
  }
}

bool DeterministicExecutor::runOne() {
  assert(std::this_thread::get_id() == testThread_ && "work runs on the test thread only");
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    releaseDueTimers();
    if (ready_.empty()) return false;
    entry = std::move(ready_.front());
    ready_.pop_front();
  }
  internal::ScopedQueue running(entry.queueId);
  entry.task();
  entry.task = nullptr;
  return true;
}

void DeterministicExecutor::runUntilIdle() {
  while (runOne()) {
  }
}

void DeterministicExecutor::advance(Seconds seconds) {
  std::int64_t target;
  {
    std::lock_guard lock(mutex_);
    target = nowNanoseconds_ + toNanoseconds(seconds);
  }
  for (;;) {
    runUntilIdle();
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.begin()->first.first > target) {
      nowNanoseconds_ = target;
      break;
    }
    nowNanoseconds_ = timers_.begin()->first.first;
  }
  runUntilIdle();
}

bool DeterministicExecutor::runUntil(const std::function<bool()>& done,
                                     std::chrono::milliseconds realTimeout) {
  auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    bool arrived = arrived_.wait_until(lock, deadline, [this] {
      if (!ready_.empty()) return true;
      return !timers_.empty() && timers_.begin()->first.first <= nowNanoseconds_;
    });
    if (!arrived) {
      lock.unlock();
      runUntilIdle();
      return done();
    }
  }
}

std::size_t DeterministicExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size() + timers_.size();
}

void DeterministicExecutor::runSync(const Queue& queue, const std::function<void()>& fn) {
  // A sync waits for what was queued there before it: run exactly those items first.
  std::vector<Task> earlier;
  {
    std::lock_guard lock(mutex_);
    releaseDueTimers();
    for (auto it = ready_.begin(); it != ready_.end();) {
      if (it->queueId == queue.id()) {
        earlier.push_back(std::move(it->task));
        it = ready_.erase(it);
      } else {
        ++it;
      }
    }
  }
  internal::ScopedQueue running(queue.id());
  for (auto& task : earlier) {
    task();
    task = nullptr;
  }
  fn();
}

Seconds DeterministicExecutor::now() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(nowNanoseconds_) / 1e9;
}

int DeterministicExecutor::runMainLoop() {
  // Runs the program's whole life on virtual time: jumps from deadline to deadline until the
  // loop is stopped or nothing is left that could stop it.
  for (;;) {
    runUntilIdle();
    std::lock_guard lock(mutex_);
    if (mainLoopStatus_) {
      int status = *mainLoopStatus_;
      mainLoopStatus_.reset();
      return status;
    }
    if (timers_.empty()) return 0;
    nowNanoseconds_ = timers_.begin()->first.first;
  }
}

void DeterministicExecutor::stopMainLoop(int status) {
  std::lock_guard lock(mutex_);
  mainLoopStatus_ = status;
}

bool DeterministicExecutor::isMainThread() const {
  const auto& stack = internal::queueStack();
  if (!stack.empty()) return stack.back() == internal::kMainQueueId;
  return std::this_thread::get_id() == testThread_;
}

}  // namespace platform::dispatch
