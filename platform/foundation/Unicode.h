#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Unicode text operations on UTF-8 strings, by the Unicode rules rather than bytes. Stateless and
// safe to call from any thread. Functions that take text that may be invalid UTF-8 say what they do
// with it; none of them fails.
namespace platform::foundation {

// Returns `text` without leading and trailing white space and line breaks: the code points with the
// Unicode White_Space property (space, tab, LF, VT, FF, CR, NEL, no-break space, the other space
// separators, line and paragraph separators). Interior characters stay.
std::string trimmingWhitespacesAndNewlines(std::string_view text);

// Returns `text` without leading and trailing space separators (general category Zs, which includes
// no-break space) and tabs; line breaks stay.
std::string trimmingWhitespaces(std::string_view text);

// Returns the first `count` user-perceived characters (extended grapheme clusters) of `text`: an
// emoji sequence joined by ZWJ, a flag, or a letter with its combining marks counts as one and is
// never cut. Invalid bytes count as one character each and are kept as they are.
std::string prefixGraphemeClusters(std::string_view text, std::size_t count);

// Returns the number of user-perceived characters (extended grapheme clusters) in `text`.
std::size_t graphemeClusterCount(std::string_view text);

// Returns whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates, or values past
// U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// Returns `bytes` decoded as UTF-8, with each ill-formed sequence (each maximal subpart, as the
// Unicode standard recommends) replaced by U+FFFD.
std::string decodingUTF8Lossy(std::span<const std::uint8_t> bytes);

// Returns `text` in lower case by the Unicode default (locale-independent) mapping, which may
// change the length ("İ" becomes "i̇"). Ill-formed sequences are kept as they are.
std::string lowercased(std::string_view text);

}  // namespace platform::foundation
