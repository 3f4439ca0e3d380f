/*
 * Counts and cuts UTF-8 text one sequence at a time, so prefixes end on code-point boundaries. A
 * malformed or truncated sequence advances a single byte, so every loop makes progress and stays
 * inside the text.
 */
#include "commissioning/Characters.h"

namespace corvana {
namespace {

// Returns the length of the UTF-8 sequence starting at `text[i]`, or 1 for a byte that does not
// start a complete sequence.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  }
  // For "é" (0xC3 0xA9) the length is 2, but a lone 0xC3 at the end of the text returns 1.
  if (length == 1 || i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // Each step adds at least one byte, so the loop ends; "aé" counts 2.
  for (std::size_t i = 0; i < text.size(); i += sequenceLength(text, i)) ++count;
  return count;
}

std::string_view characterPrefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) {
    i += sequenceLength(text, i);
  }
  // `i` stops at a sequence boundary or the end of the text, so the cut keeps whole sequences.
  return text.substr(0, i);
}

std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool contains(std::string_view haystack, std::string_view needle) {
  // An empty needle gives false, although find would report a match at 0.
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

}  // namespace corvana
