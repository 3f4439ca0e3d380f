#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "platform/foundation/Error.h"

namespace platform {
// Lets GoogleTest print an error in a failure message.
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << "Error(" << error.domain() << ", " << error.code() << ", \""
      << error.localizedDescription() << "\")";
}
}  // namespace platform

namespace corvana::testing {

// Matches a std::expected that holds a value.
MATCHER(IsOk, "holds a value") {
  if (arg.has_value()) return true;
  *result_listener << "holds error " << ::testing::PrintToString(arg.error());
  return false;
}

namespace internal {
inline const platform::Error* errorOf(const platform::Error& e) { return &e; }
inline const platform::Error* errorOf(const std::optional<platform::Error>& e) {
  return e ? &*e : nullptr;
}
template <typename T>
const platform::Error* errorOf(const std::expected<T, platform::Error>& e) {
  return e ? nullptr : &e.error();
}
}  // namespace internal

// Matches an Error, an optional Error or a std::expected holding an Error, of the given domain
// and code.
MATCHER_P2(HasError, domain, code,
           std::string("is an error of domain ") + ::testing::PrintToString(std::string(domain)) +
               " and code " + ::testing::PrintToString(static_cast<long long>(code))) {
  const platform::Error* error = internal::errorOf(arg);
  if (error == nullptr) {
    *result_listener << "holds no error";
    return false;
  }
  *result_listener << "is " << ::testing::PrintToString(*error);
  return error->domain() == std::string(domain) && error->code() == static_cast<long long>(code);
}

}  // namespace corvana::testing
