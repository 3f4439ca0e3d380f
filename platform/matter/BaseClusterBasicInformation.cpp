/*
 * Reads vendor id, product name and node label from one endpoint's Basic Information cluster, and
 * writes the node label. Each call forwards a cluster path, the stored queue and the completion to
 * the interaction helpers. create() checks addressing first, so every object built refers to a
 * device that passed that check when it was made.
 */
#include "platform/matter/BaseClusterBasicInformation.h"

#include <utility>

#include "platform/matter/internal/ClusterValues.h"
#include "platform/matter/internal/Interaction.h"

namespace platform::matter {
namespace {

// Only the attribute id differs between operations; for example, endpoint 0 with the node-label id
// gives the path used by both the node-label read and the node-label write.
sim::AttributePath path(std::uint16_t endpoint, std::uint32_t attribute) {
  return {endpoint, sim::ClusterID::kBasicInformation, attribute};
}

}  // namespace

std::expected<BaseClusterBasicInformation, Error> BaseClusterBasicInformation::create(
    const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue) {
  // A set error is moved into the unexpected result. Otherwise the private constructor copies the
  // device into the new object.
  if (auto error = internal::addressingError(device)) return std::unexpected(std::move(*error));
  return BaseClusterBasicInformation(device, endpointID, std::move(queue));
}

BaseClusterBasicInformation::BaseClusterBasicInformation(BaseDevice device,
                                                         std::uint16_t endpointID,
                                                         dispatch::Queue queue)
    : device_(std::move(device)), endpointID_(endpointID), queue_(std::move(queue)) {}

void BaseClusterBasicInformation::readAttributeVendorID(
    ReadCompletion<std::uint16_t> completion) const {
  internal::readAttribute(device_, path(endpointID_, sim::AttributeID::kBasicInformationVendorID),
                          queue_, internal::decodeInto<std::uint16_t>(std::move(completion)));
}

void BaseClusterBasicInformation::readAttributeProductName(
    ReadCompletion<std::string> completion) const {
  internal::readAttribute(device_,
                          path(endpointID_, sim::AttributeID::kBasicInformationProductName), queue_,
                          internal::decodeInto<std::string>(std::move(completion)));
}

void BaseClusterBasicInformation::readAttributeNodeLabel(
    ReadCompletion<std::string> completion) const {
  internal::readAttribute(device_, path(endpointID_, sim::AttributeID::kBasicInformationNodeLabel),
                          queue_, internal::decodeInto<std::string>(std::move(completion)));
}

void BaseClusterBasicInformation::writeAttributeNodeLabel(std::string value,
                                                          WriteCompletion completion) const {
  // The string is handed over as it is, unlike the ACL write, which encodes its value first.
  internal::writeAttribute(device_, path(endpointID_, sim::AttributeID::kBasicInformationNodeLabel),
                           std::move(value), queue_, std::move(completion));
}

}  // namespace platform::matter
