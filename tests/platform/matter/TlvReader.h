#pragma once

// A small reader of Matter TLV for tests: it turns bytes into a tree of elements so that a test
// can check what a writer produced without restating the writer's code.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvana::testing {

struct TlvElement {
  enum class Kind { kUnsigned, kBoolean, kUtf8, kBytes, kStructure, kArray, kList };
  std::optional<std::uint8_t> tag;  // context tag, or none when anonymous
  Kind kind = Kind::kUnsigned;
  std::uint64_t number = 0;         // kUnsigned, kBoolean
  int width = 0;                    // bytes of an unsigned value as encoded
  std::vector<std::uint8_t> bytes;  // kUtf8, kBytes
  std::vector<TlvElement> children;

  // Returns the child with context tag `t`, or nullptr.
  const TlvElement* child(std::uint8_t t) const {
    for (const auto& c : children) {
      if (c.tag == t) return &c;
    }
    return nullptr;
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Reads one element at `pos`; returns none on malformed input. Advances `pos`.
inline std::optional<TlvElement> readTlv(std::span<const std::uint8_t> data, std::size_t& pos) {
  auto need = [&](std::size_t n) { return pos + n <= data.size(); };
  auto little = [&](int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{data[pos + i]} << (8 * i);
    pos += n;
    return v;
  };
  if (!need(1)) return std::nullopt;
  std::uint8_t control = data[pos++];
  TlvElement element;
  std::uint8_t tagControl = control & 0xE0;
  std::uint8_t type = control & 0x1F;
  if (tagControl == 0x20) {
    if (!need(1)) return std::nullopt;
    element.tag = data[pos++];
  } else if (tagControl != 0x00) {
    return std::nullopt;
  }
  if (type >= 0x04 && type <= 0x07) {
    element.width = 1 << (type - 0x04);
    if (!need(element.width)) return std::nullopt;
    element.number = little(element.width);
  } else if (type == 0x08 || type == 0x09) {
    element.kind = TlvElement::Kind::kBoolean;
    element.number = type - 0x08;
  } else if ((type >= 0x0C && type <= 0x0F) || (type >= 0x10 && type <= 0x13)) {
    element.kind = type < 0x10 ? TlvElement::Kind::kUtf8 : TlvElement::Kind::kBytes;
    int lengthWidth = 1 << ((type - 0x0C) % 4);
    if (!need(lengthWidth)) return std::nullopt;
    std::uint64_t length = little(lengthWidth);
    if (!need(length)) return std::nullopt;
    element.bytes.assign(data.begin() + pos, data.begin() + pos + length);
    pos += length;
  } else if (type >= 0x15 && type <= 0x17) {
    element.kind = type == 0x15   ? TlvElement::Kind::kStructure
                   : type == 0x16 ? TlvElement::Kind::kArray
                                  : TlvElement::Kind::kList;
    while (true) {
      if (!need(1)) return std::nullopt;
      if (data[pos] == 0x18) {
        ++pos;
        break;
      }
      auto child = readTlv(data, pos);
      if (!child) return std::nullopt;
      element.children.push_back(*std::move(child));
    }
  } else {
    return std::nullopt;
  }
  return element;
}

}  // namespace corvana::testing
