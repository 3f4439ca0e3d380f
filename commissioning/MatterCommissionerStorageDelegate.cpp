// The controller storage delegate of MatterCommissioner.

#include <filesystem>
#include <system_error>
#include <variant>

#include "commissioning/MatterCommissioner.h"
#include "controller/StorageKeys.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;
using foundation::PropertyList;
using platform::matter::StorageSecurityLevel;
using platform::matter::StorageSharingType;
using platform::matter::StorageValue;

// Keeps the controller's storage values as one file per key, security level and sharing type under
// storagePath_, each file holding the archived property-list form of the value. Reads unarchive
// the file and rebuild a StorageValue through fromPropertyList. Writes convert through
// toPropertyList, which gives up on values nested more than kMaxDepth containers deep, then
// archive and write the file. All three delegate methods check the key with isSafeStorageKey first
// and refuse an unsafe one before touching the disk. Removal counts a file that is already gone as
// success, but refuses a path that is a directory.
constexpr int kMaxDepth = 512;

// Key and raw enum values are joined with underscores, so key "abc" with raw levels 1 and 0
// becomes "key_abc_1_0". The same key under another security level or sharing type is a separate
// file.
std::string fileName(const std::string& key, StorageSecurityLevel securityLevel,
                     StorageSharingType sharingType) {
  return "key_" + key + "_" + std::to_string(platform::matter::rawValue(securityLevel)) + "_" +
         std::to_string(platform::matter::rawValue(sharingType));
}

// Returns the value's property-list form, or nothing when it nests too deeply. An unsigned number
// within the signed range comes back signed, with the same value.
std::optional<PropertyList> toPropertyList(const StorageValue& value, int depth = 0) {
  // The top value is depth 0 and each array or dictionary adds one. Any item deeper than 512 makes
  // every enclosing call return nothing, and storeValue then reports an archive failure.
  if (depth > kMaxDepth) return std::nullopt;
  return std::visit(
      [depth](const auto& v) -> std::optional<PropertyList> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, StorageValue::Array>) {
          PropertyList::Array array;
          for (const StorageValue& item : v) {
            auto converted = toPropertyList(item, depth + 1);
            if (!converted) return std::nullopt;
            array.push_back(std::move(*converted));
          }
          return PropertyList(std::move(array));
        } else if constexpr (std::is_same_v<T, StorageValue::Dictionary>) {
          PropertyList::Dictionary dictionary;
          for (const auto& [key, item] : v) {
            auto converted = toPropertyList(item, depth + 1);
            if (!converted) return std::nullopt;
            dictionary.emplace(key, std::move(*converted));
          }
          return PropertyList(std::move(dictionary));
        } else {
          return PropertyList(v);
        }
      },
      value.value);
}

// Has no depth limit of its own. It mirrors whatever nesting the unarchived list already has.
StorageValue fromPropertyList(const PropertyList& list) {
  return std::visit(
      [](const auto& v) -> StorageValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PropertyList::Array>) {
          StorageValue::Array array;
          for (const PropertyList& item : v) array.push_back(fromPropertyList(item));
          return StorageValue{std::move(array)};
        } else if constexpr (std::is_same_v<T, PropertyList::Dictionary>) {
          StorageValue::Dictionary dictionary;
          for (const auto& [key, item] : v) dictionary.emplace(key, fromPropertyList(item));
          return StorageValue{std::move(dictionary)};
        } else {
          return StorageValue{v};
        }
      },
      list.value());
}

void logDetails(StorageSecurityLevel securityLevel, StorageSharingType sharingType) {
  MatterLogger::info("   - Security level: " +
                     std::to_string(platform::matter::rawValue(securityLevel)));
  MatterLogger::info("   - Sharing type: " +
                     std::to_string(platform::matter::rawValue(sharingType)));
  MatterLogger::info("   - This confirms storage delegate is being called by Matter SDK");
}

// Logs each refusal, so every delegate method can simply return its failure value.
bool isSafeKey(const std::string& key) {
  if (isSafeStorageKey(key)) return true;
  MatterLogger::error("Refused unsafe storage key: " + key);
  return false;
}

}  // namespace

std::optional<StorageValue> MatterCommissioner::valueForKey(
    platform::matter::DeviceController& /*controller*/, const std::string& key,
    StorageSecurityLevel securityLevel, StorageSharingType sharingType) {
  MatterLogger::info("📦 Storage Delegate: Reading value for key: " + key);
  logDetails(securityLevel, sharingType);
  if (!isSafeKey(key)) return std::nullopt;
  // On a read, a failed directory creation is only logged. The read still goes ahead and fails on
  // its own if the file cannot be reached.
  if (auto created = foundation::createPrivateDirectory(storagePath_); !created) {
    MatterLogger::debug("Failed to create storage directory: " +
                        created.error().localizedDescription());
  }
  auto bytes = foundation::readFile(storagePath_ / fileName(key, securityLevel, sharingType));
  // A key that was never stored is the normal miss. It and every other read error both return
  // nothing and differ only in the log line.
  if (!bytes) {
    if (bytes.error().domain() == foundation::kFileErrorDomain &&
        bytes.error().code() == foundation::kFileNotFound) {
      MatterLogger::debug("📦 Storage Delegate: Key not found (expected for new keys): " + key);
    } else {
      MatterLogger::debug("Failed to read storage data for key " + key + ": " +
                          bytes.error().localizedDescription());
    }
    return std::nullopt;
  }
  MatterLogger::debug("✅ Storage Delegate: Successfully read data for key: " + key + " (" +
                      std::to_string(bytes->size()) + " bytes)");
  // The archive reader builds only text, numbers, bytes, arrays and dictionaries, whatever the
  // file holds.
  auto value = foundation::unarchivedValue(*bytes);
  // A file that does not unarchive is treated as a missing key, with no log line.
  if (!value) return std::nullopt;
  return fromPropertyList(*value);
}

bool MatterCommissioner::storeValue(platform::matter::DeviceController& /*controller*/,
                                    const StorageValue& value, const std::string& key,
                                    StorageSecurityLevel securityLevel,
                                    StorageSharingType sharingType) {
  MatterLogger::info("📦 Storage Delegate: Storing value for key: " + key);
  logDetails(securityLevel, sharingType);
  if (!isSafeKey(key)) return false;
  if (auto created = foundation::createPrivateDirectory(storagePath_); !created) {
    MatterLogger::error("Failed to create storage directory: " +
                        created.error().localizedDescription());
    return false;
  }
  const std::filesystem::path path = storagePath_ / fileName(key, securityLevel, sharingType);
  // The parent differs from storagePath_ when the built file name contains a path separator. Such
  // a key is stored in a subdirectory, which must exist before the write.
  if (path.parent_path() != storagePath_) {
    if (auto created = foundation::createPrivateDirectory(path.parent_path()); !created) {
      MatterLogger::error("Failed to create intermediate directory for key " + key + ": " +
                          created.error().localizedDescription());
      return false;
    }
  }
  // Stays empty if either the conversion or the archiving fails, so both failures share one error
  // path below.
  std::optional<std::vector<std::uint8_t>> archive;
  if (auto list = toPropertyList(value)) {
    if (auto archived = foundation::archivedData(*list)) archive = std::move(*archived);
  }
  if (!archive) {
    MatterLogger::error("Failed to archive storage data for key " + key);
    return false;
  }
  // The file is written with kSecretFileMode. Any write error returns false to the controller and
  // leaves no success log.
  if (auto written = foundation::writeFileAtomically(path, *archive, foundation::kSecretFileMode);
      !written) {
    MatterLogger::error("Failed to write storage data for key " + key + ": " +
                        written.error().localizedDescription());
    return false;
  }
  MatterLogger::debug("✅ Storage Delegate: Successfully wrote storage data for key: " + key + " (" +
                      std::to_string(archive->size()) + " bytes)");
  MatterLogger::debug("   - Path: " + path.string());
  return true;
}

bool MatterCommissioner::removeValueForKey(platform::matter::DeviceController& /*controller*/,
                                           const std::string& key,
                                           StorageSecurityLevel securityLevel,
                                           StorageSharingType sharingType) {
  MatterLogger::debug("📦 Storage Delegate: Removing value for key: " + key);
  if (!isSafeKey(key)) return false;
  const std::filesystem::path path = storagePath_ / fileName(key, securityLevel, sharingType);
  // A value is a file. A directory of that name holds other keys' values, which must stay.
  std::error_code ignored;
  // symlink_status does not follow links, so a symbolic link here is not treated as a directory
  // and goes on to removeItem. A status error lands in ignored and also reads as not a directory,
  // letting removeItem report the problem.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
    MatterLogger::debug("Failed to remove storage data for key " + key +
                        ": it names a directory of other keys");
    return false;
  }
  auto removed = foundation::removeItem(path);
  if (removed) {
    MatterLogger::debug("✅ Storage Delegate: Successfully removed storage data for key: " + key);
    return true;
  }
  // Removing an absent key returns true, so repeated removals of one key all succeed.
  if (removed.error().domain() == foundation::kFileErrorDomain &&
      removed.error().code() == foundation::kFileNotFound) {
    MatterLogger::debug("📦 Storage Delegate: Key not found (already removed): " + key);
    return true;
  }
  // Any other removal error returns false, though it is logged only at debug level.
  MatterLogger::debug("Failed to remove storage data for key " + key + ": " +
                      removed.error().localizedDescription());
  return false;
}

}  // namespace corvana
