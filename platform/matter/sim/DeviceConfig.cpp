/*
 * Gives the seconds a simulated device takes for a step when its `delays` map has no entry for it;
 * `SimulatedDevice::delay` falls back to this. `connectNetwork` is the slowest at 2.0 s.
 */
#include "platform/matter/sim/DeviceConfig.h"

namespace platform::matter::sim {

dispatch::Seconds defaultDelay(CommissioningStep step) {
  switch (step) {
    case CommissioningStep::discovery:
      return 1.0;
    case CommissioningStep::pase:
      return 1.0;
    case CommissioningStep::armFailSafe:
      return 0.2;
    case CommissioningStep::configRegulatory:
      return 0.2;
    case CommissioningStep::attestation:
      return 0.5;
    case CommissioningStep::csrRequest:
      return 0.5;
    case CommissioningStep::addNOC:
      return 0.5;
    case CommissioningStep::networkSetup:
      return 0.3;
    case CommissioningStep::connectNetwork:
      return 2.0;
    case CommissioningStep::findOperational:
      return 1.0;
    case CommissioningStep::commissioningComplete:
      return 0.3;
  }
  // Reached only for a value outside the enumerators.
  return 0.5;
}

}  // namespace platform::matter::sim
