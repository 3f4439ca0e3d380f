#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Error;

// One value of an error's user info: text, integer, floating number, boolean, bytes or a nested
// error. Nested errors are shared and immutable, so copying an Error is cheap and thread-safe.
using ErrorInfoValue = std::variant<std::string, std::int64_t, double, bool,
                                    std::vector<std::uint8_t>, std::shared_ptr<const Error>>;
using ErrorInfo = std::map<std::string, ErrorInfoValue>;

// An error as the platform reports it: a domain, an integer code and a user info dictionary.
//
// Callers branch on domain() and code(). The description shown to people is the user info's
// kLocalizedDescriptionKey when present, else the platform's generic sentence naming the domain
// and code. A value type; safe to copy and to read from any thread.
class Error {
 public:
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
  // The system's own machine-readable code, when an error carries one ("OPTION_B_REQUIRED").
  static constexpr const char* kErrorCodeKey = "errorCode";

  Error(std::string domain, std::int64_t code, ErrorInfo userInfo = {});

  // Returns an error whose user info holds `description` as its localized description.
  static Error withDescription(std::string domain, std::int64_t code, std::string description,
                               ErrorInfo more = {});

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const ErrorInfo& userInfo() const { return userInfo_; }

  // Returns the localized description, or "The operation couldn’t be completed. (<domain> error
  // <code>.)" when the user info has none.
  std::string localizedDescription() const;

  // Returns the user info's "errorCode" when it is text.
  std::optional<std::string> errorCode() const;

  // Returns the underlying error, or nullptr.
  const Error* underlying() const;

  // Returns the text stored under `key`, when it is text.
  std::optional<std::string> stringValue(const std::string& key) const;

 private:
  std::string domain_;
  std::int64_t code_;
  ErrorInfo userInfo_;
};

// Wraps `error` as a user-info value, for nesting under kUnderlyingErrorKey.
ErrorInfoValue nested(Error error);

}  // namespace platform
