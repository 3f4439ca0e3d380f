#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commissioning/CommissioningStage.h"
#include "commissioning/MatterProgressEmitter.h"
#include "commissioning/ProgressEventSink.h"
#include "common/CommissioningOptions.h"
#include "common/MatterErrorHandler.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/StorageDelegate.h"
#include "platform/matter/StorageValue.h"
#include "setupflow/MatterStandardPhase2Transport.h"

namespace corvana {

class DeviceNOCIssuer;
class MatterBLEPermissions;
class MatterControllerBackgroundTracker;
class MatterCommissioningFlow;  // owned by the commissioner, holds it weakly
class MatterControllerDelegate;
class MatterControllerSetup;

// The engine's central object: the Matter controller on the hub's fabric with its factory and
// delegate, the one commissioning that may run at a time, the phone's node-identifier counter
// and the devices commissioned in this process. The "MatterCommissioner" module owns exactly one,
// made on the first call that needs it and attached to the module at once:
//
//   auto commissioner = MatterCommissioner::create();
//   commissioner->attachEventEmitter(module);  // loads the node-identifier counter
//
// Owned through a shared_ptr: callbacks that may outlive it hold it weakly.
//
// Queues. Three groups of state, each with one rule:
// - The device controller, the controller factory and the controller delegate are read and
//   replaced only on controllerAccessQueue(), which callers enter synchronously, never from that
//   queue itself.
// - The commissioning state (flags, options, phase, stage, payload, completion, work items)
//   belongs to the main queue: touch it only there.
// - Everything else (counter, device records, credentials from JavaScript, identifiers kept for
//   the certificate issuer and the log) is guarded by an internal lock and reached through the
//   accessors below, from any queue.
class MatterCommissioner : public platform::matter::StorageDelegate,
                           public std::enable_shared_from_this<MatterCommissioner> {
 public:
  // Until the secure session with the device is up, a commissioning is in discovery.
  enum class CommissioningPhase { discovery = 0, commissioning = 1 };

  // Where the controller's files live: Application Support/"MatterController".
  static constexpr const char* kStorageDirectoryName = "MatterController";
  static constexpr const char* kCredentialsFileName = "pi_credentials.json";
  static constexpr const char* kNextNodeIdFileName = "next_node_id";

  // Makes a commissioner with the initial state. Touches neither the Matter framework nor the
  // disk.
  static std::shared_ptr<MatterCommissioner> create();

  ~MatterCommissioner();
  MatterCommissioner(const MatterCommissioner&) = delete;
  MatterCommissioner& operator=(const MatterCommissioner&) = delete;

  // Stores the module weakly as the receiver of progress events, then loads the counter.
  void attachEventEmitter(std::weak_ptr<ProgressEventSink> eventEmitter);

  // The directory of the controller's files; not created here (controller bring-up creates it).
  const std::filesystem::path& storagePath() const { return storagePath_; }
  // storagePath() / "pi_credentials.json".
  std::filesystem::path credentialsFileURL() const;

  const platform::dispatch::Queue& controllerAccessQueue() const { return controllerAccessQueue_; }

  // The progress emitter, made on first use for the module attached at that moment.
  std::shared_ptr<MatterProgressEmitter> progressEmitter();
  // The controller bring-up (vendor identifier 0xFFF1), made on first use.
  MatterControllerSetup& controllerSetup();
  // The issuer of devices' operational certificates, made on first use; the same on every call.
  std::shared_ptr<DeviceNOCIssuer> deviceNOCIssuer();

  // The node-identifier counter. The phone numbers the devices it commissions itself unless the
  // hub reserved an identifier; the file "next_node_id" holds the next one as 8 bytes,
  // little-endian. 0 and 1 are never handed out.

  // Sets the counter from the file and the known device records; writes nothing.
  void loadNextNodeId();
  // Writes the counter to the file (atomically: a torn write would restart numbering at 2 and
  // hand out identifiers already on the fabric). A failure is logged and otherwise ignored.
  void persistNextNodeId();
  // Returns the hub-reserved identifier of `options` when it has one (the counter is untouched),
  // else the counter's next identifier, moving and persisting the counter.
  std::uint64_t takeNodeId(const std::optional<CommissioningOptions>& options);

  // The identifier of the device being, or last, commissioned; the device certificate is issued
  // for it.
  std::optional<std::uint64_t> commissioningNodeId() const;
  void setLastCommissionedNodeId(std::optional<std::uint64_t> nodeId);

  // The fabric identifier of the running controller, for log lines.
  std::optional<std::uint64_t> fabricIDForDiagnostics() const;
  void setFabricIDForDiagnostics(std::optional<std::uint64_t> fabricID);

  // The credentials object last handed in from JavaScript, if any.
  std::optional<nlohmann::json> lastCredentialsFromBridge() const;
  void setLastCredentialsFromBridge(nlohmann::json credentials);

  // Records of the devices commissioned in this process, oldest first (memory only).
  std::vector<nlohmann::json> commissionedDevices() const;
  void appendCommissionedDevice(nlohmann::json record);

  // Controller preparation. Every operation that needs the controller first prepares it: keeps
  // the running one, or shuts it down and brings up a new one from the hub credentials. The
  // controller is rebuilt when the credentials' fabric or root changed, when asked to, and after
  // a stay in the background (its sockets are stale) unless a commissioning is using it; then the
  // rebuild waits for the next preparation.

  using Completion = std::function<void(std::optional<platform::Error>)>;

  // Prepares the controller from `credentialsDict` (the JavaScript credentials object), or from
  // the credentials file when none is given; `forceFullReinit` rebuilds even when nothing
  // changed. `completion` runs exactly once, on the main queue, after this returns, with
  // bring-up's error if any. Requires: not called on controllerAccessQueue().
  void initializeController(std::optional<nlohmann::json> credentialsDict, bool forceFullReinit,
                            Completion completion);
  // As initializeController(), but completes at once on the caller's thread when a controller
  // runs, no credentials are given, no rebuild is forced and the app has not been in the
  // background since.
  void initializeControllerIfNeeded(std::optional<nlohmann::json> credentialsDict,
                                    bool forceFullReinit, Completion completion);
  // The background tracker's foreground handler: keeps, rebuilds (with the last credentials from
  // JavaScript) or defers, from a global queue.
  void rebuildControllerAfterReturnToForeground(bool stale);
  // Prepares the controller if needed, then answers the device records (never an error: a
  // failed preparation still answers the list).
  void getCommissionedDevices(
      std::function<void(std::vector<nlohmann::json>, std::optional<platform::Error>)> completion);

  // --- Commissioning entry operations, for the "MatterCommissioner" module.
  //
  // Each calls its completion exactly once, on the main queue, where the commissioning state
  // lives. Errors of their own are ("MatterCommissioner", code) without an "errorCode"; a failure
  // found once the flow runs comes classified, with one. start(), prepareControllerFromFile(),
  // provideWifi() and cancel() may be called from any queue: they go on on the main queue and
  // never complete before they have returned.

  // Commissions the device whose setup code is `qrOrManualCode` (a QR payload "MT:..." or a
  // manual pairing code) onto the hub's fabric: refuses while a commissioning runs (1), requires
  // Bluetooth (12), parses the code (2), prepares the controller (its bring-up error), takes the
  // device's node identifier (the options' hub-reserved one, else the counter's) and hands over
  // to the commissioning flow. A name the system flow recorded for the device is taken from the
  // App Group for it. `completion` gets no error once the device was added.
  void start(std::string qrOrManualCode, std::optional<CommissioningOptions> options,
             Completion completion);
  // Commissions onto the hub's fabric the device that the system setup flow put on its network,
  // with the onboarding payload the extension handed over, over `phase2Transport`; the options'
  // Wi-Fi credentials are dropped. Refuses while a commissioning runs (1) and without a
  // controller (99). `commissioningId` is only logged. Main queue only; a refusal, or a payload
  // the flow cannot parse, is answered during the call.
  void startHubFabricCommissioning(std::string onboardingPayload,
                                   platform::foundation::UUID commissioningId,
                                   std::optional<CommissioningOptions> options,
                                   MatterStandardPhase2Transport phase2Transport,
                                   Completion completion);
  // Prepares the controller from the credentials file before the system setup flow, and on
  // success marks the system setup session active. `options` are not used.
  void prepareControllerFromFile(std::optional<CommissioningOptions> options,
                                 Completion completion);
  // Gives the running commissioning Wi-Fi credentials. Before the secure session they join the
  // options the flow sends with the commissioning parameters. After it nothing is sent (the
  // device gets its network from the commissioning parameters) and the completion gets no error;
  // a missing controller, node identifier or Network Commissioning cluster then is an error (8).
  // Without a running commissioning: 3.
  void provideWifi(std::string ssid, std::string password, Completion completion);
  // Ends the running commissioning on the app side: its completion gets 10 "Commissioning
  // cancelled by user" and an idle event "Setup cancelled" follows. The framework's session is
  // not stopped. `completion` always gets no error.
  void cancel(Completion completion);
  // Returns the setup payload that `text` (QR payload or manual pairing code) encodes, or nothing
  // (logged).
  static std::optional<platform::matter::SetupPayload> parseSetupPayload(const std::string& text);
  // The Bluetooth check of "start", made on first use and kept. Main queue only.
  std::shared_ptr<MatterBLEPermissions> blePermissions();

  // The running controller, or null. Reads it on controllerAccessQueue(). Requires: not called
  // on that queue.
  std::shared_ptr<platform::matter::DeviceController> deviceController() const;

  // Files of storagePath() that clearing the Matter storage keeps: the hub credentials, the
  // controller certificate, the counter and "ipk".
  static const std::vector<std::string>& keptStorageFiles();

  // Returns the identity of a root certificate given as base64 text: 16 lower-case hex digits
  // taken from the SHA-256 digest of the whole decoded certificate, or nothing when the text is
  // not base64 or decodes to fewer than 8 bytes. Two roots differ whenever their digests do, even
  // when they share the DER header that starts every certificate of one size.
  static std::optional<std::string> rcacFingerprint(std::string_view rcacBase64);

  // Returns "fabric_id" (non-empty text) of "pi_credentials.json", or nothing when the file is
  // missing, is not a JSON object or lacks a usable value.
  std::optional<std::string> fabricIdFromCredentialsFile() const;
  // Returns the fingerprint of "rcac" (non-empty base64 text) of "pi_credentials.json", or
  // nothing as above.
  std::optional<std::string> rcacFingerprintFromCredentialsFile() const;

  // Deletes every entry of storagePath() but the kept files: the factory's storage, the storage
  // delegate's values and any sub-directory. Each failure is logged and the rest still goes.
  // Requires: no controller or factory is running on these files.
  void clearSimpleMatterStorage() const;

  // The controller's storage delegate: each value in its own file of storagePath(), named
  // "key_" + key + "_" + security level + "_" + sharing type (decimal raw values), holding a keyed
  // archive of the value. Keys may hold "/" (sub-directories) but never leave the directory; an
  // unsafe key reads as nothing and cannot be stored or removed. Numbers read back by value, as
  // 64-bit signed integers, reals or booleans. Keeps no state: any queue.

  // Returns the value stored under the key, or nothing (never-stored, unreadable or undecodable).
  std::optional<platform::matter::StorageValue> valueForKey(
      platform::matter::DeviceController& controller, const std::string& key,
      platform::matter::StorageSecurityLevel securityLevel,
      platform::matter::StorageSharingType sharingType) override;
  // Writes the value's archive atomically; returns false at the first failing step, leaving any
  // earlier value in place.
  bool storeValue(platform::matter::DeviceController& controller,
                  const platform::matter::StorageValue& value, const std::string& key,
                  platform::matter::StorageSecurityLevel securityLevel,
                  platform::matter::StorageSharingType sharingType) override;
  // Returns true when no value is left under the key (also when there was none).
  bool removeValueForKey(platform::matter::DeviceController& controller, const std::string& key,
                         platform::matter::StorageSecurityLevel securityLevel,
                         platform::matter::StorageSharingType sharingType) override;

  // Commissioning milestones from the controller delegate, on the main queue. The commissioning
  // flow continues from the first and ends the commissioning through the second.
  virtual void handleSessionEstablished(std::optional<platform::Error> error);
  virtual void handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                             std::optional<platform::Error> error);

  // The commissioner prepared for the system setup flow, and the options kept for it between
  // the start of that flow and the extension's ready notification. Main queue only.
  static std::weak_ptr<MatterCommissioner>& standardSetupCommissioner();
  static std::optional<CommissioningOptions>& standardSetupOptions();

  // --- One commissioning at a time. Main queue only.
  //
  // Each commissioning gets a generation when it begins. Every continuation, timer, device answer
  // and framework callback of a commissioning checks isRunning(generation) before it acts, so
  // that nothing of a cancelled or ended commissioning goes on or touches a newer one; a stale
  // one is logged and dropped. A commissioning has exactly one outcome.

  // Marks a new commissioning as running, in discovery, with `options` and, on the system path,
  // `phase2Transport`, and returns its generation. `completion` is held as the pending start:
  // "cancel" answers it until storeCompletionHandler() makes it the commissioning's stored
  // completion handler (until then the controller does not count as in use).
  std::uint64_t beginCommissioning(
      std::optional<CommissioningOptions> options, Completion completion,
      std::optional<MatterStandardPhase2Transport> phase2Transport = std::nullopt);
  // Makes the pending start the stored completion handler, which the outcome takes.
  void storeCompletionHandler();
  // Returns true while the commissioning of `generation` runs.
  bool isRunning(std::uint64_t generation) const;
  std::uint64_t commissioningGeneration() const { return commissioningGeneration_; }
  // Ends the running commissioning on the app side: resets the state, cancels its watchdog and
  // discovery hint, and answers its completion (stored or pending) with ("MatterCommissioner",
  // 10) "Commissioning cancelled by user". Returns false, doing nothing, when none runs. The
  // framework's session is not stopped; its later callbacks find no commissioning running.
  bool cancelCommissioning();

  // The flow that drives each commissioning, made on first use.
  std::shared_ptr<MatterCommissioningFlow> commissioningFlow();

  // The single place where a commissioning ends (handleCommissioningCompletion above is the
  // framework's report of the commissioning whose session it was asked for; this one a report
  // made by the commissioning of `generation`): stops its timers, then hands a success to the
  // device completion steps, or classifies a failure, sends it as an error event and answers the
  // stored completion handler 0.15 s later (a failure to enable the device's Wi-Fi first checks
  // for 10 s whether the device answers on the fabric all the same, and counts as a success when
  // it does).
  void handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                     std::optional<platform::Error> error,
                                     std::uint64_t generation);

  // Runs the steps after a device is on the fabric, for lastCommissionedNodeId: makes the hub an
  // administrator of the device (the hub's node id comes from the credentials JavaScript last
  // handed in, else from "pi_credentials.json"), writes the pending device name as its NodeLabel,
  // reads its name, type and capabilities (at most 25 s), appends its record to
  // commissionedDevices() and emits "completed". A failed ACL update or label write is logged and
  // the steps go on. Ends the commissioning (resets the state), then calls `completion` on the
  // main queue: with no error when the device was added, else with ("MatterCommissioner", 9) when
  // there is no node id or no controller, or ("MatterCommissioner", 10, "errorCode"
  // "HUB_NODE_ID_MISSING") when the hub's node id is missing (no record then). When the
  // commissioning stops running before the steps end ("cancel" answered it already), the
  // remaining steps are dropped and `completion` is not called. Main queue only.
  void completeCommissioning(Completion completion);
  // The steps of completeCommissioning() after the ACL update, from the NodeLabel write on.
  void continueCompleteCommissioningAfterACL(
      std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
      std::string nodeIdString, std::optional<std::int64_t> vendorId,
      std::optional<std::int64_t> productId, Completion completion);
  // Writes `name` as the NodeLabel of the device lastCommissionedNodeId and returns at once; the
  // outcome is only logged. The write counts as started device work until it is answered. Any
  // queue but controllerAccessQueue().
  void writePostCommissioningNodeLabel(const std::string& name);

  // --- The app's end.
  //
  // Device work that the commissioner starts and no flow waits for (the post-commissioning
  // NodeLabel writes) is counted from its start to its answer, so that the app's end does not cut
  // it short.

  // Lets the started device work finish, for at most 10 s, then shuts the controller down and
  // calls `completion` on the main queue, after this returns. When the 10 s pass first, logs one
  // warning naming the work it gives up on. Work started meanwhile is waited for too; work
  // started once the controller is down finds none. The commissioner lives until `completion`
  // has run. Main queue only. Requires: called once.
  void shutdownAfterStartedDeviceWork(std::function<void()> completion);

  // Clears the commissioning state: not running, no error reported, no transport, phase
  // discovery, no stage, payload, payload text or pending device name. Options, the last node
  // id, the time-out flag, the completion handler, the work items and the controller stay.
  void resetCommissioningState();
  void enterCommissioningPhase();
  void cancelDiscoveryProgressUpdates();
  void cancelTimeoutWatchdog();
  void storeDiscoveryProgressWorkItem(platform::dispatch::WorkItem item);
  void storeTimeoutWorkItem(platform::dispatch::WorkItem item);
  void setLastProgressStage(std::optional<CommissioningStage> stage);
  void endStandardSetupSession();

 protected:
  MatterCommissioner();

  // The state of the one commissioning that may run: main queue only. The entry operations set
  // it, the flow and its completion reset it; controller preparation reads whether it is using
  // the controller.
  bool isStandardSetupSessionActive_ = false;
  bool isCommissioning_ = false;
  bool hasReportedError_ = false;
  std::optional<CommissioningOptions> currentCommissioningOptions_;
  CommissioningPhase currentPhase_ = CommissioningPhase::discovery;
  std::optional<CommissioningStage> lastProgressStage_;
  bool isTimeoutCancelled_ = false;
  std::optional<platform::matter::SetupPayload> currentSetupPayload_;
  std::optional<std::string> currentOnboardingPayloadString_;
  std::optional<std::string> pendingStandardDeviceName_;
  std::function<void(std::optional<platform::Error>)> commissioningCompletionHandler_;
  std::optional<platform::dispatch::WorkItem> commissioningTimeoutWorkItem_;
  std::optional<platform::dispatch::WorkItem> discoveryProgressWorkItem_;
  std::optional<MatterStandardPhase2Transport> currentPhase2Transport_;

 private:
  // Whether a commissioning is using the controller. Main queue only.
  bool isControllerInUse() const;

  const platform::dispatch::Queue controllerAccessQueue_{"com.corvana.matter.controller.access"};
  const std::filesystem::path storagePath_;

  const std::shared_ptr<MatterControllerBackgroundTracker> controllerBackgroundTracker_;

  // controllerAccessQueue_ only.
  std::shared_ptr<platform::matter::DeviceController> deviceController_;
  platform::matter::DeviceControllerFactory* controllerFactory_ = nullptr;
  std::shared_ptr<MatterControllerDelegate> controllerDelegate_;
  std::optional<std::string> lastInitializedFabricId_;
  std::optional<std::string> lastInitializedRcacFingerprint_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::unique_ptr<MatterControllerSetup> controllerSetup_;
  std::shared_ptr<DeviceNOCIssuer> deviceNOCIssuerInstance_;
  std::weak_ptr<ProgressEventSink> eventEmitter_;
  std::shared_ptr<MatterProgressEmitter> progressEmitter_;
  std::uint64_t nextNodeId_ = 2;
  std::optional<std::uint64_t> lastCommissionedNodeId_;
  std::optional<std::uint64_t> fabricIDForDiagnostics_;
  std::unique_ptr<nlohmann::json> lastCredentialsFromBridge_;
  std::vector<nlohmann::json> commissionedDevices_;

  // Main queue only.
  std::uint64_t commissioningGeneration_ = 0;
  bool outcomeTaken_ = false;  // the running commissioning's outcome is being handled
  Completion pendingStartCompletion_;
  std::shared_ptr<MatterCommissioningFlow> commissioningFlow_;

  std::shared_ptr<MatterBLEPermissions> blePermissions_;

  // Device work started and not yet answered, by number, with what it is for the log. Guarded by
  // mutex_.
  std::map<std::uint64_t, std::string> startedDeviceWork_;
  std::uint64_t nextDeviceWorkNumber_ = 0;
  // The shutdown waiting for the started device work, and its bound. Main queue only.
  std::function<void()> pendingShutdown_;
  std::optional<platform::dispatch::WorkItem> shutdownBoundWorkItem_;

  // Counts `description` ("the NodeLabel 'Den' write to node 2") as started device work; returns
  // its number. Any queue.
  std::uint64_t beginDeviceWork(std::string description);
  // Ends the started device work `number`; a pending shutdown then goes on once none is left.
  // Any queue.
  void endDeviceWork(std::uint64_t number);
  // Ends a pending shutdown when no started device work is left, or, with `givingUp`, now, after
  // logging what is left. Main queue only.
  void continueShutdown(bool givingUp);

  // The steps of start() on the main queue, for the commissioning of `generation`.
  void beginStart(std::string qrOrManualCode, std::optional<CommissioningOptions> options,
                  Completion completion);
  void continueStartAfterBluetooth(std::uint64_t generation, std::string qrOrManualCode,
                                   bool usable);
  void continueStartAfterPreparation(std::uint64_t generation,
                                     std::optional<platform::Error> error);
  void startCommissioningSession();
  // Ends a start that has not handed over to the flow: resets the state, sends the error event
  // when `eventCode` is given, then answers the start with `error`.
  void failStart(platform::Error error, std::optional<std::string> eventCode = std::nullopt,
                 bool retriable = false);
  void continueProvideWifi(std::string ssid, std::string password, Completion completion);

  // The last step of completeCommissioning(): ends the commissioning, records the device with
  // what was read (name, else "Device " + node id; type, else "unknown"), emits "completed" and
  // calls `completion` with no error.
  void finishDeviceInfoRetrieval(const std::string& nodeIdString,
                                 std::optional<std::int64_t> vendorId,
                                 std::optional<std::int64_t> productId,
                                 std::optional<std::string> name, std::optional<std::string> type,
                                 std::vector<std::string> capabilities, Completion completion);
  // Returns the top-level object of "pi_credentials.json", or nothing when the file is missing or
  // is not a JSON object.
  std::optional<nlohmann::json> readCredentialsFile() const;

  // The failure reply of handleCommissioningCompletion: ends the commissioning, sends the error
  // event and answers the stored completion handler 0.15 s later.
  void replyWithFailure(const platform::Error& error,
                        const MatterErrorHandler::Classification& classification);

  // The flow reads and sets the commissioning state it drives.
  friend class MatterCommissioningFlow;
};

}  // namespace corvana
