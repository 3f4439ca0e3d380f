// The trust-root file the app ships ("dcl-paa-roots.pem"), which a damaged or hostile resource
// folder could replace. Roots that parse are written back in the file's own layout and must read
// back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "controller/PaaSnapshot.h"
#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto roots = corvana::PaaSnapshot::parse(text);
  if (!roots) {
    corvana::fuzz::check(roots.error().domain() == corvana::PaaSnapshot::kErrorDomain &&
                             roots.error().code() == corvana::PaaSnapshot::kMalformedCode,
                         "a refused snapshot is malformed");
    return 0;
  }

  std::string written = "# Roots: " + std::to_string(roots->size()) + "\n";
  for (const auto& root : *roots) {
    const std::string base64 = platform::foundation::base64Encode(root);
    written += "\n-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
      written += base64.substr(at, 64) + "\n";
    }
    written += "-----END CERTIFICATE-----\n";
  }
  auto again = corvana::PaaSnapshot::parse(written);
  corvana::fuzz::check(again && *again == *roots, "written roots read back the same");
  return 0;
}
