#include "commissioning/DecimalText.h"

#include <charconv>
#include <cmath>

namespace corvana {
namespace {

// Whole numbers from this magnitude on are written in exponent form, as the platform does.
constexpr double kExponentFormFrom = 1e16;

}  // namespace

std::string decimalText(double value) {
  char buffer[64];
  std::to_chars_result result;
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kExponentFormFrom) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  } else if (std::isnan(value)) {
    return "nan";
  } else if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  }
  return std::string(buffer, result.ptr);
}

}  // namespace corvana
