/*
 * Reads and writes the ACL attribute of one endpoint's Access Control cluster. Each request goes
 * to the shared interaction helpers with the stored device, path and completion queue. create()
 * refuses a device that cannot be addressed before any object exists.
 */
#include "platform/matter/BaseClusterAccessControl.h"

#include <utility>

#include "platform/matter/internal/ClusterValues.h"
#include "platform/matter/internal/Interaction.h"

namespace platform::matter {
namespace {

// Both operations use the same attribute, so the path is built in one place.
sim::AttributePath aclPath(std::uint16_t endpoint) {
  return {endpoint, sim::ClusterID::kAccessControl, sim::AttributeID::kAccessControlACL};
}

}  // namespace

std::expected<BaseClusterAccessControl, Error> BaseClusterAccessControl::create(
    const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue) {
  if (auto error = internal::addressingError(device)) return std::unexpected(std::move(*error));
  return BaseClusterAccessControl(device, endpointID, std::move(queue));
}

BaseClusterAccessControl::BaseClusterAccessControl(BaseDevice device, std::uint16_t endpointID,
                                                   dispatch::Queue queue)
    : device_(std::move(device)), endpointID_(endpointID), queue_(std::move(queue)) {}

void BaseClusterAccessControl::readAttributeACL(
    ReadCompletion<std::vector<AccessControlClusterAccessControlEntryStruct>> completion) const {
  internal::readAttribute(
      device_, aclPath(endpointID_), queue_,
      internal::decodeInto<std::vector<AccessControlClusterAccessControlEntryStruct>>(
          std::move(completion)));
}

void BaseClusterAccessControl::writeAttributeACL(
    std::vector<AccessControlClusterAccessControlEntryStruct> value,
    WriteCompletion completion) const {
  // The entry list is encoded before the write, while the read decodes the reply into the same
  // struct type before the completion sees it.
  internal::writeAttribute(device_, aclPath(endpointID_), internal::encode(value), queue_,
                           std::move(completion));
}

}  // namespace platform::matter
