#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvana {

// Character counts and cuts for log lines, made on code-point boundaries so that a cut never
// leaves a broken UTF-8 sequence in the log. Bytes that are not UTF-8 count one each.

// Returns the number of characters (code points) of `text`.
std::size_t characterCount(std::string_view text);

// Returns the first `count` characters of `text` (all of it when it is shorter).
std::string_view characterPrefix(std::string_view text, std::size_t count);

// Returns `text` with the ASCII letters lower-cased; every other byte is kept, so positions in
// the result match positions in `text`.
std::string asciiLowercased(std::string_view text);

// Returns true when `needle` is not empty and occurs in `haystack` (case-sensitive, also inside a
// longer word).
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace corvana
