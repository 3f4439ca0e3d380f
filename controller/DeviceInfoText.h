#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvana {

// How the device-information reads write values into their log lines and answers.

// Returns `names` as ["color", "onoff"] ([] when empty).
std::string quotedList(const std::vector<std::string>& names);

// Returns `numbers` in decimal as [0, 1, 2] ([] when empty).
std::string numberList(const std::vector<std::uint16_t>& numbers);

// Returns `seconds` as a decimal number with at least one fraction digit: "1.0", "2.5".
std::string secondsText(double seconds);

// Returns a Matter device type id as the device record writes it: "0x" and lower-case
// hexadecimal without leading zeros ("0x16", "0x10a", "0x0").
std::string deviceTypeText(std::uint64_t deviceType);

}  // namespace corvana
