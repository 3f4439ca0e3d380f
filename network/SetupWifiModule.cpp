/*
 * beginJoin records one PendingJoin with a fresh token and arms its time-out. Once the accessory
 * session is activated, it either reuses an authorised accessory of that SSID or shows the picker.
 * Session events, the hotspot join's answer and its single retry end in finishPendingJoin, which
 * clears pending_ and then resolves the stored promise with the result dictionary.
 * leaveJoinedNetwork and getCurrentSsid are static wrappers over the hotspot configuration manager
 * and the current-network lookup, and they hold no state.
 */
#include "network/SetupWifiModule.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/accessory/AccessoryErrors.h"
#include "platform/accessory/HotspotConfigurationManager.h"
#include "platform/accessory/HotspotNetwork.h"
#include "platform/accessory/Image.h"
#include "platform/accessory/PickerDisplayItem.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/LogText.h"

namespace corvana {
namespace {

using platform::Error;
using platform::accessory::Accessory;
using platform::accessory::AccessoryEvent;
using platform::accessory::AccessoryEventType;
using platform::accessory::AccessoryState;
using platform::accessory::HotspotConfigurationManager;
using platform::accessory::HotspotNetwork;
using platform::accessory::Image;
using platform::accessory::PickerDisplayItem;
using platform::dispatch::Queue;
using platform::dispatch::Seconds;
using platform::foundation::UUID;
using platform::jsruntime::Argument;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;
using platform::log::escapedForLog;
using platform::log::LogType;

constexpr const char* kLogSubsystem = "com.corvana.hub.setupwifi";
constexpr const char* kLogCategory = "SetupWifi";
constexpr const char* kLogPrefix = "CorvanaMatterSetupWifi";

// This is how long a join may stay pending after beginJoin before handleJoinTimeout fails it with
// "SetupWifi.1". The log text there spells out 90s, so the two must change together.
constexpr Seconds kJoinTimeout = 90;
// This is the pause between removing a stale configuration and the one retry of the join.
constexpr Seconds kRetryDelay = 0.3;
// After the picker is dismissed, the module waits this long for an accessoryAdded event to start
// the join before it resolves cancelled.
constexpr Seconds kDismissalGrace = 1.5;

// Through finishPendingJoin this becomes the error code "SetupWifi.1".
constexpr std::int64_t kTimeoutCode = 1;
constexpr const char* kTimeoutDescription =
    "Timed out waiting for the system to report a join. Try again.";
// This is appended to kErrorDomain as it stands, so it carries its own dot and gives
// "SetupWifi.sessionInvalidated".
constexpr const char* kSessionInvalidatedCode = ".sessionInvalidated";
constexpr const char* kSessionInvalidatedMessage =
    "The accessory session ended. Reopen the app and try again.";

// The asset image is tried first for the picker item, and the system symbol is the fallback.
constexpr const char* kProductImageAsset = "HubAccessory";
constexpr const char* kProductImageSymbol = "wifi.router.fill";

constexpr const char* kStatusKey = "status";
constexpr const char* kSsidKey = "ssid";
constexpr const char* kErrorCodeKey = "errorCode";
constexpr const char* kErrorMessageKey = "errorMessage";

// Escapes the SSID and wraps it in double quotes for log lines.
std::string inQuotes(std::string_view ssid) { return "\"" + escapedForLog(ssid) + "\""; }

// The logger is a function-local static, made on first use and shared by every log line.
const platform::log::Logger& logger() {
  static const platform::log::Logger instance(kLogSubsystem, kLogCategory);
  return instance;
}

// The static methods call this directly because they have no instance to go through.
void writeLog(std::string_view message, LogType type) {
  std::string line = kLogPrefix;
  line += ' ';
  line += message;
  logger().log(type, line);
}

}  // namespace

// The trailing return covers a value outside the four enumerators, which the switch does not
// handle.
std::string_view SetupWifiModule::rawValue(JoinStatus status) {
  switch (status) {
    case JoinStatus::joined:
      return "joined";
    case JoinStatus::cancelled:
      return "cancelled";
    case JoinStatus::failed:
      return "failed";
    case JoinStatus::busy:
      return "busy";
  }
  return "failed";
}

// The session is created here but not activated, and beginJoin activates it on the first join.
SetupWifiModule::SetupWifiModule() : session_(platform::accessory::AccessorySession::create()) {}

ModuleDefinition SetupWifiModule::definition() {
  ModuleDefinition d(kModuleName);
  d.asyncFunction(
      "joinAccessoryHotspot", {Argument::text("ssid"), Argument::text("displayName")},
      [this](const Arguments& a, Promise p) {
        // The arguments arrive in declaration order, so a[0] is the ssid and a[1] the displayName.
        beginJoin(a[0].get<std::string>(), a[1].get<std::string>(), std::move(p));
      },
      ModuleDefinition::RunOn::kMainQueue);
  d.asyncFunction(
      "leaveJoinedNetwork", {Argument::text("ssid")},
      [](const Arguments& a, Promise p) { leaveJoinedNetwork(a[0].get<std::string>(), p); });
  d.asyncFunction("getCurrentSsid", {}, [](const Arguments&, Promise p) { getCurrentSsid(p); });
  return d;
}

// shared_from_this gives a pointer of the base type, and the cast restores this class before the
// weak pointer is made.
std::weak_ptr<SetupWifiModule> SetupWifiModule::weakSelf() {
  return std::static_pointer_cast<SetupWifiModule>(shared_from_this());
}

// This is false when nothing is pending, so a callback of a finished join falls through.
bool SetupWifiModule::isPending(const UUID& token) const {
  return pending_ && pending_->token == token;
}

void SetupWifiModule::beginJoin(std::string ssid, std::string displayName, Promise promise) {
  // A second call while a join is pending resolves busy at once and leaves the pending join
  // untouched.
  if (pending_) {
    log("join already in progress — refusing to show a second picker", LogType::Default);
    promise.resolve({{kStatusKey, std::string(rawValue(JoinStatus::busy))}});
    return;
  }
  // This is checked after busy: once invalidated, the session cannot be activated again, so every
  // later join fails immediately.
  if (sessionInvalidated_) {
    log("session was invalidated; it cannot be reactivated", LogType::Error);
    promise.resolve({{kStatusKey, std::string(rawValue(JoinStatus::failed))},
                     {kErrorCodeKey, std::string(kErrorDomain) + kSessionInvalidatedCode},
                     {kErrorMessageKey, kSessionInvalidatedMessage}});
    return;
  }
  const UUID token = UUID::random();
  // The promise moves into pending_, and from here only finishPendingJoin resolves it.
  pending_ = PendingJoin{std::move(ssid), std::move(displayName), std::move(promise), false, token};
  // The time-out is armed before activation, so a session that never reports activated still ends
  // the join.
  scheduleJoinTimeout(token);
  // A later join goes straight to reuse-or-picker, while the first one waits for the activated
  // event.
  if (activated_) {
    presentPickerOrReuseAuthorisation();
    return;
  }
  log("activating ASAccessorySession", LogType::Default);
  session_->activate(Queue::main(), [weak = weakSelf()](const AccessoryEvent& event) {
    if (auto self = weak.lock()) self->handleSessionEvent(event);
  });
}

void SetupWifiModule::scheduleJoinTimeout(const UUID& token) {
  // The token is captured by value, so a later join's pending_ is not mistaken for this one.
  Queue::main().asyncAfter(kJoinTimeout, [weak = weakSelf(), token] {
    if (auto self = weak.lock()) self->handleJoinTimeout(token);
  });
}

void SetupWifiModule::handleJoinTimeout(const UUID& token) {
  if (!isPending(token)) return;
  log("join timed out after 90s with no result", LogType::Error);
  finishPendingJoin(JoinStatus::failed, std::nullopt,
                    Error::withDescription(kErrorDomain, kTimeoutCode, kTimeoutDescription));
}

void SetupWifiModule::presentPickerOrReuseAuthorisation() {
  if (!pending_) return;
  for (const Accessory& accessory : session_->accessories()) {
    // An accessory is reused only when its SSID matches and it is already authorised; otherwise
    // the picker is shown.
    if (accessory.ssid == pending_->ssid && accessory.state == AccessoryState::authorized) {
      log("reusing the authorisation for " + inQuotes(pending_->ssid), LogType::Default);
      joinHotspot(accessory, false);
      return;
    }
  }
  showAccessoryPicker();
}

void SetupWifiModule::showAccessoryPicker() {
  std::optional<Image> image = Image::named(kProductImageAsset);
  if (!image) image = Image::systemNamed(kProductImageSymbol);
  // The picker offers one item, made for the pending SSID.
  PickerDisplayItem item{pending_->displayName, image.value_or(Image()), {pending_->ssid}};

  log("showing accessory picker for SSID " + inQuotes(pending_->ssid), LogType::Default);
  session_->showPicker({std::move(item)}, [weak = weakSelf(),
                                           token = pending_->token](std::optional<Error> error) {
    auto self = weak.lock();
    // The completion acts only when it carries an error and its join is still pending.
    if (!self || !error || !self->isPending(token)) return;
    self->log("showPicker failed: " + escapedForLog(error->localizedDescription()), LogType::Error);
    self->finishPendingJoin(JoinStatus::failed, std::nullopt, std::move(error));
  });
}

void SetupWifiModule::joinHotspot(const Accessory& accessory, bool isRetry) {
  if (!pending_) return;
  // Marking the join as in flight stops a later picker dismissal from cancelling it.
  pending_->joining = true;
  // value_or("?") is used because an accessory may carry no SSID.
  log("joining accessory hotspot " + inQuotes(accessory.ssid.value_or("?")), LogType::Default);
  HotspotConfigurationManager::shared().joinAccessoryHotspotWithoutSecurity(
      accessory,
      [weak = weakSelf(), token = pending_->token, accessory, isRetry](std::optional<Error> error) {
        // The answer is moved back onto the main queue, because all join state is touched only
        // there.
        Queue::main().async([weak, token, accessory, isRetry, error = std::move(error)] {
          auto self = weak.lock();
          // A join that has ended (its time-out fired) takes no later answer, and neither does
          // a join begun after it.
          if (!self || !self->isPending(token)) return;
          self->handleJoinResult(error, accessory, isRetry);
        });
      });
}

void SetupWifiModule::handleJoinResult(const std::optional<Error>& error,
                                       const Accessory& accessory, bool isRetry) {
  if (!error) {
    log("join call returned without error", LogType::Default);
    finishPendingJoin(JoinStatus::joined, accessory.ssid, std::nullopt);
    return;
  }
  // Only a first attempt is retried, and only for the already-associated error of the hotspot
  // domain on an accessory with an SSID. The retry passes isRetry true, so a second such error
  // fails the join.
  if (!isRetry && error->domain() == platform::accessory::kHotspotConfigurationErrorDomain &&
      error->code() == platform::accessory::kHotspotAlreadyAssociated && accessory.ssid) {
    log(inQuotes(*accessory.ssid) +
            " already associated via a stale configuration this app owns — removing it and "
            "retrying once",
        LogType::Default);
    HotspotConfigurationManager::shared().removeConfiguration(*accessory.ssid);
    // pending_ is set here because the caller checked isPending just before. The retry keeps the
    // same token, so the time-out still applies to it.
    Queue::main().asyncAfter(kRetryDelay, [weak = weakSelf(), token = pending_->token, accessory] {
      auto self = weak.lock();
      if (self && self->isPending(token)) self->joinHotspot(accessory, true);
    });
    return;
  }
  // The log gives only the domain and code; the message goes into the result.
  log("joinAccessoryHotspotWithoutSecurity failed: " + error->domain() + " " +
          std::to_string(error->code()),
      LogType::Error);
  finishPendingJoin(JoinStatus::failed, std::nullopt, error);
}

void SetupWifiModule::handleSessionEvent(const AccessoryEvent& event) {
  switch (event.eventType) {
    case AccessoryEventType::activated:
      activated_ = true;
      log("session activated (" + std::to_string(session_->accessories().size()) +
              " known accessory/ies)",
          LogType::Default);
      // The first join has been waiting for this event to reach its reuse-or-picker step.
      presentPickerOrReuseAuthorisation();
      break;
    case AccessoryEventType::invalidated:
      activated_ = false;
      sessionInvalidated_ = true;
      // This fails any pending join without an error, so the result carries only the status
      // "failed".
      finishPendingJoin(JoinStatus::failed, std::nullopt, std::nullopt);
      break;
    case AccessoryEventType::accessoryAdded:
      // An added accessory starts the join at once, and an event without an accessory is ignored.
      if (!event.accessory) break;
      log("accessory added: " + escapedForLog(event.accessory->displayName) +
              " ssid=" + (event.accessory->ssid ? escapedForLog(*event.accessory->ssid) : "nil"),
          LogType::Default);
      joinHotspot(*event.accessory, false);
      break;
    case AccessoryEventType::accessoryRemoved:
      log("accessory removed: " +
              (event.accessory ? escapedForLog(event.accessory->displayName) : std::string("?")),
          LogType::Default);
      break;
    case AccessoryEventType::pickerDidDismiss:
      // The event is ignored when no join is pending or its hotspot join has already begun.
      if (!pending_ || pending_->joining) break;
      // The picker may close just before the event of the accessory the user chose arrives:
      // give that event time to start the join before calling the join cancelled.
      Queue::main().asyncAfter(kDismissalGrace, [weak = weakSelf(), token = pending_->token] {
        auto self = weak.lock();
        // This is checked again after the grace, because the join may have ended or begun
        // meanwhile.
        if (!self || !self->isPending(token) || self->pending_->joining) return;
        self->log("picker dismissed without an accessory for " + inQuotes(self->pending_->ssid),
                  LogType::Default);
        self->finishPendingJoin(JoinStatus::cancelled, std::nullopt, std::nullopt);
      });
      break;
    case AccessoryEventType::pickerSetupFailed:
      log("picker reported setup failure", LogType::Error);
      // Like invalidation, this resolves "failed" with no error code or message.
      finishPendingJoin(JoinStatus::failed, std::nullopt, std::nullopt);
      break;
    default:
      break;
  }
}

void SetupWifiModule::finishPendingJoin(JoinStatus status, std::optional<std::string> ssid,
                                        std::optional<Error> error) {
  // A second call finds nothing pending and returns, so each join resolves at most once.
  if (!pending_) return;
  PendingJoin join = std::move(*pending_);
  // pending_ is cleared before resolving, so the module is already idle when the promise settles.
  pending_.reset();
  nlohmann::json result = {{kStatusKey, std::string(rawValue(status))}};
  if (ssid) result[kSsidKey] = *ssid;
  if (error) {
    // The code is "domain.code"; for example, domain SetupWifi with code 1 gives "SetupWifi.1".
    result[kErrorCodeKey] = error->domain() + "." + std::to_string(error->code());
    result[kErrorMessageKey] = error->localizedDescription();
  }
  join.promise.resolve(std::move(result));
}

void SetupWifiModule::log(std::string_view message, LogType type) const { writeLog(message, type); }

void SetupWifiModule::leaveJoinedNetwork(const std::string& ssid, const Promise& promise) {
  writeLog("removeConfiguration(forSSID: " + inQuotes(ssid) + ")", LogType::Default);
  HotspotConfigurationManager::shared().removeConfiguration(ssid);
  // This resolves with null right after the removal call, without waiting for or reporting its
  // outcome.
  promise.resolve(nullptr);
}

void SetupWifiModule::getCurrentSsid(const Promise& promise) {
  HotspotNetwork::fetchCurrent([promise](std::optional<HotspotNetwork> network) {
    writeLog(
        "fetchCurrent() -> ssid=" + (network ? escapedForLog(network->ssid) : std::string("nil")),
        LogType::Default);
    // Resolves with the SSID, or with null when no current network is reported.
    if (network) {
      promise.resolve(network->ssid);
    } else {
      promise.resolve(nullptr);
    }
  });
}

}  // namespace corvana
