/*
 * Runs one device commissioning on the main queue, from parsing the setup payload to the final
 * report, and sends every outcome to the commissioner's handleCommissioningCompletion.
 * startCommissioningWithSetupSession arms a discovery watchdog and a hint timer, then asks the
 * controller for a session. The framework's report on that session then goes to
 * handleCommissioningSessionEstablishmentDone, which replaces the watchdog with a 180 s one before
 * proceedWithCommissioning builds the parameters and calls commissionNode. After commissionNode, a
 * chain of probes on the main queue asks whether the node is already operational. Each timer and
 * probe carries the commissioning generation it was made for, and drops itself once that
 * generation no longer runs.
 */
#include "commissioning/MatterCommissioningFlow.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "commissioning/DecimalText.h"
#include "commissioning/MatterControllerSetup.h"
#include "commissioning/MatterOperationalCheck.h"
#include "commissioning/MatterThreadProvisioning.h"
#include "commissioning/MatterWiFiProvisioning.h"
#include "common/TextMatching.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
using platform::Error;
using platform::matter::CommissioningParameters;
using platform::matter::DeviceController;
using platform::matter::SetupPayload;

constexpr dispatch::Seconds kDefaultDiscoveryTimeout = 30;
// The hint is only emitted while the commissioning is still in its discovery phase.
constexpr dispatch::Seconds kDiscoveryHintDelay = 5.0;
constexpr dispatch::Seconds kCommissioningPhaseTimeout = 180;
// Passed to the framework as the fail-safe of commissionNode; the log text in
// proceedWithCommissioning repeats this value as "120 seconds".
constexpr std::uint16_t kFailSafeTimeoutSeconds = 120;
constexpr const char* kDefaultCountryCode = "US";
// The first probe waits 2 s after commissionNode was accepted, and each later probe waits 1 s
// after an unanswered check.
constexpr dispatch::Seconds kFirstProbeDelay = 2.0;
constexpr dispatch::Seconds kNextProbeDelay = 1.0;
// Caps the checks of one polling run: after the 60th unanswered check no further probe is
// scheduled, and only the watchdog or the framework can end the commissioning.
constexpr int kProbeLimit = 60;

// Discovery capabilities that force phase 2 onto one transport.
constexpr std::uint8_t kOnNetworkRendezvous = 4;
constexpr std::uint8_t kBleRendezvous = 2;

// Codes of the flow's own errors, domain "MatterCommissioner".
constexpr std::int64_t kIncorrectStateCode = 3;
constexpr std::int64_t kWiFiEncodingCode = 8;
constexpr std::int64_t kCancelledCode = 10;
constexpr std::int64_t kTimeoutCode = 11;
constexpr std::int64_t kThreadDatasetCode = 20;

// Keys of the user-info map of the time-out error that setupTimeoutWatchdog builds.
constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
constexpr const char* kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
constexpr const char* kErrorDetailsKey = "errorDetails";
constexpr const char* kTimeoutRecoverySuggestion =
    "Ensure device is powered on and credentials are correct, then try again.";

constexpr const char* kDiscoveryHintMessage =
    "Searching for device... Make sure the device is powered on and in pairing mode.";

std::string transportText(const std::optional<MatterStandardPhase2Transport>& transport) {
  // An absent transport prints as "nil", so the log lines always have a value after "transport=".
  return transport ? std::string(rawValue(*transport)) : "nil";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Formats capabilities as lower-case hex, for example 4 gives "0x4"; 24 chars hold "0x", 16 hex
// digits and the terminator.
std::string capabilitiesText(unsigned long capabilities) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", capabilities);
  return text;
}

// Copies the string's bytes one for one, with no terminator, so "abc" gives 3 bytes.
std::vector<std::uint8_t> utf8Data(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Hands `error` to the completion handling as a report of the commissioning of `generation`,
// while the commissioner exists.
MatterCommissioningFlow::Completion reportTo(std::weak_ptr<MatterCommissioner> commissioner,
                                             std::uint64_t generation) {
  // Holds the commissioner weakly, so a pending watchdog does not keep it alive. Once it is gone
  // the report is dropped, and the node ID passed on is always empty.
  return [commissioner = std::move(commissioner), generation](std::optional<Error> error) {
    if (auto owner = commissioner.lock()) {
      owner->handleCommissioningCompletion(std::nullopt, std::move(error), generation);
    }
  };
}

}  // namespace

// The state of one polling run of the early-completion probe: what it checks, for which
// commissioning, and how many checks it has made.
struct MatterCommissioningFlow::PollingRun {
  // Shared by every probe of one run through the shared PollingRun, so attempts keeps counting
  // across the rescheduled work items.
  std::shared_ptr<DeviceController> controller;
  std::uint64_t nodeID = 0;
  // The commissioning generation this run belongs to; probes and answers compare it against the
  // commissioner before acting.
  std::uint64_t generation = 0;
  int attempts = 0;
};

// The constructor is private, so std::make_shared cannot reach it; the flow must be owned by a
// shared_ptr because its timers capture weak_from_this().
std::shared_ptr<MatterCommissioningFlow> MatterCommissioningFlow::create(
    std::weak_ptr<MatterCommissioner> commissioner,
    std::shared_ptr<MatterProgressEmitter> progressEmitter) {
  return std::shared_ptr<MatterCommissioningFlow>(
      new MatterCommissioningFlow(std::move(commissioner), std::move(progressEmitter)));
}

MatterCommissioningFlow::MatterCommissioningFlow(
    std::weak_ptr<MatterCommissioner> commissioner,
    std::shared_ptr<MatterProgressEmitter> progressEmitter)
    : commissioner_(std::move(commissioner)), progressEmitter_(std::move(progressEmitter)) {}

std::shared_ptr<MatterCommissioner> MatterCommissioningFlow::runningCommissioner(
    std::uint64_t generation, std::string_view what) const {
  // A commissioner that is gone returns null without a log line; only a stale generation is
  // logged.
  auto commissioner = commissioner_.lock();
  if (!commissioner) return nullptr;
  if (!commissioner->isRunning(generation)) {
    MatterLogger::info("[MatterCommissioningFlow] Ignoring " + std::string(what) +
                       ": its commissioning is no longer running");
    return nullptr;
  }
  return commissioner;
}

void MatterCommissioningFlow::startCommissioningFromOnboardingPayload(
    std::shared_ptr<DeviceController> controller, const std::string& onboardingPayload,
    std::uint64_t nodeId, std::optional<CommissioningOptions> options,
    std::optional<std::uint64_t> fabricIDForLogging, MatterStandardPhase2Transport phase2Transport,
    Completion completion) {
  // Parsing happens before any timer is armed, so a bad payload leaves no watchdog or hint behind.
  auto payload = SetupPayload::setupPayloadWithOnboardingPayload(onboardingPayload);
  if (!payload) {
    // The commissioning ends here, without the completion handling: leave nothing running that
    // would refuse the next one, and no stored handler that a later "cancel" would answer again.
    if (auto commissioner = commissioner_.lock()) {
      commissioner->resetCommissioningState();
      commissioner->commissioningCompletionHandler_ = nullptr;
    }
    // The parse error goes straight to the caller's completion, and no generation check applies
    // here.
    completion(payload.error());
    return;
  }
  // The chosen transport overwrites the payload's discovery capabilities, so the framework looks
  // for the device on that one rendezvous only.
  switch (phase2Transport) {
    case MatterStandardPhase2Transport::onNetwork:
      payload->setDiscoveryCapabilities(kOnNetworkRendezvous);
      MatterLogger::info("[MatterCommissioningFlow] Phase-2 transport: onNetwork (mDNS)");
      break;
    case MatterStandardPhase2Transport::ble:
      payload->setDiscoveryCapabilities(kBleRendezvous);
      MatterLogger::info(
          "[MatterCommissioningFlow] Phase-2 transport: ble (forced rendezvous BLE, prior caps=" +
          capabilitiesText(payload->discoveryCapabilities()) + ")");
      break;
  }
  // The payload is moved after its capabilities are set, so the session request sees the forced
  // transport.
  startCommissioningWithSetupSession(std::move(controller), std::move(*payload), onboardingPayload,
                                     nodeId, std::move(options), fabricIDForLogging,
                                     std::move(completion));
}

void MatterCommissioningFlow::startCommissioningWithSetupSession(
    std::shared_ptr<DeviceController> controller, SetupPayload setupPayload,
    const std::string& /*onboardingPayloadString*/, std::uint64_t nodeId,
    std::optional<CommissioningOptions> options, std::optional<std::uint64_t> /*fabricID*/,
    Completion completion) {
  // Without a commissioner nothing is armed and `completion` is never called.
  auto commissioner = commissioner_.lock();
  if (!commissioner) return;
  const std::uint64_t generation = commissioner->commissioningGeneration();

  // "timeoutMs" comes from JavaScript unchecked: a negative, huge or non-finite value must still
  // give a time-out the queue can schedule.
  const dispatch::Seconds discoveryTimeout =
      options && options->timeoutMs
          ? dispatch::clampDelay(static_cast<double>(*options->timeoutMs) / 1000.0)
          : kDefaultDiscoveryTimeout;
  MatterLogger::debug(
      "[CommissioningSession] disc=" + std::to_string(setupPayload.discriminator()) + " vid=" +
      std::to_string(setupPayload.vendorID()) + " pid=" + std::to_string(setupPayload.productID()) +
      " nodeId=" + std::to_string(nodeId) + " timeout=" + decimalText(discoveryTimeout) + "s");

  startDiscoveryProgressTimer(kDiscoveryHintDelay);
  // Cleared before the new watchdog is armed because the watchdog and the probes both return early
  // while this flag is set, and an earlier commissioning may have left it true.
  commissioner->isTimeoutCancelled_ = false;
  setupTimeoutWatchdog(discoveryTimeout, CommissioningPhase::discovery,
                       reportTo(commissioner_, generation));
  progressEmitter_->emitProgress(CommissioningStage::bleConnecting,
                                 "Searching for Matter device...", 30);

  // Recorded before the request so that handleCommissioningSessionEstablishmentDone can tie the
  // framework's later report to this generation.
  sessionGeneration_ = generation;
  auto accepted = controller->setupCommissioningSession(setupPayload, nodeId);
  // A refused request ends the commissioning through the commissioner's stored handler;
  // `completion` itself is not called.
  if (!accepted) handleSetupSessionError(accepted.error(), completion);
}

void MatterCommissioningFlow::handleCommissioningSessionEstablishmentDone(
    std::optional<Error> error, const std::function<void()>& onSuccess) {
  // A report arriving before any session was requested has no commissioning to belong to and is
  // ignored.
  if (!sessionGeneration_) return;
  const std::uint64_t generation = *sessionGeneration_;
  auto commissioner = runningCommissioner(generation, "a secure-session report");
  if (!commissioner) return;

  std::string line =
      std::string("[Phase2PASE] establishment done: success=") + boolText(!error) +
      " transport=" + transportText(commissioner->currentPhase2Transport_) + " phase=" +
      (commissioner->currentPhase_ == CommissioningPhase::discovery ? "discovery"
                                                                    : "commissioning");
  if (error) line += " error=" + error->localizedDescription();
  MatterLogger::warning(line);
  errorHandler_.logCommissioningStep("PASE_Establishment", error ? "FAIL" : "SUCCESS",
                                     error ? &*error : nullptr);
  commissioner->cancelDiscoveryProgressUpdates();

  // On a failed secure session any queued probe is dropped, and the framework's error is passed on
  // unchanged as the outcome.
  if (error) {
    dropPendingProbe();
    errorHandler_.logNSErrorDeep(*error, "");
    commissioner->handleCommissioningCompletion(std::nullopt, std::move(*error), generation);
    return;
  }
  // The phase changes before the watchdog is re-armed, so a discovery hint that fires later sees
  // the commissioning phase and stays silent.
  commissioner->enterCommissioningPhase();
  extendTimeoutForCommissioningPhase(commissioner->currentCommissioningOptions_);
  progressEmitter_->emitProgress(CommissioningStage::paseEstablished,
                                 "Secure connection established…", 45);
  // The caller continues, typically into proceedWithCommissioning, only after the 180 s watchdog
  // is in place.
  onSuccess();
}

void MatterCommissioningFlow::proceedWithCommissioning(
    std::shared_ptr<DeviceController> controller, std::uint64_t nodeID,
    const std::optional<CommissioningOptions>& options) {
  auto commissioner = commissioner_.lock();
  if (!commissioner) return;
  // Captured once, so every failure reported below belongs to the commissioning that was running
  // on entry.
  const std::uint64_t generation = commissioner->commissioningGeneration();
  const auto transport = commissioner->currentPhase2Transport_;

  MatterLogger::info("Proceeding with commissioning for node ID: " + std::to_string(nodeID));
  progressEmitter_->emitProgress(CommissioningStage::attestation, "Adding device…", 50);
  CommissioningParameters params;

  std::string countryCode;
  std::string source;
  // Precedence is options, then the system region, then "US"; for example, options without
  // countryCode on a system that reports a region use that region.
  if (options && options->countryCode) {
    countryCode = *options->countryCode;
    source = "options";
    MatterLogger::info("🌍 Using country code from commissioning options: " + countryCode);
  } else if (auto region = MatterControllerSetup::getSystemCountryCode()) {
    countryCode = *region;
    source = "iOS system settings";
    MatterLogger::info("🌍 Using country code from iOS system settings (fallback): " + countryCode);
  } else {
    countryCode = kDefaultCountryCode;
    source = "default fallback";
    MatterLogger::warning(
        "⚠️ No country code available from options or system - using default 'US'");
  }
  params.countryCode = countryCode;
  MatterLogger::info("🌍 Set country code (" + source + "): " + countryCode);
  MatterLogger::info("   ⚠️ IMPORTANT: Country code must match device's regulatory region");

  params.failSafeTimeout = kFailSafeTimeoutSeconds;
  MatterLogger::info("🔐 Set failSafeTimeout: 120 seconds");

  bool appliedThread = false;
  bool appliedWifi = false;
  std::string progressText;
  const std::optional<std::string> dataset = options ? options->threadDataset : std::nullopt;
  // When any phase-2 transport is recorded, a dataset with visible characters is not applied. A
  // dataset made only of whitespace fails the trimmed test, falls through to the next branch and
  // is handed to applyDataset.
  if (dataset && !foundation::trimmingWhitespacesAndNewlines(*dataset).empty() && transport) {
    MatterLogger::warning(
        "[Phase2Thread] skipping Thread dataset apply — device already on Thread mesh from "
        "phase-1 transport=" +
        transportText(transport) +
        " dataset_len=" + std::to_string(foundation::graphemeClusterCount(*dataset)));
  } else if (dataset && !dataset->empty()) {
    // The readback is logged whether or not applying succeeded; a failure ends the commissioning
    // with a non-retriable error before commissionNode is called.
    const bool applied = MatterThreadProvisioning::applyDataset(*dataset, params);
    MatterThreadProvisioning::logPreCommissioningReadback(params, *dataset);
    if (!applied) {
      progressEmitter_->emitProgress(CommissioningStage::error, "Failed to apply Thread dataset", 0,
                                     {.code = "THREAD_DATASET_INVALID", .retriable = false});
      commissioner->handleCommissioningCompletion(
          std::nullopt,
          Error::withDescription(kErrorDomain, kThreadDatasetCode, "Thread dataset decode failed"),
          generation);
      return;
    }
    appliedThread = true;
    progressText = "Preparing Thread credentials…";
  }

  // Both SSID and password must be present; a lone SSID or a lone password counts as no Wi-Fi at
  // all.
  const bool hasWifi = options && options->wifiSSID && options->wifiPassword;
  if (hasWifi) {
    const std::string& ssid = *options->wifiSSID;
    const std::string& password = *options->wifiPassword;
    // The device gets the credentials as UTF-8 bytes; text that is not UTF-8 cannot be sent as
    // the user meant it.
    if (!foundation::isValidUTF8(ssid) || !foundation::isValidUTF8(password)) {
      progressEmitter_->emitProgress(CommissioningStage::error,
                                     "Failed to encode Wi-Fi credentials", 0,
                                     {.code = "WIFI_ENCODING_ERROR", .retriable = false});
      commissioner->handleCommissioningCompletion(
          std::nullopt,
          Error::withDescription(kErrorDomain, kWiFiEncodingCode,
                                 "Failed to encode Wi-Fi credentials"),
          generation);
      return;
    }
    params.wifiSSID = utf8Data(ssid);
    params.wifiCredentials = utf8Data(password);
    MatterLogger::info("✅ Wi-Fi credentials set in commissioning parameters");
    MatterLogger::info("   - SSID: " + ssid + " (" + std::to_string(params.wifiSSID->size()) +
                       " bytes)");
    MatterLogger::info("   - Password: " + std::to_string(params.wifiCredentials->size()) +
                       " bytes");
    MatterWiFiProvisioning::logPreCommissioningReadback(params, ssid, password);
    appliedWifi = true;
    // With both Thread and Wi-Fi applied, the Wi-Fi step overwrites progressText with the combined
    // message.
    progressText = appliedThread ? "Preparing Thread and Wi-Fi credentials…"
                                 : "Preparing network credentials...";
  }

  if (appliedThread || appliedWifi) {
    progressEmitter_->emitProgress(CommissioningStage::networkProvisioning, progressText, 55);
  } else {
    MatterLogger::warning(
        "No network credentials provided - device may require network provisioning after "
        "commissioning");
  }
  // A dataset skipped for a phase-2 transport still counts: the device is being put on a network.
  const bool credentialsGiven = (dataset && !dataset->empty()) || hasWifi;

  MatterLogger::info(
      "[Phase2CommissionNode] about to call commissionNode: nodeId=" + std::to_string(nodeID) +
      " appliedThread=" + boolText(appliedThread) + " appliedWifi=" + boolText(appliedWifi) +
      " transport=" + transportText(transport) + " failSafeTimeout=120s");
  errorHandler_.logCommissioningStep("commissionNode_START", "START");

  // Only the synchronous acceptance is checked here; the framework reports the real outcome later.
  auto accepted = controller->commissionNode(nodeID, params);
  if (!accepted) {
    const std::string description = accepted.error().localizedDescription();
    MatterLogger::error("❌ commissionNode() failed immediately: " + description);
    progressEmitter_->emitProgress(CommissioningStage::error, description, 0,
                                   {.code = "COMMISSIONING_FAILED", .retriable = true});
    commissioner->handleCommissioningCompletion(std::nullopt, accepted.error(), generation);
    return;
  }
  MatterLogger::info("✅ commissionNode() called successfully");
  if (credentialsGiven) {
    errorHandler_.logCommissioningStep("NetworkEnable", "START");
    // Recording networkProvisioning makes a commissioning-phase time-out report
    // WIFI_NETWORK_ENABLE_FAILED instead of COMMISSIONING_TIMEOUT (see timeoutError).
    commissioner->setLastProgressStage(CommissioningStage::networkProvisioning);
    progressEmitter_->emitProgress(CommissioningStage::networkProvisioning,
                                   "Provisioning network credentials...", 60);
  } else {
    errorHandler_.logCommissioningStep("Attestation", "START");
    progressEmitter_->emitProgress(CommissioningStage::attestation,
                                   "Verifying device attestation...", 60);
  }
  // Polling starts only after commissionNode was accepted, so a probe never runs for a node the
  // controller refused.
  startOperationalPolling(std::move(controller), nodeID);
}

void MatterCommissioningFlow::cancelEarlyCompletionPolling() {
  dropPendingProbe();
  MatterLogger::debug("🔍 Early completion polling cancelled");
}

void MatterCommissioningFlow::dropPendingProbe() {
  // Only the queued work item is cancelled. A check that is already running still delivers its
  // answer to handleProbeAnswer, which applies its own checks.
  if (earlyCompletionPollingWorkItem_) earlyCompletionPollingWorkItem_->cancel();
  earlyCompletionPollingWorkItem_.reset();
}

void MatterCommissioningFlow::startOperationalPolling(std::shared_ptr<DeviceController> controller,
                                                      std::uint64_t nodeID) {
  auto commissioner = commissioner_.lock();
  if (!commissioner) return;
  MatterLogger::info("[EarlyCompletion] polling started for nodeId=" + std::to_string(nodeID));
  // Each call starts a fresh run with attempts at 0, so the 60-check limit counts from here.
  auto run = std::make_shared<PollingRun>();
  run->controller = std::move(controller);
  run->nodeID = nodeID;
  run->generation = commissioner->commissioningGeneration();

  // The work item holds the flow weakly; once the flow is destroyed, queued probes do nothing.
  dispatch::WorkItem item([weak = weak_from_this(), run] {
    if (auto flow = weak.lock()) flow->probe(run);
  });
  earlyCompletionPollingWorkItem_ = item;
  dispatch::Queue::main().asyncAfter(kFirstProbeDelay, item);
}

void MatterCommissioningFlow::probe(std::shared_ptr<PollingRun> run) {
  auto commissioner = runningCommissioner(run->generation, "an early-completion probe");
  // No check is made once an outcome is being reported or the watchdog was disarmed by a
  // successful probe.
  if (!commissioner || commissioner->hasReportedError_ || commissioner->isTimeoutCancelled_) return;
  // Counted before the check, so the answer to the first check sees attempts equal to 1.
  ++run->attempts;
  MatterOperationalCheck::run(
      run->nodeID, run->controller, MatterOperationalCheck::defaultTimeoutSeconds,
      [weak = weak_from_this(), run](MatterOperationalCheck::Result result) {
        // The check answers on its own queue; the commissioning state belongs to the main queue.
        const std::optional<std::uint16_t> vendorID =
            result ? std::optional(*result) : std::nullopt;
        dispatch::Queue::main().async([weak, run, vendorID] {
          if (auto flow = weak.lock()) flow->handleProbeAnswer(run, vendorID);
        });
      });
}

void MatterCommissioningFlow::handleProbeAnswer(const std::shared_ptr<PollingRun>& run,
                                                std::optional<std::uint16_t> vendorID) {
  auto commissioner = runningCommissioner(run->generation, "an early-completion probe answer");
  // Once an outcome is being reported (a watchdog time-out, the framework's report), the probe
  // has nothing left to decide.
  if (!commissioner || commissioner->hasReportedError_ || commissioner->isTimeoutCancelled_) return;
  if (!vendorID) {
    // For example, the answer to check 60 with no vendor ID stops the chain. The probe reports no
    // failure of its own, and the commissioning waits for the watchdog or the framework.
    if (run->attempts >= kProbeLimit) return;
    dispatch::WorkItem item([weak = weak_from_this(), run] {
      if (auto flow = weak.lock()) flow->probe(run);
    });
    earlyCompletionPollingWorkItem_ = item;
    dispatch::Queue::main().asyncAfter(kNextProbeDelay, item);
    return;
  }
  MatterLogger::info("[EarlyCompletion] device operational at attempt " +
                     std::to_string(run->attempts) + " (vid=" + std::to_string(*vendorID) + ")");
  // The queued probe and the watchdog are both disarmed, and the flag is set before the report. A
  // watchdog item that is already queued then returns at its isTimeoutCancelled_ check, and later
  // probe answers return early as well.
  dropPendingProbe();
  commissioner->cancelTimeoutWatchdog();
  commissioner->isTimeoutCancelled_ = true;
  commissioner->handleCommissioningCompletion(run->nodeID, std::nullopt, run->generation);
}

void MatterCommissioningFlow::setupTimeoutWatchdog(dispatch::Seconds timeoutSeconds,
                                                   CommissioningPhase phase,
                                                   Completion completion) {
  auto commissioner = commissioner_.lock();
  // Without a commissioner the generation is 0 and the item is not stored, but it is still
  // scheduled; when it fires it finds no owner and returns.
  const std::uint64_t generation = commissioner ? commissioner->commissioningGeneration() : 0;
  dispatch::WorkItem item([weak = weak_from_this(), phase, timeoutSeconds,
                           completion = std::move(completion), generation] {
    auto flow = weak.lock();
    auto owner = flow ? flow->commissioner_.lock() : nullptr;
    // A commissioning started after this watchdog has a different generation, so the watchdog
    // cannot end it.
    if (owner && owner->commissioningGeneration() != generation) {
      MatterLogger::info(
          "[MatterCommissioningFlow] Ignoring a timeout watchdog: its commissioning is no longer "
          "running");
      return;
    }
    if (!owner || !owner->isCommissioning_ || owner->hasReportedError_) {
      MatterLogger::debug("⏱️ Timeout watchdog: early return — no active commissioning");
      return;
    }
    if (owner->isTimeoutCancelled_) {
      MatterLogger::info("⏱️ Timeout watchdog: cancelled, not firing");
      return;
    }
    MatterLogger::error(
        "⏱️ Commissioning timeout after " + decimalText(timeoutSeconds) + "s during " +
        (phase == CommissioningPhase::discovery ? "discovery/PASE" : "commissioning") + " phase");
    // The flags are read again after cancelTimeoutWatchdog and the error build. Only if neither is
    // set does this watchdog claim the outcome by setting hasReportedError_, which makes later
    // watchdogs and probe answers return early.
    owner->cancelTimeoutWatchdog();
    // timeoutError picks the code from the phase and the last recorded stage.
    const TimeoutError timeout = timeoutError(phase, owner->lastProgressStage_);
    if (owner->isTimeoutCancelled_) return;
    if (owner->hasReportedError_) {
      MatterLogger::warning("⚠️ Timeout watchdog: error reported during processing, aborting");
      return;
    }
    owner->hasReportedError_ = true;
    Error error(kErrorDomain, kTimeoutCode,
                {{Error::kLocalizedDescriptionKey, timeout.message},
                 {kFailureReasonKey, timeout.details},
                 {kRecoverySuggestionKey, std::string(kTimeoutRecoverySuggestion)},
                 {Error::kErrorCodeKey, timeout.code},
                 {kErrorDetailsKey, timeout.details}});
    // Reported in a later turn of the main queue, after the work already queued there.
    dispatch::Queue::main().async(
        [completion, error = std::move(error)]() mutable { completion(std::move(error)); });
  });
  dispatch::Queue::main().asyncAfter(timeoutSeconds, item);
  // Stored in the commissioner, which then holds the only stored copy; the flow keeps none.
  if (commissioner) commissioner->storeTimeoutWorkItem(std::move(item));
}

void MatterCommissioningFlow::extendTimeoutForCommissioningPhase(
    const std::optional<CommissioningOptions>& /*options*/) {
  auto commissioner = commissioner_.lock();
  // The discovery watchdog and any queued probe are cancelled before the new watchdog is armed, so
  // at most one of this flow's watchdogs stays stored in the commissioner.
  if (commissioner) commissioner->cancelTimeoutWatchdog();
  dropPendingProbe();
  MatterLogger::info("Extended timeout for commissioning phase: " +
                     decimalText(kCommissioningPhaseTimeout) + " seconds");
  if (!commissioner) return;
  // Reset because the discovery watchdog's cancellation must not silence the new
  // commissioning-phase watchdog.
  commissioner->isTimeoutCancelled_ = false;
  setupTimeoutWatchdog(kCommissioningPhaseTimeout, CommissioningPhase::commissioning,
                       reportTo(commissioner_, commissioner->commissioningGeneration()));
}

void MatterCommissioningFlow::startDiscoveryProgressTimer(dispatch::Seconds delay) {
  auto commissioner = commissioner_.lock();
  const std::uint64_t generation = commissioner ? commissioner->commissioningGeneration() : 0;
  dispatch::WorkItem item([weak = weak_from_this(), generation] {
    auto flow = weak.lock();
    if (!flow) return;
    auto owner = flow->runningCommissioner(generation, "the discovery hint");
    // A commissioning that already reached the secure session, or that ended, gets no hint.
    if (!owner || owner->currentPhase_ != CommissioningPhase::discovery) return;
    flow->progressEmitter_->emitProgress(CommissioningStage::bleConnecting, kDiscoveryHintMessage,
                                         30);
  });
  dispatch::Queue::main().asyncAfter(delay, item);
  // Stored so the commissioner's cancelDiscoveryProgressUpdates can reach it; as with the
  // watchdog, it is scheduled even without a commissioner.
  if (commissioner) commissioner->storeDiscoveryProgressWorkItem(std::move(item));
}

MatterCommissioningFlow::TimeoutError MatterCommissioningFlow::timeoutError(
    CommissioningPhase phase, std::optional<CommissioningStage> lastStage) {
  // For example, a discovery-phase time-out gives DISCOVERY_TIMEOUT whatever the last stage was.
  // In the commissioning phase, a last stage of networkProvisioning gives
  // WIFI_NETWORK_ENABLE_FAILED, and any other stage, or none, gives COMMISSIONING_TIMEOUT.
  if (phase == CommissioningPhase::discovery) {
    return {"DISCOVERY_TIMEOUT", "No commissionable device found",
            std::string(MatterErrorHandler::discoveryTroubleshootingHint())};
  }
  if (lastStage == CommissioningStage::networkProvisioning) {
    return {"WIFI_NETWORK_ENABLE_FAILED",
            "Device failed to connect to Wi-Fi network during commissioning",
            MatterErrorHandler::networkConnectionFailedMessage(std::nullopt)};
  }
  return {"COMMISSIONING_TIMEOUT",
          "Commissioning timed out - device did not complete commissioning in time",
          std::string(MatterErrorHandler::timeoutTroubleshootingText())};
}

void MatterCommissioningFlow::handleSetupSessionError(const Error& error,
                                                      const Completion& /*completion*/) {
  errorHandler_.logNSErrorDeep(error, "");
  Error report = error;
  // Only errors whose domain mentions CHIP or Matter are remapped; any other error is reported as
  // it came.
  if (contains(error.domain(), "CHIP") || contains(error.domain(), "Matter")) {
    const std::string description = error.localizedDescription();
    const std::int64_t code = error.code();
    // Tested first, so a description containing both "NFC" and "Timeout" is ignored rather than
    // reported as a discovery time-out.
    if (code == 108 || contains(description, "NFC") || contains(description, "not supported")) {
      // The framework may still find the device; the discovery watchdog and hint stay armed so
      // that the commissioning still ends on time if it does not.
      MatterLogger::debug("NFC-related error (non-critical): " + description);
      return;
    }
    // Each test matches either the framework's code or a substring of the description, and the
    // first matching branch wins; an error matching none is passed on unchanged.
    if (code == 50 || contains(description, "Timeout")) {
      report = Error::withDescription(
          kErrorDomain, kTimeoutCode,
          "Device discovery timed out. Please ensure the device is powered on and in pairing mode.",
          {{Error::kErrorCodeKey, std::string("DISCOVERY_TIMEOUT")},
           {kErrorDetailsKey, std::string(MatterErrorHandler::discoveryTroubleshootingHint())}});
    } else if (code == 116 || contains(description, "cancelled")) {
      report = Error::withDescription(kErrorDomain, kCancelledCode, "Commissioning was cancelled",
                                      {{Error::kErrorCodeKey, std::string("OPERATION_CANCELLED")}});
    } else if (code == 3 || contains(description, "Incorrect state")) {
      report = Error::withDescription(kErrorDomain, kIncorrectStateCode,
                                      "Controller is in an incorrect state. Please try again.",
                                      {{Error::kErrorCodeKey, std::string("INCORRECT_STATE")}});
    }
  }
  // Unlike the NFC branch, every reported refusal disarms the watchdog, the hint and any queued
  // probe before the outcome is delivered.
  auto commissioner = commissioner_.lock();
  if (commissioner) {
    commissioner->cancelTimeoutWatchdog();
    commissioner->cancelDiscoveryProgressUpdates();
  }
  dropPendingProbe();
  if (commissioner) {
    commissioner->handleCommissioningCompletion(std::nullopt, std::move(report),
                                                commissioner->commissioningGeneration());
  }
}

}  // namespace corvana
