#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text rules of the hand-off, in one place.
namespace corvana::internal {

// Returns `text` without leading and trailing white space and line breaks (Unicode White_Space).
std::string trimmed(std::string_view text);

// Returns the first `count` user-perceived characters of `text`.
std::string prefixCharacters(std::string_view text, std::size_t count);

// Returns `text` lower-cased.
std::string lowercased(std::string_view text);

// Returns true when `text` is valid UTF-8.
bool isValidUtf8(std::string_view text);

// Returns the UUID that `text` spells (8-4-4-4-12 hexadecimal digits of either case), if any.
std::optional<std::array<std::uint8_t, 16>> parseUuid(std::string_view text);

// Returns `uuid` as canonical upper-case text.
std::string uuidString(const std::array<std::uint8_t, 16>& uuid);

}  // namespace corvana::internal
