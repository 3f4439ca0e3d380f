#pragma once

#include <cstdint>

namespace platform::matter::sim {

// The domain of the simulator's own errors: a world file that cannot be used, certificates that
// break the Matter rules. They describe the simulation's input; the framework turns what it
// reports to the system into the errors of platform/matter/Errors.h.
inline constexpr const char* kSimulationErrorDomain = "CorvanaSimulation";

struct SimulationErrorCode {
  static constexpr std::int64_t kInvalidWorldFile = 1;
  static constexpr std::int64_t kInvalidCertificate = 2;
};

}  // namespace platform::matter::sim
