#include "shared/Hex.h"

#include <array>

namespace corvana {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Tab and the Unicode space separators (general category Zs), in UTF-8: the characters trimmed
// from both ends. Line breaks are deliberately not among them.
constexpr std::array<std::string_view, 18> kHorizontalSpaces = {
    "\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

std::string_view trimHorizontalSpace(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view space : kHorizontalSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

std::optional<std::uint8_t> digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Reads a pair as the platform's unsigned 8-bit base-16 parse does, signs included: "+a" is 10
// and "-0" is 0, while any other negative number is out of range.
std::optional<std::uint8_t> parsePair(char first, char second) {
  if (first == '+') return digitValue(second);
  if (first == '-') return second == '0' ? std::optional<std::uint8_t>(0) : std::nullopt;
  const auto high = digitValue(first);
  const auto low = digitValue(second);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high << 4 | *low);
}

}  // namespace

std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> texts;
  texts.reserve(bytes.size());
  for (std::uint8_t byte : bytes) texts.push_back({kDigits[byte >> 4], kDigits[byte & 0x0F]});
  return texts;
}

std::optional<std::vector<std::uint8_t>> dataFromHexString(std::string_view text) {
  text = trimHorizontalSpace(text);
  // Anything left outside ASCII can never be part of a pair that parses, whatever its character
  // count, so counting bytes is enough for the rest.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  if (text.size() % 2 != 0) return std::nullopt;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = parsePair(text[i], text[i + 1]);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

}  // namespace corvana
