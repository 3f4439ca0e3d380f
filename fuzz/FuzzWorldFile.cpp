// The simulated world's file (CORVANA_SIMULATION), which anyone running the app may write. It
// has no writer, so the target checks only that reading never crashes and refuses with its code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/matter/sim/SimulationErrors.h"
#include "platform/matter/sim/WorldFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sim = platform::matter::sim;
  auto world = sim::parseWorldConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!world) {
    corvana::fuzz::check(world.error().domain() == sim::kSimulationErrorDomain &&
                             world.error().code() == sim::SimulationErrorCode::kInvalidWorldFile,
                         "a refused world file says so");
  }
  return 0;
}
