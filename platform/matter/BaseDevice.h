#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/matter/DeviceController.h"

namespace platform::matter {

// A node on a controller's fabric, as the cluster objects address it. Making one reaches nothing:
// the node is looked up when a cluster object reads or writes. A plain value.
class BaseDevice {
 public:
  // The device `nodeID` of `controller`'s fabric.
  BaseDevice(std::uint64_t nodeID, std::shared_ptr<DeviceController> controller)
      : nodeID_(nodeID), controller_(std::move(controller)) {}

  std::uint64_t nodeID() const { return nodeID_; }
  const std::shared_ptr<DeviceController>& deviceController() const { return controller_; }

 private:
  std::uint64_t nodeID_;
  std::shared_ptr<DeviceController> controller_;
};

}  // namespace platform::matter
