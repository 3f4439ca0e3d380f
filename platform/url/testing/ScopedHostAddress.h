#pragma once

#include <string>
#include <vector>

namespace platform::url::testing {

// Makes tasks connect to `address` whenever a URL names `host` (any port), while it lives, so a
// test reaches its loopback server by a hub host name without a name server. The URL's host is
// still the name the TLS handshake sends and the delegate judges.
//
//   ScopedHostAddress hubs({"hub-1.corvana-hub.local"}, "127.0.0.1");
//
// One at a time; create and destroy it on the test thread while no task is starting.
class ScopedHostAddress {
 public:
  ScopedHostAddress(const std::vector<std::string>& hosts, const std::string& address);
  ~ScopedHostAddress();
  ScopedHostAddress(const ScopedHostAddress&) = delete;
  ScopedHostAddress& operator=(const ScopedHostAddress&) = delete;
};

}  // namespace platform::url::testing
