/*
 * Forwards each test-facing call to the process-wide simulated world. The constructor saves the
 * world's config and installs the test's, and the destructor puts the saved config back. A flag,
 * checked by assert, allows only one object at a time.
 */
#include "platform/accessory/testing/ScopedAccessoryWorld.h"

#include <atomic>
#include <cassert>
#include <utility>

#include "platform/accessory/AccessoryWorld.h"

namespace platform::accessory {
namespace {
// True from the construction of a ScopedAccessoryWorld until its destruction.
std::atomic<bool> installed{false};

AccessoryWorld& world() { return AccessoryWorld::shared(); }
}  // namespace

// previous_ is read before reset() runs, so it holds the config from before this object.
ScopedAccessoryWorld::ScopedAccessoryWorld(AccessoryWorldConfig config)
    : previous_(world().config()) {
  [[maybe_unused]] const bool wasInstalled = installed.exchange(true);
  assert(!wasInstalled && "only one ScopedAccessoryWorld at a time");
  world().reset(std::move(config));
}

ScopedAccessoryWorld::~ScopedAccessoryWorld() {
  // The world is reset before the flag clears, so a later instance saves this restored config.
  world().reset(std::move(previous_));
  installed.store(false);
}

void ScopedAccessoryWorld::userPicksAccessory() { world().pick(); }

void ScopedAccessoryWorld::userDismissesPicker() { world().dismiss(); }

void ScopedAccessoryWorld::failPickerSetup() { world().failPickerSetup(); }

void ScopedAccessoryWorld::failNextPicker(Error error) { world().failNextPicker(std::move(error)); }

void ScopedAccessoryWorld::reportEvent(AccessoryEvent event) { world().reportToSessions(event); }

void ScopedAccessoryWorld::invalidateSessions() { world().invalidateSessions(); }

std::size_t ScopedAccessoryWorld::unansweredJoins() const { return world().heldJoinCount(); }

bool ScopedAccessoryWorld::answerOldestJoin(std::optional<Error> error) {
  return world().answerHeldJoin(std::move(error));
}

void ScopedAccessoryWorld::setCurrentSsid(std::optional<std::string> ssid) {
  world().setCurrentSsid(std::move(ssid));
}

std::optional<std::string> ScopedAccessoryWorld::currentSsid() const {
  return world().currentSsid();
}

// Read from the world's current config, not from a separate record.
std::vector<Accessory> ScopedAccessoryWorld::accessories() const {
  return world().config().accessories;
}

std::set<std::string> ScopedAccessoryWorld::configurations() const {
  return world().configurations();
}

std::vector<std::string> ScopedAccessoryWorld::joinAttempts() const {
  return world().joinAttempts();
}

std::vector<std::string> ScopedAccessoryWorld::removedConfigurations() const {
  return world().removedConfigurations();
}

std::vector<PickerDisplayItem> ScopedAccessoryWorld::shownPickerItems() const {
  return world().shownPickerItems();
}

std::optional<PickerDisplayItem> ScopedAccessoryWorld::presentedPickerItem() const {
  return world().presentedItem();
}

}  // namespace platform::accessory
