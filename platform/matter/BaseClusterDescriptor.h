#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/BaseDevice.h"

namespace platform::matter {

// One entry of an endpoint's DeviceTypeList: a Matter device type and its revision.
struct DescriptorClusterDeviceTypeStruct {
  std::uint32_t deviceType = 0;
  std::uint16_t revision = 0;

  friend bool operator==(const DescriptorClusterDeviceTypeStruct&,
                         const DescriptorClusterDeviceTypeStruct&) = default;
};

// The Descriptor cluster of one endpoint of a device: what the endpoint is, which clusters it
// serves, and (on endpoint 0) which other endpoints the device has.
//
// Reads answer as BaseClusterBasicInformation's do: once, on the given queue, within the
// interaction time-out. A plain value.
class BaseClusterDescriptor {
 public:
  template <typename T>
  using ReadCompletion = std::function<void(std::expected<T, Error>)>;

  // Fails as BaseClusterBasicInformation::create does.
  [[nodiscard]] static std::expected<BaseClusterDescriptor, Error> create(
      const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue);

  void readAttributeDeviceTypeList(
      ReadCompletion<std::vector<DescriptorClusterDeviceTypeStruct>> completion) const;
  // Cluster ids.
  void readAttributeServerList(ReadCompletion<std::vector<std::uint32_t>> completion) const;
  // Endpoint ids.
  void readAttributePartsList(ReadCompletion<std::vector<std::uint16_t>> completion) const;

 private:
  BaseClusterDescriptor(BaseDevice device, std::uint16_t endpointID, dispatch::Queue queue);

  BaseDevice device_;
  std::uint16_t endpointID_;
  dispatch::Queue queue_;
};

}  // namespace platform::matter
