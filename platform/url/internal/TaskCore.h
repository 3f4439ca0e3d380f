#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Error.h"
#include "platform/url/Request.h"
#include "platform/url/Response.h"
#include "platform/url/Session.h"

namespace platform::url::internal {

// The shared state of one task, between its handles (any thread), the network thread and the
// session's delegate queue. Each field says who may touch it.
struct TaskCore : std::enable_shared_from_this<TaskCore> {
  enum class Phase { kSuspended, kRunning, kCompleted };
  enum class ResponseState { kNone, kPending, kAllowed, kRefused };

  TaskCore(std::uint64_t identifier, std::shared_ptr<Session> session, Request request,
           Session::DataCompletion completion);

  const std::uint64_t identifier;
  const Request request;
  const Session::DataCompletion completion;  // null: the task reports to the delegate
  const std::shared_ptr<Session> session;    // kept until the task is dropped by the session

  // Starts the transfer and arms the time-outs. Thread-safe.
  void start();
  // Ends the task with `reason` unless it has ended or a reason was given first. Thread-safe.
  void cancel(Error reason);
  // Returns the reason given to cancel(), if any. Thread-safe.
  std::optional<Error> cancelReason();

  // Called on the network thread as the transfer moves.
  void noteActivity(bool responseHead);
  void deliverResponse(HTTPURLResponse response);
  // Counts `bytes` as received and not yet consumed; false, and the task's reading is paused,
  // when they would take it past kMaximumUnconsumedBodyBytes.
  bool admitData(std::size_t bytes);
  void deliverData(std::vector<std::uint8_t> data);
  void finish(std::optional<Error> error, std::vector<std::uint8_t> body,
              std::optional<HTTPURLResponse> response);

  // The delegate is done with `bytes` of the body. Thread-safe.
  void consumed(std::size_t bytes);
  // The handle that DataTask::deferConsumption returns. Delegate queue only.
  std::shared_ptr<const void> currentChunk() const { return currentChunk_; }

 private:
  // Delegate queue only.
  void armTimers();
  void checkSilence();
  void answerResponse(ResponseDisposition disposition);
  void passData(const std::vector<std::uint8_t>& data);
  void complete(const std::optional<Error>& error, std::vector<std::uint8_t> body,
                std::optional<HTTPURLResponse> response);

  std::mutex mutex_;
  Phase phase_ = Phase::kSuspended;     // guarded by mutex_
  std::optional<Error> cancelReason_;   // guarded by mutex_
  dispatch::Seconds lastActivity_ = 0;  // guarded by mutex_
  bool responseHeadArrived_ = false;    // guarded by mutex_
  std::size_t unconsumed_ = 0;          // guarded by mutex_
  bool readingPaused_ = false;          // guarded by mutex_

  ResponseState responseState_ = ResponseState::kNone;  // delegate queue only
  std::vector<std::vector<std::uint8_t>> held_;         // delegate queue only
  std::vector<dispatch::WorkItem> timers_;              // delegate queue only
  std::shared_ptr<const void> currentChunk_;            // delegate queue only
};

}  // namespace platform::url::internal
