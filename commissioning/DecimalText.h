#pragma once

#include <string>

namespace corvana {

// Returns `value` as the platform writes a floating-point number in text: the shortest form that
// reads back as the same value, with ".0" after a whole number ("30.0", "45.5", "0.15", "180.0"),
// so that log lines giving seconds read the same on every platform. Pure; any thread.
std::string decimalText(double value);

}  // namespace corvana
