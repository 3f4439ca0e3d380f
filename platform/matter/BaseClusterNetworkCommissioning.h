#pragma once

#include <cstdint>
#include <expected>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/BaseDevice.h"

namespace platform::matter {

// The Network Commissioning cluster of one endpoint of a device. Only addressing it is offered:
// networks reach a device through CommissioningParameters during commissioning. A plain value.
class BaseClusterNetworkCommissioning {
 public:
  // Fails as BaseClusterBasicInformation::create does.
  [[nodiscard]] static std::expected<BaseClusterNetworkCommissioning, Error> create(
      const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue);

 private:
  BaseClusterNetworkCommissioning(BaseDevice device, std::uint16_t endpointID,
                                  dispatch::Queue queue);

  BaseDevice device_;
  std::uint16_t endpointID_;
  dispatch::Queue queue_;
};

}  // namespace platform::matter
