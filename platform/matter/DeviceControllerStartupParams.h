#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/matter/Keypair.h"
#include "platform/matter/OperationalCertificateIssuer.h"

namespace platform::matter {

// What a controller runs with on its fabric: its identity (operational certificate chain and the
// keypair of its operational certificate), the fabric's identity protection key, and who issues
// the certificates of the devices it commissions.
//
// The fabric id and the controller's node id are not given: they are read from the operational
// certificate's subject. A plain value.
struct DeviceControllerStartupParams {
  std::vector<std::uint8_t> ipk;  // 16 bytes
  std::shared_ptr<Keypair> operationalKeypair;
  std::vector<std::uint8_t> operationalCertificate;                  // DER
  std::optional<std::vector<std::uint8_t>> intermediateCertificate;  // DER
  std::vector<std::uint8_t> rootCertificate;                         // DER
  // Required on a new fabric; on an existing fabric the stored one is kept when none is given.
  std::optional<std::uint16_t> vendorID;
  // Called on operationalCertificateIssuerQueue, which must be given with it. Held weakly: the
  // system keeps it alive as long as it wants it used.
  std::weak_ptr<OperationalCertificateIssuer> operationalCertificateIssuer;
  std::optional<dispatch::Queue> operationalCertificateIssuerQueue;
};

}  // namespace platform::matter
