#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/BaseDevice.h"

namespace platform::matter {

// Privileges of an access-control entry, with the Matter standard's values.
struct AccessControlEntryPrivilege {
  static constexpr std::uint8_t kView = 1;
  static constexpr std::uint8_t kProxyView = 2;
  static constexpr std::uint8_t kOperate = 3;
  static constexpr std::uint8_t kManage = 4;
  static constexpr std::uint8_t kAdminister = 5;
};

// How the subjects of an access-control entry authenticate, with the Matter standard's values.
struct AccessControlEntryAuthMode {
  static constexpr std::uint8_t kPASE = 1;
  static constexpr std::uint8_t kCASE = 2;
  static constexpr std::uint8_t kGroup = 3;
};

// What an access-control entry grants access to; unset fields match anything.
struct AccessControlClusterAccessControlTargetStruct {
  std::optional<std::uint32_t> cluster;
  std::optional<std::uint16_t> endpoint;
  std::optional<std::uint32_t> deviceType;

  friend bool operator==(const AccessControlClusterAccessControlTargetStruct&,
                         const AccessControlClusterAccessControlTargetStruct&) = default;
};

// One entry of a device's access-control list.
struct AccessControlClusterAccessControlEntryStruct {
  std::uint8_t privilege = 0;
  std::uint8_t authMode = 0;
  // Node ids (CASE) or group ids (Group); none: every subject of the auth mode.
  std::optional<std::vector<std::uint64_t>> subjects;
  // None: the whole node.
  std::optional<std::vector<AccessControlClusterAccessControlTargetStruct>> targets;
  // Set by the device to the fabric the entry belongs to; ignored in a write.
  std::uint8_t fabricIndex = 0;

  friend bool operator==(const AccessControlClusterAccessControlEntryStruct&,
                         const AccessControlClusterAccessControlEntryStruct&) = default;
};

// The Access Control cluster of one endpoint of a device (the device keeps it on endpoint 0).
//
// Reads and writes answer as BaseClusterBasicInformation's do. Both need the Administer privilege
// on the device. A plain value.
class BaseClusterAccessControl {
 public:
  template <typename T>
  using ReadCompletion = std::function<void(std::expected<T, Error>)>;
  using WriteCompletion = std::function<void(std::optional<Error>)>;

  // Fails as BaseClusterBasicInformation::create does.
  [[nodiscard]] static std::expected<BaseClusterAccessControl, Error> create(
      const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue);

  // Reads the entries of the controller's own fabric (a fabric-filtered read).
  void readAttributeACL(
      ReadCompletion<std::vector<AccessControlClusterAccessControlEntryStruct>> completion) const;

  // Replaces the whole list of the controller's fabric with `value`. The device refuses invalid
  // entries (constraint error) and more entries than it holds per fabric (resource exhausted).
  void writeAttributeACL(std::vector<AccessControlClusterAccessControlEntryStruct> value,
                         WriteCompletion completion) const;

 private:
  BaseClusterAccessControl(BaseDevice device, std::uint16_t endpointID, dispatch::Queue queue);

  BaseDevice device_;
  std::uint16_t endpointID_;
  dispatch::Queue queue_;
};

}  // namespace platform::matter
