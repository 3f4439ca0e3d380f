#pragma once

#include <cstdint>
#include <vector>

namespace platform::matter::sim {

// Returns the root certificate (DER) of the test product attestation authority under which
// simulated devices with a trusted attestation chain are made. Its key is fixed, so a root
// written out once (the app's "dcl-paa-roots.pem", made by tools/) verifies the chains every
// later process makes; the certificate's other fields (serial, signature) differ per process.
const std::vector<std::uint8_t>& testProductAttestationAuthorityCertificate();

}  // namespace platform::matter::sim
