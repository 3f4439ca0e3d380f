/*
 * Resolves the resources directory from CORVANA_RESOURCES or the build-time default, finds named
 * resource files in it, and reads single keys from its Info.plist; each call reads the environment
 * and the files afresh.
 */
#include "platform/foundation/Locations.h"

#include <cstdlib>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListSerialization.h"

#ifndef CORVANA_DEFAULT_RESOURCES
#error "CORVANA_DEFAULT_RESOURCES must name the resources folder (set by CMake)"
#endif

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

// A part is plain when it holds no separator or NUL and is not "." or "..", so joining it under
// the resources directory cannot leave that directory.
bool isPlainComponent(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
         text != "." && text != "..";
}

}  // namespace

fs::path resourcesDirectory() {
  const char* resources = std::getenv(kResourcesVariable);
  if (resources != nullptr && *resources != '\0') return fs::path(resources);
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
  // Info.plist is read and parsed in full on every call; a failed read or parse gives nothing, as
  // does a missing key.
  auto bytes = readFile(resourcesDirectory() / "Info.plist");
  if (!bytes) return std::nullopt;
  auto info = propertyListFromData(*bytes);
  if (!info) return std::nullopt;
  const PropertyList* value = info->find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace platform::foundation
