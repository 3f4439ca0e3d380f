#include "platform/dnssd/Address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace platform::dnssd {

int Address::familyNumber() const { return family == Family::ipv4 ? AF_INET : AF_INET6; }

std::optional<std::string> Address::text() const {
  const std::size_t expected = family == Family::ipv4 ? 4 : 16;
  if (bytes.size() != expected) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(familyNumber(), bytes.data(), buffer, sizeof buffer) == nullptr) {
    return std::nullopt;
  }
  return std::string(buffer);
}

}  // namespace platform::dnssd
