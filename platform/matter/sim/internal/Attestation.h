#pragma once

// The simulated world's product attestation authorities (simulator sources only).

#include <cstdint>
#include <vector>

#include "platform/matter/sim/internal/Crypto.h"

namespace platform::matter::sim::internal {

// A device's attestation credentials: its DAC key, its DAC and the PAI that signed it (DER).
struct AttestationCredentials {
  EvpPkeyPtr dacKey;
  std::vector<std::uint8_t> dac;
  std::vector<std::uint8_t> pai;
};

// Makes the credentials of one device, under the test authority whose root is in the app's trust
// roots (`trusted`), or under an authority made at run time that no trust root holds.
AttestationCredentials makeAttestationCredentials(bool trusted, std::uint16_t vendorID,
                                                  std::uint16_t productID);

// Returns the trusted test authority's root certificate (DER), the same for the whole process.
const std::vector<std::uint8_t>& testAuthorityRootCertificate();

}  // namespace platform::matter::sim::internal
