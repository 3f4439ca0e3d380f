#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/security/Certificate.h"
#include "platform/url/SessionDelegate.h"

namespace corvana {

// The session delegate of one "fetch": pins the hub root for the derived peer name and keeps
// the trusted leaf certificate as PEM text for the result.
//
// Must be owned by a shared_ptr (the session holds it until it is invalidated). The challenge
// runs on the network thread; capturedPeerLeafPem() may be read from any thread, pemLock_
// ordering the two.
class HubTlsUrlSessionDelegate final
    : public platform::url::SessionDelegate,
      public std::enable_shared_from_this<HubTlsUrlSessionDelegate> {
 public:
  HubTlsUrlSessionDelegate(std::shared_ptr<const platform::security::Certificate> rootCA,
                           std::string sslPeerName);

  void didReceiveChallenge(platform::url::Session& session,
                           const platform::url::AuthenticationChallenge& challenge,
                           const platform::url::ChallengeCompletion& completion) override;

  // Returns the leaf of the last trusted handshake as PEM text, or none.
  std::optional<std::string> capturedPeerLeafPem() const;

 private:
  const std::shared_ptr<const platform::security::Certificate> rootCA_;
  const std::string sslPeerName_;
  mutable std::mutex pemLock_;
  std::optional<std::string> peerLeafPem_;  // guarded by pemLock_
};

}  // namespace corvana
