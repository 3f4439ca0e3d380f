#pragma once

#include <string>
#include <string_view>

namespace platform::log {

// Returns `text` fit for a log line when it comes from outside the program (a peer's
// certificate or host name, a DNS-SD instance name or TXT value, an SSID, an accessory's name,
// text from the setup extension): nothing in it can end the line (a Unicode line or paragraph
// separator included), forge another, drive the terminal that shows the log or reorder what a
// reader sees.
//
//   a backslash                     "\\"
//   U+0000–U+001F and U+007F        "\x" and two lower-case hex digits ("\x1b")
//   U+0080–U+009F, U+061C, U+200E,  "\u" and four lower-case hex digits ("\u0085", "\u202e")
//   U+200F, U+2028, U+2029,
//   U+202A–U+202E, U+2066–U+2069
//   each byte of invalid UTF-8      "\x" and two lower-case hex digits ("\xff")
//
// Everything else, other multi-byte characters included, is kept as it is. Pure; any thread.
std::string escapedForLog(std::string_view text);

}  // namespace platform::log
