#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::url {

// The status line and header fields of the response a task ended with (after any redirects).
// A plain value.
struct HTTPURLResponse {
  std::string url;  // the URL that answered
  int statusCode = 0;
  // Header fields in arrival order; a name that came more than once holds its values joined
  // with ", " (the HTTP rule for combining fields), under its first spelling.
  std::vector<std::pair<std::string, std::string>> allHeaderFields;
};

}  // namespace platform::url
