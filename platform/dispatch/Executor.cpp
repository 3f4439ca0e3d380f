#include "platform/dispatch/Executor.h"

#include <atomic>

#include "platform/dispatch/ThreadedExecutor.h"

namespace platform::dispatch {

namespace {
std::atomic<Executor*> installed{nullptr};

Executor& processExecutor() {
  // Never destroyed: work may still be queued while the process exits.
  static auto* executor = new ThreadedExecutor();
  return *executor;
}
}  // namespace

Executor& Executor::current() {
  if (Executor* executor = installed.load(std::memory_order_acquire)) return *executor;
  return processExecutor();
}

Executor* Executor::install(Executor* executor) {
  return installed.exchange(executor, std::memory_order_acq_rel);
}

}  // namespace platform::dispatch
