#pragma once

#include <string>

namespace platform::appgroup::internal {

// Returns the folder that holds the app's files: CORVANA_HOME when set, else the default home.
std::string corvanaHome();

// Returns the folder for sockets and other files that live only while processes run:
// "$CORVANA_HOME/run" when CORVANA_HOME is set (so that tests and their child processes, which
// share CORVANA_HOME, meet there), else "$XDG_RUNTIME_DIR/corvana", else "run" in the default home.
std::string runtimeDirectory();

}  // namespace platform::appgroup::internal
