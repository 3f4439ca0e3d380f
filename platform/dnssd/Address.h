#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::dnssd {

// One address of a resolved service, in a neutral form: the family and the address bytes in
// network order (4 for IPv4, 16 for IPv6). Never a socket-address layout of any system.
struct Address {
  enum class Family { ipv4, ipv6 };

  Family family = Family::ipv4;
  std::vector<std::uint8_t> bytes;

  static Address ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {Family::ipv4, {a, b, c, d}};
  }

  // Returns this machine's socket family number for the family (AF_INET, AF_INET6), for logs.
  int familyNumber() const;

  // Returns the address as text ("192.0.2.1", "2001:db8::1"), or nothing when the bytes do not
  // fit the family.
  std::optional<std::string> text() const;

  friend bool operator==(const Address&, const Address&) = default;
};

}  // namespace platform::dnssd
