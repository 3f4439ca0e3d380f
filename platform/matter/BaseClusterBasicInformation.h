#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/BaseDevice.h"

namespace platform::matter {

// The Basic Information cluster of one endpoint of a device: who made it and what it is called.
//
// Every read and write answers exactly once on the queue given to create(), never inside the
// call: with the value, or with an error (Errors.h), at the latest when the interaction time-out
// runs out (also when the device never answers). A plain value: copy it freely, from any thread.
class BaseClusterBasicInformation {
 public:
  template <typename T>
  using ReadCompletion = std::function<void(std::expected<T, Error>)>;
  using WriteCompletion = std::function<void(std::optional<Error>)>;

  // Fails with kMTRErrorDomain when the device cannot be addressed: its controller is not
  // running, or the node id is not an operational node id.
  [[nodiscard]] static std::expected<BaseClusterBasicInformation, Error> create(
      const BaseDevice& device, std::uint16_t endpointID, dispatch::Queue queue);

  void readAttributeVendorID(ReadCompletion<std::uint16_t> completion) const;
  void readAttributeProductName(ReadCompletion<std::string> completion) const;
  void readAttributeNodeLabel(ReadCompletion<std::string> completion) const;
  // The device refuses a label of more than 32 bytes (UTF-8) with a constraint error.
  void writeAttributeNodeLabel(std::string value, WriteCompletion completion) const;

 private:
  BaseClusterBasicInformation(BaseDevice device, std::uint16_t endpointID, dispatch::Queue queue);

  BaseDevice device_;
  std::uint16_t endpointID_;
  dispatch::Queue queue_;
};

}  // namespace platform::matter
