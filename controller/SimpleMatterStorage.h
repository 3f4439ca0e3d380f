#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/matter/Storage.h"

namespace corvana {

// The controller factory's key-value store: one file per key under the controller storage
// directory, so the fabric table, keys and counters survive restarts next to the hub credentials.
//
// The value of key K is the whole content of storagePath/K, bytes unchanged; each "/" in K is a
// sub-directory level and nothing is escaped or hashed. A key that could leave the directory
// (see StorageKeys.h) is refused: nothing is read, written or removed, and an error is logged.
// The directory is 0700 and each file 0600: the fabric's keys live here.
//
// Keeps no state beyond its path: safe to call from any thread, and each write replaces its file
// atomically, so a reader never sees half a value.
class SimpleMatterStorage : public platform::matter::Storage {
 public:
  explicit SimpleMatterStorage(std::filesystem::path storagePath);

  const std::filesystem::path& storagePath() const { return storagePath_; }

  // Returns the bytes stored under `key` (possibly empty), or nothing when there is no file or it
  // cannot be read.
  std::optional<std::vector<std::uint8_t>> storageData(const std::string& key) override;

  // Writes `value` as the key's file, creating the directories it needs. Returns whether it did.
  bool setStorageData(const std::vector<std::uint8_t>& value, const std::string& key) override;

  // Removes the key's file. Returns whether a file was removed (false when there was none).
  // Sub-directories made for keys stay.
  bool removeStorageData(const std::string& key) override;

 private:
  const std::filesystem::path storagePath_;
};

}  // namespace corvana
