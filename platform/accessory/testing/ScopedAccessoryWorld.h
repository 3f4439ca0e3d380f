#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessory/AccessoryEvent.h"
#include "platform/accessory/AccessoryWorldConfig.h"
#include "platform/accessory/PickerDisplayItem.h"
#include "platform/foundation/Error.h"

namespace platform::accessory {

// Puts the simulated accessory world under a test's control for the object's lifetime, and puts
// the world's declared state back afterwards. Declare it after the test's executor.
//
//   AccessoryWorldConfig config;
//   config.hotspots = {{"Hub-1", PickerAnswer::noAnswer}};
//   ScopedAccessoryWorld world(config);
//   ... the code under test shows the picker ...
//   world.userDismissesPicker();
//
// What the world says happens by itself (a pick, a join's answer) is queued at once; the calls
// below act as the user or the system would at a moment the test chooses. One at a time. Use it
// from the test thread.
class ScopedAccessoryWorld {
 public:
  explicit ScopedAccessoryWorld(AccessoryWorldConfig config = {});
  ~ScopedAccessoryWorld();
  ScopedAccessoryWorld(const ScopedAccessoryWorld&) = delete;
  ScopedAccessoryWorld& operator=(const ScopedAccessoryWorld&) = delete;

  // The user chooses the accessory of the picker on screen: it is added (accessoryAdded), then
  // the picker closes (pickerDidDismiss). Nothing happens without a picker on screen.
  void userPicksAccessory();
  // The user closes the picker on screen without choosing (pickerDidDismiss).
  void userDismissesPicker();
  // The setup of the chosen accessory fails (pickerSetupFailed), and the picker closes.
  void failPickerSetup();
  // The next picker cannot be shown: its completion gets `error`.
  void failNextPicker(Error error);
  // Reports `event` to every activated session, as the system would.
  void reportEvent(AccessoryEvent event);
  // The system ends every session (invalidated).
  void invalidateSessions();

  // Joins the system has not answered (the world said noAnswer), oldest first.
  std::size_t unansweredJoins() const;
  // Answers the oldest unanswered join with `error`, or as joined when none; false when no join
  // waits. The answer does not change the current network.
  bool answerOldestJoin(std::optional<Error> error);

  void setCurrentSsid(std::optional<std::string> ssid);
  std::optional<std::string> currentSsid() const;
  // The accessories the user has let the app use.
  std::vector<Accessory> accessories() const;
  // The hotspots the app has a configuration for.
  std::set<std::string> configurations() const;
  // The SSID of each join asked for ("" for an accessory without one), in order.
  std::vector<std::string> joinAttempts() const;
  // The SSID of each configuration removal asked for, in order.
  std::vector<std::string> removedConfigurations() const;
  // Every item shown in a picker, in order.
  std::vector<PickerDisplayItem> shownPickerItems() const;
  // The item of the picker on screen, if one is.
  std::optional<PickerDisplayItem> presentedPickerItem() const;

 private:
  AccessoryWorldConfig previous_;
};

}  // namespace platform::accessory
