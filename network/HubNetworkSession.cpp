/*
 * Keeps the process-wide hub root. loadRootCA turns PEM bytes into one certificate and swaps it in
 * under mutex_, only on success. rootCACert hands out a shared copy under the same lock.
 */
#include "network/HubNetworkSession.h"

#include <string>
#include <string_view>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Unicode.h"

namespace corvana {
namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

void removeAll(std::string& text, std::string_view what) {
  // Searching again from the erase point, where the following text now sits, removes every
  // occurrence.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

}  // namespace

HubNetworkSession& HubNetworkSession::shared() {
  // Never deleted, so it stays usable during static destruction at exit.
  static HubNetworkSession* session = new HubNetworkSession();  // lives as long as the process
  return *session;
}

bool HubNetworkSession::loadRootCA(std::span<const std::uint8_t> pem) {
  std::string text(pem.begin(), pem.end());
  if (!platform::foundation::isValidUTF8(text)) return false;
  removeAll(text, kBeginMarker);
  removeAll(text, kEndMarker);
  std::string base64;
  for (char c : text) {
    // Drops the six C white-space characters, so both "\n" and "\r\n" line breaks disappear.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') base64 += c;
  }
  auto der = platform::foundation::base64Decode(base64);
  if (!der) return false;
  // One certificate and nothing else: trailing bytes (a second certificate run into the first)
  // make the parse fail.
  auto certificate = platform::security::Certificate::createWithData(*der);
  if (!certificate) return false;
  auto root = std::make_shared<const platform::security::Certificate>(std::move(*certificate));
  // The lock covers only the swap; a failed load never reaches it.
  std::lock_guard lock(mutex_);
  rootCACert_ = std::move(root);
  return true;
}

std::shared_ptr<const platform::security::Certificate> HubNetworkSession::rootCACert() const {
  std::lock_guard lock(mutex_);
  return rootCACert_;
}

}  // namespace corvana
