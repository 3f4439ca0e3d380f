#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvana {

// Storage keys become file names under the controller storage directory, each "/" starting a
// sub-directory, exactly as given. Keys come from the Matter framework; one that could name a
// place outside the directory (or the directory itself) must never reach the file system.

// Returns true when `key` is safe as a relative file name: not empty, not absolute, without NUL,
// and without empty, "." or ".." components.
bool isSafeStorageKey(std::string_view key);

// Returns `storagePath` / `key`, or nothing when the key is not safe.
std::optional<std::filesystem::path> storageFilePath(const std::filesystem::path& storagePath,
                                                     std::string_view key);

}  // namespace corvana
