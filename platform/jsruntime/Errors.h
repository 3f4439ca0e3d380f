#pragma once

#include <cstdint>

namespace platform::jsruntime {

// The error domain of the JavaScript runtime stand-in, and its codes.
inline constexpr const char* kErrorDomain = "com.corvana.jsruntime";

// The runtime process could not be started (Node.js missing or not executable, no socket pair).
inline constexpr std::int64_t kRuntimeUnavailable = 1;
// There is no script to run: neither the runtime instance nor the factory's delegate gave one.
inline constexpr std::int64_t kNoScriptSource = 2;
// start() was called on a runtime instance that has already been started.
inline constexpr std::int64_t kAlreadyStarted = 3;

}  // namespace platform::jsruntime
