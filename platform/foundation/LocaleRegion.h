#pragma once

#include <optional>
#include <string>

namespace platform::foundation {

// Returns the region of the user's locale as an upper-case ISO 3166 code ("US"), or a UN M.49 area
// code ("419"), read from the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty:
// "en_US.UTF-8" gives "US", "de_DE@euro" gives "DE". Gives nothing when none is set, for "C" and
// "POSIX", and for a locale without a region ("en"). Reads the environment on every call.
std::optional<std::string> currentRegion();

}  // namespace platform::foundation
