#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commissioning/CommissioningStage.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterProgressEmitter.h"
#include "common/CommissioningOptions.h"
#include "common/MatterErrorHandler.h"
#include "platform/dispatch/Time.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/SetupPayload.h"
#include "setupflow/MatterStandardPhase2Transport.h"
#include "shared/ErrorDomains.h"

namespace corvana {

// Drives one commissioning of a device onto the hub's fabric through the device controller: opens
// the commissioning session with the setup payload, and once the framework reports the secure
// session up, commissions the node with the country code, a 120 s fail-safe and the network
// credentials, while an early-completion probe asks the device whether it already answers on the
// fabric (2 s after the framework accepted, then 1 s after each unanswered check, at most 60
// checks). A watchdog ends a commissioning that takes too long (the discovery time-out, then
// 180 s from the secure session on), and a hint tells the user 5 s into the search to check the
// device. Every outcome goes to MatterCommissioner::handleCommissioningCompletion.
//
// The commissioner owns one flow, made on first use and reused. Main queue only: its entries,
// the framework's callbacks, its timers and the probe's answers all run there. Timers, probe
// answers and framework callbacks act only while the commissioning they belong to still runs
// (MatterCommissioner::isRunning).
class MatterCommissioningFlow : public std::enable_shared_from_this<MatterCommissioningFlow> {
 public:
  using Completion = MatterCommissioner::Completion;
  using CommissioningPhase = MatterCommissioner::CommissioningPhase;

  static constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;

  // The time-out error of a phase: its code, message and troubleshooting details.
  struct TimeoutError {
    std::string code;
    std::string message;
    std::string details;
  };

  static std::shared_ptr<MatterCommissioningFlow> create(
      std::weak_ptr<MatterCommissioner> commissioner,
      std::shared_ptr<MatterProgressEmitter> progressEmitter);

  // The system path: parses `onboardingPayload`, forces discovery to `phase2Transport` and goes on
  // as startCommissioningWithSetupSession. Text that does not parse ends the commissioning (its
  // state is reset and the stored completion handler cleared) and `completion` gets the parse
  // error at once. Requires: the stored completion handler, if any, is `completion`.
  void startCommissioningFromOnboardingPayload(
      std::shared_ptr<platform::matter::DeviceController> controller,
      const std::string& onboardingPayload, std::uint64_t nodeId,
      std::optional<CommissioningOptions> options, std::optional<std::uint64_t> fabricIDForLogging,
      MatterStandardPhase2Transport phase2Transport, Completion completion);

  // The direct path: arms the discovery watchdog (options' "timeoutMs", else 30 s) and hint, and
  // asks the controller for a commissioning session with `setupPayload` for `nodeId`. The outcome
  // reaches the commissioner's stored completion handler, never `completion`.
  void startCommissioningWithSetupSession(
      std::shared_ptr<platform::matter::DeviceController> controller,
      platform::matter::SetupPayload setupPayload, const std::string& onboardingPayloadString,
      std::uint64_t nodeId, std::optional<CommissioningOptions> options,
      std::optional<std::uint64_t> fabricIDForLogging, Completion completion);

  // The framework's report on the secure session. Success moves the commissioning into its
  // commissioning phase (watchdog 180 s) and calls `onSuccess`; an error ends it.
  void handleCommissioningSessionEstablishmentDone(std::optional<platform::Error> error,
                                                   const std::function<void()>& onSuccess);

  // Builds the commissioning parameters and asks the controller to commission `nodeID`, then
  // starts the early-completion probe.
  void proceedWithCommissioning(std::shared_ptr<platform::matter::DeviceController> controller,
                                std::uint64_t nodeID,
                                const std::optional<CommissioningOptions>& options);

  void cancelEarlyCompletionPolling();
  void startOperationalPolling(std::shared_ptr<platform::matter::DeviceController> controller,
                               std::uint64_t nodeID);

  // Arms a watchdog of `timeoutSeconds` for `phase`; when it fires for a commissioning still
  // running, `completion` gets the phase's time-out error.
  void setupTimeoutWatchdog(platform::dispatch::Seconds timeoutSeconds, CommissioningPhase phase,
                            Completion completion);
  // Replaces the discovery watchdog by a 180 s one for the commissioning phase.
  void extendTimeoutForCommissioningPhase(const std::optional<CommissioningOptions>& options);
  // Schedules the discovery hint `delay` seconds from now.
  void startDiscoveryProgressTimer(platform::dispatch::Seconds delay);
  // The commissioning that asked the framework for its commissioning session, whose callbacks
  // therefore belong to it; none before the first request.
  std::optional<std::uint64_t> sessionGeneration() const { return sessionGeneration_; }

  static TimeoutError timeoutError(CommissioningPhase phase,
                                   std::optional<CommissioningStage> lastStage);
  // Turns a refused commissioning-session request into the error the commissioning ends with,
  // or ignores it (NFC-related refusals; the watchdog and hint stay armed). `completion` is not
  // called.
  void handleSetupSessionError(const platform::Error& error, const Completion& completion);

 private:
  MatterCommissioningFlow(std::weak_ptr<MatterCommissioner> commissioner,
                          std::shared_ptr<MatterProgressEmitter> progressEmitter);

  // Returns the commissioner when the commissioning of `generation` still runs; otherwise logs
  // that `what` of an earlier commissioning is dropped and returns nothing.
  std::shared_ptr<MatterCommissioner> runningCommissioner(std::uint64_t generation,
                                                          std::string_view what) const;

  // One check of a polling run.
  struct PollingRun;
  void probe(std::shared_ptr<PollingRun> run);
  // Acts on a check's answer: the vendor identifier read, or none when the device did not answer.
  void handleProbeAnswer(const std::shared_ptr<PollingRun>& run,
                         std::optional<std::uint16_t> vendorID);

  // Cancels and forgets the pending probe, without a log line.
  void dropPendingProbe();

  const std::weak_ptr<MatterCommissioner> commissioner_;
  const std::shared_ptr<MatterProgressEmitter> progressEmitter_;
  const MatterErrorHandler errorHandler_{};
  std::optional<platform::dispatch::WorkItem> earlyCompletionPollingWorkItem_;
  // The commissioning that asked the framework for its session: the framework's callbacks belong
  // to it.
  std::optional<std::uint64_t> sessionGeneration_;
};

}  // namespace corvana
