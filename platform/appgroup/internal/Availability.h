#pragma once

#include <atomic>
#include <string_view>

namespace platform::appgroup::internal {

// Whether this process may obtain App Group containers and defaults suites. Both are true except
// while a test's ScopedAppGroupAvailability says otherwise.
std::atomic<bool>& containerAvailable();
std::atomic<bool>& suiteAvailable();

// Returns true when `name` can be used as one file name in a folder: not empty, not "." or "..",
// and without "/" or NUL.
bool isPlainFileName(std::string_view name);

}  // namespace platform::appgroup::internal
