/*
 * Implements sessions and the per-task state behind DataTask. makeTask validates the request,
 * strips its framing fields, builds a TaskCore and records it in tasks_. A TaskCore goes from
 * suspended to running in start and to completed in finish, which queues complete on the delegate
 * queue; complete reports to the completion handler or the delegate, then calls taskDidComplete,
 * which removes the task and may drop the delegate. Response, data and timer work all runs on the
 * delegate queue, where responseState_, held_, currentChunk_ and timers_ are used without the
 * mutex. The mutex guards the phase, the cancel reason, the activity time and the unconsumed-byte
 * count that admitData and consumed use to pause and resume reading.
 */
#include "platform/url/Session.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/Executor.h"
#include "platform/log/Logger.h"
#include "platform/url/Errors.h"
#include "platform/url/internal/TaskCore.h"
#include "platform/url/internal/TransferEngine.h"

namespace platform::url {
namespace {

// Both counters start at 1 and only increase, so no task identifier is 0 and none repeats within
// the process.
std::atomic<std::uint64_t> nextTaskIdentifier{1};
std::atomic<std::uint64_t> nextSessionNumber{1};

// The fields that frame a request on the wire. The transport writes them from the body, the URL
// and its own connection handling; given by a caller they could make the server read the body
// as another request, or the request as one for another host.
constexpr std::string_view kReservedFields[] = {"Content-Length", "Transfer-Encoding", "Host",
                                                "Connection"};

// A function-local static: built once, on first use.
const platform::log::Logger& logger() {
  static const platform::log::Logger instance("com.corvana.url", "Session");
  return instance;
}

bool isReserved(std::string_view name) {
  // Compares each reserved name ASCII case-insensitively, so "content-length" and "HOST" are
  // reserved too; names of different lengths never match.
  return std::ranges::any_of(kReservedFields, [name](std::string_view reserved) {
    return std::ranges::equal(name, reserved, [](char a, char b) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      return lower(a) == lower(b);
    });
  });
}

// Removes the reserved fields from `request`, logging each by name (its value may be a secret).
void dropReservedFields(Request& request) {
  // erase_if keeps the remaining fields in their order; the log line names the field but never its
  // value.
  std::erase_if(request.headerFields, [](const auto& field) {
    if (!isReserved(field.first)) return false;
    logger().log(platform::log::LogType::Default,
                 "Dropped the reserved header field " + field.first + ": the transport sets it");
    return true;
  });
}

}  // namespace

// --- SessionDelegate defaults ---

void SessionDelegate::didReceiveChallenge(Session&, const AuthenticationChallenge&,
                                          const ChallengeCompletion& completion) {
  // The default answers: every challenge gets default handling and every response is allowed, each
  // answered before the method returns; data and completion are ignored.
  completion(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
}

void SessionDelegate::didReceiveResponse(Session&, DataTask&, const HTTPURLResponse&,
                                         ResponseCompletion completion) {
  completion(ResponseDisposition::allow);
}

void SessionDelegate::didReceiveData(Session&, DataTask&, std::span<const std::uint8_t>) {}

void SessionDelegate::didCompleteWithError(Session&, DataTask&, const std::optional<Error>&) {}

// --- DataTask ---

std::uint64_t DataTask::taskIdentifier() const { return core_->identifier; }
// Calling resume on a started or ended task does nothing, because TaskCore::start acts only in
// kSuspended.
void DataTask::resume() const { core_->start(); }
// Non-null only while passData is running, since currentChunk_ is set just before didReceiveData
// and reset just after it.
std::shared_ptr<const void> DataTask::deferConsumption() const { return core_->currentChunk(); }
void DataTask::cancel() const {
  // The error carries the request's URL; TaskCore::cancel ignores it when the task has completed
  // or already holds a reason.
  core_->cancel(urlError(kURLErrorCancelled, core_->request.url.absoluteString()));
}

// --- Session ---

Session::Session(SessionConfiguration configuration, std::shared_ptr<SessionDelegate> delegate,
                 dispatch::Queue delegateQueue)
    : configuration_(configuration),
      delegateQueue_(std::move(delegateQueue)),
      delegate_(std::move(delegate)) {}

std::shared_ptr<Session> Session::create(SessionConfiguration configuration,
                                         std::shared_ptr<SessionDelegate> delegate,
                                         std::optional<dispatch::Queue> delegateQueue) {
  if (!delegateQueue) {
    // Each session made without a queue gets one of its own, named by a process-wide counter: the
    // first is "com.corvana.url.session.1".
    delegateQueue.emplace("com.corvana.url.session." + std::to_string(nextSessionNumber++));
  }
  return std::make_shared<Session>(configuration, std::move(delegate), std::move(*delegateQueue));
}

std::expected<DataTask, Error> Session::dataTask(Request request) {
  return makeTask(std::move(request), nullptr);
}

std::expected<DataTask, Error> Session::dataTask(Request request, DataCompletion completion) {
  return makeTask(std::move(request), std::move(completion));
}

std::expected<DataTask, Error> Session::makeTask(Request request, DataCompletion completion) {
  // Validation comes before reserved fields are dropped, so a reserved field whose value holds a
  // CR fails the whole request instead of being removed quietly.
  if (auto valid = request.validate(); !valid) return std::unexpected(std::move(valid).error());
  dropReservedFields(request);
  // The scheme is checked after the request's fields, so an invalid request to an http URL fails
  // with kRequestErrorDomain, not kURLErrorUnsupportedURL.
  if (request.url.scheme() != "https") {
    return std::unexpected(urlError(kURLErrorUnsupportedURL, request.url.absoluteString()));
  }
  // The core holds the session by shared_ptr, which keeps the session alive while the task lives.
  // An identifier is drawn even when the session turns out to be invalidated below, so identifiers
  // can have gaps.
  auto core = std::make_shared<internal::TaskCore>(nextTaskIdentifier++, shared_from_this(),
                                                   std::move(request), std::move(completion));
  std::lock_guard lock(mutex_);
  // Checked under the same lock the invalidating calls take, so no task joins tasks_ after the
  // delegate may already have been dropped.
  if (invalidated_) {
    return std::unexpected(Error::withDescription(kRequestErrorDomain, kSessionInvalidated,
                                                  "The session has been invalidated"));
  }
  // tasks_ keeps the core alive until taskDidComplete, even when the caller keeps no DataTask.
  tasks_.insert(core);
  return DataTask(core);
}

void Session::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
  // With no task left, nothing can report any more, so the delegate goes now; otherwise the last
  // taskDidComplete drops it.
  if (tasks_.empty()) delegate_.reset();
}

void Session::invalidateAndCancel() {
  std::set<std::shared_ptr<internal::TaskCore>> running;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    // The copy lets the cancels run without holding mutex_; a task that has already completed is
    // ignored by its cancel.
    running = tasks_;
    if (tasks_.empty()) delegate_.reset();
  }
  // Outside the lock: a cancelled task that never started completes through taskDidComplete.
  for (const auto& core : running) {
    core->cancel(urlError(kURLErrorCancelled, core->request.url.absoluteString()));
  }
}

std::shared_ptr<SessionDelegate> Session::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Session::taskDidComplete(const std::shared_ptr<internal::TaskCore>& core) {
  // Declared before the lock guard, so it is destroyed after the guard: if this held the
  // delegate's last reference, the delegate is released with mutex_ already unlocked.
  std::shared_ptr<SessionDelegate> released;
  std::lock_guard lock(mutex_);
  tasks_.erase(core);
  // The delegate goes once nothing can report to it any more.
  if (invalidated_ && tasks_.empty()) released = std::move(delegate_);
}

// --- TaskCore ---

namespace internal {

TaskCore::TaskCore(std::uint64_t identifier, std::shared_ptr<Session> session, Request request,
                   Session::DataCompletion completion)
    : identifier(identifier),
      request(std::move(request)),
      completion(std::move(completion)),
      session(std::move(session)) {}

void TaskCore::start() {
  {
    std::lock_guard lock(mutex_);
    // Only the first resume of a suspended task goes on; lastActivity_ is set here, so the
    // server's silence counts from the start.
    if (phase_ != Phase::kSuspended) return;
    phase_ = Phase::kRunning;
    lastActivity_ = dispatch::now();
  }
  // Timers are armed on the delegate queue, where timers_ is always used; the transfer starts at
  // once, so it may run before the timers exist.
  session->delegateQueue().async([self = shared_from_this()] { self->armTimers(); });
  startTransfer(shared_from_this());
}

void TaskCore::cancel(Error reason) {
  bool neverStarted = false;
  {
    std::lock_guard lock(mutex_);
    // A second cancel, or a cancel after completion, leaves the first reason in place.
    if (phase_ == Phase::kCompleted || cancelReason_) return;
    cancelReason_ = reason;
    neverStarted = phase_ == Phase::kSuspended;
  }
  // A task that never started has no transfer to stop, so it completes here at once; for a running
  // one, finish later puts this reason in place of whatever error it is given.
  if (neverStarted) {
    finish(std::move(reason), {}, std::nullopt);
  } else {
    cancelTransfer(shared_from_this());
  }
}

std::optional<Error> TaskCore::cancelReason() {
  std::lock_guard lock(mutex_);
  return cancelReason_;
}

void TaskCore::noteActivity(bool responseHead) {
  std::lock_guard lock(mutex_);
  lastActivity_ = dispatch::now();
  // responseHead records that the status line and headers arrived, which makes the head timer do
  // nothing when it fires.
  if (responseHead) responseHeadArrived_ = true;
}

void TaskCore::armTimers() {
  // Every timer holds a weak pointer, so a pending timer never keeps a task alive.
  std::weak_ptr<TaskCore> weak = weak_from_this();
  const std::string url = request.url.absoluteString();
  auto timeOut = [weak, url] {
    // Time-outs end the task through cancel, so an earlier cancel reason still wins over
    // kURLErrorTimedOut.
    if (auto self = weak.lock()) self->cancel(urlError(kURLErrorTimedOut, url));
  };
  dispatch::WorkItem resource(timeOut);
  dispatch::WorkItem head([weak, timeOut] {
    auto self = weak.lock();
    if (!self) return;
    bool arrived = false;
    {
      std::lock_guard lock(self->mutex_);
      arrived = self->responseHeadArrived_;
    }
    if (!arrived) timeOut();
  });
  dispatch::WorkItem silence([weak] {
    if (auto self = weak.lock()) self->checkSilence();
  });
  {
    std::lock_guard lock(mutex_);
    // finish sets kCompleted before it queues complete, so a task that ended before this ran arms
    // no timers at all.
    if (phase_ == Phase::kCompleted) return;
  }
  const dispatch::Queue& queue = session->delegateQueue();
  // Three clocks: the resource limit from the start, the request's own limit for the response
  // head, and the session's silence limit, which checkSilence re-arms. With a silence limit of 60
  // s and a timeoutInterval of 10, a server that sends nothing ends the task at 10 s through the
  // head timer.
  queue.asyncAfter(session->configuration().timeoutIntervalForResource, resource);
  queue.asyncAfter(request.timeoutInterval, head);
  queue.asyncAfter(session->configuration().timeoutIntervalForRequest, silence);
  // Kept so that complete can cancel every pending timer.
  timers_ = {resource, head, silence};
}

void TaskCore::checkSilence() {
  const dispatch::Seconds limit = session->configuration().timeoutIntervalForRequest;
  dispatch::Seconds quiet = 0;
  bool readingPaused = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::kCompleted) return;
    // Counts from the start, from the last noteActivity, or from when reading last resumed.
    quiet = dispatch::now() - lastActivity_;
    readingPaused = readingPaused_;
  }
  // A task that waits for its delegate to consume what it has read is not waiting on the server.
  if (readingPaused) quiet = 0;
  // A task paused on its delegate therefore never times out here; it is looked at again a full
  // limit later.
  if (quiet >= limit) {
    cancel(urlError(kURLErrorTimedOut, request.url.absoluteString()));
    return;
  }
  // Bytes came since this check was armed: look again when the silence could first reach the
  // limit.
  std::weak_ptr<TaskCore> weak = weak_from_this();
  dispatch::WorkItem again([weak] {
    if (auto self = weak.lock()) self->checkSilence();
  });
  // With a limit of 60 and the last byte 45 s ago, quiet is 45, so the next check comes 15 s from
  // now, the first moment silence could reach 60.
  session->delegateQueue().asyncAfter(limit - quiet, again);
  // Each re-arm adds a work item, so complete also cancels the newest check; the list grows by one
  // per check.
  timers_.push_back(again);
}

void TaskCore::deliverResponse(HTTPURLResponse response) {
  session->delegateQueue().async([self = shared_from_this(), response = std::move(response)] {
    // Set before the delegate is asked, so data queued after the response waits in held_ until the
    // answer comes.
    self->responseState_ = ResponseState::kPending;
    auto delegate = self->session->delegate();
    // An invalidated session whose delegate is gone has nobody to ask, so the response is refused
    // and the task is cancelled.
    if (!delegate) {
      self->answerResponse(ResponseDisposition::cancel);
      return;
    }
    DataTask task(self);
    std::weak_ptr<TaskCore> weak = self;
    delegate->didReceiveResponse(
        *self->session, task, response, [weak](ResponseDisposition disposition) {
          // The completion holds only a weak pointer, so a delegate that keeps it does not keep
          // the task alive.
          auto core = weak.lock();
          if (!core) return;
          // Answered at once (the usual case) it takes effect before
          // the data queued behind the response; answered later, it
          // hops to the queue, where the data waits for it.
          if (core->session->delegateQueue().isCurrent()) {
            core->answerResponse(disposition);
          } else {
            core->session->delegateQueue().async(
                [core, disposition] { core->answerResponse(disposition); });
          }
        });
  });
}

void TaskCore::answerResponse(ResponseDisposition disposition) {
  // Only the first answer takes effect; any later or repeated call of the completion does nothing.
  if (responseState_ != ResponseState::kPending) return;
  if (disposition == ResponseDisposition::cancel) {
    responseState_ = ResponseState::kRefused;
    held_.clear();
    cancel(urlError(kURLErrorCancelled, request.url.absoluteString()));
    return;
  }
  responseState_ = ResponseState::kAllowed;
  // The held chunks are taken out and passed in the order they arrived; held_ is cleared so it is
  // surely empty after the move.
  auto held = std::move(held_);
  held_.clear();
  for (const auto& chunk : held) passData(chunk);
}

bool TaskCore::admitData(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // The unconsumed_ > 0 test admits a chunk larger than the bound when nothing is outstanding.
  // With a bound of 1 MiB and 900 KiB unconsumed, a 200 KiB chunk is refused and reading pauses;
  // with nothing unconsumed, a 2 MiB chunk is taken whole.
  if (unconsumed_ > 0 && unconsumed_ + bytes > kMaximumUnconsumedBodyBytes) {
    readingPaused_ = true;
    return false;
  }
  unconsumed_ += bytes;
  return true;
}

void TaskCore::consumed(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Clamped so that a larger count cannot wrap the unsigned total below zero.
    unconsumed_ -= std::min(bytes, unconsumed_);
    // Half the bound, so that reading goes on in long runs rather than a chunk at a time.
    if (!readingPaused_ || unconsumed_ > kMaximumUnconsumedBodyBytes / 2) return;
    // With the 1 MiB bound, reading resumes only once at most 512 KiB is left unconsumed.
    readingPaused_ = false;
    // The server's silence counts from when the task is ready to read again.
    lastActivity_ = dispatch::now();
  }
  // Called after the lock is released.
  resumeTransfer(shared_from_this());
}

void TaskCore::deliverData(std::vector<std::uint8_t> data) {
  session->delegateQueue().async([self = shared_from_this(), data = std::move(data)] {
    // Runs on the delegate queue in delivery order, so every response answer queued before this
    // chunk has already set the state read here.
    switch (self->responseState_) {
      case ResponseState::kAllowed:
        self->passData(data);
        break;
      case ResponseState::kPending:
        self->held_.push_back(data);
        break;
      case ResponseState::kNone:
      case ResponseState::kRefused:
        // With no allowed response the bytes are counted as consumed at once, so they never hold
        // reading paused.
        self->consumed(data.size());
        break;
    }
  });
}

void TaskCore::passData(const std::vector<std::uint8_t>& data) {
  // The chunk is consumed once the delegate, and whatever it deferred the consumption for, are
  // done with it.
  std::weak_ptr<TaskCore> weak = weak_from_this();
  // A null pointer with a custom deleter: when its last copy goes, whether at the reset below or
  // later with a handle from deferConsumption, the chunk's size is counted as consumed, if the
  // task still exists.
  currentChunk_ = std::shared_ptr<const void>(nullptr, [weak, size = data.size()](const void*) {
    if (auto self = weak.lock()) self->consumed(size);
  });
  // With no delegate the chunk goes unreported, and the reset below still counts it as consumed.
  if (auto delegate = session->delegate()) {
    DataTask task(shared_from_this());
    delegate->didReceiveData(*session, task, data);
  }
  currentChunk_.reset();
}

void TaskCore::finish(std::optional<Error> error, std::vector<std::uint8_t> body,
                      std::optional<HTTPURLResponse> response) {
  {
    std::lock_guard lock(mutex_);
    // Only the first call completes the task; every later call returns here.
    if (phase_ == Phase::kCompleted) return;
    phase_ = Phase::kCompleted;
    // A reason given to cancel() wins over how the transfer happened to end.
    if (cancelReason_) error = cancelReason_;
  }
  // The report is queued on the delegate queue, behind any response and data already queued there.
  session->delegateQueue().async([self = shared_from_this(), error = std::move(error),
                                  body = std::move(body),
                                  response = std::move(response)]() mutable {
    self->complete(error, std::move(body), std::move(response));
  });
}

void TaskCore::complete(const std::optional<Error>& error, std::vector<std::uint8_t> body,
                        std::optional<HTTPURLResponse> response) {
  // Pending timers are cancelled and held chunks dropped before the report, so nothing stays
  // queued for the completed task.
  for (const auto& timer : timers_) timer.cancel();
  timers_.clear();
  held_.clear();
  if (completion) {
    if (error) {
      // On failure the handler gets an empty body and no response, whatever was gathered before.
      completion({}, std::nullopt, error);
    } else {
      completion(std::move(body), std::move(response), std::nullopt);
    }
  } else if (auto delegate = session->delegate()) {
    DataTask task(shared_from_this());
    delegate->didCompleteWithError(*session, task, error);
  }
  // Called last, after the report: it removes the task from tasks_ and may drop the session's
  // delegate.
  session->taskDidComplete(shared_from_this());
}

}  // namespace internal
}  // namespace platform::url
