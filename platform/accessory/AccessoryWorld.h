#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessory/AccessoryEvent.h"
#include "platform/accessory/AccessorySession.h"
#include "platform/accessory/AccessoryWorldConfig.h"
#include "platform/accessory/HotspotConfigurationManager.h"
#include "platform/accessory/HotspotNetwork.h"
#include "platform/accessory/PickerDisplayItem.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace platform::accessory {

// The simulated surroundings of the accessory session and the hotspot manager: the hotspots in
// range and what the user and the system do with them, the accessories the user has already let
// the app use, the current Wi-Fi network and the app's hotspot configurations.
//
// Empty until someone sets it: the simulated world file does (platform/matter/sim/WorldFile.h,
// key "accessories"), tests do through ScopedAccessoryWorld. Picking a hotspot adds its
// accessory for every session; joining a hotspot makes it the current network until its
// configuration is removed. Thread-safe.
class AccessoryWorld {
 public:
  static AccessoryWorld& shared();

  AccessoryWorld(const AccessoryWorld&) = delete;
  AccessoryWorld& operator=(const AccessoryWorld&) = delete;

  // Replaces the world with `config`: no picker on screen, no join waiting, no configurations.
  // Live sessions stay.
  void reset(AccessoryWorldConfig config);

 private:
  friend class AccessorySession;
  friend class HotspotConfigurationManager;
  friend struct HotspotNetwork;
  friend class ScopedAccessoryWorld;

  struct Presented {
    std::weak_ptr<AccessorySession> session;
    PickerDisplayItem item;
  };

  AccessoryWorld() = default;

  // The session side.
  void attach(const std::shared_ptr<AccessorySession>& session);
  std::vector<Accessory> accessories() const;
  void showPicker(const std::shared_ptr<AccessorySession>& session,
                  std::vector<PickerDisplayItem> items, AccessorySession::PickerCompletion done);

  // The hotspot side; completions run on hotspotQueue().
  void join(const Accessory& accessory, HotspotConfigurationManager::Completion completion);
  void removeConfiguration(const std::string& ssid);
  void fetchCurrent(HotspotNetwork::FetchCompletion completion);
  static dispatch::Queue hotspotQueue();

  // The user and the system, as a test drives them.
  void pick();
  void dismiss();
  void failPickerSetup();
  void failNextPicker(Error error);
  void reportToSessions(const AccessoryEvent& event);
  void invalidateSessions();
  std::size_t heldJoinCount() const;
  bool answerHeldJoin(std::optional<Error> error);
  void setCurrentSsid(std::optional<std::string> ssid);
  AccessoryWorldConfig config() const;
  std::optional<std::string> currentSsid() const;
  std::set<std::string> configurations() const;
  std::vector<std::string> joinAttempts() const;
  std::vector<std::string> removedConfigurations() const;
  std::vector<PickerDisplayItem> shownPickerItems() const;
  std::optional<PickerDisplayItem> presentedItem() const;

  // Requires: mutex_ held.
  std::shared_ptr<AccessorySession> presentingLocked();
  void pickLocked();
  void dismissLocked();
  std::vector<std::shared_ptr<AccessorySession>> liveSessionsLocked();

  mutable std::mutex mutex_;
  AccessoryWorldConfig config_;
  std::map<std::string, std::size_t> joinsAnswered_;  // by SSID: how many outcomes were used
  std::optional<std::string> ssidBeforeJoin_;
  std::set<std::string> configurations_;
  std::vector<std::weak_ptr<AccessorySession>> sessions_;
  std::optional<Presented> presented_;
  std::optional<Error> nextPickerError_;
  std::deque<HotspotConfigurationManager::Completion> heldJoins_;
  std::vector<std::string> joinAttempts_;
  std::vector<std::string> removedConfigurations_;
  std::vector<PickerDisplayItem> shownPickerItems_;
};

}  // namespace platform::accessory
