// The commissioner's steps after a device is on the hub's fabric: the hub's access-control entry,
// the pending node label, the device information and the device record.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "controller/MatterACLHelper.h"
#include "controller/MatterDeviceInfo.h"
#include "platform/dispatch/Queue.h"
#include "setupflow/MatterAppGroupHandoff.h"
#include "shared/ErrorDomains.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace dispatch = platform::dispatch;
using platform::Error;

constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;
// Code 9 covers both the missing node id and the missing controller, so a caller tells the two
// apart only by the description.
constexpr std::int64_t kUnavailableAfterCommissioningCode = 9;
// Code 10 also travels as the string code HUB_NODE_ID_MISSING, both in the error's user info and
// in the progress event.
constexpr std::int64_t kHubNodeIdMissingCode = 10;
constexpr const char* kNoDeviceIdDescription = "Device ID not available after commissioning";
constexpr const char* kNoControllerDescription = "Controller not available";
constexpr const char* kHubNodeIdMissingDescription = "Hub node ID not available for the device ACL";
constexpr const char* kNoDeviceIdCode = "NO_DEVICE_ID";
constexpr const char* kHubNodeIdMissingErrorCode = "HUB_NODE_ID_MISSING";

// Label of the queue object passed to addHubToDeviceACL; a fresh Queue object is built from it on
// each completeCommissioning call.
constexpr const char* kACLQueueLabel = "com.corvana.matter.acl";

// The record's fixed fields: one fabric, and the phone holds no session to the device.
constexpr const char* kRecordFabricId = "1";
constexpr bool kRecordIsConnected = false;

// Called when a callback's captured generation no longer passes isRunning; each caller then
// returns without calling the completion it holds.
void logStaleStep(std::string_view step) {
  MatterLogger::info("[Commissioner] Ignoring " + std::string(step) +
                     ": its commissioning is no longer running");
}

}  // namespace

// The generation is captured first so that each asynchronous step below can find out whether this
// commissioning was cancelled or replaced while it waited. In every failure branch the state is
// reset before the event is emitted and the completion is called.
void MatterCommissioner::completeCommissioning(Completion completion) {
  const std::uint64_t generation = commissioningGeneration_;
  const std::optional<std::uint64_t> nodeId = commissioningNodeId();
  if (!nodeId) {
    Error error = Error::withDescription(kErrorDomain, kUnavailableAfterCommissioningCode,
                                         kNoDeviceIdDescription);
    resetCommissioningState();
    progressEmitter()->emitProgress(CommissioningStage::error, kNoDeviceIdDescription, 0,
                                    {.code = kNoDeviceIdCode, .retriable = false});
    completion(std::move(error));
    return;
  }

  // The bridge credentials are read here, ahead of the controller check, though only the hub-node
  // lookup below uses them.
  auto controller = deviceController();
  const std::optional<nlohmann::json> bridgeCredentials = lastCredentialsFromBridge();
  // This failure emits no progress event, unlike the missing node id and missing hub node id
  // branches.
  if (!controller) {
    resetCommissioningState();
    completion(Error::withDescription(kErrorDomain, kUnavailableAfterCommissioningCode,
                                      kNoControllerDescription));
    return;
  }

  // Both ids stay nullopt when no setup payload is held. They are then left out of the completed
  // event and of the device record.
  std::optional<std::int64_t> vendorId;
  std::optional<std::int64_t> productId;
  if (currentSetupPayload_) {
    vendorId = currentSetupPayload_->vendorID();
    productId = currentSetupPayload_->productID();
  }
  // Decimal form of the node id, e.g. 4660 becomes "4660". It is used in the logs, the event, the
  // record and the fallback name "Device 4660".
  std::string nodeIdString = std::to_string(*nodeId);

  // The credentials JavaScript handed in win even when they lack the hub's node id: they are the
  // ones the controller was brought up with.
  const std::optional<nlohmann::json> credentials =
      bridgeCredentials ? bridgeCredentials : readCredentialsFile();
  // When neither the bridge nor the file yields credentials, hubNodeId is given nullptr. A nullopt
  // result from either case ends the commissioning below.
  const std::optional<std::uint64_t> hubNodeId =
      MatterACLHelper::hubNodeId(credentials ? &*credentials : nullptr);
  if (!hubNodeId) {
    MatterLogger::error(
        "[Commissioner] Hub node ID (controller_node_id) missing from credentials; not writing "
        "device " +
        nodeIdString + " ACL. The device is on the fabric but the hub cannot control it.");
    // The string code is put in the error's user info so the completion's caller receives the same
    // code the event carries.
    Error error =
        Error::withDescription(kErrorDomain, kHubNodeIdMissingCode, kHubNodeIdMissingDescription,
                               {{Error::kErrorCodeKey, std::string(kHubNodeIdMissingErrorCode)}});
    resetCommissioningState();
    // The code alone tells JavaScript what happened; the event carries no message of its own.
    progressEmitter()->emitProgress(CommissioningStage::error, "", 0,
                                    {.code = kHubNodeIdMissingErrorCode, .retriable = false});
    completion(std::move(error));
    return;
  }

  MatterLogger::info("[Commissioner] Adding hub (node " + std::to_string(*hubNodeId) +
                     ") to device " + nodeIdString + " ACL so hub can control device");
  progressEmitter()->emitProgress(CommissioningStage::commissioning, "Linking device to hub…", 82);

  // The ACL callback keeps its own copy of the controller, so the controller outlives this
  // function. It also owns the completion, which completeCommissioning no longer holds after this
  // call. The commissioner is held only weakly, so the pending ACL write does not keep it alive.
  MatterACLHelper::addHubToDeviceACL(
      controller, *nodeId, *hubNodeId, dispatch::Queue(kACLQueueLabel),
      [weak = weak_from_this(), generation, controller, nodeId = *nodeId, nodeIdString, vendorId,
       productId, completion = std::move(completion)](std::optional<Error> error) mutable {
        // The hub not being an administrator does not undo the commissioning: go on either way.
        if (error) {
          MatterLogger::warning(
              "[Commissioner] Failed to add hub to device ACL (hub may not control device): " +
              error->localizedDescription());
        } else {
          MatterLogger::info("[Commissioner] Hub added to device " + nodeIdString +
                             " ACL successfully");
        }
        // The rest of the sequence touches the commissioning state, which belongs to the main
        // queue.
        dispatch::Queue::main().async([weak, generation, controller = std::move(controller), nodeId,
                                       nodeIdString = std::move(nodeIdString), vendorId, productId,
                                       completion = std::move(completion)]() mutable {
          // If the commissioner is gone, the completion is dropped without being called.
          auto self = weak.lock();
          if (!self) return;
          // A cancel or a new start during the ACL write changes what isRunning reports for this
          // generation, and the rest of the sequence is then skipped.
          if (!self->isRunning(generation)) {
            logStaleStep("the device steps after the ACL update");
            return;
          }
          self->continueCompleteCommissioningAfterACL(std::move(controller), nodeId,
                                                      std::move(nodeIdString), vendorId, productId,
                                                      std::move(completion));
        });
      });
}

void MatterCommissioner::continueCompleteCommissioningAfterACL(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    std::string nodeIdString, std::optional<std::int64_t> vendorId,
    std::optional<std::int64_t> productId, Completion completion) {
  // This is the same generation completeCommissioning captured: this method runs only after
  // isRunning(generation) held on the main queue.
  const std::uint64_t generation = commissioningGeneration_;
  progressEmitter()->emitProgress(CommissioningStage::commissioning,
                                  "Retrieving device information...", 85);

  // The direct road read the recorded name when it started; it takes it now that the name labels a
  // device, so that a name left behind labels one device at most.
  std::optional<std::string> taken;
  // The handoff name is taken unless a pending name and a phase-2 transport are both set. With a
  // pending name and no transport, it is taken but then discarded. With no pending name, the taken
  // value becomes the name. With both set, nothing is taken and the pending name is used.
  if (!pendingStandardDeviceName_ || !currentPhase2Transport_) {
    taken = MatterAppGroupHandoff::takeStandardDeviceName();
  }
  std::optional<std::string> name =
      pendingStandardDeviceName_ ? pendingStandardDeviceName_ : std::move(taken);
  // Cleared here so a later commissioning starts without this name.
  pendingStandardDeviceName_.reset();

  // readDeviceInfo owns the completion and is built once. It is either called directly or moved
  // into the NodeLabel write's callback, so exactly one of the two paths runs it. It re-checks the
  // generation because the write may have taken long.
  auto readDeviceInfo = [weak = weak_from_this(), generation, controller, nodeId,
                         nodeIdString = std::move(nodeIdString), vendorId, productId,
                         completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (!self->isRunning(generation)) {
      logStaleStep("the device information read");
      return;
    }
    // The payload is copied from the state at read time, after any change made while the label
    // write ran.
    std::optional<platform::matter::SetupPayload> payload = self->currentSetupPayload_;
    MatterDeviceInfo::getDeviceInfo(
        controller, nodeId, std::move(payload),
        [weak, generation, nodeIdString = std::move(nodeIdString), vendorId, productId,
         completion = std::move(completion)](std::optional<std::string> readName,
                                             std::optional<std::string> readType,
                                             std::vector<std::string> capabilities) mutable {
          // Unlike the other stale checks, a commissioner that is gone here still answers the
          // completion, and answers it with success.
          auto owner = weak.lock();
          if (!owner) {
            completion(std::nullopt);
            return;
          }
          // A stale generation drops the result and the completion unanswered.
          if (!owner->isRunning(generation)) {
            logStaleStep("the device information");
            return;
          }
          owner->finishDeviceInfoRetrieval(nodeIdString, vendorId, productId, std::move(readName),
                                           std::move(readType), std::move(capabilities),
                                           std::move(completion));
        });
  };

  // An empty name counts as no name: no NodeLabel write is attempted.
  if (!name || name->empty()) {
    readDeviceInfo();
    return;
  }
  // The write's callback checks no generation itself; the readDeviceInfo it calls does.
  MatterDeviceInfo::writeDeviceName(
      controller, nodeId, *name,
      [readDeviceInfo = std::move(readDeviceInfo)](std::optional<Error> error) mutable {
        // A failed label write is only logged, and the information read goes ahead as after a
        // successful one.
        if (error) {
          MatterLogger::warning("[Commissioner] NodeLabel write failed (non-fatal): " +
                                error->localizedDescription());
        } else {
          MatterLogger::info("[Commissioner] NodeLabel write succeeded before device info read");
        }
        readDeviceInfo();
      });
}

void MatterCommissioner::finishDeviceInfoRetrieval(
    const std::string& nodeIdString, std::optional<std::int64_t> vendorId,
    std::optional<std::int64_t> productId, std::optional<std::string> name,
    std::optional<std::string> type, std::vector<std::string> capabilities, Completion completion) {
  // The state is reset before the event, the record and the completion, so they all follow the end
  // of the commissioning. isRunning(generation) was checked by the caller just before this call.
  resetCommissioningState();
  // With no name read from the device, node "4660" is named "Device 4660". A missing type becomes
  // "unknown".
  const std::string deviceName = name ? *name : "Device " + nodeIdString;
  const std::string deviceType = type ? *type : "unknown";

  progressEmitter()->emitProgress(
      CommissioningStage::completed, "Device added successfully", 100,
      {.nodeId = nodeIdString, .vendorId = vendorId, .productId = productId});

  // For node 4660 named "Lamp" this gives nodeId "4660", name "Lamp", type, capabilities, fabricId
  // "1" and isConnected false.
  nlohmann::json record = {{"nodeId", nodeIdString},      {"name", deviceName},
                           {"type", deviceType},          {"capabilities", std::move(capabilities)},
                           {"fabricId", kRecordFabricId}, {"isConnected", kRecordIsConnected}};
  // The vendorId and productId keys are present only when the setup payload supplied them.
  if (vendorId) record["vendorId"] = *vendorId;
  if (productId) record["productId"] = *productId;
  appendCommissionedDevice(std::move(record));

  // The payload and its string are cleared only here on success; readDeviceInfo copied the payload
  // earlier.
  currentSetupPayload_.reset();
  currentOnboardingPayloadString_.reset();
  MatterLogger::info("[Commissioner] device commissioned: name=" + deviceName +
                     " type=" + deviceType + " nodeId=" + nodeIdString);
  // The completion is called last, after the record has been appended.
  completion(std::nullopt);
  MatterLogger::info("✅ Completion handler called successfully");
}

// Runs outside the commissioning sequence: there is no generation check, and the node id is
// whatever commissioningNodeId reports at call time. Missing node id or controller only logs and
// returns.
void MatterCommissioner::writePostCommissioningNodeLabel(const std::string& name) {
  const std::optional<std::uint64_t> nodeId = commissioningNodeId();
  if (!nodeId) {
    MatterLogger::warning(
        "[Commissioner] writePostCommissioningNodeLabel: no lastCommissionedNodeId, skipping");
    return;
  }
  auto controller = deviceController();
  if (!controller) {
    MatterLogger::warning(
        "[Commissioner] writePostCommissioningNodeLabel: controller nil, skipping");
    return;
  }
  const std::string node = std::to_string(*nodeId);
  MatterLogger::warning("[Commissioner] Writing post-commissioning NodeLabel '" + name +
                        "' to node " + node);
  // No flow waits for this write, so the app's end must know of it.
  const std::uint64_t work = beginDeviceWork("the NodeLabel '" + name + "' write to node " + node);
  MatterDeviceInfo::writeDeviceName(
      std::move(controller), *nodeId, name,
      [weak = weak_from_this(), work, name, node](std::optional<Error> error) {
        if (error) {
          MatterLogger::warning("[Commissioner] Post-commissioning NodeLabel write failed: " +
                                error->localizedDescription());
        } else {
          MatterLogger::warning("[Commissioner] Post-commissioning NodeLabel '" + name +
                                "' written to node " + node);
        }
        if (auto self = weak.lock()) self->endDeviceWork(work);
      });
}

}  // namespace corvana
