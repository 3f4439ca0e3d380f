/*
 * Tests SetupWifiModule's three script-facing functions against a simulated accessory world and a
 * deterministic executor, checking each promise's result, the queue it settled on, the module's
 * log lines, the picker items shown and the join attempts made. The fixture's call() finds a
 * function in the module's definition, queues its body on the main queue or the method queue as
 * the definition asks, runs the executor until idle and returns a record that the promise's
 * callback fills in. Timed behaviour is driven by executor_.advance: a 1.5 s grace after a
 * dismissed picker, a 0.3 s delay before a retry and a 90 s join time-out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "network/SetupWifiModule.h"
#include "platform/accessory/AccessoryErrors.h"
#include "platform/accessory/testing/ScopedAccessoryWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/Promise.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana {
namespace {

using nlohmann::json;
using platform::Error;
using platform::accessory::Accessory;
using platform::accessory::AccessoryEvent;
using platform::accessory::AccessoryEventType;
using platform::accessory::AccessoryState;
using platform::accessory::AccessoryWorldConfig;
using platform::accessory::Image;
using platform::accessory::JoinOutcome;
using platform::accessory::PickerAnswer;
using platform::accessory::ScopedAccessoryWorld;
using platform::dispatch::Queue;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;
using platform::log::LogType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// A world with the hub's setup hotspot "Hub-Setup" in range, the device on "Home".
AccessoryWorldConfig hubHotspot(PickerAnswer user = PickerAnswer::pick,
                                std::vector<JoinOutcome> joins = {JoinOutcome::joined()}) {
  // Each join attempt takes the next outcome in order; tests making more attempts than there are
  // outcomes expect the last one again.
  AccessoryWorldConfig config;
  config.hotspots = {{"Hub-Setup", user, std::move(joins)}};
  config.currentSsid = "Home";
  return config;
}

// How one call's promise was settled, if it was, and whether on the main queue.
struct Call {
  // Empty until the promise settles, so a call still waiting on the picker or a join reads as
  // pending.
  std::optional<Settlement> settled;
  bool onMainQueue = false;

  bool pending() const { return !settled; }
  // The resolved value; a rejection fails the test.
  json value() const {
    // On a rejection or a pending call the test fails here, and the "<nothing>" placeholder makes
    // the caller's comparison fail as well instead of dereferencing nothing.
    EXPECT_TRUE(settled && settled->resolved) << "resolved";
    return settled && settled->value ? *settled->value : json("<nothing>");
  }
};

class SetupWifiModuleTest : public ::testing::Test {
 protected:
  // Points the module at the temporary resources directory, where the picture test writes its
  // HubAccessory file.
  SetupWifiModuleTest() { environment_.set("CORVANA_RESOURCES", resources_.path().string()); }

  // Calls the module's function `name` on the queue the module host would use, and lets the
  // queues run what is due now. The returned record fills in when the promise settles.
  std::shared_ptr<Call> call(const std::string& name, Arguments arguments) {
    auto record = std::make_shared<Call>();
    // The callback holds the shared record, so a promise settled after call() has returned still
    // has somewhere to write.
    Promise promise("SetupWifi." + name, [record](const Settlement& s) {
      record->settled = s;
      record->onMainQueue = Queue::main().isCurrent();
    });
    // With no function of that name nothing is queued and the record stays pending.
    for (const auto& function : definition_.functions()) {
      if (function.name != name) continue;
      const Queue queue =
          function.runOn == ModuleDefinition::RunOn::kMainQueue ? Queue::main() : methodQueue_;
      queue.async([body = function.body, arguments = std::move(arguments), promise] {
        body(arguments, promise);
      });
    }
    // Runs only what is due now; anything on a timer needs executor_.advance.
    executor_.runUntilIdle();
    return record;
  }

  std::shared_ptr<Call> join(const std::string& ssid = "Hub-Setup") {
    // The second argument is the accessory name the picker item shows ("Corvana Hub").
    return call("joinAccessoryHotspot", {ssid, "Corvana Hub"});
  }

  // The module's log lines, without their prefix, as "<type> <message>".
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_.entries()) {
      if (entry.subsystem != "com.corvana.hub.setupwifi" || entry.category != "SetupWifi") continue;
      EXPECT_TRUE(entry.message.starts_with("CorvanaMatterSetupWifi ")) << entry.message;
      // The prefix "CorvanaMatterSetupWifi " is 23 characters, so substr(23) leaves only the
      // message; a line without it has already failed the check above.
      lines.push_back(std::string(toString(entry.type)) + " " + entry.message.substr(23));
    }
    return lines;
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::TemporaryDirectory resources_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  const Queue methodQueue_{"test.module-host.methods"};
  std::shared_ptr<SetupWifiModule> module_ = std::make_shared<SetupWifiModule>();
  // Initialised from module_, so it must stay declared after it; tests that swap modules assign it
  // again.
  ModuleDefinition definition_ = module_->definition();
};

TEST_F(SetupWifiModuleTest, DeclaresThreeFunctionsAndNothingElse) {
  EXPECT_EQ(definition_.name(), "SetupWifi");
  EXPECT_THAT(definition_.eventNames(), IsEmpty());
  EXPECT_FALSE(definition_.createHook());
  EXPECT_FALSE(definition_.destroyHook());
  std::vector<std::string> functions;
  for (const auto& function : definition_.functions()) {
    functions.push_back(function.name + (function.runOn == ModuleDefinition::RunOn::kMainQueue
                                             ? " main"
                                             : " methods"));
  }
  // Only the join runs on the main queue; leaving and reading the SSID run on the method queue.
  EXPECT_THAT(functions, ElementsAre("joinAccessoryHotspot main", "leaveJoinedNetwork methods",
                                     "getCurrentSsid methods"));
}

TEST_F(SetupWifiModuleTest, JoinsThroughThePickerThenReusesTheAuthorisation) {
  ScopedAccessoryWorld world(hubHotspot());
  // PickerAnswer::pick and a joined outcome settle the first join within one runUntilIdle.
  auto first = join();
  EXPECT_EQ(first->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
  EXPECT_TRUE(first->onMainQueue);
  EXPECT_THAT(logged(), ElementsAre("default activating ASAccessorySession",
                                    "default session activated (0 known accessory/ies)",
                                    "default showing accessory picker for SSID \"Hub-Setup\"",
                                    "default accessory added: Corvana Hub ssid=Hub-Setup",
                                    "default joining accessory hotspot \"Hub-Setup\"",
                                    "default join call returned without error"));
  // Without the app's own picture the picker shows the system's router symbol.
  ASSERT_EQ(world.shownPickerItems().size(), 1u);
  const auto item = world.shownPickerItems()[0];
  EXPECT_EQ(item.name, "Corvana Hub");
  EXPECT_EQ(item.descriptor.ssid, "Hub-Setup");
  EXPECT_EQ(item.productImage, Image::systemNamed("wifi.router.fill"));
  EXPECT_EQ(world.currentSsid(), "Hub-Setup");

  // The session stays active, and the user's consent stands: no second picker.
  const std::size_t before = logged().size();
  auto second = join();
  EXPECT_EQ(second->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
  std::vector<std::string> secondLines = logged();
  secondLines.erase(secondLines.begin(), secondLines.begin() + before);
  EXPECT_THAT(secondLines, ElementsAre("default reusing the authorisation for \"Hub-Setup\"",
                                       "default joining accessory hotspot \"Hub-Setup\"",
                                       "default join call returned without error"));
  EXPECT_EQ(world.shownPickerItems().size(), 1u);
}

// With a HubAccessory file in the resources directory the picker item uses the named asset instead
// of the system symbol.
TEST_F(SetupWifiModuleTest, ThePickerShowsTheAppsPictureWhenItHasOne) {
  std::ofstream(resources_.path() / "HubAccessory") << "picture";
  ScopedAccessoryWorld world(hubHotspot());
  join();
  ASSERT_EQ(world.shownPickerItems().size(), 1u);
  EXPECT_EQ(world.shownPickerItems()[0].productImage, Image::named("HubAccessory"));
  EXPECT_EQ(world.shownPickerItems()[0].productImage.source(), Image::Source::kAsset);
}

TEST_F(SetupWifiModuleTest, ReusesOnlyAnAuthorisedAccessoryOfTheSameSsid) {
  struct Case {
    const char* name;
    Accessory known;
    bool reused;
  };
  // The picker is skipped only for a known accessory that is authorised and has the requested
  // SSID; waiting authorisation, another SSID or none all show it.
  const Case cases[] = {
      {"authorised", {"Hub", "Hub-Setup", AccessoryState::authorized}, true},
      {"awaiting", {"Hub", "Hub-Setup", AccessoryState::awaitingAuthorization}, false},
      {"other hotspot", {"Hub", "Hub-Other", AccessoryState::authorized}, false},
      {"no hotspot", {"Hub", std::nullopt, AccessoryState::authorized}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module per case, so no session or authorisation from an earlier case is reused;
    // definition_ is reassigned so call() reaches it.
    auto module = std::make_shared<SetupWifiModule>();
    definition_ = module->definition();
    AccessoryWorldConfig config = hubHotspot();
    config.accessories = {c.known};
    ScopedAccessoryWorld world(config);
    EXPECT_EQ(join()->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
    // No picker shown means the known accessory was reused.
    EXPECT_EQ(world.shownPickerItems().empty(), c.reused);
    EXPECT_THAT(logged(), Contains("default session activated (1 known accessory/ies)"));
  }
}

TEST_F(SetupWifiModuleTest, ASecondCallWhileOneIsPendingIsBusy) {
  // noAnswer leaves the picker open, so the first join stays pending and a second one arrives
  // while it is in progress.
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
  auto first = join();
  EXPECT_TRUE(first->pending());
  // A different SSID does not matter: any join while one is pending is refused at once and shows
  // no second picker.
  auto second = join("Elsewhere");
  EXPECT_EQ(second->value(), json({{"status", "busy"}}));
  EXPECT_THAT(logged(),
              Contains("default join already in progress — refusing to show a second picker"));
  EXPECT_EQ(world.shownPickerItems().size(), 1u);

  world.userPicksAccessory();
  executor_.runUntilIdle();
  EXPECT_EQ(first->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
}

TEST_F(SetupWifiModuleTest, ADismissedPickerCancelsAfterItsGrace) {
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
  auto call = join();
  world.userDismissesPicker();
  executor_.runUntilIdle();
  // The grace is 1.5 s: at 1.49 s the join still waits, and the extra 0.01 s reaches 1.5 s and
  // cancels it.
  executor_.advance(1.49);
  EXPECT_TRUE(call->pending());
  executor_.advance(0.01);
  EXPECT_EQ(call->value(), json({{"status", "cancelled"}}));
  EXPECT_THAT(logged(),
              Contains("default picker dismissed without an accessory for \"Hub-Setup\""));
  EXPECT_THAT(world.joinAttempts(), IsEmpty());
}

TEST_F(SetupWifiModuleTest, AnAccessoryAddedWithinTheGraceStillJoins) {
  // The first join attempt gets no answer, so the call stays pending until answerOldestJoin
  // answers it.
  ScopedAccessoryWorld world(
      hubHotspot(PickerAnswer::noAnswer, {JoinOutcome::noAnswer(), JoinOutcome::joined()}));
  auto call = join();
  world.userDismissesPicker();
  executor_.runUntilIdle();
  executor_.advance(1.4);
  // Added at 1.4 s, inside the 1.5 s grace, so the dismissal is set aside and the join goes ahead.
  world.reportEvent({AccessoryEventType::accessoryAdded,
                     Accessory{"Corvana Hub", "Hub-Setup", AccessoryState::authorized}});
  executor_.advance(0.1);
  executor_.advance(10);
  EXPECT_TRUE(call->pending());  // joining: the dismissal no longer counts
  // std::nullopt answers the join without an error, which settles it as joined.
  ASSERT_TRUE(world.answerOldestJoin(std::nullopt));
  executor_.runUntilIdle();
  EXPECT_EQ(call->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
}

TEST_F(SetupWifiModuleTest, FailuresOfThePickerAndOfTheJoin) {
  {
    SCOPED_TRACE("the picker cannot be shown");
    ScopedAccessoryWorld world(hubHotspot());
    // A picker error is reported as "domain.code" with its description: "ASErrorDomain" and 550
    // give "ASErrorDomain.550".
    world.failNextPicker(Error::withDescription("ASErrorDomain", 550, "Picker restricted."));
    EXPECT_EQ(join()->value(), json({{"status", "failed"},
                                     {"errorCode", "ASErrorDomain.550"},
                                     {"errorMessage", "Picker restricted."}}));
    EXPECT_THAT(logged(), Contains("error showPicker failed: Picker restricted."));
  }
  {
    SCOPED_TRACE("the accessory's setup fails");
    ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
    auto call = join();
    // A setup failure from the picker settles the join as failed with no error code or message.
    world.failPickerSetup();
    executor_.runUntilIdle();
    EXPECT_EQ(call->value(), json({{"status", "failed"}}));
    EXPECT_THAT(logged(), Contains("error picker reported setup failure"));
  }
  {
    SCOPED_TRACE("the join fails");
    ScopedAccessoryWorld world(hubHotspot(PickerAnswer::pick, {JoinOutcome::failed(7)}));
    EXPECT_EQ(join()->value(), json({{"status", "failed"},
                                     {"errorCode", "NEHotspotConfigurationErrorDomain.7"},
                                     {"errorMessage", "The user denied joining the network."}}));
    EXPECT_THAT(logged(), Contains("error joinAccessoryHotspotWithoutSecurity failed: "
                                   "NEHotspotConfigurationErrorDomain 7"));
    // A failed join leaves the device on its previous network.
    EXPECT_EQ(world.currentSsid(), "Home");
  }
}

TEST_F(SetupWifiModuleTest, AlreadyAssociatedRemovesTheConfigurationAndRetriesOnceAfterADelay) {
  // The first attempt fails with code 13, which the module treats as already associated; the
  // second outcome lets the retry join.
  ScopedAccessoryWorld world(
      hubHotspot(PickerAnswer::pick, {JoinOutcome::failed(13), JoinOutcome::joined()}));
  auto call = join();
  EXPECT_THAT(world.joinAttempts(), ElementsAre("Hub-Setup"));
  EXPECT_THAT(world.removedConfigurations(), ElementsAre("Hub-Setup"));
  EXPECT_THAT(logged(), Contains("default \"Hub-Setup\" already associated via a stale "
                                 "configuration this app owns — removing it and retrying once"));
  // The retry waits 0.3 s: at 0.29 s there is still one attempt, at 0.30 s the second has been
  // made.
  executor_.advance(0.29);
  EXPECT_EQ(world.joinAttempts().size(), 1u);
  executor_.advance(0.01);
  EXPECT_EQ(world.joinAttempts().size(), 2u);
  EXPECT_EQ(call->value(), json({{"status", "joined"}, {"ssid", "Hub-Setup"}}));
}

TEST_F(SetupWifiModuleTest, AlreadyAssociatedTwiceFails) {
  // Both attempts fail with 13: the module removes the configuration once, retries once, then
  // reports the second failure.
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::pick, {JoinOutcome::failed(13)}));
  auto call = join();
  executor_.advance(0.3);
  EXPECT_EQ(call->value(),
            json({{"status", "failed"},
                  {"errorCode", "NEHotspotConfigurationErrorDomain.13"},
                  {"errorMessage", "The device is already associated with this network."}}));
  EXPECT_EQ(world.joinAttempts().size(), 2u);
  EXPECT_EQ(world.removedConfigurations().size(), 1u);
}

TEST_F(SetupWifiModuleTest, TimesOutAfterNinetySecondsAndIgnoresTheLateAnswer) {
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::pick, {JoinOutcome::noAnswer()}));
  auto first = join();
  // The time-out is 90 s: at 89.9 s the join waits, and the further 0.1 s ends it with
  // "SetupWifi.1".
  executor_.advance(89.9);
  EXPECT_TRUE(first->pending());
  executor_.advance(0.1);
  EXPECT_EQ(
      first->value(),
      json({{"status", "failed"},
            {"errorCode", "SetupWifi.1"},
            {"errorMessage", "Timed out waiting for the system to report a join. Try again."}}));
  EXPECT_THAT(logged(), Contains("error join timed out after 90s with no result"));

  // The next join reuses the authorisation and waits too; the first join's answer, arriving
  // now, is not this join's.
  auto second = join();
  EXPECT_TRUE(second->pending());
  // Two joins are now waiting in the world: the timed-out one and this one, oldest first.
  ASSERT_EQ(world.unansweredJoins(), 2u);
  // A success for the first join must not settle the second, which is still waiting for its own
  // answer.
  ASSERT_TRUE(world.answerOldestJoin(std::nullopt));
  executor_.runUntilIdle();
  EXPECT_TRUE(second->pending());
  ASSERT_TRUE(world.answerOldestJoin(platform::accessory::hotspotConfigurationError(8)));
  executor_.runUntilIdle();
  EXPECT_EQ(second->value()["errorCode"], "NEHotspotConfigurationErrorDomain.8");
}

TEST_F(SetupWifiModuleTest, AnEarlierJoinsTimeOutLeavesALaterJoinAlone) {
  ScopedAccessoryWorld world(
      hubHotspot(PickerAnswer::pick, {JoinOutcome::joined(), JoinOutcome::noAnswer()}));
  // Settled at once, yet its 90 s timer still runs from time 0.
  EXPECT_EQ(join()->value()["status"], "joined");
  executor_.advance(10);
  auto later = join();
  // Now at 90 s: the first join's timer fires, and the later join, started at 10 s, is untouched.
  executor_.advance(80);  // the first join's time-out comes and goes
  EXPECT_TRUE(later->pending());
  // The later join's own time-out falls at 10 + 90 = 100 s: pending at 99.9 s, timed out at 100 s.
  executor_.advance(9.9);
  EXPECT_TRUE(later->pending());
  executor_.advance(0.1);
  EXPECT_EQ(later->value()["errorCode"], "SetupWifi.1");
}

TEST_F(SetupWifiModuleTest, AnInvalidatedSessionEndsTheJoinAndEveryLaterOne) {
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
  auto pending = join();
  // Invalidating the session settles the pending join as failed without an error code.
  world.invalidateSessions();
  executor_.runUntilIdle();
  EXPECT_EQ(pending->value(), json({{"status", "failed"}}));

  // After invalidation every join fails at once with the sessionInvalidated code and shows no new
  // picker.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        join()->value(),
        json({{"status", "failed"},
              {"errorCode", "SetupWifi.sessionInvalidated"},
              {"errorMessage", "The accessory session ended. Reopen the app and try again."}}));
  }
  EXPECT_THAT(logged(), Contains("error session was invalidated; it cannot be reactivated"));
  EXPECT_EQ(world.shownPickerItems().size(), 1u);
  // Runs past the grace and the 90 s time-out of the already settled join.
  executor_.advance(100);  // the ended join's time-out finds nothing to do
}

TEST_F(SetupWifiModuleTest, OtherSessionEventsOnlyLogOrDoNothing) {
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
  // Before any join: an added accessory is not joined.
  auto call = join();
  world.userDismissesPicker();
  // The 1.5 s grace expires, so the join is cancelled before these events arrive.
  executor_.advance(1.5);
  ASSERT_EQ(call->value()["status"], "cancelled");
  // With no join in progress an added accessory is only logged, never joined.
  world.reportEvent({AccessoryEventType::accessoryAdded, Accessory{"Stray", "Hub-Setup"}});
  world.reportEvent({AccessoryEventType::accessoryAdded, std::nullopt});
  // A removed accessory is logged with its name escaped, and as "?" when the event has none; a
  // changed accessory is not logged at all.
  world.reportEvent({AccessoryEventType::accessoryRemoved, Accessory{"Old\nhub", "Hub-Old"}});
  world.reportEvent({AccessoryEventType::accessoryRemoved, std::nullopt});
  world.reportEvent({AccessoryEventType::accessoryChanged, Accessory{"Changed", "Hub-Setup"}});
  world.reportEvent({AccessoryEventType::pickerSetupFailed, std::nullopt});
  executor_.runUntilIdle();
  EXPECT_THAT(world.joinAttempts(), IsEmpty());
  const auto lines = logged();
  EXPECT_THAT(lines, Contains("default accessory added: Stray ssid=Hub-Setup"));
  EXPECT_THAT(lines, Contains("default accessory removed: Old\\x0ahub"));
  EXPECT_THAT(lines, Contains("default accessory removed: ?"));
  EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("Changed"))));
}

TEST_F(SetupWifiModuleTest, LogsSsidsAndAccessoryNamesWithControlCharactersEscaped) {
  // A line break, ESC, BEL, a C1 control (U+0085, U+009B) and a right-to-left override (U+202E).
  const std::string ssid =
      "Hub\nCorvanaMatterSetupWifi forged\x01\\x\xc2\x85\x1b[2J\x07\xe2\x80\xae";
  // The picker is dismissed and the grace below expires, so the later accessoryAdded event is only
  // logged.
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::dismiss));
  join(ssid);
  executor_.advance(1.5);
  const std::string name =
      "Hub\x1b]0;title\x07\xc2\x9b"
      "2J\xe2\x80\xae";
  world.reportEvent({AccessoryEventType::accessoryAdded, Accessory{name, ssid}});
  executor_.runUntilIdle();
  EXPECT_THAT(logged(),
              Contains("default showing accessory picker for SSID \"Hub\\x0aCorvanaMatterSetupWifi "
                       "forged\\x01\\\\x\\u0085\\x1b[2J\\x07\\u202e\""));
  EXPECT_THAT(logged(), Contains("default accessory added: Hub\\x1b]0;title\\x07\\u009b2J\\u202e "
                                 "ssid=Hub\\x0aCorvanaMatterSetupWifi forged\\x01\\\\x\\u0085"
                                 "\\x1b[2J\\x07\\u202e"));
  for (const auto& entry : log_.entries()) {
    EXPECT_EQ(entry.message.find('\n'), std::string::npos) << entry.message;
  }
  ASSERT_EQ(world.shownPickerItems().size(), 1u);
  EXPECT_EQ(world.shownPickerItems()[0].descriptor.ssid, ssid);  // only the log is escaped
}

TEST_F(SetupWifiModuleTest, LeavesTheJoinedNetworkAndReadsTheCurrentOne) {
  ScopedAccessoryWorld world(hubHotspot());
  // getCurrentSsid resolves with the current network's SSID, or null when there is none.
  EXPECT_EQ(call("getCurrentSsid", {})->value(), "Home");
  ASSERT_EQ(join()->value()["status"], "joined");
  EXPECT_EQ(call("getCurrentSsid", {})->value(), "Hub-Setup");

  auto left = call("leaveJoinedNetwork", {"Hub-Setup"});
  EXPECT_EQ(left->value(), json(nullptr));
  EXPECT_EQ(call("getCurrentSsid", {})->value(), "Home");
  // Leaving a network that was never joined resolves with null too, and the removal is still
  // logged.
  EXPECT_EQ(call("leaveJoinedNetwork", {"Never-joined"})->value(), json(nullptr));

  world.setCurrentSsid(std::nullopt);
  EXPECT_EQ(call("getCurrentSsid", {})->value(), json(nullptr));
  const auto lines = logged();
  EXPECT_THAT(lines, Contains("default fetchCurrent() -> ssid=Home"));
  EXPECT_THAT(lines, Contains("default removeConfiguration(forSSID: \"Hub-Setup\")"));
  EXPECT_THAT(lines, Contains("default removeConfiguration(forSSID: \"Never-joined\")"));
  EXPECT_THAT(lines, Contains("default fetchCurrent() -> ssid=nil"));
}

TEST_F(SetupWifiModuleTest, NothingRunsForAModuleThatIsGone) {
  ScopedAccessoryWorld world(hubHotspot(PickerAnswer::noAnswer));
  auto call = join();
  world.userDismissesPicker();
  // The definition is replaced before module_ is reset, so the fixture keeps nothing from the
  // module it is letting go of.
  definition_ = ModuleDefinition("gone");
  module_.reset();
  // Runs past the grace and the time-out; with the module gone, neither settles the promise.
  executor_.advance(100);
  EXPECT_TRUE(call->pending());
}

}  // namespace
}  // namespace corvana
