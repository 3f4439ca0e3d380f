/*
 * Encodes TLV elements into one growing byte buffer. Each element starts with a control byte that
 * ORs a tag control with an element type, then a one-byte context tag when one is given, then the
 * value in little-endian order. Containers open with a start call and close with endContainer,
 * which writes no tag, so the caller must nest them correctly; depth_ only feeds an assertion.
 * Integers and string lengths use the smallest of four widths that sizeCode picks.
 */
#include "platform/matter/TlvWriter.h"

#include <cassert>

namespace platform::matter {
namespace {

// Element types (the low five bits of the control byte).
constexpr std::uint8_t kUnsignedInteger = 0x04;  // + 0..3 for 1, 2, 4, 8 bytes
constexpr std::uint8_t kBooleanFalse = 0x08;
constexpr std::uint8_t kBooleanTrue = 0x09;
constexpr std::uint8_t kUtf8String = 0x0C;   // + 0..3 for a 1, 2, 4, 8-byte length
constexpr std::uint8_t kOctetString = 0x10;  // likewise
constexpr std::uint8_t kStructure = 0x15;
constexpr std::uint8_t kArray = 0x16;
constexpr std::uint8_t kList = 0x17;
constexpr std::uint8_t kEndOfContainer = 0x18;

// Tag controls (the high three bits).
constexpr std::uint8_t kAnonymousTag = 0x00;
constexpr std::uint8_t kContextTag = 0x20;

// Returns 0, 1, 2 or 3 for a value that fits 1, 2, 4 or 8 bytes.
std::uint8_t sizeCode(std::uint64_t value) {
  if (value <= 0xFF) return 0;
  if (value <= 0xFFFF) return 1;
  if (value <= 0xFFFFFFFF) return 2;
  return 3;
}

}  // namespace

void TlvWriter::control(Tag tag, std::uint8_t elementType) {
  bytes_.push_back(static_cast<std::uint8_t>((tag ? kContextTag : kAnonymousTag) | elementType));
  if (tag) bytes_.push_back(*tag);
}

void TlvWriter::startStructure(Tag tag) {
  control(tag, kStructure);
  ++depth_;
}

void TlvWriter::startArray(Tag tag) {
  control(tag, kArray);
  ++depth_;
}

void TlvWriter::startList(Tag tag) {
  control(tag, kList);
  ++depth_;
}

// The end marker carries no tag and closes whichever container was started last. The assertion
// only catches more ends than starts.
void TlvWriter::endContainer() {
  assert(depth_ > 0);
  --depth_;
  bytes_.push_back(kEndOfContainer);
}

void TlvWriter::putUnsigned(Tag tag, std::uint64_t value) {
  std::uint8_t code = sizeCode(value);
  control(tag, static_cast<std::uint8_t>(kUnsignedInteger + code));
  // 1 << code gives 1, 2, 4 or 8 bytes. Writing 42 with tag 1 produces 0x24 (context tag 0x20 plus
  // type 0x04), then 0x01, then 0x2A.
  for (int i = 0; i < (1 << code); ++i) {  // little-endian
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void TlvWriter::putBoolean(Tag tag, bool value) {
  control(tag, value ? kBooleanTrue : kBooleanFalse);
}

void TlvWriter::putUtf8String(Tag tag, std::string_view text) {
  putLengthPrefixed(tag, kUtf8String,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void TlvWriter::putOctetString(Tag tag, std::span<const std::uint8_t> bytes) {
  putLengthPrefixed(tag, kOctetString, bytes);
}

// The length uses the same minimal width as an unsigned integer. A 5-byte string gets type base+0,
// one length byte 0x05, then its five bytes.
void TlvWriter::putLengthPrefixed(Tag tag, std::uint8_t baseType,
                                  std::span<const std::uint8_t> data) {
  std::uint64_t length = data.size();
  std::uint8_t code = sizeCode(length);
  control(tag, static_cast<std::uint8_t>(baseType + code));
  for (int i = 0; i < (1 << code); ++i)
    bytes_.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

}  // namespace platform::matter
