#pragma once

#include <optional>
#include <string>

namespace platform::jsruntime {

// Where a development script server runs, when the app is pointed at one: runtimes then load
// their bundle from it ("http://<location>/main.jsbundle") instead of the app's resource.
//
// One process-wide setting, unset by default. Thread-safe.
class ScriptServerSettings {
 public:
  // The Info.plist key whose text names the development script server ("192.168.1.20:8081").
  static constexpr const char* kPackagerHostInfoPlistKey = "CorvanaDevelopmentPackagerHost";
  // The server's port when the location names none.
  static constexpr int kDefaultPort = 8081;

  ScriptServerSettings() = delete;

  // Sets the server's location, "host" or "host:port" (a bracketed IPv6 address is a host), or
  // clears it with nothing. Anything else, which could not be a server's location but would
  // change the address's path or query, is refused and logged, leaving the setting as it was.
  static void setLocation(std::optional<std::string> location);

  // Returns the location as set, when one is.
  static std::optional<std::string> location();

  // Returns the bundle's address on the server, when a location is set.
  static std::optional<std::string> bundleURL();
};

}  // namespace platform::jsruntime
