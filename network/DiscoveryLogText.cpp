/*
 * Formats a platform error for log lines, escaping only its description, which may carry peer
 * text.
 */
#include "network/DiscoveryLogText.h"

namespace corvana {

std::string describeError(const platform::Error& error) {
  return "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" +
         escapedForLog(error.localizedDescription()) + "\"";
}

}  // namespace corvana
