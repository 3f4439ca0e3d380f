// The system-path functions of the "MatterCommissioner" module: the operating system's add-device
// screens run phase 1 with the device-setup extension, and on the extension's ready notification
// the app commissions the device onto the hub's fabric (phase 2) and reports back.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "commissioning/MatterCommissionerModule.h"
#include "common/CodedRejection.h"
#include "common/CommissioningOptions.h"
#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "platform/log/LogText.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "setupflow/MatterExtensionBridge.h"
#include "setupflow/MatterExtensionLog.h"
#include "setupflow/MatterOnboardingHints.h"
#include "setupflow/MatterStandardCommissioning.h"
#include "setupflow/MatterStandardPhase2Transport.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::Error;
using platform::dispatch::Queue;
using platform::jsruntime::Arguments;
using platform::jsruntime::Promise;

constexpr const char* kStandardCommissioningError = "STANDARD_COMMISSIONING_ERROR";
constexpr const char* kInitError = "INIT_ERROR";
constexpr const char* kAlreadyInProgress = "Standard commissioning already in progress";
constexpr const char* kInitFailedPrefix = "Controller init failed before standard commissioning: ";
constexpr const char* kCannotObserveReady = "Cannot observe ready signal: ";
constexpr const char* kPayloadMissingAfterReady = "App Group payload missing after ready signal";
constexpr const char* kCommissionerGone = "Commissioner deallocated before IP commissioning";

// The extension chooses the hub's Thread network shortly before it signals ready; phase 2 waits
// this long for that choice before it goes on without it.
constexpr double kThreadSelectionWaitSeconds = 45.0;
constexpr double kThreadSelectionPollSeconds = 0.5;

// The one system flow that may be open: "startWithStandardCommissioning" or
// "startStandardCommissioning". Main queue only. Each flow has a generation, so that a ready
// notification or a phase-2 result that arrives after its flow ended never acts on a later one.
struct OpenFlow {
  std::uint64_t generation = 0;
  bool phase2Running = false;
  // The node this flow's phase 2 commissioned: the only one its device name may label.
  std::optional<std::uint64_t> phase2Node;
  platform::appgroup::DarwinNotificationObserver readyObserver;
};

std::optional<OpenFlow>& openFlow() {
  static std::optional<OpenFlow> flow;
  return flow;
}

std::uint64_t nextGeneration() {
  static std::uint64_t generation = 0;
  return ++generation;
}

bool isOpen(std::uint64_t generation) { return openFlow() && openFlow()->generation == generation; }

// Opens a flow, or rejects `promise` and returns nothing when one is open already.
std::optional<std::uint64_t> openFlowOrReject(const Promise& promise) {
  if (openFlow()) {
    MatterLogger::warning("[StandardCommissioning] Refused: a system flow is already open");
    rejectCoded(promise, kStandardCommissioningError, kAlreadyInProgress);
    return std::nullopt;
  }
  openFlow().emplace();
  openFlow()->generation = nextGeneration();
  return openFlow()->generation;
}

// Ends the open flow: stops observing, and removes the commission hand-off, which holds the
// onboarding payload (a setup secret) and is of no use once the flow is over.
void closeFlow() {
  if (!openFlow()) return;
  openFlow()->readyObserver.remove();
  openFlow().reset();
  MatterAppGroupHandoff::removeCommissionHandoff();
}

std::optional<std::string> setupHintOf(const Arguments& arguments) {
  if (arguments.empty() || !arguments[0].is_object()) return std::nullopt;
  auto hint = arguments[0].find("setupHint");
  if (hint == arguments[0].end() || !hint->is_string()) return std::nullopt;
  return hint->get<std::string>();
}

const char* text(bool value) { return value ? "true" : "false"; }

// Reports phase 2's outcome to the extension, unless the flow it belongs to has ended: then the
// extension has stopped waiting, and a result written now could end a later flow's wait.
void reportPhase2(std::uint64_t generation, std::optional<std::string> errorMessage) {
  if (!isOpen(generation)) {
    MatterLogger::warning(
        "[startWithStandardCommissioning] Phase 2 ended after its system flow; result not sent");
    return;
  }
  MatterExtensionBridge::signalDone(errorMessage);
}

// Polls the extension's Thread selection flag every half second until it is set or the deadline
// passes, then runs `next`. A timer on the main queue, so the main queue goes on serving.
void waitForThreadSelection(std::uint64_t generation, double deadline, std::function<void()> next) {
  if (!isOpen(generation)) return;
  if (MatterAppGroupHandoff::readSelectThreadNetworkUsed() ||
      platform::dispatch::now() >= deadline) {
    MatterLogger::warning(std::string("[Phase2Gate] poll done: flagSet=") +
                          text(MatterAppGroupHandoff::readSelectThreadNetworkUsed()));
    next();
    return;
  }
  Queue::main().asyncAfter(kThreadSelectionPollSeconds,
                           [generation, deadline, next = std::move(next)]() mutable {
                             waitForThreadSelection(generation, deadline, std::move(next));
                           });
}

void commissionOverHubFabric(std::uint64_t generation,
                             std::shared_ptr<MatterCommissioner> commissioner,
                             MatterAppGroupHandoff::CommissionPayload payload,
                             CommissioningOptions options) {
  if (!isOpen(generation)) return;
  const std::optional<std::string> lastPhase = MatterAppGroupHandoff::readExtensionPhase();
  const bool usedThread = MatterAppGroupHandoff::readSelectThreadNetworkUsed();
  const bool threadFirstHint =
      MatterOnboardingHints::useHubThreadNetwork(payload.onboardingPayload);
  const MatterStandardPhase2Transport transport =
      resolveStandardPhase2Transport(options, payload.onboardingPayload, lastPhase, usedThread);
  const bool hasThreadDataset =
      !platform::foundation::trimmingWhitespacesAndNewlines(options.threadDataset.value_or(""))
           .empty();
  MatterLogger::warning(
      std::string("[Phase2Transport] resolving: hasThreadDataset=") + text(hasThreadDataset) +
      " extensionLastPhase=" + platform::log::escapedForLog(lastPhase.value_or("nil")) +
      " extensionUsedThread=" + text(usedThread) + " threadFirstHint=" + text(threadFirstHint) +
      " → transport=" + std::string(rawValue(transport)));
  std::weak_ptr<MatterCommissioner> weak = commissioner;
  commissioner->startHubFabricCommissioning(
      std::move(payload.onboardingPayload), payload.commissioningId, std::move(options), transport,
      [generation, weak](std::optional<Error> error) {
        if (isOpen(generation)) openFlow()->phase2Running = false;
        if (error) {
          MatterLogger::error("[startWithStandardCommissioning] IP commissioning failed: " +
                              error->localizedDescription());
          reportPhase2(generation, error->localizedDescription());
          return;
        }
        MatterLogger::info("[startWithStandardCommissioning] IP commissioning succeeded");
        if (auto commissioner = weak.lock(); commissioner && isOpen(generation)) {
          openFlow()->phase2Node = commissioner->commissioningNodeId();
        }
        reportPhase2(generation, std::nullopt);
      });
}

}  // namespace

// --- "startStandardCommissioning" ---

void MatterCommissionerModule::startStandardCommissioning(const Arguments& arguments,
                                                          const Promise& promise) {
  std::optional<std::string> hint = setupHintOf(arguments);
  Queue::main().async([hint = std::move(hint), promise]() mutable {
    std::optional<std::uint64_t> generation = openFlowOrReject(promise);
    if (!generation) return;
    MatterStandardCommissioningBridge::run(
        std::move(hint), [promise](std::expected<StandardCommissioningResult, Error> result) {
          closeFlow();
          if (!result) {
            std::string message = result.error().localizedDescription();
            if (auto code = result.error().errorCode()) message = *code + ": " + message;
            rejectCoded(promise, kStandardCommissioningError, std::move(message));
            return;
          }
          nlohmann::json object = {{"onboardingPayload", result->onboardingPayload},
                                   {"commissioningId", result->commissioningId.uuidString()}};
          if (result->deviceName && !result->deviceName->empty()) {
            object["deviceName"] = *result->deviceName;
          }
          promise.resolve(std::move(object));
        });
  });
}

// --- "startWithStandardCommissioning" ---

void MatterCommissionerModule::startWithStandardCommissioning(const Arguments& arguments,
                                                              const Promise& promise) {
  const nlohmann::json* object =
      !arguments.empty() && arguments[0].is_object() ? &arguments[0] : nullptr;
  CommissioningOptions options = CommissioningOptions::fromDictionary(object);
  std::optional<std::string> hint = setupHintOf(arguments);
  std::shared_ptr<MatterCommissioner> commissioner = ensureCommissioner();
  Queue::main().async([commissioner, options = std::move(options), hint = std::move(hint),
                       promise]() mutable {
    std::optional<std::uint64_t> generation = openFlowOrReject(promise);
    if (!generation) return;
    commissioner->prepareControllerFromFile(options, [commissioner, options, hint = std::move(hint),
                                                      promise, generation = *generation](
                                                         std::optional<Error> error) mutable {
      if (error) {
        closeFlow();
        rejectCoded(promise, kInitError, kInitFailedPrefix + error->localizedDescription());
        return;
      }
      MatterCommissioner::standardSetupOptions() = options;
      auto observer = platform::appgroup::DarwinNotificationCenter::addObserver(
          MatterExtensionBridge::readyNotificationName(), Queue::main(),
          [generation] { handleCommissionReady(generation); });
      if (!observer) {
        // Nobody would answer the extension's ready signal: it would wait its full time for a
        // result while the caller waits with it. The flow cannot proceed, so it ends here, before
        // any screen appears.
        const std::string reason = kCannotObserveReady + observer.error().localizedDescription();
        MatterLogger::error("[startWithStandardCommissioning] " + reason);
        closeFlow();
        MatterCommissioner::standardSetupOptions() = std::nullopt;
        commissioner->endStandardSetupSession();
        rejectCoded(promise, kInitError, reason);
        return;
      }
      openFlow()->readyObserver = std::move(*observer);
      MatterStandardCommissioningBridge::run(
          std::move(hint), std::move(options),
          [commissioner, promise, generation](std::optional<Error> failure) {
            std::uint64_t phase2Node = 0;  // node ids start at 1: 0 names no node
            if (isOpen(generation)) phase2Node = openFlow()->phase2Node.value_or(0);
            closeFlow();
            MatterCommissioner::standardSetupOptions() = std::nullopt;
            commissioner->endStandardSetupSession();
            if (failure) {
              rejectCoded(promise, failure->errorCode().value_or(kStandardCommissioningError),
                          failure->localizedDescription());
              return;
            }
            std::optional<std::string> name = MatterAppGroupHandoff::takeStandardDeviceName();
            auto labeller = MatterCommissioner::standardSetupCommissioner().lock();
            if (name && !name->empty() && labeller) {
              if (phase2Node != 0 && labeller->commissioningNodeId().value_or(0) == phase2Node) {
                labeller->writePostCommissioningNodeLabel(*name);
              } else {
                MatterLogger::warning(
                    "[startWithStandardCommissioning] No device of this flow to label");
              }
            }
            promise.resolve();
          });
    });
  });
}

void MatterCommissionerModule::handleCommissionReady(std::uint64_t generation) {
  if (!isOpen(generation)) {
    MatterLogger::warning("[startWithStandardCommissioning] Darwin ready ignored: flow ended");
    return;
  }
  if (openFlow()->phase2Running) {
    MatterLogger::warning(
        "[startWithStandardCommissioning] Darwin ready ignored: phase 2 already running");
    return;
  }
  std::optional<MatterAppGroupHandoff::CommissionPayload> payload =
      MatterAppGroupHandoff::readCommissionPayload();
  MatterExtensionLog::info(MatterExtensionLog::Process::host, MatterExtensionLog::Phase::bridge,
                           "Darwin ready received extensionLastPhase=" +
                               MatterAppGroupHandoff::readExtensionPhase().value_or("none") +
                               " payloadPresent=" + text(payload.has_value()));
  payload = MatterAppGroupHandoff::readCommissionPayload();
  if (!payload) {
    MatterLogger::error("[startWithStandardCommissioning] Darwin ready fired but payload missing");
    MatterExtensionBridge::signalDone(std::string(kPayloadMissingAfterReady));
    return;
  }
  std::shared_ptr<MatterCommissioner> commissioner =
      MatterCommissioner::standardSetupCommissioner().lock();
  std::optional<CommissioningOptions> options = MatterCommissioner::standardSetupOptions();
  if (!commissioner || !options) {
    MatterLogger::error("[startWithStandardCommissioning] Commissioner or options unavailable");
    MatterExtensionBridge::signalDone(std::string(kCommissionerGone));
    return;
  }
  MatterCommissioner::standardSetupOptions() = std::nullopt;
  openFlow()->phase2Running = true;

  auto next = [generation, commissioner, payload = std::move(*payload), options = *options] {
    commissionOverHubFabric(generation, commissioner, payload, options);
  };
  const bool hasThreadDataset =
      !platform::foundation::trimmingWhitespacesAndNewlines(options->threadDataset.value_or(""))
           .empty();
  if (!hasThreadDataset || MatterAppGroupHandoff::readSelectThreadNetworkUsed()) {
    next();
    return;
  }
  MatterLogger::warning(
      "[Phase2Gate] Thread device detected; waiting for selectThreadNetwork flag (up to 45 s)");
  waitForThreadSelection(generation, platform::dispatch::now() + kThreadSelectionWaitSeconds,
                         std::move(next));
}

}  // namespace corvana
