#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/matter/Storage.h"

namespace platform::matter {

// What the controller factory starts with: where it keeps its fabric table, and which product
// attestation authorities it trusts when it verifies a device's attestation chain.
struct DeviceControllerFactoryParams {
  std::shared_ptr<Storage> storage;
  // DER root certificates. A device whose chain leads to none of them fails attestation.
  std::vector<std::vector<std::uint8_t>> productAttestationAuthorityCertificates;
};

}  // namespace platform::matter
