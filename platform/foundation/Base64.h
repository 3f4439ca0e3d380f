#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 text of bytes, in the standard alphabet with "=" padding (RFC 4648, section 4).
namespace platform::foundation {

// Returns the bytes that `text` encodes, or nothing when it is not strictly base64: every
// character from the alphabet, no white space or line breaks, the length a multiple of four, and
// "=" only as the last one or two characters. Empty text gives empty bytes. Pure; any thread.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Returns `bytes` as base64 text: standard alphabet, padded, on one line.
std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace platform::foundation
