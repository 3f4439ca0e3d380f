/*
 * Builds the Network Commissioning cluster object for one endpoint. create refuses a device that
 * internal::addressingError reports on. Otherwise it keeps the device, endpoint and queue as
 * given, so making the object contacts nothing.
 */
#include "platform/matter/BaseClusterNetworkCommissioning.h"

#include <utility>

#include "platform/matter/internal/Interaction.h"

namespace platform::matter {

std::expected<BaseClusterNetworkCommissioning, Error> BaseClusterNetworkCommissioning::create(
    const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue) {
  if (auto error = internal::addressingError(device)) return std::unexpected(std::move(*error));
  return BaseClusterNetworkCommissioning(device, endpointID, std::move(queue));
}

BaseClusterNetworkCommissioning::BaseClusterNetworkCommissioning(BaseDevice device,
                                                                 std::uint16_t endpointID,
                                                                 dispatch::Queue queue)
    : device_(std::move(device)), endpointID_(endpointID), queue_(std::move(queue)) {}

}  // namespace platform::matter
