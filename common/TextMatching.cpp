/*
 * Provides ASCII-only lower-casing and a substring test that rejects an empty needle, for the
 * error classifier's text checks.
 */
#include "common/TextMatching.h"

namespace corvana {

std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

}  // namespace corvana
