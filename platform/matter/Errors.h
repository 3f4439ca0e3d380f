#pragma once

#include <cstdint>

namespace platform::matter {

// The domain of the errors that the Matter framework reports itself (as opposed to the domains of
// the device stack it wraps). Callers branch on it together with the codes below.
inline constexpr const char* kMTRErrorDomain = "MTRErrorDomain";

// Codes of kMTRErrorDomain, with the framework's numbering.
struct MTRErrorCode {
  // Input the framework was handed cannot be used: a setup payload that does not parse (wrong
  // prefix, length or characters, bad check digit, a passcode the standard forbids).
  static constexpr std::int64_t kInvalidArgument = 4;
};

}  // namespace platform::matter
