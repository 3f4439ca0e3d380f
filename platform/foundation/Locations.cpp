#include "platform/foundation/Locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListSerialization.h"

#ifndef CORVANA_DEFAULT_RESOURCES
#error "CORVANA_DEFAULT_RESOURCES must name the resources folder (set by CMake)"
#endif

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

bool isPlainComponent(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
         text != "." && text != "..";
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

bool hasHomeLocation() {
  if (environmentValue(kHomeVariable)) return true;
  if (auto data = environmentValue("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return true;
  }
  return userHome().has_value();
}

fs::path applicationSupportDirectory() { return corvanaHome() / "Application Support"; }

fs::path resourcesDirectory() {
  if (auto resources = environmentValue(kResourcesVariable)) return fs::path(*resources);
  return fs::path(CORVANA_DEFAULT_RESOURCES);
}

std::optional<fs::path> pathForResource(std::string_view name, std::string_view type) {
  std::string fileName(name);
  if (!type.empty()) fileName += "." + std::string(type);
  if (name.empty() || !isPlainComponent(name) || !isPlainComponent(type) ||
      !isPlainComponent(fileName)) {
    return std::nullopt;
  }
  fs::path path = resourcesDirectory() / fileName;
  if (!fileExists(path)) return std::nullopt;
  return path;
}

std::optional<PropertyList> infoPlistValue(const std::string& key) {
  auto bytes = readFile(resourcesDirectory() / "Info.plist");
  if (!bytes) return std::nullopt;
  auto info = propertyListFromData(*bytes);
  if (!info) return std::nullopt;
  const PropertyList* value = info->find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace platform::foundation
