// The commissioner's side of one commissioning: its generation, its state operations, the
// framework's session report and the handling of its outcome.

#include <utility>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterCommissioningFlow.h"
#include "commissioning/MatterOperationalCheck.h"
#include "common/MatterErrorHandler.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "shared/ErrorDomains.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace dispatch = platform::dispatch;
using platform::Error;

// Errors raised here use the commissioner's own domain, so callers can tell them from framework
// errors by domain and code.
constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;
// Used when the secure session is up but the controller or node id is gone; it still ends through
// handleCommissioningCompletion, so it gets classified and sent as an error event like any
// framework failure.
constexpr std::int64_t kControllerOrNodeIdUnavailableCode = 5;
constexpr std::int64_t kCancelledByUserCode = 10;

// The failure reply waits a moment, so that JavaScript receives the error event before the
// rejection of its promise.
constexpr dispatch::Seconds kFailureReplyDelay = 0.15;

// Returns the error the caller's completion gets for a failure: the reported error with
// "errorCode" set to the classification's code.
Error replyError(const Error& error, const std::string& code) {
  // The whole userInfo is copied so the description and other keys survive; only "errorCode" is
  // overwritten. For example, an error of code 7 classified "ATTESTATION_FAILED" keeps its domain,
  // code 7 and text, and gains "errorCode" = "ATTESTATION_FAILED".
  platform::ErrorInfo userInfo = error.userInfo();
  userInfo[Error::kErrorCodeKey] = code;
  return Error(error.domain(), error.code(), std::move(userInfo));
}

// Decides whether a failure first gets the operational check. The network-enable match tests the
// classification code or the lower-cased description, so "WiNetworkEnable" in any case matches. A
// timeout qualifies only if the last progress stage was network provisioning:
// COMMISSIONING_TIMEOUT with lastStage networkProvisioning gives true, with no stage it gives
// false.
bool takesWiFiFallback(const MatterErrorHandler::Classification& classification, const Error& error,
                       std::optional<CommissioningStage> lastStage) {
  // Checked first, so an attestation failure whose text also mentions Wi-Fi network enable is
  // still answered as a failure at once.
  if (classification.code == "ATTESTATION_FAILED") return false;
  const std::string lower = platform::foundation::lowercased(error.localizedDescription());
  if (classification.code == "WIFI_NETWORK_ENABLE_FAILED" ||
      lower.find("winetworkenable") != std::string::npos ||
      lower.find("wifi network enable") != std::string::npos) {
    return true;
  }
  return classification.code == "COMMISSIONING_TIMEOUT" &&
         lastStage == CommissioningStage::networkProvisioning;
}

void logStaleReport() {
  MatterLogger::info(
      "[Commissioner] Ignoring an outcome report: its commissioning is no longer running");
}

}  // namespace

// The generation is bumped before anything else, so every continuation of an earlier commissioning
// fails isRunning from here on. Clearing outcomeTaken_ lets this commissioning take one outcome.
// The stored completion handler is left alone; storeCompletionHandler() replaces it.
std::uint64_t MatterCommissioner::beginCommissioning(
    std::optional<CommissioningOptions> options, Completion completion,
    std::optional<MatterStandardPhase2Transport> phase2Transport) {
  ++commissioningGeneration_;
  outcomeTaken_ = false;
  isCommissioning_ = true;
  hasReportedError_ = false;
  currentCommissioningOptions_ = std::move(options);
  currentPhase_ = CommissioningPhase::discovery;
  currentPhase2Transport_ = phase2Transport;
  pendingStartCompletion_ = std::move(completion);
  return commissioningGeneration_;
}

void MatterCommissioner::storeCompletionHandler() {
  // The exchange empties the pending start, so cancelCommissioning() afterwards answers the stored
  // handler and the start is never answered twice.
  commissioningCompletionHandler_ = std::exchange(pendingStartCompletion_, nullptr);
}

bool MatterCommissioner::isRunning(std::uint64_t generation) const {
  // Both parts are needed. With generation 3 running, a timer of generation 2 gets false. After
  // resetCommissioningState(), every generation gets false, including the current one.
  return isCommissioning_ && generation == commissioningGeneration_;
}

bool MatterCommissioner::cancelCommissioning() {
  if (!isCommissioning_) return false;
  // The stored handler wins once the flow has taken over; before that the pending start is
  // answered. It is taken before the reset because resetCommissioningState() drops
  // pendingStartCompletion_.
  Completion handler = commissioningCompletionHandler_
                           ? std::exchange(commissioningCompletionHandler_, nullptr)
                           : std::exchange(pendingStartCompletion_, nullptr);
  // The state is cleared before the handler runs, so the handler finds no commissioning running.
  resetCommissioningState();
  cancelTimeoutWatchdog();
  cancelDiscoveryProgressUpdates();
  if (handler) {
    handler(Error::withDescription(kErrorDomain, kCancelledByUserCode,
                                   "Commissioning cancelled by user"));
  }
  return true;
}

std::shared_ptr<MatterCommissioningFlow> MatterCommissioner::commissioningFlow() {
  if (!commissioningFlow_) {
    // Made with the emitter current at first use and kept. The flow holds the commissioner weakly,
    // so the two do not keep each other alive.
    commissioningFlow_ = MatterCommissioningFlow::create(weak_from_this(), progressEmitter());
  }
  return commissioningFlow_;
}

void MatterCommissioner::handleSessionEstablished(std::optional<Error> error) {
  auto flow = commissioningFlow();
  // Captured now so the continuation below can tell whether this commissioning was cancelled or
  // replaced while the flow handled the session result.
  const std::uint64_t generation = commissioningGeneration_;
  flow->handleCommissioningSessionEstablishmentDone(
      std::move(error), [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || !self->isRunning(generation)) return;
        auto controller = self->deviceController();
        auto nodeID = self->commissioningNodeId();
        // Both are needed to go on. Without either, the commissioning ends through the same single
        // outcome path as a framework failure.
        if (controller && nodeID) {
          self->commissioningFlow()->proceedWithCommissioning(std::move(controller), *nodeID,
                                                              self->currentCommissioningOptions_);
          return;
        }
        self->handleCommissioningCompletion(
            std::nullopt,
            Error::withDescription(kErrorDomain, kControllerOrNodeIdUnavailableCode,
                                   "Controller or node ID not available"),
            generation);
      });
}

void MatterCommissioner::handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                                       std::optional<Error> error) {
  // The framework runs one commissioning: the one whose session the flow last asked for.
  auto generation = commissioningFlow_ ? commissioningFlow_->sessionGeneration() : std::nullopt;
  // No flow, or no session asked for, means no commissioning owns this report.
  if (!generation) {
    logStaleReport();
    return;
  }
  handleCommissioningCompletion(nodeID, std::move(error), *generation);
}

void MatterCommissioner::handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                                       std::optional<Error> error,
                                                       std::uint64_t generation) {
  // Only a generation mismatch is dropped here. A report for the current generation after it
  // ended, for example after cancel, still stops its timers below and then returns at the running
  // check.
  if (generation != commissioningGeneration_) {
    logStaleReport();
    return;
  }
  if (isCommissioning_ && outcomeTaken_) {
    // The probe and the framework may both report one commissioning; the first one decides.
    MatterLogger::info(
        "[Commissioner] Ignoring a further outcome report: this commissioning's outcome is "
        "already being handled");
    return;
  }

  const MatterErrorHandler errorHandler{};
  if (error) hasReportedError_ = true;
  errorHandler.logCommissioningStep("CommissioningComplete", error ? "FAIL" : "SUCCESS",
                                    error ? &*error : nullptr);
  if (commissioningTimeoutWorkItem_) {
    MatterLogger::debug("⏱️ Cancelling timeout watchdog - commissioning completed");
    cancelTimeoutWatchdog();
  } else {
    MatterLogger::debug("⏱️ No timeout watchdog to cancel (already cancelled or never set)");
  }
  // Marked cancelled whether or not a watchdog was still stored.
  isTimeoutCancelled_ = true;
  cancelDiscoveryProgressUpdates();
  commissioningFlow()->cancelEarlyCompletionPolling();

  // An ended commissioning gets its timers stopped but no outcome handling.
  if (!isCommissioning_) return;
  // Set before any asynchronous step, so a second report of the same commissioning, from the probe
  // or the framework, is dropped at the check above while this one is handled.
  outcomeTaken_ = true;

  if (!error) {
    hasReportedError_ = false;
    // When the report carries no node id, the identifier already recorded stays.
    if (nodeID) setLastCommissionedNodeId(nodeID);
    progressEmitter()->emitProgress(CommissioningStage::commissioning,
                                    "Finishing setup, reading device…", 80);
    MatterLogger::info(
        "🔄 Starting device info retrieval - completion handler will be called after retrieval "
        "completes");
    // completeCommissioning() resets the state before calling back, so isRunning() would already
    // be false here. Comparing generations alone still drops the answer once a newer commissioning
    // has begun.
    completeCommissioning([weak = weak_from_this(), generation](std::optional<Error> result) {
      auto self = weak.lock();
      if (!self) return;
      MatterLogger::info("🔄 Device info retrieval completed - calling completion handler");
      if (generation != self->commissioningGeneration_) {
        logStaleReport();
        return;
      }
      if (!self->commissioningCompletionHandler_) {
        MatterLogger::warning("⚠️ No completion handler available to call");
        return;
      }
      // Taken out before the call so the handler runs at most once, even if it starts a new
      // commissioning.
      Completion handler = std::exchange(self->commissioningCompletionHandler_, nullptr);
      MatterLogger::info("✅ Calling completion handler with error: " +
                         (result ? result->localizedDescription() : std::string("nil")));
      handler(std::move(result));
      MatterLogger::info("✅ Completion handler called successfully");
    });
    return;
  }

  const MatterErrorHandler::Classification classification =
      errorHandler.classifyCommissioningError(*error);
  // Failures that cannot be a late Wi-Fi problem are answered at once.
  if (!takesWiFiFallback(classification, *error, lastProgressStage_)) {
    replyWithFailure(*error, classification);
    return;
  }

  MatterLogger::warning(
      "⚠️ WiFiNetworkEnable error detected - attempting operational discovery");
  MatterLogger::warning("   - Device may have completed fabric establishment (CSR, AddNOC)");
  MatterLogger::warning("   - Attempting to discover device operationally");
  // The report's node id is preferred; otherwise the identifier taken for this commissioning is
  // probed.
  const std::optional<std::uint64_t> node = nodeID ? nodeID : commissioningNodeId();
  auto controller = deviceController();
  // Without a node or controller there is nothing to probe, so the original error and
  // classification are answered.
  if (!node || !controller) {
    MatterLogger::error("❌ Operational discovery: No node ID or controller available");
    replyWithFailure(*error, classification);
    return;
  }
  progressEmitter()->emitProgress(CommissioningStage::networkProvisioning,
                                  "WiFi connection failed, checking if device is operational...",
                                  70);
  MatterOperationalCheck::run(
      *node, controller, MatterOperationalCheck::defaultTimeoutSeconds,
      [weak = weak_from_this(), generation, node = *node, original = *error,
       classification](MatterOperationalCheck::Result result) {
        // The check answers on its own queue; the commissioning state belongs to the main queue.
        dispatch::Queue::main().async([weak, generation, node, original, classification,
                                       result = std::move(result)] {
          auto self = weak.lock();
          if (!self) return;
          // isRunning() is usable here because the state has not been reset yet. A cancel during
          // the check makes the result stale.
          if (!self->isRunning(generation)) {
            logStaleReport();
            return;
          }
          // A failed check answers the original framework error with its classification, not the
          // check's own error.
          if (!result) {
            MatterLogger::error("❌ Operational discovery failed: " +
                                result.error().localizedDescription());
            MatterLogger::error("   - Reporting original WiFiNetworkEnable error");
            self->replyWithFailure(original, classification);
            return;
          }
          MatterLogger::info(
              "✅ Operational discovery succeeded - device is operational despite "
              "WiFiNetworkEnable error");
          // From here the failure counts as a success: the device is recorded and finished like
          // the success path above.
          self->hasReportedError_ = false;
          self->setLastCommissionedNodeId(node);
          self->progressEmitter()->emitProgress(CommissioningStage::commissioning,
                                                "Device added (Wi-Fi may still be connecting)", 80);
          self->completeCommissioning([weak, generation](std::optional<Error> outcome) {
            auto owner = weak.lock();
            if (!owner) return;
            if (generation != owner->commissioningGeneration_) {
              logStaleReport();
              return;
            }
            if (auto handler = std::exchange(owner->commissioningCompletionHandler_, nullptr)) {
              handler(std::move(outcome));
            }
          });
        });
      });
}

// Ends the commissioning at once so a new start is accepted immediately, while the caller's answer
// follows after kFailureReplyDelay.
void MatterCommissioner::replyWithFailure(
    const Error& error, const MatterErrorHandler::Classification& classification) {
  // The handler is taken now: by the time the reply goes out a newer commissioning may have
  // stored its own.
  Completion handler = std::exchange(commissioningCompletionHandler_, nullptr);
  resetCommissioningState();
  // Progress 0 with the classification's code, retriable flag and details is what JavaScript sees
  // as the error event.
  progressEmitter()->emitProgress(CommissioningStage::error, classification.message, 0,
                                  {.code = classification.code,
                                   .retriable = classification.retriable,
                                   .details = classification.details});
  dispatch::Queue::main().asyncAfter(kFailureReplyDelay,
                                     [weak = weak_from_this(), handler = std::move(handler),
                                      reply = replyError(error, classification.code)] {
                                       // The reply is dropped only when the commissioner is gone.
                                       // The captured handler belongs to this commissioning, so a
                                       // newer one running meanwhile does not stop it.
                                       if (!weak.lock()) return;
                                       if (handler) handler(reply);
                                     });
}

// The generation is not changed here: isRunning() turns false through isCommissioning_ alone,
// while checks that compare only generations still match this commissioning.
void MatterCommissioner::resetCommissioningState() {
  isCommissioning_ = false;
  hasReportedError_ = false;
  currentPhase2Transport_.reset();
  currentPhase_ = CommissioningPhase::discovery;
  lastProgressStage_.reset();
  currentSetupPayload_.reset();
  currentOnboardingPayloadString_.reset();
  pendingStandardDeviceName_.reset();
  // A start that has not handed over yet is answered by whoever ended it.
  pendingStartCompletion_ = nullptr;
}

void MatterCommissioner::enterCommissioningPhase() {
  currentPhase_ = CommissioningPhase::commissioning;
}

// The work item is cancelled and then forgotten, so a later store starts from an empty slot;
// calling this with no item stored does nothing.
void MatterCommissioner::cancelDiscoveryProgressUpdates() {
  if (discoveryProgressWorkItem_) discoveryProgressWorkItem_->cancel();
  discoveryProgressWorkItem_.reset();
}

void MatterCommissioner::cancelTimeoutWatchdog() {
  if (commissioningTimeoutWorkItem_) commissioningTimeoutWorkItem_->cancel();
  commissioningTimeoutWorkItem_.reset();
}

void MatterCommissioner::storeDiscoveryProgressWorkItem(dispatch::WorkItem item) {
  discoveryProgressWorkItem_ = std::move(item);
}

void MatterCommissioner::storeTimeoutWorkItem(dispatch::WorkItem item) {
  commissioningTimeoutWorkItem_ = std::move(item);
}

void MatterCommissioner::setLastProgressStage(std::optional<CommissioningStage> stage) {
  lastProgressStage_ = stage;
}

// Clears the flag that a successful prepareControllerFromFile() set.
void MatterCommissioner::endStandardSetupSession() { isStandardSetupSessionActive_ = false; }

}  // namespace corvana
