#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace platform::matter::sim {

// The steps of a commissioning, in the order a commissioner runs them. A simulated device's
// per-step delays and injected faults are keyed by them; the world file names them as below.
enum class CommissioningStep {
  discovery,              // "discovery": found advertising on a transport
  pase,                   // "pase": passcode session
  armFailSafe,            // "armFailSafe"
  configRegulatory,       // "configRegulatory": country code
  attestation,            // "attestation": attestation request and its check
  csrRequest,             // "csrRequest": certificate signing request
  addNOC,                 // "addNOC": trusted root and operational certificate
  networkSetup,           // "networkSetup": Wi-Fi or Thread credentials
  connectNetwork,         // "connectNetwork"
  findOperational,        // "findOperational": found on the operational network
  commissioningComplete,  // "commissioningComplete"
};

inline constexpr std::array kCommissioningSteps = {
    CommissioningStep::discovery,
    CommissioningStep::pase,
    CommissioningStep::armFailSafe,
    CommissioningStep::configRegulatory,
    CommissioningStep::attestation,
    CommissioningStep::csrRequest,
    CommissioningStep::addNOC,
    CommissioningStep::networkSetup,
    CommissioningStep::connectNetwork,
    CommissioningStep::findOperational,
    CommissioningStep::commissioningComplete,
};

// Returns the step's name in the world file.
std::string_view name(CommissioningStep step);

// Returns the step named `text`, when there is one.
std::optional<CommissioningStep> commissioningStepNamed(std::string_view text);

}  // namespace platform::matter::sim
