#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::foundation {

// Writes binary property lists object by object, so tests can build shapes our own writers never
// produce: shared and cyclic references, deep chains, archives of unknown classes. References and
// offsets are 4 bytes wide; strings are ASCII.
class BinaryPlistWriter {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Ref = std::uint32_t;

  Ref add(Bytes object) {
    objects_.push_back(std::move(object));
    return static_cast<Ref>(objects_.size() - 1);
  }
  // Replaces an object added earlier, to close cycles.
  void set(Ref ref, Bytes object) { objects_[ref] = std::move(object); }

  static Bytes string(std::string_view ascii) {
    Bytes out = marker(0x5, ascii.size());
    out.insert(out.end(), ascii.begin(), ascii.end());
    return out;
  }
  static Bytes integer(std::uint8_t value) { return {0x10, value}; }
  static Bytes uid(std::uint8_t value) { return {0x80, value}; }
  static Bytes array(const std::vector<Ref>& refs) {
    Bytes out = marker(0xA, refs.size());
    for (Ref ref : refs) appendBigEndian(out, ref, 4);
    return out;
  }
  static Bytes dict(const std::vector<Ref>& keys, const std::vector<Ref>& values) {
    Bytes out = marker(0xD, keys.size());
    for (Ref ref : keys) appendBigEndian(out, ref, 4);
    for (Ref ref : values) appendBigEndian(out, ref, 4);
    return out;
  }

  Bytes build(Ref top) const {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const Bytes& object : objects_) {
      offsets.push_back(out.size());
      out.insert(out.end(), object.begin(), object.end());
    }
    const std::uint64_t tableOffset = out.size();
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
  }

 private:
  static void appendBigEndian(Bytes& out, std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
  }
  static Bytes marker(std::uint8_t type, std::size_t count) {
    if (count < 15) return {static_cast<std::uint8_t>(type << 4 | count)};
    Bytes out = {static_cast<std::uint8_t>(type << 4 | 0xF), 0x12};
    appendBigEndian(out, count, 4);
    return out;
  }

  std::vector<Bytes> objects_;
};

}  // namespace platform::foundation
