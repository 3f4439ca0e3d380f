// The commissioning entry operations of MatterCommissioner: start, the system path's
// commissioning onto the hub's fabric, controller preparation from the credentials file,
// provideWifi and cancel.

#include <nlohmann/json.hpp>
#include <utility>

#include "commissioning/MatterBLEPermissions.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterCommissioningFlow.h"
#include "commissioning/MatterWiFiProvisioning.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "shared/ErrorDomains.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace dispatch = platform::dispatch;
using platform::Error;

// The numeric codes below are shared by the entry operations. Code 5 covers three different
// messages, and code 99 is answered only by startHubFabricCommissioning.
constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;

constexpr std::int64_t kAlreadyInProgressCode = 1;
constexpr const char* kAlreadyInProgressMessage = "Commissioning already in progress";
constexpr std::int64_t kInvalidCodeCode = 2;
constexpr const char* kInvalidCodeMessage = "Invalid QR code or manual pairing code";
constexpr std::int64_t kNotCommissioningCode = 3;
constexpr const char* kNotCommissioningMessage = "No commissioning in progress";
constexpr std::int64_t kDeallocatedCode = 4;
constexpr const char* kDeallocatedMessage = "MatterCommissioner deallocated";
constexpr std::int64_t kUnavailableCode = 5;
constexpr const char* kNoControllerMessage = "Device controller not available";
constexpr const char* kInvalidPayloadMessage = "Invalid setup payload";
constexpr const char* kNoPayloadStringMessage = "Onboarding payload string not available";
constexpr std::int64_t kWiFiProvisioningCode = 8;
constexpr const char* kNoControllerOrDeviceMessage = "Device controller or device ID not available";
constexpr std::int64_t kBluetoothCode = 12;
constexpr const char* kBluetoothMessage =
    "Bluetooth permissions required for Matter device commissioning";
constexpr std::int64_t kNotPreparedCode = 99;
constexpr const char* kNotPreparedMessage =
    "Controller not initialised; call prepareControllerFromFile first";

// The hub's Thread devices reached over the local network need longer than a BLE search to be
// found and commissioned.
constexpr std::int64_t kThreadOnNetworkTimeoutMs = 120000;

// Builds an Error in the commissioner's domain from a numeric code and a description.
Error commissionerError(std::int64_t code, const char* message) {
  return Error::withDescription(kErrorDomain, code, message);
}

// Runs `step` on the main queue with the commissioner, or answers `completion` as deallocated
// when the commissioner went before its turn came (the module keeps it alive for the runtime's
// life, so only a torn-down app gets there).
template <typename Step>
void onMainQueue(std::weak_ptr<MatterCommissioner> weak, MatterCommissioner::Completion completion,
                 Step step) {
  // The completion is handed to the step by reference, so the step decides whether to call it,
  // copy it or move it on.
  dispatch::Queue::main().async([weak = std::move(weak), completion = std::move(completion),
                                 step = std::move(step)]() mutable {
    auto self = weak.lock();
    if (!self) {
      completion(commissionerError(kDeallocatedCode, kDeallocatedMessage));
      return;
    }
    // The step receives the commissioner by reference. It stays alive for the call because self
    // holds it.
    step(*self, completion);
  });
}

// Any phase other than discovery is logged as "commissioning".
std::string phaseText(MatterCommissioner::CommissioningPhase phase) {
  return phase == MatterCommissioner::CommissioningPhase::discovery ? "discovery" : "commissioning";
}

}  // namespace

// Created on first use and reused by every later start.
std::shared_ptr<MatterBLEPermissions> MatterCommissioner::blePermissions() {
  if (!blePermissions_) blePermissions_ = MatterBLEPermissions::create();
  return blePermissions_;
}

// Accepts both QR and manual pairing codes through the same parser. On failure it logs the
// parser's description and returns nullopt.
std::optional<platform::matter::SetupPayload> MatterCommissioner::parseSetupPayload(
    const std::string& text) {
  auto payload = platform::matter::SetupPayload::setupPayloadWithOnboardingPayload(text);
  if (!payload) {
    MatterLogger::error("Failed to parse setup payload: " + payload.error().localizedDescription());
    return std::nullopt;
  }
  return std::move(*payload);
}

// --- start ---

void MatterCommissioner::start(std::string qrOrManualCode,
                               std::optional<CommissioningOptions> options, Completion completion) {
  // start does nothing on the caller's thread; beginStart runs on the main queue, or deallocated
  // is answered.
  onMainQueue(weak_from_this(), std::move(completion),
              [code = std::move(qrOrManualCode), options = std::move(options)](
                  MatterCommissioner& self, const Completion& completion) mutable {
                self.beginStart(std::move(code), std::move(options), completion);
              });
}

void MatterCommissioner::beginStart(std::string qrOrManualCode,
                                    std::optional<CommissioningOptions> options,
                                    Completion completion) {
  // A second start is refused with code 1 and the first start's completion keeps waiting.
  if (isCommissioning_) {
    // The running commissioning is left exactly as it is: no event, no reset.
    completion(commissionerError(kAlreadyInProgressCode, kAlreadyInProgressMessage));
    return;
  }
  // The setup code holds the device's passcode: only its length is logged.
  MatterLogger::info("▶️ start() called - setup code length: " +
                     std::to_string(platform::foundation::graphemeClusterCount(qrOrManualCode)) +
                     " characters");
  // The returned generation identifies this start. The Bluetooth and controller callbacks below
  // compare it through isRunning before acting.
  const std::uint64_t generation = beginCommissioning(options, std::move(completion));
  MatterWiFiProvisioning::logWiFiCredentialsStatus(options);
  progressEmitter()->emitProgress(CommissioningStage::parsingQr, "Reading pairing information…", 5);

  // The permission check comes before parsing, so a denied permission fails with code 12 even when
  // the setup code is also invalid.
  blePermissions()->checkBLEPermissions(
      [weak = weak_from_this(), generation, code = std::move(qrOrManualCode)](bool usable) {
        // If the commissioner is gone by the time permissions answer, nothing answers the start's
        // completion.
        if (auto self = weak.lock()) self->continueStartAfterBluetooth(generation, code, usable);
      });
}

void MatterCommissioner::continueStartAfterBluetooth(std::uint64_t generation,
                                                     std::string qrOrManualCode, bool usable) {
  // A "cancel" while Bluetooth was being asked has answered this start already.
  if (!isRunning(generation)) return;
  // Denied Bluetooth fails the start with code 12 and the event code BLE_PERMISSION_DENIED.
  if (!usable) {
    failStart(commissionerError(kBluetoothCode, kBluetoothMessage), "BLE_PERMISSION_DENIED");
    return;
  }
  auto payload = parseSetupPayload(qrOrManualCode);
  // An unparsable code fails with code 2 and the event code INVALID_CODE.
  if (!payload) {
    MatterLogger::error("Failed to parse setup payload");
    failStart(commissionerError(kInvalidCodeCode, kInvalidCodeMessage), "INVALID_CODE");
    return;
  }
  MatterLogger::info("Successfully parsed setup payload, storing it");
  // Both the parsed payload and the raw text are kept, because the setup session started later
  // needs each of them.
  currentSetupPayload_ = std::move(*payload);
  currentOnboardingPayloadString_ = std::move(qrOrManualCode);
  // Only read: the name is taken where it labels the device, so a start that fails or is cancelled
  // leaves it for the next.
  pendingStandardDeviceName_ = MatterAppGroupHandoff::readStandardDeviceName();
  progressEmitter()->emitProgress(CommissioningStage::startingController, "Preparing hub…", 10);
  MatterLogger::info("🚀 About to initialize Matter controller");
  MatterLogger::info("   - Storage path: " + storagePath().string());
  MatterLogger::info("   - Credentials file should be at: " + credentialsFileURL().string());

  initializeController(std::nullopt, false,
                       [weak = weak_from_this(), generation](std::optional<Error> error) {
                         if (auto self = weak.lock()) {
                           self->continueStartAfterPreparation(generation, std::move(error));
                         }
                       });
}

void MatterCommissioner::continueStartAfterPreparation(std::uint64_t generation,
                                                       std::optional<Error> error) {
  if (!isRunning(generation)) return;
  // A controller start-up error is passed through unchanged and is the only start failure here
  // marked retriable.
  if (error) {
    failStart(std::move(*error), "CONTROLLER_INIT_ERROR", /*retriable=*/true);
    return;
  }
  startCommissioningSession();
}

// The three checks fail through failStart without an event code, so they answer the completion but
// emit no error event; all use code 5.
void MatterCommissioner::startCommissioningSession() {
  auto controller = deviceController();
  if (!controller) {
    failStart(commissionerError(kUnavailableCode, kNoControllerMessage));
    return;
  }
  if (!currentSetupPayload_) {
    failStart(commissionerError(kUnavailableCode, kInvalidPayloadMessage));
    return;
  }
  if (!currentOnboardingPayloadString_) {
    failStart(commissionerError(kUnavailableCode, kNoPayloadStringMessage));
    return;
  }
  // The completion handler is stored before the flow starts, and the flow is given that stored
  // handler.
  storeCompletionHandler();
  // The node id is recorded as the last commissioned one before the flow starts; the completion
  // steps read it back through commissioningNodeId.
  const std::uint64_t nodeId = takeNodeId(currentCommissioningOptions_);
  setLastCommissionedNodeId(nodeId);
  // The flow reports the outcome to the stored completion handler; it gets its own copy only as
  // the caller's completion of its interface.
  commissioningFlow()->startCommissioningWithSetupSession(
      std::move(controller), *currentSetupPayload_, *currentOnboardingPayloadString_, nodeId,
      currentCommissioningOptions_.value_or(CommissioningOptions{}), fabricIDForDiagnostics(),
      commissioningCompletionHandler_);
}

// The pending start completion is taken out before the reset, so it is called at most once even
// when failStart runs again. When it has already been taken, only the event, if any, is emitted.
void MatterCommissioner::failStart(Error error, std::optional<std::string> eventCode,
                                   bool retriable) {
  Completion completion = std::exchange(pendingStartCompletion_, nullptr);
  resetCommissioningState();
  if (eventCode) {
    progressEmitter()->emitProgress(CommissioningStage::error, error.localizedDescription(), 0,
                                    {.code = std::move(eventCode), .retriable = retriable});
  }
  // No completion is called when none was pending; the error then reaches only the log or the
  // event.
  if (completion) completion(std::move(error));
}

// --- The system path ---

void MatterCommissioner::startHubFabricCommissioning(std::string onboardingPayload,
                                                     platform::foundation::UUID commissioningId,
                                                     std::optional<CommissioningOptions> options,
                                                     MatterStandardPhase2Transport phase2Transport,
                                                     Completion completion) {
  // Taking over a running commissioning would leave its caller's completion unanswered.
  if (isCommissioning_) {
    // Refused with code 1 before any state changes, so the running commissioning is left
    // untouched.
    completion(commissionerError(kAlreadyInProgressCode, kAlreadyInProgressMessage));
    return;
  }
  auto controller = deviceController();
  if (!controller) {
    // Without a controller this path cannot start one itself: code 99 tells the caller to run
    // prepareControllerFromFile first.
    completion(commissionerError(kNotPreparedCode, kNotPreparedMessage));
    return;
  }
  // The device is on its network already: its Wi-Fi credentials have no use here.
  std::optional<CommissioningOptions> copy = std::move(options);
  if (copy) {
    copy->wifiSSID.reset();
    copy->wifiPassword.reset();
  }
  const std::uint64_t nodeId = takeNodeId(copy);
  setLastCommissionedNodeId(nodeId);

  // The returned generation is not used here, and the completion is copied because the original
  // goes to the flow below.
  beginCommissioning(copy, completion, phase2Transport);
  storeCompletionHandler();
  // A copy of the payload text is stored; the original string is handed to the flow below.
  currentOnboardingPayloadString_ = onboardingPayload;
  pendingStandardDeviceName_ = MatterAppGroupHandoff::readStandardDeviceName();
  // A payload that does not parse here goes on all the same: the flow parses it itself.
  currentSetupPayload_ = parseSetupPayload(onboardingPayload);

  // A Thread dataset counts only when it is present and non-empty.
  const bool hasThreadDataset = copy && copy->threadDataset && !copy->threadDataset->empty();
  MatterLogger::warning(
      "[HubFabricCommissioning] START transport=" + std::string(rawValue(phase2Transport)) +
      " commissioningId=" + commissioningId.uuidString() + " nodeId=" + std::to_string(nodeId) +
      " hasThreadDataset=" + (hasThreadDataset ? "true" : "false") +
      " hasWifi=" + (copy && copy->wifiSSID ? "true" : "false"));

  // The 120-second override goes into this copy only; copy itself keeps the caller's timeout.
  std::optional<CommissioningOptions> flowOptions = copy;
  // flowOptions always holds a value here, because hasThreadDataset is true only when copy has
  // one.
  if (phase2Transport == MatterStandardPhase2Transport::onNetwork && hasThreadDataset) {
    flowOptions->timeoutMs = kThreadOnNetworkTimeoutMs;
    MatterLogger::info("[HubFabricCommissioning] Thread onNetwork: overriding timeout to 120 s");
  }
  commissioningFlow()->startCommissioningFromOnboardingPayload(
      std::move(controller), onboardingPayload, nodeId, std::move(flowOptions), std::nullopt,
      phase2Transport, std::move(completion));
}

// The options are ignored. Only a successful start-up registers this commissioner as the standard
// setup commissioner and sets its session flag; a failure changes neither.
void MatterCommissioner::prepareControllerFromFile(std::optional<CommissioningOptions> /*options*/,
                                                   Completion completion) {
  onMainQueue(weak_from_this(), std::move(completion),
              [](MatterCommissioner& self, const Completion& completion) {
                self.progressEmitter()->emitProgress(CommissioningStage::startingController,
                                                     "Preparing hub…", 10);
                self.initializeController(
                    std::nullopt, false,
                    [weak = self.weak_from_this(), completion](std::optional<Error> error) {
                      // A commissioner gone before the controller answers is reported as
                      // deallocated, code 4.
                      auto commissioner = weak.lock();
                      if (!commissioner) {
                        completion(commissionerError(kDeallocatedCode, kDeallocatedMessage));
                        return;
                      }
                      if (!error) {
                        standardSetupCommissioner() = commissioner;
                        commissioner->isStandardSetupSessionActive_ = true;
                        MatterLogger::info(
                            "[MatterCommissioner] Controller pre-initialised for IP "
                            "commissioning");
                      }
                      completion(std::move(error));
                    });
              });
}

// --- provideWifi and cancel ---

void MatterCommissioner::provideWifi(std::string ssid, std::string password,
                                     Completion completion) {
  onMainQueue(weak_from_this(), std::move(completion),
              [ssid = std::move(ssid), password = std::move(password)](
                  MatterCommissioner& self, const Completion& completion) mutable {
                self.continueProvideWifi(std::move(ssid), std::move(password), completion);
              });
}

void MatterCommissioner::continueProvideWifi(std::string ssid, std::string password,
                                             Completion completion) {
  MatterLogger::info("🔐 Wi-Fi Provisioning - provideWifi() called");
  MatterLogger::info("   - SSID: " + ssid);
  MatterLogger::info("   - Current phase: " + phaseText(currentPhase_));
  // Without a running commissioning the credentials are refused with code 3 and no event is
  // emitted.
  if (!isCommissioning_) {
    MatterLogger::error("❌ Wi-Fi Provisioning - No commissioning in progress");
    completion(commissionerError(kNotCommissioningCode, kNotCommissioningMessage));
    return;
  }
  // During discovery the credentials are merged into the current options, starting from defaults
  // if there are none. No event is emitted, and nothing is sent to the device here.
  if (currentPhase_ == CommissioningPhase::discovery) {
    MatterLogger::info("🔐 Wi-Fi Provisioning - Credentials provided during discovery phase");
    CommissioningOptions options = currentCommissioningOptions_.value_or(CommissioningOptions{});
    options.wifiSSID = std::move(ssid);
    options.wifiPassword = std::move(password);
    currentCommissioningOptions_ = std::move(options);
    MatterLogger::info("✅ Wi-Fi Provisioning - Credentials stored successfully");
    completion(std::nullopt);
    return;
  }

  MatterLogger::warning("⚠️ Wi-Fi Provisioning - Credentials provided after PASE established");
  MatterLogger::warning("   - Attempting to provision via Network Commissioning cluster");
  progressEmitter()->emitProgress(CommissioningStage::networkProvisioning,
                                  "Connecting device to Wi-Fi…", 60);
  auto controller = deviceController();
  const std::optional<std::uint64_t> nodeId = commissioningNodeId();
  // fail captures the completion by reference, so it is used only while this function runs. Every
  // fail emits WIFI_PROVISION_ERROR as retriable.
  const auto fail = [this, &completion](Error error) {
    progressEmitter()->emitProgress(CommissioningStage::error, error.localizedDescription(), 0,
                                    {.code = "WIFI_PROVISION_ERROR", .retriable = true});
    completion(std::move(error));
  };
  // Either a missing controller or a missing node id fails with code 8.
  if (!controller || !nodeId) {
    fail(commissionerError(kWiFiProvisioningCode, kNoControllerOrDeviceMessage));
    return;
  }
  std::optional<Error> failure;
  // failure is read right after the call returns, so only an answer given during the call is seen
  // here.
  MatterWiFiProvisioning::provisionWifiCredentials(
      controller, *nodeId, ssid, password,
      [&failure](std::optional<Error> error) { failure = std::move(error); });
  if (failure) {
    MatterLogger::error("❌ Wi-Fi Provisioning - Failed via Network Commissioning cluster");
    fail(std::move(*failure));
    return;
  }
  // Nothing more is sent: the credentials the device needs travelled in the commissioning
  // parameters when the secure session came up.
  MatterLogger::info(
      "✅ Wi-Fi Provisioning - Successfully provisioned via Network Commissioning cluster");
  progressEmitter()->emitProgress(CommissioningStage::networkProvisioning,
                                  "Wi-Fi credentials provisioned successfully", 70);
  // Success is reported after the 70 percent event.
  completion(std::nullopt);
}

// cancel always answers success, even when nothing was running. The idle event is emitted only
// when cancelCommissioning reports true.
void MatterCommissioner::cancel(Completion completion) {
  onMainQueue(weak_from_this(), std::move(completion),
              [](MatterCommissioner& self, const Completion& completion) {
                if (self.cancelCommissioning()) {
                  self.progressEmitter()->emitProgress(CommissioningStage::idle, "Setup cancelled",
                                                       0);
                }
                completion(std::nullopt);
              });
}

}  // namespace corvana
