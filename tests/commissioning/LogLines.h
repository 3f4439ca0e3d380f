#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/testing/CaptureSink.h"

namespace corvana::testing {

// Returns the messages the shared logger wrote, without its prefix and level mark (every mark is
// one four-byte emoji, so the prefix has one length).
inline std::vector<std::string> loggedLines(const platform::log::testing::CaptureSink& sink) {
  constexpr std::string_view kPrefix = "CorvanaMatter [MatterCommissioner] 🔵 ";
  std::vector<std::string> lines;
  for (const auto& entry : sink.entries()) {
    if (entry.message.size() >= kPrefix.size())
      lines.push_back(entry.message.substr(kPrefix.size()));
  }
  return lines;
}

}  // namespace corvana::testing
