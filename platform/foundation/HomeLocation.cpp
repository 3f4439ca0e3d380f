#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Locations.h"

// The part of Locations.h that finds the app's own files, in a library of its own (see
// CMakeLists.txt).
namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> userHome() {
  // A relative HOME would put the app's secrets wherever it was started from.
  if (auto home = environmentValue("HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    if (fs::path(found->pw_dir).is_absolute()) return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

fs::path corvanaHome() {
  if (auto home = environmentValue(kHomeVariable)) return fs::path(*home);
  // The XDG rules say a relative XDG_DATA_HOME is invalid and must be ignored.
  if (auto data = environmentValue("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return fs::path(*data) / "corvana";
  }
  fs::path base = userHome().value_or(fs::path());
  return base / ".local" / "share" / "corvana";
}

bool hasHomeLocationInEnvironment() {
  if (environmentValue(kHomeVariable)) return true;
  if (auto data = environmentValue("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return true;
  }
  auto home = environmentValue("HOME");
  return home && fs::path(*home).is_absolute();
}

bool hasHomeLocation() { return hasHomeLocationInEnvironment() || userHome().has_value(); }

fs::path applicationSupportDirectory() { return corvanaHome() / "Application Support"; }

}  // namespace platform::foundation
