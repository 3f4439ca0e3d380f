/*
 * corvanaHome() turns foundation's path into text; runtimeDirectory() ignores an empty home
 * variable and any XDG_RUNTIME_DIR not starting with "/", falling back to "run" under the default
 * home.
 */
#include "platform/appgroup/internal/Locations.h"

#include <cstdlib>

#include "platform/foundation/Locations.h"

namespace platform::appgroup::internal {

std::string corvanaHome() { return foundation::corvanaHome().string(); }

std::string runtimeDirectory() {
  const char* home = std::getenv(foundation::kHomeVariable);
  if (home != nullptr && *home != '\0') return std::string(home) + "/run";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/corvana";
  return corvanaHome() + "/run";
}

}  // namespace platform::appgroup::internal
