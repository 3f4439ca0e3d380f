// Controller preparation and refresh of MatterCommissioner.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterControllerDelegate.h"
#include "commissioning/MatterControllerSetup.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "controller/MatterControllerRefreshPolicy.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/security/Digest.h"
#include "platform/security/RecentResults.h"
#include "shared/ErrorDomains.h"
#include "shared/Hex.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;
using platform::dispatch::Queue;
using Decision = MatterControllerRefreshPolicy::Decision;

// Builds the digits from the least significant one upward by inserting each at the front. The
// do-while makes 0 give "0" rather than an empty string. For example, 4939 gives B, then 4, then
// 3, then 1, which reads as 134B.
std::string upperHex(std::uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0);
  return digits;
}

// Runs `work` on the main queue and returns when it has run: at once when already there.
template <typename F>
void runOnMainQueueAndWait(F&& work) {
  // On the main thread, a sync call to the main queue would wait on itself, so that case runs the
  // work directly.
  if (platform::dispatch::isMainThread()) {
    work();
  } else {
    Queue::main().sync(std::forward<F>(work));
  }
}

// Returns the credentials file's top-level object, or nothing.
std::optional<nlohmann::json> readCredentialsObject(const std::filesystem::path& path) {
  // A file that is missing or cannot be read gives nothing.
  auto bytes = foundation::readFile(path);
  if (!bytes) return std::nullopt;
  // Parsing does not throw. Malformed JSON comes back as a discarded value, which becomes nothing,
  // as does a top level that is not an object, such as an array.
  nlohmann::json parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr,
                                                /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The credentials' non-empty "fabric_id", or nothing.
std::optional<std::string> fabricIdIn(const std::optional<nlohmann::json>& credentials) {
  if (!credentials) return std::nullopt;
  // A fabric_id that is present but empty counts as absent, as does one that is not a string.
  auto fabricId = jsonString(jsonMember(*credentials, "fabric_id"));
  if (!fabricId || fabricId->empty()) return std::nullopt;
  return fabricId;
}

// The fingerprint of the credentials' non-empty "rcac", or nothing.
std::optional<std::string> rcacFingerprintIn(const std::optional<nlohmann::json>& credentials) {
  if (!credentials) return std::nullopt;
  auto rcac = jsonString(jsonMember(*credentials, "rcac"));
  if (!rcac || rcac->empty()) return std::nullopt;
  // This can still give nothing, for text that does not decode as base64 or decodes to fewer than
  // 8 bytes.
  return MatterCommissioner::rcacFingerprint(*rcac);
}

// What a start reads from the credentials file: its fabric and its root's fingerprint.
struct FileCredentials {
  std::optional<std::string> fabricId;
  std::optional<std::string> rcacFingerprint;
};

FileCredentials fileCredentials(const std::filesystem::path& path) {
  // Every start reads the file, which seldom changes: what its bytes give is worked out once for
  // each content it has had lately, and the file is still read each time.
  static platform::security::RecentResults<FileCredentials> recentlyRead(4);
  auto bytes = foundation::readFile(path);
  if (!bytes) return {};
  // On a hit, the earlier result is returned without parsing. Any edit changes the bytes, so a
  // changed file misses and is parsed anew.
  if (auto known = recentlyRead.find(*bytes)) return *std::move(known);
  std::optional<nlohmann::json> credentials =
      nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  // The optional is always engaged after parse. A discarded or non-object value is reset, so both
  // lookups below give nothing.
  if (credentials->is_discarded() || !credentials->is_object()) credentials.reset();
  FileCredentials read{fabricIdIn(credentials), rcacFingerprintIn(credentials)};
  // Results from unusable content are remembered too, so a broken file is not parsed again on
  // every start.
  recentlyRead.remember(*bytes, read);
  return read;
}

}  // namespace

// Reads main-queue state, so callers wrap it in runOnMainQueueAndWait. A commissioning counts as
// using the controller only while it still has a completion to call.
bool MatterCommissioner::isControllerInUse() const {
  return isStandardSetupSessionActive_ ||
         (isCommissioning_ && commissioningCompletionHandler_ != nullptr);
}

std::shared_ptr<platform::matter::DeviceController> MatterCommissioner::deviceController() const {
  // Reading on the access queue orders this read with initializeController's body, which replaces
  // deviceController_ there.
  return controllerAccessQueue_.sync([this] { return deviceController_; });
}

// Works out the incoming fabric and root fingerprint, copies the main-queue state, and then, on
// the access queue, either keeps the controller or tears it down and brings up a new one. Every
// path, including deallocation, calls the completion on the main queue.
void MatterCommissioner::initializeController(std::optional<nlohmann::json> credentialsDict,
                                              bool forceFullReinit, Completion completion) {
  std::optional<std::string> incomingFabricId;
  std::optional<std::string> incomingFingerprint;
  if (credentialsDict) {
    if (auto fabricId = jsonString(jsonMember(*credentialsDict, "fabric_id"));
        fabricId && !fabricId->empty()) {
      incomingFabricId = std::move(fabricId);
    }
    if (auto rcac = jsonString(jsonMember(*credentialsDict, "rcac")); rcac && !rcac->empty()) {
      incomingFingerprint = rcacFingerprint(*rcac);
    }
  }
  // Values from the given dictionary take precedence over the file. With no dictionary, both
  // values come from the file. With a dictionary that has no usable rcac, only the fingerprint
  // comes from the file, and the fabric stays as given, even if that is nothing.
  if (!credentialsDict || !incomingFingerprint) {
    // Both come from one reading of the file.
    FileCredentials file = fileCredentials(credentialsFileURL());
    if (!credentialsDict) incomingFabricId = std::move(file.fabricId);
    if (!incomingFingerprint) incomingFingerprint = std::move(file.rcacFingerprint);
  }

  // The commissioning state belongs to the main queue.
  bool inUse = false;
  std::optional<std::uint64_t> deviceVendorID;
  runOnMainQueueAndWait([&] {
    inUse = isControllerInUse();
    // The vendor ID is taken only while a setup payload is current; bring-up receives it below.
    if (currentSetupPayload_) deviceVendorID = currentSetupPayload_->vendorID();
  });

  const std::weak_ptr<MatterCommissioner> weak = weak_from_this();
  // A synchronous call with capture by reference: the body uses completion, credentialsDict and
  // the locals above before this function returns.
  controllerAccessQueue_.sync([&] {
    auto self = weak.lock();
    // With no owner left, the completion still gets an error instead of being dropped.
    if (!self) {
      Queue::main().async([completion] {
        completion(platform::Error::withDescription(kMatterCommissionerErrorDomain, 4,
                                                    "MatterCommissioner deallocated"));
      });
      return;
    }
    if (credentialsDict) setLastCredentialsFromBridge(*credentialsDict);

    const bool hasController = deviceController_ != nullptr;
    const bool fabricUnchanged = hasController && lastInitializedFabricId_ && incomingFabricId &&
                                 *lastInitializedFabricId_ == *incomingFabricId;
    const bool rcacUnchanged = lastInitializedRcacFingerprint_ && incomingFingerprint &&
                               *lastInitializedRcacFingerprint_ == *incomingFingerprint;
    // A commissioning in progress must not lose its controller: only look at the flag then, and
    // leave it set for the first preparation after it.
    const bool stale = inUse ? controllerBackgroundTracker_->isBackgrounded()
                             : controllerBackgroundTracker_->consumeBackgrounded();
    // deferWhileInUse is only logged. Because it is not recreate, it still lets an unchanged
    // controller stay as it is.
    const Decision decision = MatterControllerRefreshPolicy::decide(hasController, stale, inUse);
    if (decision == Decision::deferWhileInUse) {
      MatterLogger::warning(
          "[ControllerRefresh] Controller is stale after background but a commissioning is using "
          "it; deferring the rebuild");
    }
    // Keeping the controller needs an existing controller whose known fabric equals the incoming
    // one, an equal known root fingerprint, no forced reinit, and a decision other than recreate.
    // For example, fabric A and fingerprint F unchanged while the controller is not stale succeed
    // at once, with no teardown.
    if (fabricUnchanged && rcacUnchanged && !forceFullReinit && decision != Decision::recreate) {
      Queue::main().async([completion] { completion(std::nullopt); });
      return;
    }

    bool clearStorage = false;
    if (hasController) {
      // Only a changed root fingerprint clears storage. A forced reinit, a stale controller or a
      // new fabric with the same root all keep the stored files. The log line names the first
      // matching reason, and the teardown is the same for each.
      if (lastInitializedRcacFingerprint_ && incomingFingerprint &&
          *lastInitializedRcacFingerprint_ != *incomingFingerprint) {
        MatterLogger::info(
            "🔄 RCAC changed; clearing SimpleMatterStorage to remove stale fabric entries (was: " +
            *lastInitializedRcacFingerprint_ + ", incoming: " + *incomingFingerprint + ")");
        clearStorage = true;
      } else if (forceFullReinit) {
        MatterLogger::info(
            "🔄 forceFullReinit: tearing down Matter controller after hub selection (same "
            "credentials fingerprint as before)");
      } else if (decision == Decision::recreate) {
        MatterLogger::info(
            "[ControllerRefresh] App was in the background since the controller was created; "
            "rebuilding the controller and the Matter stack for fresh sockets");
      } else {
        MatterLogger::info("🔄 Credentials changed; re-initializing controller (fabricId was: " +
                           lastInitializedFabricId_.value_or("nil") +
                           ", incoming: " + incomingFabricId.value_or("nil") + ")");
      }
      MatterLogger::info("🔻 Shutting down the existing Matter controller before rebuilding it");
      deviceController_->shutdown();
      deviceController_.reset();
      controllerDelegate_.reset();
      // The identity is reset along with the controller, so after a failed bring-up the next
      // preparation cannot find the fabric unchanged and tries again.
      lastInitializedFabricId_.reset();
      lastInitializedRcacFingerprint_.reset();
    }
    if (clearStorage) {
      // A running factory keeps the old fabric in memory and writes to these files; it goes
      // before they do, so that bring-up starts it again on clean storage.
      if (controllerFactory_ != nullptr) {
        MatterLogger::info("🔻 Stopping MTRDeviceControllerFactory before clearing its storage");
        controllerFactory_->stopControllerFactory();
        controllerFactory_ = nullptr;
      }
      clearSimpleMatterStorage();
    }
    // A stale controller outside a commissioning also restarts the factory. When storage was
    // cleared above, the factory is already null and this step is skipped.
    if (stale && !inUse && controllerFactory_ != nullptr) {
      MatterLogger::info(
          "🔻 Stopping MTRDeviceControllerFactory so the Matter stack reopens its sockets");
      controllerFactory_->stopControllerFactory();
      controllerFactory_ = nullptr;
    }
    if (deviceVendorID) {
      MatterLogger::info("🔐 Extracted device vendor ID from setup payload: 0x" +
                         upperHex(*deviceVendorID));
    }

    auto brought = controllerSetup().initializeController(
        controllerFactory_, deviceController_, controllerDelegate_, self, deviceVendorID,
        credentialsDict ? &*credentialsDict : nullptr);
    if (brought) {
      // The tracker starts, and the handler is set, only after a successful bring-up. The handler
      // holds the commissioner weakly and does nothing once the commissioner is gone.
      controllerBackgroundTracker_->start();
      controllerBackgroundTracker_->setForegroundHandler([weak](bool wasBackgrounded) {
        if (auto commissioner = weak.lock()) {
          commissioner->rebuildControllerAfterReturnToForeground(wasBackgrounded);
        }
      });
      // Queued behind this body, so the next preparation sees the running controller's identity.
      controllerAccessQueue_.async([weak, incomingFabricId, incomingFingerprint] {
        auto commissioner = weak.lock();
        if (!commissioner) return;
        // Only engaged values are written, and both were reset before any bring-up with an
        // existing controller. A bring-up without a fabric ID therefore leaves no fabric that a
        // later call could match.
        if (incomingFabricId) commissioner->lastInitializedFabricId_ = incomingFabricId;
        if (incomingFingerprint)
          commissioner->lastInitializedRcacFingerprint_ = incomingFingerprint;
      });
    }
    std::optional<platform::Error> error;
    // An empty error means success; the error is copied into the main-queue task.
    if (!brought) error = std::move(brought).error();
    Queue::main().async([completion, error] { completion(error); });
  });
}

void MatterCommissioner::initializeControllerIfNeeded(std::optional<nlohmann::json> credentialsDict,
                                                      bool forceFullReinit, Completion completion) {
  const bool hasController = deviceController() != nullptr;
  // The fast path answers on the caller's thread, not on the main queue. It only peeks at the
  // background flag, leaving it for initializeController to consume.
  if (hasController && !credentialsDict && !forceFullReinit &&
      !controllerBackgroundTracker_->isBackgrounded()) {
    completion(std::nullopt);
    return;
  }
  initializeController(std::move(credentialsDict), forceFullReinit, std::move(completion));
}

// Called from the tracker's foreground handler. The in-use check runs on the main queue, and the
// rest runs on a global queue, so the main queue does not wait on the access queue.
void MatterCommissioner::rebuildControllerAfterReturnToForeground(bool stale) {
  bool inUse = false;
  runOnMainQueueAndWait([&] { inUse = isControllerInUse(); });
  Queue::global().async([weak = weak_from_this(), stale, inUse] {
    auto self = weak.lock();
    if (!self) return;
    // Reads the controller's existence and the last bridge credentials together on the access
    // queue. When the credentials are nothing, initializeController falls back to the file.
    auto [hasController, credentials] = self->controllerAccessQueue_.sync([&self] {
      return std::pair(self->deviceController_ != nullptr, self->lastCredentialsFromBridge());
    });
    const Decision decision = MatterControllerRefreshPolicy::decide(hasController, stale, inUse);
    MatterLogger::info(
        std::string("[ControllerRefresh] foreground: controller=") +
        (hasController ? "exists" : "none") + " stale=" + (stale ? "true" : "false") +
        " decision=" + std::string(MatterControllerRefreshPolicy::logName(decision)));
    // Only recreate leads to a rebuild; any other decision leaves the controller as it is.
    if (decision != Decision::recreate) return;
    MatterLogger::info(
        "[ControllerRefresh] App returned to the foreground after being backgrounded; rebuilding "
        "the Matter controller now");
    // initializeController makes its own decision from the tracker. If the credentials match and
    // the tracker no longer reports background, this call keeps the controller.
    self->initializeController(
        std::move(credentials), false, [](std::optional<platform::Error> error) {
          if (!error) return;
          MatterLogger::warning("[ControllerRefresh] Foreground rebuild failed (" +
                                error->localizedDescription() +
                                "); the next use creates the controller again");
        });
  });
}

void MatterCommissioner::getCommissionedDevices(
    std::function<void(std::vector<nlohmann::json>, std::optional<platform::Error>)> completion) {
  MatterLogger::info("getCommissionedDevices() called - count: " +
                     std::to_string(commissionedDevices().size()));
  // Initialization errors are ignored. The completion always gets the current device list and no
  // error, or an empty list if the commissioner is gone.
  initializeControllerIfNeeded(
      std::nullopt, false,
      [weak = weak_from_this(),
       completion = std::move(completion)](std::optional<platform::Error>) {
        auto self = weak.lock();
        completion(self ? self->commissionedDevices() : std::vector<nlohmann::json>{},
                   std::nullopt);
      });
}

// The files in the storage directory that clearSimpleMatterStorage leaves in place.
const std::vector<std::string>& MatterCommissioner::keptStorageFiles() {
  static const std::vector<std::string> kept = {kCredentialsFileName, "icac_certificate",
                                                kNextNodeIdFileName, "ipk"};
  return kept;
}

// Decodes the base64 DER and hashes it with SHA-256. The first 8 digest bytes, as hex pairs, form
// a 16-character fingerprint.
std::optional<std::string> MatterCommissioner::rcacFingerprint(std::string_view rcacBase64) {
  auto der = foundation::base64Decode(rcacBase64);
  if (!der || der->size() < 8) return std::nullopt;
  const auto digest = platform::security::sha256(*der);
  std::string fingerprint;
  for (const std::string& pair : hexByteStrings(std::span(digest).first(8))) fingerprint += pair;
  return fingerprint;
}

std::optional<nlohmann::json> MatterCommissioner::readCredentialsFile() const {
  return readCredentialsObject(credentialsFileURL());
}

// This and its two neighbours read and parse the file again each time, without the cache that
// fileCredentials uses.
std::optional<std::string> MatterCommissioner::fabricIdFromCredentialsFile() const {
  return fabricIdIn(readCredentialsObject(credentialsFileURL()));
}

std::optional<std::string> MatterCommissioner::rcacFingerprintFromCredentialsFile() const {
  return rcacFingerprintIn(readCredentialsObject(credentialsFileURL()));
}

void MatterCommissioner::clearSimpleMatterStorage() const {
  auto names = foundation::contentsOfDirectory(storagePath_);
  // A directory that cannot be listed leaves everything as it is.
  if (!names) return;
  const auto& kept = keptStorageFiles();
  for (const std::string& name : *names) {
    // Names are matched exactly against the kept list, so only files in it survive.
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    // removeItem never follows a link out of the storage directory.
    if (auto removed = foundation::removeItem(storagePath_ / name); !removed) {
      MatterLogger::warning("⚠️ Could not remove " + name + ": " +
                            removed.error().localizedDescription());
      // A failed removal is logged and the loop goes on, so one stuck file does not stop the rest
      // from being removed.
      continue;
    }
    MatterLogger::info("🗑️ Cleared stale Matter SDK storage file: " + name);
  }
}

}  // namespace corvana
