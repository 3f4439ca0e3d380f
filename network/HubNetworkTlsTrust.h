#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/url/AuthenticationChallenge.h"
#include "platform/url/URL.h"

namespace corvana {

// Why no TLS peer name could be derived for a hub request.
enum class HubTlsPeerNameError {
  invalidUrl,            // the URL has no host
  cannotDerivePeerName,  // no acceptable peer name
};

// The hub link's TLS trust rules: which name the hub's certificate must carry, the evaluation
// of the server trust against the pinned root alone, and the leaf certificate as PEM text.
// Pure functions over their arguments; any thread.
class HubNetworkTlsTrust {
 public:
  HubNetworkTlsTrust() = delete;

  // The suffix that every hub's local host name carries, compared case-sensitively. Never
  // empty: an empty suffix would make every host a hub.
  static constexpr const char* kHubHostNameSuffix = ".corvana-hub.local";

  // Returns the name the hub's certificate must carry for a request to `url`: the URL's host
  // when it ends with the hub suffix; for an IPv4 host, `expectedTlsHost` trimmed of white space
  // and newlines when it ends with the suffix. Fails with invalidUrl when the URL has no host,
  // else cannotDerivePeerName. Never gives an empty name.
  static std::expected<std::string, HubTlsPeerNameError> sslPeerName(
      const platform::url::URL& url, const std::optional<std::string>& expectedTlsHost);

  // Judges a server-trust challenge: the chain must reach `rootCA` (the only anchor) and its
  // leaf must name `sslPeerName` in a DNS subject alternative name. Trusted: gives the trust to
  // `onTrusted` (when given), then completes with useCredential. Not trusted: logs the failure
  // report (category "HubNetwork") and completes with cancelAuthenticationChallenge. Another
  // authentication method: performDefaultHandling. Calls `completion` exactly once, before it
  // returns.
  static void evaluateServerTrust(
      const platform::url::AuthenticationChallenge& challenge,
      const platform::security::Certificate& rootCA, const std::string& sslPeerName,
      const std::function<void(const platform::security::Trust&)>& onTrusted,
      const platform::url::ChallengeCompletion& completion);

  // Returns the leaf (first) certificate of the trust's chain as PEM text: the marker lines
  // around base64 in lines of 64 characters, with no newline at the end; none for an empty chain.
  static std::optional<std::string> pemString(const platform::security::Trust& trust);
};

}  // namespace corvana
