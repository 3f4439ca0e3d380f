#include "platform/jsruntime/ScriptServerSettings.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

struct Setting {
  std::mutex mutex;
  std::optional<std::string> location;  // guarded by mutex
};

Setting& setting() {
  static auto* instance = new Setting();  // never destroyed: read until the process exits
  return *instance;
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool isPort(std::string_view text) {
  // The five-digit limit keeps value within int before the range check; "0" and "70000" fail, and
  // "08081" passes as 8081.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value > 0 && value <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool isLocation(std::string_view text) {
  std::string_view host = text;
  std::string_view rest;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // close == 1 is "[]", a bracket pair with no address inside.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    // Whatever follows ']' must be empty or ":port", so "[::1]x" is refused.
    rest = text.substr(close + 1);
    host = {};
  } else {
    // The first colon ends the host, so "a:b:c" leaves ":b:c", which isPort refuses at its second
    // colon.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) rest = text.substr(colon);
    if (host.empty()) return false;
    for (char c : host) {
      if (!isHostCharacter(c)) return false;
    }
  }
  if (rest.empty()) return true;
  return rest.starts_with(':') && isPort(rest.substr(1));
}

bool hasPort(std::string_view location) {
  // Only a colon after the last ']' counts: "[::1]" has no port (its last colon at 2 comes before
  // ']' at 4), while "[::1]:9000" has one.
  const auto close = location.rfind(']');
  const auto colon = location.rfind(':');
  return colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
}

}  // namespace

void ScriptServerSettings::setLocation(std::optional<std::string> location) {
  // Nothing skips validation and clears the setting; a refused value leaves the previous one in
  // place.
  if (location && !isLocation(*location)) {
    static const platform::log::Logger logger("com.corvana.jsruntime", "Runtime");
    logger.log(platform::log::LogType::Error,
               "Refused a script server location that is not a host with an optional port");
    return;
  }
  std::lock_guard lock(setting().mutex);
  setting().location = std::move(location);
}

std::optional<std::string> ScriptServerSettings::location() {
  std::lock_guard lock(setting().mutex);
  // Returned by value under the lock, so the caller's copy stays valid after another thread
  // changes the setting.
  return setting().location;
}

std::optional<std::string> ScriptServerSettings::bundleURL() {
  auto current = location();
  if (!current) return std::nullopt;
  std::string url = "http://" + *current;
  if (!hasPort(*current)) url += ":" + std::to_string(kDefaultPort);
  return url + "/main.jsbundle";
}

}  // namespace platform::jsruntime
