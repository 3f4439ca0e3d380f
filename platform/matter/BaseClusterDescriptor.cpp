/*
 * Reads the device-type, server and parts lists of one endpoint's Descriptor cluster. Each goes
 * through the shared read helper, which decodes the reply into the vector type named for that call
 * before the completion runs on the stored queue. create() rejects devices that cannot be
 * addressed.
 */
#include "platform/matter/BaseClusterDescriptor.h"

#include <utility>

#include "platform/matter/internal/ClusterValues.h"
#include "platform/matter/internal/Interaction.h"

namespace platform::matter {
namespace {

sim::AttributePath path(std::uint16_t endpoint, std::uint32_t attribute) {
  return {endpoint, sim::ClusterID::kDescriptor, attribute};
}

}  // namespace

std::expected<BaseClusterDescriptor, Error> BaseClusterDescriptor::create(const BaseDevice& device,
                                                                          std::uint16_t endpointID,
                                                                          dispatch::Queue queue) {
  // The error check comes first, so no object is built for an unaddressable device.
  if (auto error = internal::addressingError(device)) return std::unexpected(std::move(*error));
  return BaseClusterDescriptor(device, endpointID, std::move(queue));
}

BaseClusterDescriptor::BaseClusterDescriptor(BaseDevice device, std::uint16_t endpointID,
                                             dispatch::Queue queue)
    : device_(std::move(device)), endpointID_(endpointID), queue_(std::move(queue)) {}

// Device types decode as structs rather than plain numbers.
void BaseClusterDescriptor::readAttributeDeviceTypeList(
    ReadCompletion<std::vector<DescriptorClusterDeviceTypeStruct>> completion) const {
  internal::readAttribute(
      device_, path(endpointID_, sim::AttributeID::kDescriptorDeviceTypeList), queue_,
      internal::decodeInto<std::vector<DescriptorClusterDeviceTypeStruct>>(std::move(completion)));
}

void BaseClusterDescriptor::readAttributeServerList(
    ReadCompletion<std::vector<std::uint32_t>> completion) const {
  // Server-list entries decode as 32-bit values.
  internal::readAttribute(device_, path(endpointID_, sim::AttributeID::kDescriptorServerList),
                          queue_,
                          internal::decodeInto<std::vector<std::uint32_t>>(std::move(completion)));
}

void BaseClusterDescriptor::readAttributePartsList(
    ReadCompletion<std::vector<std::uint16_t>> completion) const {
  // Parts decode as 16-bit values, the same width as the endpoint id this object is addressed
  // with.
  internal::readAttribute(device_, path(endpointID_, sim::AttributeID::kDescriptorPartsList),
                          queue_,
                          internal::decodeInto<std::vector<std::uint16_t>>(std::move(completion)));
}

}  // namespace platform::matter
