#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityError.h"

namespace platform::security {

// Decides whether a peer's certificate chain is trusted for a purpose: the stand-in for a trust
// object with an SSL server policy and pinned anchors.
//
//   Trust trust(peerChain);                      // leaf first, as the peer sent it
//   trust.setSslServerPolicy("hub-1.corvana-hub.local");
//   trust.setAnchorCertificates({root});
//   if (auto verdict = trust.evaluate(); !verdict) log(verdict.error());
//
// There is no system trust store in this stand-in: the anchors given are the only ones, so an
// evaluation without anchors never succeeds, and no default CA file or directory (nor
// SSL_CERT_FILE or SSL_CERT_DIR) is ever read. The chain must reach an anchor that is itself
// trusted as a root: a chain that ends at an anchored intermediate is not accepted. The policy's
// host name is matched against the leaf's DNS subject alternative names only (never its common
// name), without partial wildcards; an empty host name matches nothing.
//
// Not thread-safe: use one Trust on one thread at a time. Errors are of kOSStatusErrorDomain:
// errSecHostNameMismatch, errSecCertificateExpired, or errSecNotTrusted for any other failure;
// their descriptions name the leaf's subject and the verifier's reason, never key material.
class Trust {
 public:
  static constexpr OSStatus errSecNotTrusted = -67843;
  static constexpr OSStatus errSecHostNameMismatch = -67602;
  static constexpr OSStatus errSecCertificateExpired = -67818;

  // `chain` holds the leaf first, then any intermediates the peer sent.
  explicit Trust(std::vector<Certificate> chain);

  // Replaces the policy with the SSL server policy for `hostName`.
  void setSslServerPolicy(std::string hostName);

  // Replaces the anchors; they are the only certificates the chain may end at.
  void setAnchorCertificates(std::vector<Certificate> anchors);

  // Evaluates the chain against the policy and the anchors, at the current time.
  [[nodiscard]] std::expected<void, Error> evaluate();

  // Returns the chain: after a successful evaluation the verified one (leaf first, anchor last),
  // otherwise the one the peer sent.
  const std::vector<Certificate>& certificateChain() const { return chain_; }

  // Returns whether the last evaluation succeeded (false before any).
  bool isTrusted() const { return trusted_; }

 private:
  std::vector<Certificate> chain_;
  std::vector<Certificate> anchors_;
  std::optional<std::string> hostName_;
  bool trusted_ = false;
};

}  // namespace platform::security
