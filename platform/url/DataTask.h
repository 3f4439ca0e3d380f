#pragma once

#include <cstdint>
#include <memory>

namespace platform::url {

namespace internal {
struct TaskCore;
}

// One request's task in a Session: made suspended, started by resume(), ended by the server,
// a failure, a time-out or cancel(). The task's reports go to its session's delegate (or its
// completion handler) on the session's delegate queue.
//
// A cheap, shared handle: copies name the same task. Thread-safe. The task lives until it has
// completed, whether or not a handle is kept.
class DataTask {
 public:
  // A number unique within the process.
  std::uint64_t taskIdentifier() const;

  // Starts the task; does nothing once it has started or ended.
  void resume() const;

  // Ends the task with kURLErrorCancelled unless it has already ended. Never reports inside
  // this call; a report already queued on the delegate queue still runs.
  void cancel() const;

  // Called inside SessionDelegate::didReceiveData, on the delegate queue: the chunk being reported
  // stays unconsumed (toward kMaximumUnconsumedBodyBytes) until the returned handle and its copies
  // are gone, rather than until didReceiveData returns. A delegate that hands its chunks on to
  // another queue keeps the handle with each of them. Null when called elsewhere.
  [[nodiscard]] std::shared_ptr<const void> deferConsumption() const;

  friend bool operator==(const DataTask& a, const DataTask& b) { return a.core_ == b.core_; }

  // Used by the stand-in only.
  explicit DataTask(std::shared_ptr<internal::TaskCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<internal::TaskCore> core_;
};

}  // namespace platform::url
