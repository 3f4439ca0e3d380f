#include "platform/log/LogText.h"

#include <cstddef>
#include <cstdint>

namespace platform::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Returns the length of the well-formed UTF-8 sequence at the start of `text` (two to four
// bytes) and its code point, or 0 when it is not one: a stray continuation byte, a lead byte
// without its continuations, an overlong form, a surrogate or a value past U+10FFFF.
std::size_t decode(std::string_view text, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    lowest = 0x80;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    lowest = 0x800;
    codePoint = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    lowest = 0x10000;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3f);
  }
  if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return 0;
  }
  return length;
}

// The second set of control characters, the separators that end a line in viewers that follow
// Unicode's line breaking, and the marks and embeddings that reorder text when it is shown.
bool isHidden(std::uint32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x061c || codePoint == 0x200e ||
         codePoint == 0x200f || codePoint == 0x2028 || codePoint == 0x2029 ||
         (codePoint >= 0x202a && codePoint <= 0x202e) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string escapedForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\\') {
        out += "\\\\";
      } else if (byte < 0x20 || byte == 0x7f) {
        out += "\\x";
        appendHex(out, byte, 2);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = decode(text.substr(i), codePoint);
    if (length == 0) {
      // Kept raw, a stray byte from 0x80 to 0x9f is a control character to a terminal that
      // reads the log as Latin-1; written as a byte, no reader can take it for one.
      out += "\\x";
      appendHex(out, byte, 2);
      ++i;
    } else if (isHidden(codePoint)) {
      out += "\\u";
      appendHex(out, codePoint, 4);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace platform::log
