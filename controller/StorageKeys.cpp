#include "controller/StorageKeys.h"

#include <string>

namespace corvana {

bool isSafeStorageKey(std::string_view key) {
  if (key.empty() || key.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view component =
        key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty first component is an absolute key; an empty later one a "//" or a trailing "/".
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::filesystem::path> storageFilePath(const std::filesystem::path& storagePath,
                                                     std::string_view key) {
  if (!isSafeStorageKey(key)) return std::nullopt;
  return storagePath / std::filesystem::path(std::string(key));
}

}  // namespace corvana
