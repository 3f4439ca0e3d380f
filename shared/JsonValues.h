#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvana {

// Conversions of one value taken out of a JavaScript object or a JSON file. The value may be
// absent (nullptr). They never fail: a value of an unusable kind gives nothing.
//
//   const nlohmann::json* ssid = jsonMember(options, "wifiSSID");
//   std::optional<std::string> text = jsonString(ssid);

// Returns the member `key` of `object`, or nullptr when `object` is not a JSON object or has no
// such member. The pointer stays valid while `object` is not modified.
const nlohmann::json* jsonMember(const nlohmann::json& object, const std::string& key);

// Returns the text of a JSON string, unchanged (an empty text stays empty); nothing for any other
// kind of value, JSON null, or an absent value.
std::optional<std::string> jsonString(const nlohmann::json* value);

// Returns an integer read from:
// - a number (never a boolean) that is integral and whose magnitude is below 2^53;
// - a text that, trimmed of Unicode space separators and tabs (not line breaks), is a decimal
//   integer with at most one leading "+" or "-" that fits in 64 bits ("+5", " 8", "-7").
// Gives nothing for anything else ("4.0", "0x10", "12a", a lone sign, true, 1.5, arrays, null).
std::optional<std::int64_t> jsonInt(const nlohmann::json* value);

// Returns the unsigned 64-bit number that `text` spells in decimal, read as the platform's
// standard integer parse reads it: an optional "+" (or a "-" followed only by zeros, which reads
// as 0), then digits only, no blanks, no overflow. Node identifiers travel as such text.
std::optional<std::uint64_t> parseDecimalUInt64(std::string_view text);

}  // namespace corvana
