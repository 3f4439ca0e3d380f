#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

// The tests' executor: all queued work runs on the test thread, only when the test asks
// (runUntilIdle, advance, runUntil), and time is a virtual clock that starts at 0 and moves only
// through advance(). Installs itself as the current executor while it lives, so make it the
// fixture's first member: it is then built first and destroyed last.
//
//   DeterministicExecutor executor;
//   queue.asyncAfter(180, [&] { timedOut = true; });
//   executor.advance(179.9);  // nothing yet
//   executor.advance(0.1);    // runs the time-out, with no real waiting
//
// Other threads (a real peer's reader) may queue work at any time; it runs on the test thread.
// Work left queued when the executor goes is dropped without running.
class DeterministicExecutor final : public Executor {
 public:
  DeterministicExecutor();
  ~DeterministicExecutor() override;
  DeterministicExecutor(const DeterministicExecutor&) = delete;
  DeterministicExecutor& operator=(const DeterministicExecutor&) = delete;

  // Runs queued work, in the order it became runnable, until none is left that is due now.
  void runUntilIdle();

  // Moves the clock forward by `seconds` (clamped), running each delayed item at its deadline,
  // in deadline order across all queues, with the work it queues in between.
  void advance(Seconds seconds);

  // Runs work as it arrives, without moving the clock, until `done` returns true (true) or
  // `realTimeout` of real time passes (false). For tests whose peers are real processes.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout);

  // Number of items queued, due or delayed.
  std::size_t pendingCount() const;

  void enqueue(const Queue& queue, Task task, std::int64_t delayNanoseconds) override;
  void runSync(const Queue& queue, const std::function<void()>& fn) override;
  Seconds now() const override;
  int runMainLoop() override;
  void stopMainLoop(int status) override;
  bool isMainThread() const override;

 private:
  struct Entry {
    std::uint64_t queueId;
    Task task;
  };

  // Moves delayed work that is due into ready_. Requires mutex_ held.
  void releaseDueTimers();
  // Runs one ready item; returns false when none is ready.
  bool runOne();

  Executor* previous_ = nullptr;
  const std::thread::id testThread_ = std::this_thread::get_id();

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::int64_t nowNanoseconds_ = 0;
  std::deque<Entry> ready_;
  std::map<std::pair<std::int64_t, std::uint64_t>, Entry> timers_;
  std::uint64_t sequence_ = 0;
  std::optional<int> mainLoopStatus_;
};

}  // namespace platform::dispatch
