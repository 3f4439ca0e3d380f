#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/security/Trust.h"

namespace platform::url {

// The authentication method of a server-trust challenge: the server's certificate chain is to
// be judged.
inline constexpr const char* kAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

// A request for the session delegate to judge the server, raised during the TLS handshake.
struct AuthenticationChallenge {
  std::string authenticationMethod;
  std::string host;  // the protection space's host: the host being connected to
  int port = 0;
  // The server's chain (leaf first) to evaluate; set for kAuthenticationMethodServerTrust.
  std::shared_ptr<security::Trust> serverTrust;
};

enum class AuthChallengeDisposition {
  useCredential,
  performDefaultHandling,
  cancelAuthenticationChallenge,
  rejectProtectionSpace,
};

// The answer to a server-trust challenge: the trust object that was evaluated.
struct Credential {
  std::shared_ptr<security::Trust> trust;
};

using ChallengeCompletion =
    std::function<void(AuthChallengeDisposition, std::optional<Credential>)>;

}  // namespace platform::url
