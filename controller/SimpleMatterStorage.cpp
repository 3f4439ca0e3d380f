/*
 * Maps each Matter storage key to one file under storagePath_ and reads, writes or removes that
 * file through the foundation file helpers. Every operation first turns the key into a path with
 * pathForKey, so a refused key stops before any file system access. Writes create the storage
 * directory and the key's parent directory before replacing the file atomically with secret
 * permissions. A missing file is reported quietly as nothing or false, while other failures are
 * logged.
 */
#include "controller/SimpleMatterStorage.h"

#include <system_error>
#include <utility>

#include "controller/StorageKeys.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;

// Shared first step of all three operations: a refused key yields nothing here and is logged once,
// so callers only need to return their failure value.
std::optional<std::filesystem::path> pathForKey(const std::filesystem::path& storagePath,
                                                const std::string& key) {
  auto path = storageFilePath(storagePath, key);
  if (!path) MatterLogger::error("Refused unsafe storage key: " + key);
  return path;
}

}  // namespace

SimpleMatterStorage::SimpleMatterStorage(std::filesystem::path storagePath)
    : storagePath_(std::move(storagePath)) {}

std::optional<std::vector<std::uint8_t>> SimpleMatterStorage::storageData(const std::string& key) {
  const auto path = pathForKey(storagePath_, key);
  if (!path) return std::nullopt;
  // No existence check comes first: a missing file shows up only as the read's not-found error.
  auto bytes = foundation::readFile(*path);
  if (bytes) return std::move(*bytes);
  const platform::Error& error = bytes.error();
  // Not-found is the normal answer for an unset key, so only other read failures, such as
  // permissions, are worth a debug line; all of them still return nothing.
  if (error.domain() != foundation::kFileErrorDomain || error.code() != foundation::kFileNotFound) {
    MatterLogger::debug("Failed to read storage data for key " + key + ": " +
                        error.localizedDescription());
  }
  return std::nullopt;
}

bool SimpleMatterStorage::setStorageData(const std::vector<std::uint8_t>& value,
                                         const std::string& key) {
  const auto path = pathForKey(storagePath_, key);
  if (!path) return false;
  // The base directory is created on every write, so a directory that was deleted since the last
  // write comes back with private permissions.
  if (auto created = foundation::createPrivateDirectory(storagePath_); !created) {
    MatterLogger::error("Failed to create storage directory: " +
                        created.error().localizedDescription());
    return false;
  }
  // Only keys with a "/" need more: for "fabric/1/key" the parent is storagePath/fabric/1, which
  // differs from storagePath_ and is created first.
  if (path->parent_path() != storagePath_) {
    if (auto created = foundation::createPrivateDirectory(path->parent_path()); !created) {
      MatterLogger::error("Failed to create intermediate directory for key " + key + ": " +
                          created.error().localizedDescription());
      return false;
    }
  }
  if (auto written = foundation::writeFileAtomically(*path, value, foundation::kSecretFileMode);
      !written) {
    MatterLogger::error("Failed to write storage data for key " + key + ": " +
                        written.error().localizedDescription());
    return false;
  }
  MatterLogger::debug("Successfully wrote storage data for key: " + key);
  return true;
}

bool SimpleMatterStorage::removeStorageData(const std::string& key) {
  const auto path = pathForKey(storagePath_, key);
  if (!path) return false;
  // A key names a file. Removing a directory that other keys' files live in would take all of
  // them with it.
  std::error_code ignored;
  // symlink_status does not follow a link, so a link that points to a directory is not refused
  // here; a real directory is. Errors from the check are ignored and fall through to the removal.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, ignored))) {
    MatterLogger::debug("Failed to remove storage data for key " + key +
                        ": it names a directory of other keys");
    return false;
  }
  if (auto removed = foundation::removeItem(*path); !removed) {
    // A key without a file is an answer, not a failure worth a line.
    if (removed.error().domain() != foundation::kFileErrorDomain ||
        removed.error().code() != foundation::kFileNotFound) {
      MatterLogger::debug("Failed to remove storage data for key " + key + ": " +
                          removed.error().localizedDescription());
    }
    return false;
  }
  MatterLogger::debug("Successfully removed storage data for key: " + key);
  return true;
}

}  // namespace corvana
