/*
 * Makes, parses and prints 128-bit identifiers held as 16 bytes. random() fills them from
 * getrandom and stamps the version and variant bits. parse() reads the 36-character hyphenated
 * text two hex digits per byte, and uuidString() writes the same layout back in upper case, so
 * parsing its output gives equal bytes.
 */
#include "platform/foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform::foundation {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Gives the digit's value 0 to 15, or -1 for anything that is not a hex digit, which parse treats
// as rejection.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These are the hyphen offsets of the 36-character text: 8 digits, a hyphen at 8, 4 digits up to
// the hyphen at 13, and so on up to the 12 digits after 23.
bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

UUID UUID::random() {
  Bytes bytes;
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop goes on until all 16 are filled, and
  // retries when a signal interrupts it.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source an identifier could repeat; nothing can go on safely.
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  // Keeps the low nibble and sets the high nibble to 4, so 0xA7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // Each pair of digits makes one byte: the first is shifted up and the second is or-ed in, so
    // "e6" gives 0xE6. With the length fixed at 36 and four hyphens checked, exactly 32 digits
    // fill all 16 bytes.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives digit groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kUpperHex[bytes_[i] >> 4];
    text += kUpperHex[bytes_[i] & 0x0F];
  }
  return text;
}

}  // namespace platform::foundation
