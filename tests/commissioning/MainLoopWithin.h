#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/ThreadedExecutor.h"

namespace corvana::testing {

// Runs `executor`'s main loop until something stops it, or stops it with -1 after `limit`, so a
// real-thread test whose outcome never comes fails instead of hanging. Returns the loop's status.
inline int runMainLoopWithin(platform::dispatch::ThreadedExecutor& executor,
                             std::chrono::seconds limit) {
  std::mutex mutex;
  std::condition_variable finished;
  bool over = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return over; })) executor.stopMainLoop(-1);
  });
  const int status = executor.runMainLoop();
  {
    std::lock_guard lock(mutex);
    over = true;
  }
  finished.notify_one();
  watchdog.join();
  return status;
}

}  // namespace corvana::testing
