#pragma once

#include <string_view>

namespace platform::jsruntime {

// Returns the JavaScript that the runtime process runs before the bundle (Prelude.js, built in).
std::string_view preludeSource();

}  // namespace platform::jsruntime
