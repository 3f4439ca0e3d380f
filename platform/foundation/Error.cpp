/*
 * Implements Error as a value of domain, code and user-info map. Each accessor finds a key and
 * returns its value only when it holds the expected variant alternative. nested() wraps an Error
 * in a shared pointer so it can sit in the map.
 */
#include "platform/foundation/Error.h"

#include <utility>

namespace platform {

Error::Error(std::string domain, std::int64_t code, ErrorInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::withDescription(std::string domain, std::int64_t code, std::string description,
                             ErrorInfo more) {
  // Overwrites any description already present in `more`.
  more[kLocalizedDescriptionKey] = std::move(description);
  return Error(std::move(domain), code, std::move(more));
}

std::string Error::localizedDescription() const {
  if (auto text = stringValue(kLocalizedDescriptionKey)) return *text;
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
         std::to_string(code_) + ".)";
}

std::optional<std::string> Error::errorCode() const { return stringValue(kErrorCodeKey); }

const Error* Error::underlying() const {
  auto it = userInfo_.find(kUnderlyingErrorKey);
  if (it == userInfo_.end()) return nullptr;
  // A value of another type under the key counts as no underlying error.
  const auto* nestedError = std::get_if<std::shared_ptr<const Error>>(&it->second);
  return nestedError ? nestedError->get() : nullptr;
}

std::optional<std::string> Error::stringValue(const std::string& key) const {
  auto it = userInfo_.find(key);
  if (it == userInfo_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

ErrorInfoValue nested(Error error) {
  return std::make_shared<const Error>(std::move(error));
}

}  // namespace platform
