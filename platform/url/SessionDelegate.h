#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/foundation/Error.h"
#include "platform/url/AuthenticationChallenge.h"
#include "platform/url/Response.h"

namespace platform::url {

class Session;
class DataTask;

enum class ResponseDisposition { cancel, allow };
using ResponseCompletion = std::function<void(ResponseDisposition)>;

// What a Session tells its delegate. Every method has a default, so a delegate overrides only
// what it handles.
//
// didReceiveChallenge runs on the session's network thread, inside the TLS handshake, which
// waits for its answer: it must call `completion` before it returns (a challenge left unanswered
// is cancelled) and must not block. The connection goes on only for useCredential with a trust
// object whose evaluation succeeded; this stand-in has no system trust store, so default
// handling refuses the server, and cancelAuthenticationChallenge ends the task with
// kURLErrorCancelled.
//
// The other methods run on the session's delegate queue, one at a time, in this order per task:
// the response once, its data chunks in arrival order, then the completion exactly once. A task
// made with a completion handler reports to that handler instead of the last three.
class SessionDelegate {
 public:
  virtual ~SessionDelegate() = default;

  virtual void didReceiveChallenge(Session& session, const AuthenticationChallenge& challenge,
                                   const ChallengeCompletion& completion);
  // The final response (after redirects) has arrived. Data is held until `completion` allows it;
  // cancel ends the task with kURLErrorCancelled.
  virtual void didReceiveResponse(Session& session, DataTask& task, const HTTPURLResponse& response,
                                  ResponseCompletion completion);
  virtual void didReceiveData(Session& session, DataTask& task, std::span<const std::uint8_t> data);
  virtual void didCompleteWithError(Session& session, DataTask& task,
                                    const std::optional<Error>& error);
};

}  // namespace platform::url
