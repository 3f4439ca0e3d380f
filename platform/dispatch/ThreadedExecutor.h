#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

// The program's executor: serial queues are drained by a pool of worker threads (one worker per
// queue at a time, so a queue's work runs in order), the global queue's work runs concurrently on
// the same pool, delayed work waits on a timer thread, and the main queue runs on the thread that
// calls runMainLoop(). Time is the monotonic clock.
//
// Workers are added when all are busy (a worker blocked in a sync must not starve other queues),
// up to kMaxWorkers. Thread-safe. Destroying it stops its threads after the task each one is
// running; queued work that has not started is dropped.
class ThreadedExecutor final : public Executor {
 public:
  static constexpr std::size_t kMaxWorkers = 64;

  // Makes an executor; `installAsCurrent` makes it the process's current one while it lives.
  explicit ThreadedExecutor(bool installAsCurrent = false);
  ~ThreadedExecutor() override;
  ThreadedExecutor(const ThreadedExecutor&) = delete;
  ThreadedExecutor& operator=(const ThreadedExecutor&) = delete;

  void enqueue(const Queue& queue, Task task, std::int64_t delayNanoseconds) override;
  void runSync(const Queue& queue, const std::function<void()>& fn) override;
  Seconds now() const override;
  int runMainLoop() override;
  void stopMainLoop(int status) override;
  bool isMainThread() const override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Serial {
    std::deque<Task> tasks;
    bool scheduled = false;  // in runnable_ or being run by a worker
  };
  struct Timer {
    Queue queue;
    Task task;
  };

  void enqueueNow(const Queue& queue, Task task);  // requires mutex_ held
  void workerLoop();
  void timerLoop();

  const Clock::time_point start_ = Clock::now();
  const bool installed_;
  Executor* previous_ = nullptr;

  mutable std::mutex mutex_;
  bool shutdown_ = false;

  // Worker pool.
  std::condition_variable workCv_;
  std::deque<std::uint64_t> runnable_;  // serial queues with work; kGlobalQueueId per global task
  std::unordered_map<std::uint64_t, Serial> serial_;
  std::deque<Task> globalTasks_;
  std::vector<std::thread> workers_;
  std::size_t idleWorkers_ = 0;

  // Main queue.
  std::condition_variable mainCv_;
  std::deque<Task> mainTasks_;
  bool mainStopRequested_ = false;
  int mainStatus_ = 0;
  std::thread::id mainThread_ = std::this_thread::get_id();

  // Delayed work, by deadline then by order of scheduling.
  std::condition_variable timerCv_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Timer> timers_;
  std::uint64_t timerSequence_ = 0;
  std::thread timerThread_;
};

}  // namespace platform::dispatch
