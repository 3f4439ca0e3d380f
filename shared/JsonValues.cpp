/*
 * Turns JSON values into optional strings and integers, and reads decimal text into 64-bit
 * integers. jsonMember finds a member and returns a pointer that jsonString and jsonInt accept,
 * treating nullptr as absent. jsonInt reads text through parseSignedDecimal after trimming it.
 * Numbers are accepted only when their magnitude is below 2^53.
 */
#include "shared/JsonValues.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/foundation/Unicode.h"

namespace corvana {
namespace {

// JavaScript's own safe-integer bound: numbers at or above it may already have lost precision on
// the way from the UI runtime, so a node identifier or a time-out read from them can't be trusted.
constexpr double kMaxSafeMagnitude = 9007199254740992.0;  // 2^53

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit before multiplying when magnitude * 10 + digit would exceed 2^64 - 1, so
    // the accumulation never wraps.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMaxPositive =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // A magnitude of 2^63 is allowed only with a minus sign: "-9223372036854775808" gives the
    // smallest int64, while the same digits without the sign give nothing.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // Two's complement: -(2^63) has no positive counterpart, so negate in unsigned arithmetic.
    return static_cast<std::int64_t>(~magnitude + 1);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<std::uint64_t> parseDecimalUInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // "-0" and "-000" read as 0; any other negative number gives nothing, and a lone sign or empty
  // text already failed above.
  if (negative && value != 0) return std::nullopt;
  return value;
}

const nlohmann::json* jsonMember(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> jsonString(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<std::int64_t> jsonInt(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case nlohmann::json::value_t::number_integer: {
      const auto n = value->get<std::int64_t>();
      // Both bounds are exclusive: 9007199254740991 is read, while 9007199254740992 and its
      // negative give nothing.
      if (n <= -9007199254740992LL || n >= 9007199254740992LL) return std::nullopt;
      return n;
    }
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value->get<std::uint64_t>();
      if (n >= 9007199254740992ULL) return std::nullopt;
      return static_cast<std::int64_t>(n);
    }
    case nlohmann::json::value_t::number_float: {
      const double d = value->get<double>();
      // A float must be finite and whole: 3.0 reads as 3, while 1.5, NaN and 2^53 give nothing.
      if (!std::isfinite(d) || d != std::round(d) || std::fabs(d) >= kMaxSafeMagnitude) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(d);
    }
    case nlohmann::json::value_t::string: {
      const std::string text =
          platform::foundation::trimmingWhitespaces(value->get_ref<const std::string&>());
      if (text.empty()) return std::nullopt;
      return parseSignedDecimal(text);
    }
    default:  // null, booleans, arrays, objects, binary
      return std::nullopt;
  }
}

}  // namespace corvana
