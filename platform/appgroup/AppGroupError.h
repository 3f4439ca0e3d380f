#pragma once

#include <cstdint>

namespace platform::appgroup {

// The error domain of the App Group stand-in: the container, the defaults suite, the
// cross-process lock and Darwin notifications. Descriptions name the file or notification and
// carry the operating system's own text.
inline constexpr const char* kAppGroupErrorDomain = "platform.appgroup";

// Codes of kAppGroupErrorDomain.
inline constexpr std::int64_t kAppGroupUnavailable = 1;  // no container or suite for the group
inline constexpr std::int64_t kAppGroupIoError = 2;      // a file, lock or socket call failed
inline constexpr std::int64_t kAppGroupBadValue = 3;     // a value the suite cannot store

}  // namespace platform::appgroup
