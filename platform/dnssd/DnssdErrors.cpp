/*
 * Builds the platform's error dictionaries from codes and renders any dictionary as bracketed
 * text.
 */
#include "platform/dnssd/DnssdErrors.h"

#include <utility>

namespace platform::dnssd {

ErrorDictionary errorDictionary(ErrorCode code) {
  return {{kErrorCodeKey, std::to_underlying(code)}, {kErrorDomainKey, kNetServicesDomain}};
}

std::string describe(const ErrorDictionary& dictionary) {
  std::string text = "[";
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) text += ", ";
    first = false;
    text += key;
    text += ": ";
    // Values print as plain signed numbers (a timeout shows as -72007, not by name); an empty
    // dictionary gives "[]".
    text += std::to_string(value);
  }
  text += "]";
  return text;
}

}  // namespace platform::dnssd
