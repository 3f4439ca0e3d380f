#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A 128-bit universally unique identifier. A plain value type.
//
//   UUID id = UUID::random();
//   std::string text = id.uuidString();            // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
//   std::optional<UUID> same = UUID::parse(text);  // == id
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // Returns a new random (version 4, RFC 4122 variant) identifier from the system's secure random
  // source.
  static UUID random();

  // Parses the 8-4-4-4-12 hexadecimal form, in either case
  // ("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"). Anything else (braces, missing or extra hyphens,
  // other characters, surrounding space) gives nothing.
  static std::optional<UUID> parse(std::string_view text);

  // Returns the canonical text: 8-4-4-4-12 upper-case hexadecimal with hyphens.
  std::string uuidString() const;

  const Bytes& bytes() const { return bytes_; }

  bool operator==(const UUID& other) const = default;

 private:
  Bytes bytes_;
};

}  // namespace platform::foundation
