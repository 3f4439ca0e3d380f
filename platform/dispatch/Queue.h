#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/Time.h"
#include "platform/dispatch/WorkItem.h"

namespace platform::dispatch {

using Task = std::move_only_function<void()>;

// A queue that runs work in order: the main queue, the global (concurrent) queue, or a serial
// queue with a label ("com.corvana.matter.deviceNOCIssuer").
//
// Queue is a cheap, copyable handle; work already queued keeps running after the last handle
// goes. Work runs on whichever executor is installed (see Executor.h): real threads in the
// program, the test thread and a virtual clock in tests. A task never runs inside the call that
// queued it. All methods are thread-safe.
class Queue {
 public:
  enum class Kind { kMain, kGlobal, kSerial };

  // Makes a new serial queue.
  explicit Queue(std::string label);

  static Queue main();
  static Queue global();

  const std::string& label() const;
  Kind kind() const;
  std::uint64_t id() const;

  // Queues `task` to run after the work already queued here.
  void async(Task task) const;
  void async(const WorkItem& item) const;

  // Queues `task` to run once `delay` seconds have passed on the executor's clock. The delay is
  // clamped (see clampDelay).
  void asyncAfter(Seconds delay, Task task) const;
  void asyncAfter(Seconds delay, const WorkItem& item) const;

  // Runs `fn` on this queue after the work already queued here, and returns its result once it
  // has run. Requires: the caller is not running on this queue (a serial queue that waits on
  // itself never finishes; the process aborts with a message instead of hanging).
  template <typename F>
  auto sync(F&& fn) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      syncImpl([&] { fn(); });
    } else {
      std::optional<R> result;
      syncImpl([&] { result.emplace(fn()); });
      return std::move(*result);
    }
  }

  // Returns true when the calling code runs on this queue (the innermost queue of the thread).
  bool isCurrent() const;

  friend bool operator==(const Queue& a, const Queue& b) { return a.id() == b.id(); }

 private:
  struct Info;
  explicit Queue(std::shared_ptr<const Info> info) : info_(std::move(info)) {}
  void syncImpl(const std::function<void()>& fn) const;

  std::shared_ptr<const Info> info_;
};

// Returns true on the main queue, and on the main thread outside any queue's work (a test body
// with the deterministic executor, or the program before its main loop starts).
bool isMainThread();

}  // namespace platform::dispatch
