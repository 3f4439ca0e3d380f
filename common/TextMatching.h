#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvana {

// Text tests of the error classifier.

// Returns `text` with the ASCII letters lower-cased; every other byte is kept, so positions in
// the result match positions in `text` (for case-insensitive scans of ASCII labels).
std::string asciiLowercased(std::string_view text);

// Returns true when `needle` is not empty and occurs in `haystack` (case-sensitive, also inside a
// longer word).
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace corvana
