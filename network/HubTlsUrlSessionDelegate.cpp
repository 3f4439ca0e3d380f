/*
 * Every server-trust challenge of this session is judged against the hub root and the derived peer
 * name. On a trusted handshake, the leaf certificate's PEM text is stored under pemLock_, where
 * capturedPeerLeafPem() can read it from another thread.
 */
#include "network/HubTlsUrlSessionDelegate.h"

#include <utility>

#include "network/HubNetworkTlsTrust.h"

namespace corvana {

HubTlsUrlSessionDelegate::HubTlsUrlSessionDelegate(
    std::shared_ptr<const platform::security::Certificate> rootCA, std::string sslPeerName)
    : rootCA_(std::move(rootCA)), sslPeerName_(std::move(sslPeerName)) {}

void HubTlsUrlSessionDelegate::didReceiveChallenge(
    platform::url::Session&, const platform::url::AuthenticationChallenge& challenge,
    const platform::url::ChallengeCompletion& completion) {
  // The trust callback holds the delegate weakly, so it does not keep the delegate alive and does
  // nothing once the delegate is gone.
  std::weak_ptr<HubTlsUrlSessionDelegate> weak = weak_from_this();
  HubNetworkTlsTrust::evaluateServerTrust(
      challenge, *rootCA_, sslPeerName_,
      [weak](const platform::security::Trust& trust) {
        auto self = weak.lock();
        if (!self) return;
        // A chain with no leaf gives no PEM text and leaves any earlier capture as it was.
        if (auto pem = HubNetworkTlsTrust::pemString(trust)) {
          std::lock_guard lock(self->pemLock_);
          self->peerLeafPem_ = std::move(pem);
        }
      },
      completion);
}

std::optional<std::string> HubTlsUrlSessionDelegate::capturedPeerLeafPem() const {
  std::lock_guard lock(pemLock_);
  return peerLeafPem_;
}

}  // namespace corvana
