/*
 * Implements the hand-off's text rules on UTF-8 strings. decode splits valid UTF-8 into scalars
 * with their byte offsets. trimmed and prefixCharacters classify those scalars and cut the
 * original bytes at scalar boundaries, and fall back to byte-level results when decoding fails.
 * lowercased and the UUID parser and formatter work on bytes alone.
 */
#include "setupflow/internal/Text.h"

#include <vector>

namespace corvana::internal {

namespace {

struct Scalar {
  char32_t value;
  std::size_t offset;  // first byte in the text
  std::size_t length;  // bytes
};

// Decodes valid UTF-8 into scalars; returns nothing at the first invalid sequence.
std::optional<std::vector<Scalar>> decode(std::string_view text) {
  std::vector<Scalar> scalars;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (byte < 0x80) {
      length = 1, value = byte, minimum = 0;
    } else if ((byte & 0xe0) == 0xc0) {
      length = 2, value = byte & 0x1f, minimum = 0x80;
    } else if ((byte & 0xf0) == 0xe0) {
      length = 3, value = byte & 0x0f, minimum = 0x800;
    } else if ((byte & 0xf8) == 0xf0) {
      length = 4, value = byte & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3f);
    }
    // Rejects overlong forms, values beyond U+10FFFF and UTF-16 surrogates: C0 80 decodes to 0,
    // below its minimum of 0x80, and F4 90 80 80 decodes to 0x110000.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return std::nullopt;
    }
    scalars.push_back({value, i, length});
    i += length;
  }
  return scalars;
}

bool isWhiteSpace(char32_t c) {
  // Covers the line breaks 0x0A–0x0D, U+0085, U+2028 and U+2029 as well as spaces, so trimmed
  // strips line breaks too.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Scalars that attach to the one before them in a user-perceived character.
bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) ||
         (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) ||
         (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200d ||
         (c >= 0x1f3fb && c <= 0x1f3ff) || (c >= 0xe0020 && c <= 0xe007f) ||
         (c >= 0xe0100 && c <= 0xe01ef);
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1f1e6 && c <= 0x1f1ff; }

}  // namespace

std::string trimmed(std::string_view text) {
  auto scalars = decode(text);
  // Text that is not valid UTF-8 comes back unchanged, and text of white space only comes back
  // empty.
  if (!scalars) return std::string(text);
  std::size_t first = 0;
  std::size_t last = scalars->size();
  while (first < last && isWhiteSpace((*scalars)[first].value)) ++first;
  while (last > first && isWhiteSpace((*scalars)[last - 1].value)) --last;
  if (first == last) return {};
  std::size_t begin = (*scalars)[first].offset;
  std::size_t end = (*scalars)[last - 1].offset + (*scalars)[last - 1].length;
  return std::string(text.substr(begin, end - begin));
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  auto scalars = decode(text);
  // Invalid UTF-8 is cut to its first `count` bytes instead.
  if (!scalars) return std::string(text.substr(0, count));
  std::size_t characters = 0;
  bool joinNext = false;          // after a zero-width joiner
  bool openRegionalPair = false;  // one regional indicator waiting for its partner
  for (const Scalar& scalar : *scalars) {
    // A scalar starts a new character unless it follows a zero-width joiner, is one of the
    // extendsPrevious scalars, or is the second regional indicator of a pair.
    bool startsCharacter = !joinNext && !extendsPrevious(scalar.value) &&
                           !(openRegionalPair && isRegionalIndicator(scalar.value));
    if (startsCharacter) {
      if (characters == count) return std::string(text.substr(0, scalar.offset));
      ++characters;
      openRegionalPair = isRegionalIndicator(scalar.value);
    } else if (isRegionalIndicator(scalar.value)) {
      // The second indicator of a pair closes it, so a third indicator starts a new character.
      openRegionalPair = false;
    }
    joinNext = scalar.value == 0x200d;
  }
  return std::string(text);
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Only ASCII letters change; every byte of a multi-byte UTF-8 sequence is 0x80 or above and
    // stays as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool isValidUtf8(std::string_view text) { return decode(text).has_value(); }

std::optional<std::array<std::uint8_t, 16>> parseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> uuid{};
  std::size_t byte = 0;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size();) {
    // Dashes must sit at 8, 13, 18 and 23; with the length fixed at 36, that leaves exactly 32
    // digits, so byte ends at 16 and text[i + 1] stays in range.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string uuidString(const std::array<std::uint8_t, 16>& uuid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, spelled in upper-case
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[uuid[i] >> 4];
    text += kDigits[uuid[i] & 0xf];
  }
  return text;
}

}  // namespace corvana::internal
