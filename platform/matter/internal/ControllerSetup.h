/*
 * Bundles what a controller starts with once the factory has checked it: fabric and node identity,
 * compressed fabric id, vendor id, IPK, trust roots, and a weakly held issuer with an optional
 * queue.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/matter/OperationalCertificateIssuer.h"
#include "platform/matter/sim/SimulatedDevice.h"

namespace platform::matter::internal {

// Everything a controller runs with, as the factory checked it.
struct ControllerSetup {
  sim::FabricKey fabric;
  std::uint64_t nodeID = 0;
  std::uint64_t compressedFabricID = 0;
  std::uint16_t vendorID = 0;
  std::vector<std::uint8_t> ipk;
  std::weak_ptr<OperationalCertificateIssuer> issuer;
  std::optional<dispatch::Queue> issuerQueue;
  std::vector<std::vector<std::uint8_t>> trustRoots;
};

}  // namespace platform::matter::internal
