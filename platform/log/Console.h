#pragma once

#include <string_view>

namespace platform::log {

// Writes `line` to the system console (stderr, or the installed capture sink) as exactly one
// line: no time stamp or other decoration, and line breaks inside it are escaped rather than
// split. Thread-safe, like Logger::log.
void console(std::string_view line);

}  // namespace platform::log
