#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Time.h"
#include "platform/foundation/Error.h"
#include "platform/url/URL.h"

namespace platform::url {

// One HTTP request as a task sends it. A plain value.
struct Request {
  explicit Request(URL url) : url(std::move(url)) {}

  URL url;
  std::string httpMethod = "GET";
  // Header fields in the order set; names compare case-insensitively.
  std::vector<std::pair<std::string, std::string>> headerFields;
  std::optional<std::vector<std::uint8_t>> httpBody;
  // How long the task may wait, from its start, for the response's status line and headers.
  dispatch::Seconds timeoutInterval = 60;

  // Sets header `field` to `value`, replacing a field of the same name in any case.
  void setValue(std::string value, const std::string& field);

  // Returns nothing when the method and every header name are HTTP tokens and no header value
  // holds CR, LF or NUL; else an error of kRequestErrorDomain, kInvalidRequestField, whose
  // description names no value (values may be credentials).
  [[nodiscard]] std::expected<void, Error> validate() const;
};

}  // namespace platform::url
