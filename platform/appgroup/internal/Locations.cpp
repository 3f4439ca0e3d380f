#include "platform/appgroup/internal/Locations.h"

#include <cstdlib>

namespace platform::appgroup::internal {

namespace {
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}
}  // namespace

std::string corvanaHome() {
  if (std::string home = environment("CORVANA_HOME"); !home.empty()) return home;
  std::string data = environment("XDG_DATA_HOME");
  if (data.empty()) data = environment("HOME") + "/.local/share";
  return data + "/corvana";
}

std::string runtimeDirectory() {
  if (std::string home = environment("CORVANA_HOME"); !home.empty()) return home + "/run";
  if (std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
    return runtime + "/corvana";
  }
  return corvanaHome() + "/run";
}

}  // namespace platform::appgroup::internal
