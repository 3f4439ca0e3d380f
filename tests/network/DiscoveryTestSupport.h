#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/ControllerDiscovery.h"
#include "platform/foundation/Error.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana::testing {

// Records what a hub discovery reports.
class HubListener final : public ControllerDiscoveryDelegate {
 public:
  void controllerDiscovered(const DiscoveredController& controller) override {
    discovered.push_back(controller);
  }
  void controllerRemoved(const std::string& identifier) override { removed.push_back(identifier); }
  void discoveryError(const platform::Error& error) override { errors.push_back(error); }

  std::vector<DiscoveredController> discovered;
  std::vector<std::string> removed;
  std::vector<platform::Error> errors;
};

// Returns TXT record bytes in wire form: each entry as one length byte and its bytes.
inline std::vector<std::uint8_t> txtRecord(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> bytes;
  for (const auto& entry : entries) {
    bytes.push_back(static_cast<std::uint8_t>(entry.size()));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  return bytes;
}

// Returns the messages the shared logger wrote, without its prefix and level mark (every mark is
// one four-byte emoji, so the prefix has one length).
inline std::vector<std::string> loggedLines(const platform::log::testing::CaptureSink& sink) {
  const std::string prefix = "CorvanaMatter [MatterCommissioner] 🔵 ";
  std::vector<std::string> lines;
  for (const auto& entry : sink.entries()) {
    if (entry.message.size() >= prefix.size()) lines.push_back(entry.message.substr(prefix.size()));
  }
  return lines;
}

}  // namespace corvana::testing
