/*
 * Derives a region code from the locale environment. It takes the first non-empty of the three
 * variables, cuts off any codeset or modifier, and accepts the text after the first underscore
 * only when it is two ASCII letters, upper-cased, or three ASCII digits.
 */
#include "platform/foundation/LocaleRegion.h"

#include <cstdlib>
#include <string_view>

namespace platform::foundation {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> currentRegion() {
  std::string_view locale;
  // The order in which the C library itself decides the messages locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::size_t separator = locale.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view region = locale.substr(separator + 1);
  std::string code;
  if (region.size() == 2 && isAsciiLetter(region[0]) && isAsciiLetter(region[1])) {
    // Only letters reach here, so subtracting 'a' upper-cases lower-case letters and leaves
    // upper-case ones alone: "en_gb" gives "GB".
    for (char c : region) code += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    return code;
  }
  if (region.size() == 3 && isAsciiDigit(region[0]) && isAsciiDigit(region[1]) &&
      isAsciiDigit(region[2])) {
    return std::string(region);
  }
  return std::nullopt;
}

}  // namespace platform::foundation
