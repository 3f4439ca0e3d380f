/*
 * Drives the system add-device flow from the main queue. performRequest clears the last run's App
 * Group state and, when the options carry a Thread dataset, runs the Thread hand-off chain:
 * diagnostics browse, credential pre-store, then the hand-off file. showScreens then builds and
 * performs the system request. A shared Flow carries the caller's completion and the identifiers
 * parsed from the hint across these asynchronous steps, and every failure becomes an error with an
 * errorCode. The bridge launchers wrap performRequest for completion-handler callers, and the
 * result launcher then takes what the extension left in the App Group.
 */
#include "setupflow/MatterStandardCommissioning.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "common/MatterErrorHandler.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "platform/matter/SetupPayload.h"
#include "platform/mattersupport/MatterAddDeviceRequest.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterCommissioningThreadDiagnostics.h"
#include "setupflow/MatterThreadHandoffStore.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using Code = MatterStandardCommissioningErrorCode;
using platform::mattersupport::MatterAddDeviceRequest;

constexpr const char* kEcosystemName = "Corvana";
constexpr const char* kHomeName = "Corvana Hub";
// Bounds isAttestationFailure's walk: depths 0 to 5 are examined, so at most six errors of a chain
// are looked at.
constexpr int kMaxAttestationDepth = 5;

// The URL-loading system's domain, and its code for a cancelled load.
constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
constexpr std::int64_t kURLErrorCancelled = -999;

// Case-insensitive substring test, so "Cancelled", "CANCEL" and "cancellation" all match.
bool mentionsCancel(const platform::Error& error) {
  return platform::foundation::lowercased(error.localizedDescription()).find("cancel") !=
         std::string::npos;
}

// One flow, carried from step to step on the main queue.
struct Flow {
  std::optional<std::string> setupHint;
  std::optional<CommissioningOptions> options;
  MatterStandardCommissioning::Completion completion;
  // Filled only when the setup hint parses; they feed the attestation message and stay empty
  // otherwise.
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;

  // Moves completion into a main-queue block, so it never runs inside the call that ends the flow
  // and the Flow no longer holds it afterwards.
  void finish(std::optional<platform::Error> error) {
    platform::dispatch::Queue::main().async(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
  }
};

// Order matters: an error the extension recorded in the App Group wins over everything, then
// cancellation, then attestation, and anything else becomes flowInterrupted.
platform::Error mapScreensFailure(const Flow& flow, const platform::Error& failure) {
  MatterCommissioningThreadDiagnostics::logExtensionThreadScanDiagnosticIfPresent();
  if (auto recorded = MatterAppGroupHandoff::readStandardError()) {
    // A recorded code that matches no raw value is ignored, and the screens' own failure is mapped
    // instead.
    if (auto code = standardCommissioningErrorCodeFromRawValue(recorded->code)) {
      MatterLogger::error("[AppleDeviceSetup] Using extension-recorded failure: " + recorded->code);
      return MatterStandardCommissioningErrors::makeError(*code, recorded->message);
    }
  }
  const std::string description = failure.localizedDescription();
  if (mentionsCancel(failure)) {
    return MatterStandardCommissioningErrors::makeError(Code::cancelled, description);
  }
  // Checks the failure and its underlying chain; the identifiers come from the parsed hint, so
  // without one the message is just the description.
  if (MatterStandardCommissioning::isAttestationFailure(failure, 0)) {
    std::string message = MatterStandardCommissioning::attestationFailureMessage(
        flow.vendorId, flow.productId, description);
    MatterLogger::error("[AppleDeviceSetup] Attestation failed: " + message);
    return MatterStandardCommissioningErrors::makeError(Code::attestationFailed,
                                                        std::move(message));
  }
  return MatterStandardCommissioningErrors::makeError(Code::flowInterrupted, description);
}

// Steps 3 to 8: the summary, the request, the hint, the screens and their outcome.
void showScreens(std::shared_ptr<Flow> flow, bool threadStepRan) {
  MatterLogger::info("[AppleDeviceSetup] App Group ready: " +
                     MatterAppGroupHandoff::diagnosticsSummary());
  MatterAddDeviceRequest request(
      MatterAddDeviceRequest::Topology{kEcosystemName, {MatterAddDeviceRequest::Home{kHomeName}}});
  request.deviceCriteria = MatterAddDeviceRequest::DeviceCriteria::allDevices;
  // The screens are asked to scan networks only after the Thread hand-off has been prepared.
  request.shouldScanNetworks = threadStepRan;
  // An empty hint is treated like none; an unparsable one is logged and the request goes ahead
  // without a payload.
  if (flow->setupHint && !flow->setupHint->empty()) {
    auto payload =
        platform::matter::SetupPayload::setupPayloadWithOnboardingPayload(*flow->setupHint);
    if (!payload) {
      MatterLogger::warning("[AppleDeviceSetup] Could not parse setup hint: " +
                            payload.error().localizedDescription());
    } else {
      flow->vendorId = payload->vendorID();
      flow->productId = payload->productID();
      request.setupPayload = *payload;
      MatterLogger::info("[AppleDeviceSetup] Seeded MatterAddDeviceRequest with setup hint");
    }
  }
  // The callback holds the shared Flow, keeping it alive until the screens end.
  request.perform([flow](std::optional<platform::Error> failure) {
    if (!failure) {
      MatterLogger::info("[AppleDeviceSetup] MatterAddDeviceRequest.perform() completed");
      return flow->finish(std::nullopt);
    }
    flow->finish(mapScreensFailure(*flow, *failure));
  });
}

}  // namespace

void MatterStandardCommissioning::performRequest(
    std::optional<std::string> setupHint, std::optional<CommissioningOptions> commissioningOptions,
    Completion completion) {
  auto flow = std::make_shared<Flow>(
      Flow{std::move(setupHint), std::move(commissioningOptions), std::move(completion), {}, {}});
  // Clearing the previous run's state must succeed before anything else; its error is passed on
  // unmapped.
  if (auto cleared = MatterAppGroupHandoff::clearHandoffState(); !cleared) {
    return flow->finish(cleared.error());
  }
  // A dataset that is only white space counts as none, so the flow skips the Thread step.
  const bool threadStep =
      flow->options && flow->options->threadDataset &&
      !platform::foundation::trimmingWhitespacesAndNewlines(*flow->options->threadDataset).empty();
  if (!threadStep) return showScreens(flow, false);

  // The Thread hand-off: diagnostics and the border-router browse, the credential store, then
  // the extension's record; only the last can stop the flow.
  MatterCommissioningThreadDiagnostics::logHubThreadHandoffFields(*flow->options);
  MatterCommissioningThreadDiagnostics::logMeshcopBorderRoutersBeforeAppleUI(
      MatterCommissioningThreadDiagnostics::kDefaultBrowseSeconds, [flow] {
        MatterThreadHandoffStore::preStoreThreadCredentialsIfPossible(*flow->options, [flow] {
          // Only this step can stop the flow; for example, a dataset with no usable extended PAN
          // id, or no border agent id option, ends here with threadHandoffInvalid.
          if (auto stored = MatterThreadHandoffStore::storeHandoff(*flow->options); !stored) {
            return flow->finish(stored.error());
          }
          showScreens(flow, true);
        });
      });
}

platform::Error MatterStandardCommissioning::standardError(const platform::Error& error) {
  // Errors built by makeError already carry a code and pass through unchanged, so
  // mapScreensFailure's classification survives the bridge.
  if (error.errorCode()) return error;
  const std::string description = error.localizedDescription();
  // Example: a URL-loading error with code -999 becomes cancelled even if its description never
  // says cancel.
  if ((error.domain() == kURLErrorDomain && error.code() == kURLErrorCancelled) ||
      mentionsCancel(error)) {
    return MatterStandardCommissioningErrors::makeError(Code::cancelled, description);
  }
  return MatterStandardCommissioningErrors::makeError(Code::sessionFailed, description);
}

bool MatterStandardCommissioning::isAttestationFailure(const platform::Error& error, int depth) {
  if (depth > kMaxAttestationDepth) return false;
  const std::string description = error.localizedDescription();
  if (MatterErrorHandler().detectAttestationError(
          error, platform::foundation::lowercased(description), error.userInfo(), description)) {
    return true;
  }
  // Follows one underlying error per level; a chain without attestation, or one deeper than the
  // bound, gives false.
  const platform::Error* underlying = error.underlying();
  return underlying != nullptr && isAttestationFailure(*underlying, depth + 1);
}

std::string MatterStandardCommissioning::attestationFailureMessage(
    std::optional<std::uint16_t> vendorId, std::optional<std::uint16_t> productId,
    std::string_view description) {
  if (!vendorId || !productId) return std::string(description);
  char ids[48];
  // Example: vendor 0x1234 and product 5 give "vendorId=0x1234 productId=0x0005; " before the
  // description; the 48-byte buffer holds this 34-character prefix.
  std::snprintf(ids, sizeof ids, "vendorId=0x%04X productId=0x%04X; ", unsigned{*vendorId},
                unsigned{*productId});
  return ids + std::string(description);
}

void MatterStandardCommissioning::finishWithAppGroupPayload(
    const std::optional<platform::Error>& failure, const ResultCompletion& completion) {
  // A failure skips the App Group entirely, so a payload left there is not taken.
  if (failure) return completion(std::unexpected(*failure));
  auto payload = MatterAppGroupHandoff::takeCommissionPayload();
  if (!payload) {
    return completion(std::unexpected(MatterStandardCommissioningErrors::makeError(
        Code::flowInterrupted,
        "Onboarding payload missing from App Group after standard commissioning")));
  }
  // The payload is taken, so a second call finds nothing; the device name is only read and may be
  // absent.
  completion(StandardCommissioningResult{std::move(payload->onboardingPayload),
                                         payload->commissioningId,
                                         MatterAppGroupHandoff::readStandardDeviceName()});
}

void MatterStandardCommissioningBridge::run(
    std::optional<std::string> setupHint, std::optional<CommissioningOptions> commissioningOptions,
    MatterStandardCommissioning::Completion completion) {
  // performRequest requires the main queue, so the flow always starts from a fresh main-queue
  // block.
  platform::dispatch::Queue::main().async([setupHint = std::move(setupHint),
                                           options = std::move(commissioningOptions),
                                           completion = std::move(completion)]() mutable {
    MatterStandardCommissioning::performRequest(
        std::move(setupHint), std::move(options),
        [completion = std::move(completion)](std::optional<platform::Error> failure) {
          if (!failure) return completion(std::nullopt);
          completion(MatterStandardCommissioning::standardError(*failure));
        });
  });
}

void MatterStandardCommissioningBridge::run(
    std::optional<std::string> setupHint,
    MatterStandardCommissioning::ResultCompletion completion) {
  platform::dispatch::Queue::main().async(
      [setupHint = std::move(setupHint), completion = std::move(completion)]() mutable {
        // No options are passed, so this launcher never runs the Thread step.
        MatterStandardCommissioning::performRequest(
            std::move(setupHint), std::nullopt,
            [completion = std::move(completion)](std::optional<platform::Error> failure) {
              std::optional<platform::Error> mapped;
              // The failure is normalised before the App Group step, which passes it on unchanged.
              if (failure) mapped = MatterStandardCommissioning::standardError(*failure);
              MatterStandardCommissioning::finishWithAppGroupPayload(mapped, completion);
            });
      });
}

}  // namespace corvana
