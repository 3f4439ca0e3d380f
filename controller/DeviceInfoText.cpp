/*
 * Formats name lists, number lists, durations and device type ids as text for device-information
 * log lines and answers.
 */
#include "controller/DeviceInfoText.h"

#include <array>
#include <charconv>
#include <sstream>

namespace corvana {

std::string quotedList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text += names[i];
    text += '"';
  }
  text += ']';
  return text;
}

std::string numberList(const std::vector<std::uint16_t>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  text += ']';
  return text;
}

std::string secondsText(double seconds) {
  std::ostringstream out;
  out << seconds;
  std::string text = out.str();
  // Without a dot, an exponent or the n of nan and inf, the value printed as a whole number such
  // as "1", so ".0" is appended.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string deviceTypeText(std::uint64_t deviceType) {
  std::array<char, 16> digits{};
  // Sixteen characters hold any 64-bit value in hexadecimal, so to_chars cannot run out of room
  // here.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), deviceType, 16);
  return "0x" + std::string(digits.data(), result.ptr);
}

}  // namespace corvana
