#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/matter/sim/DeviceConfig.h"

namespace platform::matter::sim {

// Cluster and attribute ids of the Matter standard that simulated devices serve.
struct ClusterID {
  static constexpr std::uint32_t kDescriptor = 0x001D;
  static constexpr std::uint32_t kAccessControl = 0x001F;
  static constexpr std::uint32_t kBasicInformation = 0x0028;
  static constexpr std::uint32_t kGeneralCommissioning = 0x0030;
  static constexpr std::uint32_t kNetworkCommissioning = 0x0031;
  static constexpr std::uint32_t kOperationalCredentials = 0x003E;
};

struct AttributeID {
  static constexpr std::uint32_t kDescriptorDeviceTypeList = 0x0000;
  static constexpr std::uint32_t kDescriptorServerList = 0x0001;
  static constexpr std::uint32_t kDescriptorClientList = 0x0002;
  static constexpr std::uint32_t kDescriptorPartsList = 0x0003;
  static constexpr std::uint32_t kAccessControlACL = 0x0000;
  static constexpr std::uint32_t kBasicInformationVendorID = 0x0002;
  static constexpr std::uint32_t kBasicInformationProductName = 0x0003;
  static constexpr std::uint32_t kBasicInformationProductID = 0x0004;
  static constexpr std::uint32_t kBasicInformationNodeLabel = 0x0005;
};

struct AttributePath {
  std::uint16_t endpoint = 0;
  std::uint32_t cluster = 0;
  std::uint32_t attribute = 0;
};

struct AccessControlTarget {
  std::optional<std::uint32_t> cluster;
  std::optional<std::uint16_t> endpoint;
  std::optional<std::uint32_t> deviceType;
  friend bool operator==(const AccessControlTarget&, const AccessControlTarget&) = default;
};

// One entry of a device's access-control list, as the device keeps it.
struct AccessControlEntry {
  std::uint8_t privilege = 0;
  std::uint8_t authMode = 0;
  std::optional<std::vector<std::uint64_t>> subjects;
  std::optional<std::vector<AccessControlTarget>> targets;
  std::uint8_t fabricIndex = 0;
  friend bool operator==(const AccessControlEntry&, const AccessControlEntry&) = default;
};

// An attribute's value as it travels between a device and the framework: a number, text, a list
// of numbers (ids), or one of the lists of structures the served attributes hold.
using AttributeValue = std::variant<std::uint64_t, std::string, std::vector<std::uint64_t>,
                                    std::vector<DeviceTypeEntry>, std::vector<AccessControlEntry>>;

// How a device answers a read or write it does not carry out, with the Matter standard's
// interaction-model status values.
enum class InteractionStatus : std::uint8_t {
  failure = 0x01,
  unsupportedAccess = 0x7E,
  unsupportedEndpoint = 0x7F,
  unsupportedAttribute = 0x86,
  constraintError = 0x87,
  unsupportedWrite = 0x88,
  resourceExhausted = 0x89,
  unsupportedCluster = 0xC3,
};

}  // namespace platform::matter::sim
