/*
 * Tests for ThreadBorderRouterDiscovery run it against an in-memory DNS-SD network on a
 * deterministic executor, so simulated time moves only through advance, and runUntilIdle runs
 * pending work without firing later timed tasks. A Listener delegate turns each published router
 * list into text lines and keeps every reported error. The fixture builds one discovery object
 * wired to that listener. The tests check when a list is published, how routers are ordered and
 * written out, how starts overlap, how zero, negative and huge times are handled, and that
 * dropping the object stops its browse and resolutions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/ThreadBorderRouterDiscovery.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"

namespace corvana {
namespace {

using platform::dnssd::testing::InMemoryDnssd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps every published list as "name host:port" lines ("-" for what is absent).
class Listener final : public ThreadBorderRouterDiscoveryDelegate {
 public:
  // Writes one line per router in the order received, so the tests check the discovery's sort
  // order as well as its contents.
  void didUpdateRouters(const std::vector<DiscoveredThreadBorderRouter>& routers) override {
    std::vector<std::string> lines;
    for (const auto& router : routers) {
      lines.push_back(router.instanceName + " " + router.hostname.value_or("-") + ":" +
                      (router.port ? std::to_string(*router.port) : "-"));
    }
    // An empty list is still appended as one empty entry, which is how the tests tell "published
    // nothing" apart from "never published".
    updates.push_back(lines);
  }
  void didFail(const platform::Error& error) override { errors.push_back(error); }

  std::vector<std::vector<std::string>> updates;
  std::vector<platform::Error> errors;
};

// Builds a _meshcop._udp service record; tests override the host to vary its trailing dots and the
// port to show that 0 is listed as absent.
InMemoryDnssd::Service router(std::string name, std::string host = "otbr-1.local.",
                              std::int64_t port = 49154) {
  InMemoryDnssd::Service service;
  service.name = std::move(name);
  service.type = "_meshcop._udp.";
  service.hostName = std::move(host);
  service.port = port;
  return service;
}

class ThreadBorderRouterDiscoveryTest : public ::testing::Test {
 protected:
  platform::dispatch::DeterministicExecutor executor_;
  InMemoryDnssd network_;
  // Declared before discovery_, so the listener already exists when create receives it.
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
  std::shared_ptr<ThreadBorderRouterDiscovery> discovery_ =
      ThreadBorderRouterDiscovery::create(listener_);
};

// The single publish lands exactly at 1.5 s, not at 1.49 s; by then the browse has stopped, and a
// further 60 s brings no second list.
TEST_F(ThreadBorderRouterDiscoveryTest, PublishesAnEmptyListOnceWhenNothingAnswers) {
  discovery_->start(1.5);
  executor_.advance(1.49);
  EXPECT_THAT(listener_->updates, IsEmpty());
  executor_.advance(0.01);
  EXPECT_THAT(listener_->updates, ElementsAre(IsEmpty()));
  EXPECT_EQ(network_.browseCount(), 0u);
  executor_.advance(60);
  EXPECT_EQ(listener_->updates.size(), 1u);
}

// Four routers give four updates in one runUntilIdle, one per resolution. Names are ordered by
// byte value, so "B-router" comes before "b-router" and the non-ASCII name comes last. One
// trailing dot is stripped from each host ("otbr-4.local.." becomes "otbr-4.local."), and port 0
// prints as "-".
TEST_F(ThreadBorderRouterDiscoveryTest, PublishesSortedRoutersAfterEveryResolution) {
  network_.publish(router("b-router"));
  network_.publish(router("B-router", "otbr-2.local", 0));
  network_.publish(router("é-router", "otbr-3.local."));
  network_.publish(router("z-router", "otbr-4.local.."));
  discovery_->start(2.0);
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->updates.size(), 4u);
  EXPECT_THAT(listener_->updates.back(),
              ElementsAre("B-router otbr-2.local:-", "b-router otbr-1.local:49154",
                          "z-router otbr-4.local.:49154", "é-router otbr-3.local:49154"));
  // The time end publishes once more, with the same list as the last resolution.
  executor_.advance(2.0);
  EXPECT_EQ(listener_->updates.size(), 5u);
  EXPECT_EQ(listener_->updates[4], listener_->updates[3]);

  // toDictionary leaves out an absent hostname and port and writes lastSeen as milliseconds since
  // the epoch: 1500 ms gives 1500.
  const auto payload =
      DiscoveredThreadBorderRouter{
          "B-router", std::nullopt, std::nullopt,
          std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))}
          .toDictionary();
  EXPECT_EQ(payload, nlohmann::json({{"instanceName", "B-router"}, {"lastSeen", 1500}}));
}

// A router that never answers its resolve appears 3 s after start, before the 5 s time end, listed
// by name only with no host or port.
TEST_F(ThreadBorderRouterDiscoveryTest, ListsAnUnresolvedRouterByNameUntilItResolves) {
  auto silent = router("otbr");
  silent.answersResolve = false;
  network_.publish(silent);
  discovery_->start(5.0);
  executor_.advance(2.9);
  EXPECT_THAT(listener_->updates, IsEmpty());
  executor_.advance(0.1);
  EXPECT_THAT(listener_->updates, ElementsAre(ElementsAre("otbr -:-")));

  // A later browse that resolves it gives the record its host and port.
  network_.publish(router("otbr"));
  // A second start on the same object, made 3 s into the first browse, resolves the same instance
  // and fills in its host and port.
  discovery_->start(1.0);
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->updates.back(), ElementsAre("otbr otbr-1.local:49154"));

  // A failed resolution replaces even a resolved record.
  network_.failResolutions(
      "otbr", "_meshcop._udp.",
      platform::dnssd::errorDictionary(platform::dnssd::ErrorCode::unknownError));
  // After the failure is injected, running the pending work is enough for the record to revert to
  // unresolved.
  executor_.runUntilIdle();
  EXPECT_THAT(listener_->updates.back(), ElementsAre("otbr -:-"));
}

// The first start ends at 1.0 s and the second at 1.5 s, and each end publishes. The first end
// also stops the browse the second start opened.
TEST_F(ThreadBorderRouterDiscoveryTest, ASecondStartDoesNotCancelTheFirstTimeEnd) {
  discovery_->start(1.0);
  executor_.advance(0.5);
  discovery_->start(1.0);
  network_.publish(router("otbr"));
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->updates.size(), 1u);
  executor_.advance(0.5);  // the first time end stops the second browse
  EXPECT_EQ(listener_->updates.size(), 2u);
  EXPECT_EQ(network_.browseCount(), 0u);
  // Published after the browse has stopped, so the 1.5 s list must not include it.
  network_.publish(router("late"));
  executor_.advance(0.5);  // the second time end publishes again
  ASSERT_EQ(listener_->updates.size(), 3u);
  EXPECT_THAT(listener_->updates[2], ElementsAre("otbr otbr-1.local:49154"));
}

// For 0 and -5 the list comes from pending work, not from inside start, and the browse has already
// stopped. The huge time must not wrap into an early end: a simulated year passes with no publish
// and the browse still running.
TEST_F(ThreadBorderRouterDiscoveryTest, EndsAtOnceForATimeOfZeroOrBelowAndSaturatesAHugeOne) {
  for (double timeout : {0.0, -5.0}) {
    SCOPED_TRACE(timeout);
    listener_->updates.clear();
    discovery_->start(timeout);
    EXPECT_THAT(listener_->updates, IsEmpty());
    executor_.runUntilIdle();
    EXPECT_EQ(listener_->updates.size(), 1u);
    EXPECT_EQ(network_.browseCount(), 0u);
  }
  listener_->updates.clear();
  discovery_->start(9007199254740991.0 / 1000);
  executor_.advance(365.0 * 24 * 3600);
  EXPECT_THAT(listener_->updates, IsEmpty());
  EXPECT_EQ(network_.browseCount(), 1u);
}

// Three withdrawals handled in the same run produce exactly one new, empty list.
TEST_F(ThreadBorderRouterDiscoveryTest, PublishesOnceAfterABatchOfRemovalsAndStopsTheirResolution) {
  auto silent = router("c-silent");
  silent.answersResolve = false;
  network_.publish(router("a"));
  network_.publish(router("b"));
  network_.publish(silent);
  discovery_->start(10);
  executor_.runUntilIdle();
  const auto before = listener_->updates.size();
  network_.withdraw("a", "_meshcop._udp");
  network_.withdraw("b", "_meshcop._udp");
  network_.withdraw("c-silent", "_meshcop._udp");
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->updates.size(), before + 1);
  EXPECT_THAT(listener_->updates.back(), IsEmpty());
  // The unresolved instance's pending resolution was cancelled when it was withdrawn.
  EXPECT_EQ(network_.resolveCount("c-silent"), 0u);
  // No late report of the removed instance's resolution puts it back.
  executor_.advance(10);
  EXPECT_THAT(listener_->updates.back(), IsEmpty());
}

// A withdrawal made between browses is never seen, so the same object keeps "first". A new object
// starts with an empty table and lists only what its own browse finds.
TEST_F(ThreadBorderRouterDiscoveryTest, KeepsItsTableAcrossBrowsesOfTheSameObject) {
  network_.publish(router("first"));
  discovery_->start(1.0);
  executor_.advance(1.0);
  network_.withdraw("first", "_meshcop._udp");  // while idle: no browse sees it go
  network_.publish(router("second"));
  discovery_->start(1.0);
  executor_.advance(1.0);
  EXPECT_THAT(listener_->updates.back(),
              ElementsAre("first otbr-1.local:49154", "second otbr-1.local:49154"));

  auto fresh = ThreadBorderRouterDiscovery::create(listener_);
  fresh->start(1.0);
  executor_.advance(1.0);
  EXPECT_THAT(listener_->updates.back(), ElementsAre("second otbr-1.local:49154"));
}

// A browse failure is reported once, in the ThreadBorderRouterDiscovery domain, with the code
// taken from NSNetServicesErrorCode and the whole dictionary quoted in the description. A
// dictionary without that key gives code 1. Both time ends fall at 1 s and each still publishes,
// giving two updates.
TEST_F(ThreadBorderRouterDiscoveryTest, ReportsABrowseFailureAndStillPublishesAtTheEnd) {
  network_.failBrowses(platform::dnssd::ErrorDictionary{{"NSNetServicesErrorCode", -72000}});
  discovery_->start(1.0);
  executor_.runUntilIdle();
  ASSERT_EQ(listener_->errors.size(), 1u);
  EXPECT_EQ(listener_->errors[0].domain(), "ThreadBorderRouterDiscovery");
  EXPECT_EQ(listener_->errors[0].code(), -72000);
  EXPECT_EQ(listener_->errors[0].localizedDescription(),
            "mDNS browse failed: [NSNetServicesErrorCode: -72000]");
  network_.failBrowses(platform::dnssd::ErrorDictionary{{"other", 3}});
  discovery_->start(1.0);
  executor_.runUntilIdle();
  EXPECT_EQ(listener_->errors.at(1).code(), 1);
  executor_.advance(1.0);
  EXPECT_EQ(listener_->updates.size(), 2u);
}

// Releasing the object before any time passes means nothing is published, even past the time end.
// Its browse and its resolution of "a" are both stopped, while the listener stays alive in the
// fixture.
TEST_F(ThreadBorderRouterDiscoveryTest, StopsWithItsObject) {
  network_.publish(router("a"));
  discovery_->start(1.0);
  discovery_.reset();
  executor_.advance(2.0);
  EXPECT_THAT(listener_->updates, IsEmpty());
  EXPECT_EQ(network_.browseCount(), 0u);
  EXPECT_EQ(network_.resolveCount("a"), 0u);
}

}  // namespace
}  // namespace corvana
