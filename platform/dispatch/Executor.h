#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Time.h"

namespace platform::dispatch {

// Runs the work of every Queue. Two implementations: ThreadedExecutor (the program: worker
// threads, a timer thread and a main loop on a monotonic clock) and DeterministicExecutor (tests:
// everything on the test thread, on a virtual clock that moves only when the test says so).
//
// The process has one current executor; system code never names it. A DeterministicExecutor
// installs itself while it lives; otherwise a process-wide ThreadedExecutor is made on first use.
class Executor {
 public:
  virtual ~Executor() = default;

  // Returns the installed executor.
  static Executor& current();

  // Queues `task` on `queue` to become runnable `delayNanoseconds` from now (0: at once).
  virtual void enqueue(const Queue& queue, Task task, std::int64_t delayNanoseconds) = 0;

  // Runs `fn` on `queue` after the work queued there before, and returns when it has run.
  virtual void runSync(const Queue& queue, const std::function<void()>& fn) = 0;

  // Seconds on this executor's monotonic clock.
  virtual Seconds now() const = 0;

  // Runs the main queue on the calling thread until stopMainLoop(); returns the status given
  // there.
  virtual int runMainLoop() = 0;
  // Ends runMainLoop() with `status`, from any thread or queue.
  virtual void stopMainLoop(int status) = 0;

  virtual bool isMainThread() const = 0;

 protected:
  // Swaps the current executor; returns the one it replaced.
  static Executor* install(Executor* executor);
};

// Seconds on the current executor's clock.
inline Seconds now() { return Executor::current().now(); }

}  // namespace platform::dispatch
