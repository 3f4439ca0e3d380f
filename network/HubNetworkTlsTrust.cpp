#include "network/HubNetworkTlsTrust.h"

#include <charconv>
#include <string_view>
#include <variant>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Unicode.h"
#include "platform/log/LogText.h"
#include "platform/log/Logger.h"

namespace corvana {
namespace {

using platform::url::AuthChallengeDisposition;

constexpr std::size_t kPemLineLength = 64;

const platform::log::Logger& trustLog() {
  static const platform::log::Logger logger("com.corvana.matter", "HubNetwork");
  return logger;
}

bool endsWithSuffix(std::string_view text) {
  return text.ends_with(HubNetworkTlsTrust::kHubHostNameSuffix);
}

// Four decimal numbers from 0 to 255 joined by single dots, none with a sign or a leading zero.
// An empty piece, a trailing dot or a leading zero is refused rather than dropped or read as
// decimal: the URL parser reads those otherwise (a leading zero as octal), and the address
// judged must be the address reached.
bool isIPv4Address(std::string_view host) {
  int pieces = 0;
  for (;;) {
    const auto dot = host.find('.');
    const std::string_view piece = host.substr(0, dot);
    int value = -1;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos ||
        (piece.size() > 1 && piece.front() == '0') || error != std::errc() ||
        end != piece.data() + piece.size() || value > 255 || ++pieces > 4) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return pieces == 4;
}

std::string describe(const platform::ErrorInfoValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return "\"" + platform::log::escapedForLog(*text) + "\"";
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
  if (const auto* real = std::get_if<double>(&value)) return std::to_string(*real);
  if (const auto* nested = std::get_if<std::shared_ptr<const platform::Error>>(&value)) {
    return *nested ? "Error Domain=" + (*nested)->domain() +
                         " Code=" + std::to_string((*nested)->code())
                   : "(null)";
  }
  return "<bytes>";
}

std::string describe(const platform::ErrorInfo& userInfo) {
  std::string text = "{";
  for (const auto& [key, value] : userInfo) {
    text += (text.size() > 1 ? "; " : "") + key + " = " + describe(value);
  }
  return text + "}";
}

}  // namespace

std::expected<std::string, HubTlsPeerNameError> HubNetworkTlsTrust::sslPeerName(
    const platform::url::URL& url, const std::optional<std::string>& expectedTlsHost) {
  const auto& host = url.host();
  if (!host) return std::unexpected(HubTlsPeerNameError::invalidUrl);
  // Judged as the caller wrote it: a host the URL parser reads as something else (a number form
  // of an address) would be reached at an address this check never saw.
  if (url.writtenHost() != host) return std::unexpected(HubTlsPeerNameError::cannotDerivePeerName);
  if (endsWithSuffix(*host)) return *host;
  if (isIPv4Address(*host) && expectedTlsHost) {
    std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(*expectedTlsHost);
    if (endsWithSuffix(trimmed)) return trimmed;
  }
  return std::unexpected(HubTlsPeerNameError::cannotDerivePeerName);
}

void HubNetworkTlsTrust::evaluateServerTrust(
    const platform::url::AuthenticationChallenge& challenge,
    const platform::security::Certificate& rootCA, const std::string& sslPeerName,
    const std::function<void(const platform::security::Trust&)>& onTrusted,
    const platform::url::ChallengeCompletion& completion) {
  if (challenge.authenticationMethod != platform::url::kAuthenticationMethodServerTrust ||
      !challenge.serverTrust) {
    completion(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
    return;
  }
  platform::security::Trust& trust = *challenge.serverTrust;
  trust.setSslServerPolicy(sslPeerName);
  trust.setAnchorCertificates({rootCA});
  auto verdict = trust.evaluate();
  if (verdict) {
    if (onTrusted) onTrusted(trust);
    completion(AuthChallengeDisposition::useCredential,
               platform::url::Credential{challenge.serverTrust});
    return;
  }
  const platform::Error& error = verdict.error();
  // The host, the peer name and the refusal's text (which names the peer's certificate) come
  // from outside: escaped, so that no peer can write control sequences into the log.
  trustLog().log(platform::log::LogType::Error,
                 "CorvanaMatter [HubNetwork] TLS trust failed host=" +
                     platform::log::escapedForLog(challenge.host) + " " +
                     "sslPeerName=" + platform::log::escapedForLog(sslPeerName) +
                     " domain=" + error.domain() + " code=" + std::to_string(error.code()) + " " +
                     "desc=" + platform::log::escapedForLog(error.localizedDescription()) +
                     " userInfo=" + describe(error.userInfo()));
  completion(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
}

std::optional<std::string> HubNetworkTlsTrust::pemString(const platform::security::Trust& trust) {
  const auto& chain = trust.certificateChain();
  if (chain.empty()) return std::nullopt;
  const std::string base64 = platform::foundation::base64Encode(chain.front().data());
  std::string lines;
  for (std::size_t at = 0; at < base64.size(); at += kPemLineLength) {
    if (at > 0) lines += "\n";
    lines += base64.substr(at, kPemLineLength);
  }
  return "-----BEGIN CERTIFICATE-----\n" + lines + "\n-----END CERTIFICATE-----";
}

}  // namespace corvana
