#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::matter {

// Writes Matter TLV (tag-length-value) elements with anonymous or context-specific tags, in the
// standard's canonical form: integers in the fewest bytes that hold them, lengths likewise.
//
//   TlvWriter writer;
//   writer.startStructure(TlvWriter::kAnonymous);
//   writer.putUnsigned(1, 42);
//   writer.endContainer();
//   std::vector<std::uint8_t> bytes = writer.bytes();
//
// Not synchronised: one writer per thread. Requires: every started container is ended before the
// bytes are taken.
class TlvWriter {
 public:
  using Tag = std::optional<std::uint8_t>;  // a context-specific tag number, or anonymous
  static constexpr Tag kAnonymous = std::nullopt;

  void startStructure(Tag tag);
  void startArray(Tag tag);
  void startList(Tag tag);
  void endContainer();

  void putUnsigned(Tag tag, std::uint64_t value);
  void putBoolean(Tag tag, bool value);
  void putUtf8String(Tag tag, std::string_view text);
  void putOctetString(Tag tag, std::span<const std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void control(Tag tag, std::uint8_t elementType);
  void putLengthPrefixed(Tag tag, std::uint8_t baseType, std::span<const std::uint8_t> data);

  std::vector<std::uint8_t> bytes_;
  int depth_ = 0;
};

}  // namespace platform::matter
