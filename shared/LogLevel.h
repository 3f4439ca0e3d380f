#pragma once

#include <optional>

namespace corvana {

// The levels of the app's diagnostic lines, lowest first. MatterLogger has one operation per
// level rather than taking a value of this type.
enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

constexpr int rawValue(LogLevel level) { return static_cast<int>(level); }

// Returns the level whose raw value is `raw`, or nothing for any other number.
template <typename E>
constexpr std::optional<E> fromRawValue(int raw);

template <>
constexpr std::optional<LogLevel> fromRawValue<LogLevel>(int raw) {
  if (raw < rawValue(LogLevel::debug) || raw > rawValue(LogLevel::error)) return std::nullopt;
  return static_cast<LogLevel>(raw);
}

}  // namespace corvana
