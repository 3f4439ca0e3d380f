#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessory/Accessory.h"
#include "platform/accessory/AccessoryEvent.h"
#include "platform/accessory/AccessorySession.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/ModuleDefinition.h"
#include "platform/jsruntime/Promise.h"
#include "platform/log/Logger.h"

namespace corvana {

// The native module "SetupWifi", through which the JavaScript side joins the hub's open setup
// hotspot by way of the system's accessory picker, leaves it again, and reads the current Wi-Fi
// network's SSID.
//
//   platform::jsruntime::ModuleRegistry::add([] { return std::make_shared<SetupWifiModule>(); });
//
// "joinAccessoryHotspot" is a small state machine around one pending join: it reuses an
// accessory the user authorised earlier for the same SSID, else shows the picker, joins the
// accessory's hotspot, and resolves with a result dictionary ({"status": "joined" | "cancelled" |
// "failed" | "busy", "ssid"?, "errorCode"?, "errorMessage"?}). Every outcome resolves; nothing
// rejects. A pending join resolves exactly once: every delayed or asynchronous step (the 90 s
// time-out, the join's answer, its retry, the picker's completion, the dismissal check) carries
// its join's token and does nothing once another join is pending or none is.
//
// Must be owned by a shared_ptr (the module host does so). The accessory session is made with
// the module and activated on the first join. All join state lives on the main queue, where
// "joinAccessoryHotspot" runs and every step of the join is scheduled; "leaveJoinedNetwork" and
// "getCurrentSsid" run on the module host's method queue and touch no join state. Scheduled
// steps and the session's event handler hold the module weakly.
class SetupWifiModule final : public platform::jsruntime::Module {
 public:
  static constexpr const char* kModuleName = "SetupWifi";
  // The module's own error domain: its time-out ("SetupWifi.1") and the answer of an invalidated
  // session ("SetupWifi.sessionInvalidated").
  static constexpr const char* kErrorDomain = "SetupWifi";

  enum class JoinStatus { joined, cancelled, failed, busy };
  // Returns "joined", "cancelled", "failed" or "busy".
  static std::string_view rawValue(JoinStatus status);

  SetupWifiModule();

  platform::jsruntime::ModuleDefinition definition() override;

 private:
  struct PendingJoin {
    std::string ssid;
    std::string displayName;
    platform::jsruntime::Promise promise;
    bool joining = false;
    platform::foundation::UUID token;
  };

  std::weak_ptr<SetupWifiModule> weakSelf();
  // Returns whether the join of `token` is the pending one.
  bool isPending(const platform::foundation::UUID& token) const;

  void beginJoin(std::string ssid, std::string displayName, platform::jsruntime::Promise promise);
  void scheduleJoinTimeout(const platform::foundation::UUID& token);
  void handleJoinTimeout(const platform::foundation::UUID& token);
  void presentPickerOrReuseAuthorisation();
  void showAccessoryPicker();
  void joinHotspot(const platform::accessory::Accessory& accessory, bool isRetry);
  void handleJoinResult(const std::optional<platform::Error>& error,
                        const platform::accessory::Accessory& accessory, bool isRetry);
  void handleSessionEvent(const platform::accessory::AccessoryEvent& event);
  void finishPendingJoin(JoinStatus status, std::optional<std::string> ssid,
                         std::optional<platform::Error> error);
  void log(std::string_view message, platform::log::LogType type) const;

  static void leaveJoinedNetwork(const std::string& ssid,
                                 const platform::jsruntime::Promise& promise);
  static void getCurrentSsid(const platform::jsruntime::Promise& promise);

  const std::shared_ptr<platform::accessory::AccessorySession> session_;
  bool activated_ = false;
  std::optional<PendingJoin> pending_;
  bool sessionInvalidated_ = false;
};

}  // namespace corvana
