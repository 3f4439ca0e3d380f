#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// An absolute URL, parsed once: the stand-in for the platform's URL value.
//
// A value type; any thread. The text a task connects to is absoluteString(), whose host is
// host(). The parser reads some hosts otherwise than they are written (it takes "10.1.1",
// "2130706433" or "0x7f.0.0.1" for dotted addresses): a check that must judge what the caller
// wrote compares writtenHost() with host().
class URL {
 public:
  // Parses `text` ("https://hub-1.corvana-hub.local:8443/api?x=1"). Gives nothing when it is not
  // an absolute URL with a scheme (spaces, control characters and bad escapes included).
  static std::optional<URL> create(std::string_view text);

  // The URL in the parser's normal form (scheme and host lower-cased, IPv4 dotted quad).
  const std::string& absoluteString() const { return absolute_; }
  // The scheme, lower-case ("https").
  const std::string& scheme() const { return scheme_; }
  // The host as the parser reads it, the one a task reaches, IPv6 addresses in brackets;
  // nothing when it has none.
  const std::optional<std::string>& host() const { return host_; }
  // The host as the text given to create() writes it, IPv6 addresses in brackets; nothing when
  // the text has no "//" authority.
  const std::optional<std::string>& writtenHost() const { return writtenHost_; }

 private:
  std::string absolute_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<std::string> writtenHost_;
};

}  // namespace platform::url
