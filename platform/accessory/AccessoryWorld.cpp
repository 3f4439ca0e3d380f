/*
 * Keeps the simulated accessory world behind one mutex. Sessions register through attach() and are
 * held weakly; showPicker() checks a queued failure, an open picker and an empty request before it
 * presents the first item and lets the matching hotspot's scripted answer pick or dismiss at once.
 * join() steps through a hotspot's scripted outcomes (hold, fail or join) and answers on the
 * hotspot queue after the lock is released. pick(), dismiss() and the other test hooks change the
 * same state, and the getters return copies.
 */
#include "platform/accessory/AccessoryWorld.h"

#include <algorithm>
#include <utility>

#include "platform/accessory/AccessoryErrors.h"

namespace platform::accessory {

AccessoryWorld& AccessoryWorld::shared() {
  // Never destroyed: sessions may still be let go of while the process exits.
  static AccessoryWorld* world = new AccessoryWorld();
  return *world;
}

// sessions_ is kept, so activated sessions survive a reset; a picker on screen and any held join
// completions are dropped without an event or a callback.
void AccessoryWorld::reset(AccessoryWorldConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
  joinsAnswered_.clear();
  ssidBeforeJoin_.reset();
  configurations_.clear();
  presented_.reset();
  nextPickerError_.reset();
  heldJoins_.clear();
  joinAttempts_.clear();
  removedConfigurations_.clear();
  shownPickerItems_.clear();
}

void AccessoryWorld::attach(const std::shared_ptr<AccessorySession>& session) {
  std::lock_guard lock(mutex_);
  // Expired entries are pruned on each attach, so the list does not keep growing with sessions
  // already let go of.
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  sessions_.push_back(session);
}

std::vector<Accessory> AccessoryWorld::accessories() const {
  std::lock_guard lock(mutex_);
  return config_.accessories;
}

void AccessoryWorld::showPicker(const std::shared_ptr<AccessorySession>& session,
                                std::vector<PickerDisplayItem> items,
                                AccessorySession::PickerCompletion done) {
  std::lock_guard lock(mutex_);
  if (nextPickerError_) {
    // A failure set by failNextPicker() is used once, because exchange clears it, and it comes
    // before the other checks, so even an empty request gets that error.
    session->complete(std::move(done), *std::exchange(nextPickerError_, std::nullopt));
    return;
  }
  // presentingLocked() also clears a picker whose session is gone or no longer active, so such a
  // picker does not block this one.
  if (presentingLocked()) {
    session->complete(std::move(done),
                      Error::withDescription(kAccessoryErrorDomain, kPickerAlreadyActive,
                                             "Another accessory picker is already shown."));
    return;
  }
  if (items.empty()) {
    session->complete(std::move(done),
                      Error::withDescription(kAccessoryErrorDomain, kInvalidPickerRequest,
                                             "The accessory picker needs at least one item."));
    return;
  }
  // Every requested item is recorded, but only the first is presented, and its descriptor's SSID
  // decides the answer.
  shownPickerItems_.insert(shownPickerItems_.end(), items.begin(), items.end());
  presented_ = Presented{session, items.front()};
  session->report({AccessoryEventType::pickerDidPresent, std::nullopt});
  session->complete(std::move(done), std::nullopt);

  // The picker finds the hotspot its descriptor names; with none in range the user has nothing
  // to choose and closes it.
  PickerAnswer answer = PickerAnswer::dismiss;
  // The first hotspot with that SSID wins; an answer that is neither pick nor dismiss leaves the
  // picker on screen for pick(), dismiss() or failPickerSetup().
  for (const HotspotConfig& hotspot : config_.hotspots) {
    if (hotspot.ssid == presented_->item.descriptor.ssid) {
      answer = hotspot.user;
      break;
    }
  }
  if (answer == PickerAnswer::pick) pickLocked();
  if (answer == PickerAnswer::dismiss) dismissLocked();
}

// Returns the session showing the picker, or null, and resets presented_ when that session has
// been let go of or is no longer active.
std::shared_ptr<AccessorySession> AccessoryWorld::presentingLocked() {
  if (!presented_) return nullptr;
  auto session = presented_->session.lock();
  // A picker goes with its session.
  if (!session || !session->isActive()) {
    presented_.reset();
    return nullptr;
  }
  return session;
}

void AccessoryWorld::pickLocked() {
  auto session = presentingLocked();
  if (!session) return;
  Accessory accessory{presented_->item.name, presented_->item.descriptor.ssid,
                      AccessoryState::authorized};
  // The user's consent replaces an earlier one for the same hotspot.
  std::erase_if(config_.accessories, [&](const Accessory& known) {
    // An accessory without an SSID removes nothing, so picking such an item twice keeps both
    // entries.
    return accessory.ssid && known.ssid == accessory.ssid;
  });
  config_.accessories.push_back(accessory);
  // Cleared before reporting; only the picking session gets accessoryAdded and then
  // pickerDidDismiss, while accessories() now lists it for every session.
  presented_.reset();
  session->report({AccessoryEventType::accessoryAdded, accessory});
  session->report({AccessoryEventType::pickerDidDismiss, std::nullopt});
}

void AccessoryWorld::dismissLocked() {
  auto session = presentingLocked();
  if (!session) return;
  presented_.reset();
  session->report({AccessoryEventType::pickerDidDismiss, std::nullopt});
}

// Returns strong references, so each session stays alive while it is reported to.
std::vector<std::shared_ptr<AccessorySession>> AccessoryWorld::liveSessionsLocked() {
  std::vector<std::shared_ptr<AccessorySession>> live;
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : sessions_) {
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  return live;
}

// A single queue, created on first use and shared by join, held-join and fetch completions.
dispatch::Queue AccessoryWorld::hotspotQueue() {
  static const dispatch::Queue queue("com.corvana.platform.accessory.hotspot");
  return queue;
}

void AccessoryWorld::join(const Accessory& accessory,
                          HotspotConfigurationManager::Completion completion) {
  std::optional<Error> error;
  {
    std::lock_guard lock(mutex_);
    // Every attempt is logged before any check, including those that fail.
    joinAttempts_.push_back(accessory.ssid.value_or(""));
    const HotspotConfig* hotspot = nullptr;
    for (const HotspotConfig& candidate : config_.hotspots) {
      if (accessory.ssid == candidate.ssid) {
        hotspot = &candidate;
        break;
      }
    }
    // An accessory without an SSID gets kHotspotInvalidSSID rather than kHotspotUnknown.
    if (!accessory.ssid) {
      error = hotspotConfigurationError(kHotspotInvalidSSID);
    } else if (!hotspot) {
      error = hotspotConfigurationError(kHotspotUnknown);
    } else {
      // Outcomes are used in order and the last repeats: with a failure code 7 then a join, the
      // first attempt fails with 7 and every later one joins; an empty list always joins.
      std::size_t& answered = joinsAnswered_[hotspot->ssid];
      JoinOutcome outcome = hotspot->joins.empty()
                                ? JoinOutcome::joined()
                                : hotspot->joins[std::min(answered, hotspot->joins.size() - 1)];
      ++answered;
      switch (outcome.kind) {
        // The completion waits in heldJoins_ until answerHeldJoin(); returning here skips the
        // queued answer below.
        case JoinOutcome::Kind::noAnswer:
          heldJoins_.push_back(std::move(completion));
          return;
        case JoinOutcome::Kind::failed:
          error = hotspotConfigurationError(outcome.errorCode);
          break;
        // The previous network is remembered only when the current one changes, so rejoining the
        // current hotspot keeps the earlier one.
        case JoinOutcome::Kind::joined:
          configurations_.insert(hotspot->ssid);
          if (config_.currentSsid != hotspot->ssid) {
            ssidBeforeJoin_ = config_.currentSsid;
            config_.currentSsid = hotspot->ssid;
          }
          break;
      }
    }
  }
  // Queued after the lock is released, so the completion may call back into the world.
  hotspotQueue().async([completion = std::move(completion), error = std::move(error)] {
    if (completion) completion(error);
  });
}

void AccessoryWorld::removeConfiguration(const std::string& ssid) {
  std::lock_guard lock(mutex_);
  // Every request is logged, even for an SSID without a configuration, which then changes nothing
  // else.
  removedConfigurations_.push_back(ssid);
  if (configurations_.erase(ssid) == 0) return;
  // Without the configuration the device leaves the hotspot for the network it was on before.
  if (config_.currentSsid == ssid) config_.currentSsid = std::exchange(ssidBeforeJoin_, {});
}

void AccessoryWorld::fetchCurrent(HotspotNetwork::FetchCompletion completion) {
  std::optional<HotspotNetwork> network;
  // currentSsid() takes the lock itself; with no current network the completion gets nullopt.
  if (auto ssid = currentSsid()) network = HotspotNetwork{*ssid};
  hotspotQueue().async([completion = std::move(completion), network = std::move(network)] {
    if (completion) completion(network);
  });
}

// Acts only while a live, active session shows a picker; otherwise nothing happens.
void AccessoryWorld::pick() {
  std::lock_guard lock(mutex_);
  pickLocked();
}

void AccessoryWorld::dismiss() {
  std::lock_guard lock(mutex_);
  dismissLocked();
}

// Ends the picker with pickerSetupFailed and then pickerDidDismiss, adding no accessory.
void AccessoryWorld::failPickerSetup() {
  std::lock_guard lock(mutex_);
  auto session = presentingLocked();
  if (!session) return;
  presented_.reset();
  session->report({AccessoryEventType::pickerSetupFailed, std::nullopt});
  session->report({AccessoryEventType::pickerDidDismiss, std::nullopt});
}

// Kept until the next showPicker() of any session, which receives it as its completion error.
void AccessoryWorld::failNextPicker(Error error) {
  std::lock_guard lock(mutex_);
  nextPickerError_ = std::move(error);
}

// Sent to every live session; report() drops it for those never activated or already invalidated.
void AccessoryWorld::reportToSessions(const AccessoryEvent& event) {
  std::lock_guard lock(mutex_);
  for (const auto& session : liveSessionsLocked()) session->report(event);
}

// The picker is dropped without pickerDidDismiss, and report() marks each session ended, so they
// cannot be used again.
void AccessoryWorld::invalidateSessions() {
  std::lock_guard lock(mutex_);
  presented_.reset();
  for (const auto& session : liveSessionsLocked())
    session->report({AccessoryEventType::invalidated, std::nullopt});
}

std::size_t AccessoryWorld::heldJoinCount() const {
  std::lock_guard lock(mutex_);
  return heldJoins_.size();
}

// Answers the oldest held join first and returns false when none waits; network and configurations
// stay as they were whatever `error` is.
bool AccessoryWorld::answerHeldJoin(std::optional<Error> error) {
  HotspotConfigurationManager::Completion completion;
  {
    std::lock_guard lock(mutex_);
    if (heldJoins_.empty()) return false;
    completion = std::move(heldJoins_.front());
    heldJoins_.pop_front();
  }
  hotspotQueue().async([completion = std::move(completion), error = std::move(error)] {
    if (completion) completion(error);
  });
  return true;
}

// Touches neither the configurations nor the network remembered before a join.
void AccessoryWorld::setCurrentSsid(std::optional<std::string> ssid) {
  std::lock_guard lock(mutex_);
  config_.currentSsid = std::move(ssid);
}

AccessoryWorldConfig AccessoryWorld::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::optional<std::string> AccessoryWorld::currentSsid() const {
  std::lock_guard lock(mutex_);
  return config_.currentSsid;
}

std::set<std::string> AccessoryWorld::configurations() const {
  std::lock_guard lock(mutex_);
  return configurations_;
}

std::vector<std::string> AccessoryWorld::joinAttempts() const {
  std::lock_guard lock(mutex_);
  return joinAttempts_;
}

std::vector<std::string> AccessoryWorld::removedConfigurations() const {
  std::lock_guard lock(mutex_);
  return removedConfigurations_;
}

std::vector<PickerDisplayItem> AccessoryWorld::shownPickerItems() const {
  std::lock_guard lock(mutex_);
  return shownPickerItems_;
}

// Checks only that the session still exists, not that it is active, and leaves presented_ as it
// is.
std::optional<PickerDisplayItem> AccessoryWorld::presentedItem() const {
  std::lock_guard lock(mutex_);
  if (!presented_ || presented_->session.expired()) return std::nullopt;
  return presented_->item;
}

}  // namespace platform::accessory
