/*
 * Tests AccessorySession against a ScopedAccessoryWorld in which each hotspot carries a scripted
 * user answer to the picker. SessionProbe activates a session on its own serial queue and records
 * every event as its raw number, adding the accessory name when there is one. It also records
 * picker completions as "done" or "error <code>" and checks that each note arrived on that queue.
 * Each test runs the deterministic executor between steps, because activation, events and
 * completions arrive only when queued work runs. The tests cover the order of events for each user
 * answer, refusals to show a picker, invalidation, and silence once the session is released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessory/AccessoryErrors.h"
#include "platform/accessory/AccessorySession.h"
#include "platform/accessory/testing/ScopedAccessoryWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "tests/support/Matchers.h"

namespace platform::accessory {
namespace {

using corvana::testing::HasError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A world with one hotspot, "Hub-Setup", whose picker behaves as the given user answer.
AccessoryWorldConfig worldWith(PickerAnswer user) {
  AccessoryWorldConfig config;
  config.hotspots = {{"Hub-Setup", user}};
  return config;
}

// A picker item named "Corvana Hub" with an empty image, offering the single given SSID; an SSID
// with no matching hotspot lets the picker find nothing.
PickerDisplayItem itemFor(std::string ssid) { return {"Corvana Hub", Image(), {std::move(ssid)}}; }

// A session activated on its own serial queue that writes down what reaches it, as
// "<event value>" or "<event value> <accessory name>", and "done" / "error <code>" for picker
// completions, noting whether each came on the session's queue.
class SessionProbe {
 public:
  // Activation starts in the constructor, but its event reaches seen only after the executor runs.
  SessionProbe() {
    // The handler captures this, so no event may run after the probe is gone; release drops the
    // session first.
    session_->activate(queue_, [this](const AccessoryEvent& event) {
      std::string line = std::to_string(rawValue(event.eventType));
      if (event.accessory) line += " " + event.accessory->displayName;
      note(line);
    });
  }

  void showPicker(PickerDisplayItem item) {
    session_->showPicker({std::move(item)}, [this](std::optional<Error> error) {
      note(error ? "error " + std::to_string(error->code()) : "done");
    });
  }

  AccessorySession& session() { return *session_; }
  void release() { session_.reset(); }

  std::vector<std::string> seen;
  bool allOnItsQueue = true;

 private:
  void note(std::string line) {
    // Once any note arrives off queue_, the flag stays false for the rest of the test.
    allOnItsQueue = allOnItsQueue && queue_.isCurrent();
    seen.push_back(std::move(line));
  }

  // Declared before session_, so the queue exists when the constructor activates on it, and it is
  // destroyed only after the session.
  dispatch::Queue queue_{"test.accessory-session"};
  std::shared_ptr<AccessorySession> session_ = AccessorySession::create();
};

// Nothing is recorded while the probe is being built; the activation event arrives with the first
// run. Accessories the world already authorized are listed straight away.
TEST(AccessorySessionTest, ReportsActivationOnItsQueueAfterTheCall) {
  dispatch::DeterministicExecutor executor;
  AccessoryWorldConfig config;
  config.accessories = {{"Old hub", "Hub-Old", AccessoryState::authorized}};
  ScopedAccessoryWorld world(config);
  SessionProbe probe;
  EXPECT_THAT(probe.seen, IsEmpty());
  executor.runUntilIdle();
  EXPECT_THAT(probe.seen, ElementsAre("10"));
  EXPECT_TRUE(probe.allOnItsQueue);
  EXPECT_EQ(probe.session().accessories(), config.accessories);
}

// Each case gets a fresh executor and world, so no picker or accessory carries over between cases.
TEST(AccessorySessionTest, PickerFollowsWhatTheUserDoes) {
  struct Case {
    const char* name;
    PickerAnswer user;
    const char* ssid;
    std::vector<std::string> seen;
    bool added;
  };
  // Every case completes the picker with "done", even when the user never answers or no hotspot
  // matches; only a pick that matches adds "30 Corvana Hub".
  const Case cases[] = {
      {"picks",
       PickerAnswer::pick,
       "Hub-Setup",
       {"10", "40", "done", "30 Corvana Hub", "50"},
       true},
      {"dismisses", PickerAnswer::dismiss, "Hub-Setup", {"10", "40", "done", "50"}, false},
      {"never answers", PickerAnswer::noAnswer, "Hub-Setup", {"10", "40", "done"}, false},
      {"finds nothing", PickerAnswer::pick, "Elsewhere", {"10", "40", "done", "50"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::DeterministicExecutor executor;
    ScopedAccessoryWorld world(worldWith(c.user));
    SessionProbe probe;
    executor.runUntilIdle();
    probe.showPicker(itemFor(c.ssid));
    executor.runUntilIdle();
    EXPECT_EQ(probe.seen, c.seen);
    EXPECT_TRUE(probe.allOnItsQueue);
    // A picked accessory is added as authorized, with the item's name and the hotspot's SSID.
    const std::vector<Accessory> added = {{"Corvana Hub", "Hub-Setup", AccessoryState::authorized}};
    EXPECT_EQ(probe.session().accessories(), c.added ? added : std::vector<Accessory>{});
    // Only an unanswered picker for a real hotspot is still on screen afterwards.
    EXPECT_EQ(world.presentedPickerItem().has_value(),
              c.user == PickerAnswer::noAnswer && std::string(c.ssid) == "Hub-Setup");
  }
}

// The test acts for the user three times in turn: it picks, it fails setup, and it dismisses. The
// second dismiss finds no picker and adds nothing, yet all three pickers were shown.
TEST(AccessorySessionTest, TheTestActsForTheUserOnAPickerLeftOnScreen) {
  dispatch::DeterministicExecutor executor;
  ScopedAccessoryWorld world(worldWith(PickerAnswer::noAnswer));
  SessionProbe probe;
  executor.runUntilIdle();
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  world.userPicksAccessory();
  executor.runUntilIdle();
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  world.failPickerSetup();
  executor.runUntilIdle();
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  world.userDismissesPicker();
  world.userDismissesPicker();  // nothing on screen any more
  executor.runUntilIdle();
  EXPECT_THAT(probe.seen, ElementsAre("10", "40", "done", "30 Corvana Hub", "50",  //
                                      "40", "done", "70", "50",                    //
                                      "40", "done", "50"));
  EXPECT_EQ(world.shownPickerItems().size(), 3u);
  EXPECT_EQ(world.shownPickerItems()[0], itemFor("Hub-Setup"));
}

// Shows three ways a picker is refused.
TEST(AccessorySessionTest, PickerRefusals) {
  dispatch::DeterministicExecutor executor;
  ScopedAccessoryWorld world(worldWith(PickerAnswer::noAnswer));

  // Before activation the session cannot show anything; the answer still comes later.
  auto idle = AccessorySession::create();
  std::optional<Error> idleError;
  // Before activation the request is refused, but the answer still waits for the executor rather
  // than coming inside the call.
  idle->showPicker({itemFor("Hub-Setup")}, [&](std::optional<Error> e) { idleError = e; });
  EXPECT_FALSE(idleError);
  executor.runUntilIdle();
  EXPECT_THAT(idleError, HasError(kAccessoryErrorDomain, kAccessoryInvalidated));

  SessionProbe probe;
  executor.runUntilIdle();
  // Only the next picker fails: the first request gets "error 9", the second is shown, and the
  // third fails while the second, which never gets an answer, is still on screen.
  world.failNextPicker(Error::withDescription("Test", 9, "no picker today"));
  probe.showPicker(itemFor("Hub-Setup"));
  probe.showPicker(itemFor("Hub-Setup"));
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  EXPECT_THAT(probe.seen, ElementsAre("10", "error 9", "40", "done",
                                      "error " + std::to_string(kPickerAlreadyActive)));
}

// Once invalidated, the session delivers no later removal or pick, empties its accessory list,
// loses its picker, and refuses new pickers with kAccessoryInvalidated.
TEST(AccessorySessionTest, InvalidatedIsTheLastEvent) {
  dispatch::DeterministicExecutor executor;
  AccessoryWorldConfig config = worldWith(PickerAnswer::noAnswer);
  config.accessories = {{"Old hub", "Hub-Old", AccessoryState::authorized}};
  ScopedAccessoryWorld world(config);
  SessionProbe probe;
  executor.runUntilIdle();
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  world.invalidateSessions();
  world.reportEvent({AccessoryEventType::accessoryRemoved, config.accessories[0]});
  world.userPicksAccessory();  // the picker went with its session
  probe.showPicker(itemFor("Hub-Setup"));
  executor.runUntilIdle();
  EXPECT_THAT(probe.seen, ElementsAre("10", "40", "done", "11",
                                      "error " + std::to_string(kAccessoryInvalidated)));
  EXPECT_THAT(probe.session().accessories(), IsEmpty());
  EXPECT_FALSE(world.presentedPickerItem());
}

// A raw event value with no named case, here 99, is still passed through, and an event without an
// accessory is written as the bare number.
TEST(AccessorySessionTest, ReportsEventsTheSystemSendsAndNothingOnceLetGo) {
  dispatch::DeterministicExecutor executor;
  ScopedAccessoryWorld world;
  SessionProbe probe;
  executor.runUntilIdle();
  world.reportEvent({AccessoryEventType::accessoryRemoved, Accessory{"Gone", "G"}});
  world.reportEvent({AccessoryEventType{99}, std::nullopt});
  executor.runUntilIdle();
  EXPECT_THAT(probe.seen, ElementsAre("10", "31 Gone", "99"));

  world.reportEvent({AccessoryEventType::pickerDidDismiss, std::nullopt});
  // Released before the executor runs, so the queued dismiss event is never delivered.
  probe.release();
  executor.runUntilIdle();
  EXPECT_EQ(probe.seen.size(), 3u);
}

}  // namespace
}  // namespace platform::accessory
