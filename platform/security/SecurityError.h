#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::security {

// A Keychain or key operation's status. Callers branch on these values; 0 is success.
using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecInvalidKeyRef = -67712;

// The domain of every Error this stand-in produces; its code is one of the statuses above.
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// Returns an Error of kOSStatusErrorDomain with `status` as its code and `description`.
// Requires: `description` holds no secret (errors are logged).
Error statusError(OSStatus status, std::string description);

}  // namespace platform::security
