#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/url/DataTask.h"
#include "platform/url/Request.h"
#include "platform/url/Response.h"
#include "platform/url/SessionDelegate.h"

namespace platform::url {

// The most of a response body that a task made with a completion handler gathers, far above
// any answer the app expects: past it the task stops reading and fails with
// kURLErrorDataLengthExceedsMaximum (at once when the response announces a longer length), so no
// server can make the process hold more. Tasks that report to a delegate are bounded by
// kMaximumUnconsumedBodyBytes instead.
inline constexpr std::size_t kMaximumGatheredBodyBytes = 3 * 1024 * 1024;

// The most body bytes a task that reports to a delegate lets run ahead of their consumption
// (DataTask::deferConsumption). Once more would be held, the task stops reading, so the
// connection's flow control holds the server back, until half of them have been consumed; no
// byte is dropped or reordered, and the wait neither fails the task nor counts as the server's
// silence. A single chunk larger than this is still taken whole.
inline constexpr std::size_t kMaximumUnconsumedBodyBytes = 1024 * 1024;

// How a session's tasks behave. Every session here is ephemeral: nothing (cookies, cache,
// credentials, TLS sessions, connections) is kept between tasks.
struct SessionConfiguration {
  static SessionConfiguration ephemeral() { return {}; }

  // Recorded for fidelity; this machine has no cellular link.
  bool allowsCellularAccess = true;
  // When set, a task that finds no network path to its host (the kernel has no route to it:
  // no interface up, no address, no route yet) waits, trying again whenever the machine's links,
  // addresses or routes change, until it connects or its time-outs end it. A connection that is
  // refused, or fails otherwise, fails the task at once either way.
  bool waitsForConnectivity = false;
  // The longest silence a task allows: no byte for this long, from its start or since the last
  // byte, ends it with kURLErrorTimedOut.
  dispatch::Seconds timeoutIntervalForRequest = 60;
  // The longest a task may run in all.
  dispatch::Seconds timeoutIntervalForResource = 7 * 24 * 60 * 60;
};

// A URL session: makes HTTPS data tasks whose reports go to one delegate on one serial queue.
//
//   auto session = Session::create(SessionConfiguration::ephemeral(), delegate);
//   auto task = session->dataTask(Request(*URL::create("https://hub-1.corvana-hub.local/api")));
//   if (task) task->resume();
//   ...
//   session->invalidateAndCancel();
//
// Only https is spoken, and up to 16 redirects are followed, only to https; any other scheme
// fails. A redirect changes the request as web clients do: 301 and 302 turn a POST, and 303 any
// method but GET and HEAD, into a GET without the body and the fields that describe it
// (Content-Type, Content-Encoding, Content-Language, Content-Location); every other method, and
// every method on 307 and 308, goes on with its body. Authorization and Cookie go only to the
// scheme, host and port they were given for. Every task opens a connection of its own and
// performs a full TLS handshake, in which the delegate's server-trust challenge decides
// (SessionDelegate); there are no default trust anchors. One
// process-wide network thread serves the transfers of all sessions. Time-outs run on the
// dispatch clock.
//
// Thread-safe. The session keeps its delegate until it is invalidated and its tasks have
// completed, and keeps itself alive while it has tasks running. Task failures are of
// kURLErrorDomain.
class Session final : public std::enable_shared_from_this<Session> {
 public:
  using DataCompletion =
      std::function<void(std::vector<std::uint8_t> data, std::optional<HTTPURLResponse> response,
                         std::optional<Error> error)>;

  // Makes a session. Without `delegateQueue` it makes a serial queue of its own.
  static std::shared_ptr<Session> create(SessionConfiguration configuration,
                                         std::shared_ptr<SessionDelegate> delegate,
                                         std::optional<dispatch::Queue> delegateQueue = {});

  // Makes a suspended task for `request` that reports to the delegate. Fails with
  // kRequestErrorDomain when the request is not valid (Request::validate) or the session is
  // invalidated, and with kURLErrorUnsupportedURL for a scheme other than https. The transport
  // owns the fields that frame the request (Content-Length, Transfer-Encoding, Host,
  // Connection): the request's own are dropped, each logged by its name alone.
  [[nodiscard]] std::expected<DataTask, Error> dataTask(Request request);

  // Makes a suspended task whose body is gathered (at most kMaximumGatheredBodyBytes) and given,
  // with the response or the error, to `completion` on the delegate queue; the delegate still
  // answers its challenges.
  [[nodiscard]] std::expected<DataTask, Error> dataTask(Request request, DataCompletion completion);

  // Takes no new tasks; lets the running ones end, then drops the delegate.
  void finishTasksAndInvalidate();
  // Takes no new tasks, cancels the running ones, then drops the delegate.
  void invalidateAndCancel();

  const SessionConfiguration& configuration() const { return configuration_; }
  const dispatch::Queue& delegateQueue() const { return delegateQueue_; }
  // Returns the delegate; null once the session is invalidated and its tasks have ended.
  std::shared_ptr<SessionDelegate> delegate() const;

  // Used by the stand-in only: a task of this session has completed.
  void taskDidComplete(const std::shared_ptr<internal::TaskCore>& core);

  Session(SessionConfiguration configuration, std::shared_ptr<SessionDelegate> delegate,
          dispatch::Queue delegateQueue);

 private:
  [[nodiscard]] std::expected<DataTask, Error> makeTask(Request request, DataCompletion completion);

  const SessionConfiguration configuration_;
  const dispatch::Queue delegateQueue_;

  mutable std::mutex mutex_;
  std::shared_ptr<SessionDelegate> delegate_;            // guarded by mutex_
  std::set<std::shared_ptr<internal::TaskCore>> tasks_;  // guarded by mutex_
  bool invalidated_ = false;                             // guarded by mutex_
};

}  // namespace platform::url
