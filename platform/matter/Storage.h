#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::matter {

// The key-value store in which the controller factory keeps its fabric table. The system
// implements it (one file per key); the factory is handed one when it starts.
//
// The factory never calls two of these at once, and may call them from any thread (on the queue
// of whoever is starting the factory or creating a controller). Keys are short ASCII texts made by
// the factory; "/" in a key groups related values.
class Storage {
 public:
  virtual ~Storage() = default;

  // Returns the bytes stored under `key` (possibly empty), or none when there are none.
  virtual std::optional<std::vector<std::uint8_t>> storageData(const std::string& key) = 0;

  // Stores `value` under `key`, replacing what was there. Returns whether it was stored.
  virtual bool setStorageData(const std::vector<std::uint8_t>& value, const std::string& key) = 0;

  // Removes the value under `key`. Returns whether a value was removed.
  virtual bool removeStorageData(const std::string& key) = 0;
};

}  // namespace platform::matter
