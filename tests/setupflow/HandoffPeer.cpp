// A second process for the hand-off tests. Commands on standard input, one a line:
//   no-container     -> "ok": this process has no App Group container from now on
//   append N PREFIX  -> "appending", then "appended" once it has appended the hand-off log lines
//                       "PREFIX 0" .. "PREFIX N-1"
//   phases N PHASE   -> "recording", then "recorded" once it has recorded PHASE N times in the
//                       commission hand-off
//   exit             -> exits with status 0
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"
#include "setupflow/MatterAppGroupHandoff.h"

int main() {
  std::unique_ptr<platform::appgroup::testing::ScopedAppGroupAvailability> availability;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "no-container") {
      availability =
          std::make_unique<platform::appgroup::testing::ScopedAppGroupAvailability>(false, true);
      std::cout << "ok" << std::endl;
    } else if (command == "append") {
      int count = 0;
      std::string prefix;
      words >> count >> prefix;
      std::cout << "appending" << std::endl;
      for (int i = 0; i < count; ++i) {
        corvana::MatterAppGroupHandoff::appendExtensionLogLine(prefix + " " + std::to_string(i));
      }
      std::cout << "appended" << std::endl;
    } else if (command == "phases") {
      int count = 0;
      std::string phase;
      words >> count >> phase;
      std::cout << "recording" << std::endl;
      for (int i = 0; i < count; ++i) corvana::MatterAppGroupHandoff::recordExtensionPhase(phase);
      std::cout << "recorded" << std::endl;
    } else if (command == "exit") {
      break;
    }
  }
  return 0;
}
