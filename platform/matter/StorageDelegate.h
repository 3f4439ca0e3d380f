#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/matter/StorageValue.h"

namespace platform::matter {

class DeviceController;

// How carefully a stored value must be kept, with the framework's raw values.
enum class StorageSecurityLevel : std::uint64_t { secure = 0, notSecure = 1 };

// Who may share a stored value, with the framework's raw values.
enum class StorageSharingType : std::uint64_t {
  notShared = 0,
  sameIdentityAndPrivilege = 1,
  sameIdentity = 2,
  sameFabric = 3,
};

constexpr std::uint64_t rawValue(StorageSecurityLevel level) { return std::to_underlying(level); }
constexpr std::uint64_t rawValue(StorageSharingType type) { return std::to_underlying(type); }

// Keeps values a controller wants kept outside the factory's storage. The system implements it
// and registers it with DeviceController::setStorageDelegate.
//
// The controller calls it on the queue given at registration, one call at a time. A key with
// another security level or sharing type names another value.
class StorageDelegate {
 public:
  virtual ~StorageDelegate() = default;

  // Returns the value stored under `key`, or none.
  virtual std::optional<StorageValue> valueForKey(DeviceController& controller,
                                                  const std::string& key,
                                                  StorageSecurityLevel securityLevel,
                                                  StorageSharingType sharingType) = 0;

  // Stores `value` under `key`. Returns whether it was stored.
  virtual bool storeValue(DeviceController& controller, const StorageValue& value,
                          const std::string& key, StorageSecurityLevel securityLevel,
                          StorageSharingType sharingType) = 0;

  // Removes the value under `key`. Returns whether no value is left under it.
  virtual bool removeValueForKey(DeviceController& controller, const std::string& key,
                                 StorageSecurityLevel securityLevel,
                                 StorageSharingType sharingType) = 0;
};

}  // namespace platform::matter
