/*
 * Maps each commissioning step to the name the world file uses, and a name back to its step.
 * `commissioningStepNamed` scans `kCommissioningSteps` and compares each step's name, so only a
 * listed step resolves. Matching is exact and case-sensitive: "PASE" finds nothing.
 */
#include "platform/matter/sim/CommissioningStep.h"

namespace platform::matter::sim {

std::string_view name(CommissioningStep step) {
  switch (step) {
    case CommissioningStep::discovery:
      return "discovery";
    case CommissioningStep::pase:
      return "pase";
    case CommissioningStep::armFailSafe:
      return "armFailSafe";
    case CommissioningStep::configRegulatory:
      return "configRegulatory";
    case CommissioningStep::attestation:
      return "attestation";
    case CommissioningStep::csrRequest:
      return "csrRequest";
    case CommissioningStep::addNOC:
      return "addNOC";
    case CommissioningStep::networkSetup:
      return "networkSetup";
    case CommissioningStep::connectNetwork:
      return "connectNetwork";
    case CommissioningStep::findOperational:
      return "findOperational";
    case CommissioningStep::commissioningComplete:
      return "commissioningComplete";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; no listed
  // step has this name.
  return "unknown";
}

std::optional<CommissioningStep> commissioningStepNamed(std::string_view text) {
  for (CommissioningStep step : kCommissioningSteps) {
    if (name(step) == text) return step;
  }
  return std::nullopt;
}

}  // namespace platform::matter::sim
