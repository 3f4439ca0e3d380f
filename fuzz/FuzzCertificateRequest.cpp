// Certificate requests (PKCS#10 DER) as a device or the phone sends them to be signed. A request
// that is accepted yields a P-256 point; anything else is refused as an invalid argument.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzCheck.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto point = platform::matter::Certificates::publicKeyFromCSR(std::span(data, size));
  if (point) {
    corvana::fuzz::check(point->size() == 65 && (*point)[0] == 0x04,
                         "an accepted request gives an uncompressed P-256 point");
  } else {
    corvana::fuzz::check(
        point.error().domain() == platform::matter::kMTRErrorDomain &&
            point.error().code() == platform::matter::MTRErrorCode::kInvalidArgument,
        "a refused request is an invalid argument");
  }
  return 0;
}
