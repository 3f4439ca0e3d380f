#pragma once

#include <string>
#include <vector>

namespace platform::url::internal {

// The connect-to rules a test has installed ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"), read
// at the start of each transfer. Thread-safe.
std::vector<std::string> connectToRules();
void setConnectToRules(std::vector<std::string> rules);

}  // namespace platform::url::internal
