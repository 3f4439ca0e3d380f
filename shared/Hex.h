#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvana {

// Returns each byte as two lower-case hex digits ("%02x"), in order. Join the result with nothing
// between the elements for hex text, or with blanks for a readable dump.
std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> bytes);

// Returns the bytes that hex text stands for, or nothing when it is not valid hex.
//
// Digits may be of either case; two per byte, first byte first, no separators or prefix.
// Horizontal space (blanks, tabs and the other Unicode space separators) is ignored at both ends,
// but a line break is not. Blank or empty text gives empty bytes. A pair may also be a plus sign
// and one digit, or "-0", which the platform's byte parse accepts too. Pure; any thread.
std::optional<std::vector<std::uint8_t>> dataFromHexString(std::string_view text);

}  // namespace corvana
