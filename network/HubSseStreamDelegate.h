#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/url/Session.h"
#include "platform/url/SessionDelegate.h"

namespace corvana {

// The session delegate of one hub event stream: pins the hub root, turns the response into
// "hubSseOpen" (2xx) or a terminal "HTTP <status>" error, each received chunk into one
// "hubSseChunk", and the task's end into exactly one "hubSseClosed".
//
// Every event and onInvalidate run on the main queue, in the order the delegate queued them.
// The challenge runs on the network thread; the other callbacks on the session's delegate
// queue; lock_ guards the two fields they share with any thread.
class HubSseStreamDelegate final : public platform::url::SessionDelegate {
 public:
  using SendEvent = std::function<void(const std::string& name, nlohmann::json body)>;
  using OnInvalidate = std::function<void(const std::string& streamId,
                                          const std::shared_ptr<platform::url::Session>& session)>;

  HubSseStreamDelegate(std::string streamId,
                       std::shared_ptr<const platform::security::Certificate> rootCA,
                       std::string sslPeerName, SendEvent sendEvent, OnInvalidate onInvalidate);

  void didReceiveChallenge(platform::url::Session& session,
                           const platform::url::AuthenticationChallenge& challenge,
                           const platform::url::ChallengeCompletion& completion) override;
  void didReceiveResponse(platform::url::Session& session, platform::url::DataTask& task,
                          const platform::url::HTTPURLResponse& response,
                          platform::url::ResponseCompletion completion) override;
  void didReceiveData(platform::url::Session& session, platform::url::DataTask& task,
                      std::span<const std::uint8_t> data) override;
  void didCompleteWithError(platform::url::Session& session, platform::url::DataTask& task,
                            const std::optional<platform::Error>& error) override;

 private:
  const std::string streamId_;
  const std::shared_ptr<const platform::security::Certificate> rootCA_;
  const std::string sslPeerName_;
  const SendEvent sendEvent_;
  const OnInvalidate onInvalidate_;
  std::mutex lock_;
  std::optional<std::string> terminalHttpError_;  // guarded by lock_
  bool didEmitClosed_ = false;                    // guarded by lock_
  // The start of a UTF-8 character that the last chunk ended inside (delegate queue only).
  std::vector<std::uint8_t> carriedBytes_;
};

// Returns the text of `carried` followed by `chunk`, keeping in `carried` the bytes of a UTF-8
// character that the chunk ends inside (so the character is delivered with the next chunk).
// Bytes that are not UTF-8 otherwise give the empty text and drop what was carried.
std::string decodeStreamChunk(std::vector<std::uint8_t>& carried,
                              std::span<const std::uint8_t> chunk);

}  // namespace corvana
