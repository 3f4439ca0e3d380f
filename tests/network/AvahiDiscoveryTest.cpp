// Hub discovery and the border-router browse against real avahi-daemons in a private mDNS
// network that the test makes (MdnsNetwork): services published in one namespace, browsed
// through the other namespace's daemon by the DNS-SD stand-in's Avahi backend.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "network/ControllerDiscovery.h"
#include "network/ThreadBorderRouterDiscovery.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/Backend.h"
#include "platform/dnssd/testing/FaultInjectingDnssd.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/network/DiscoveryTestSupport.h"
#include "tests/network/MdnsNetwork.h"

namespace corvana {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Real peers answer within a second or two; the bound only keeps a broken run from hanging.
constexpr auto kPeerBound = 8s;
// The daemons answer hundreds of resolutions at a time in the flood, which a loaded machine
// under a sanitizer can stretch well past kPeerBound.
constexpr auto kFloodBound = 60s;

class RouterListener final : public ThreadBorderRouterDiscoveryDelegate {
 public:
  void didUpdateRouters(const std::vector<DiscoveredThreadBorderRouter>& list) override {
    updates.push_back(list);
  }
  void didFail(const platform::Error& error) override { errors.push_back(error); }

  std::vector<std::vector<DiscoveredThreadBorderRouter>> updates;
  std::vector<platform::Error> errors;
};

class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { network_ = new testing::MdnsNetwork; }
  static void TearDownTestSuite() {
    delete network_;
    network_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(network_->ready()) << network_->error();
    environment_.set("DBUS_SYSTEM_BUS_ADDRESS", network_->busAddress());
  }

  // Runs the queues until `done` holds, with real peers answering in real time.
  bool runUntil(const std::function<bool()>& done) { return executor_.runUntil(done, kPeerBound); }

  static testing::MdnsNetwork* network_;
  platform::dispatch::DeterministicExecutor executor_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
};

testing::MdnsNetwork* AvahiDiscoveryTest::network_ = nullptr;

TEST_F(AvahiDiscoveryTest, FindsResolvesAndLosesPublishedHubs) {
  network_->publish("Hub One", "_corvana-hub._tcp", 8443,
                    {"controller_id=ctrl-1", "mac=first", "version=2.0", "fabric_id=a=b",
                     "mac=aa:bb:cc:dd:ee:01"});
  network_->publish("Hub Two", "_corvana-hub._tcp", 0, {"controller_id=ctrl-2", "mac=02"});
  auto listener = std::make_shared<testing::HubListener>();
  auto discovery = ControllerDiscovery::create(listener);
  discovery->startDiscovery();
  ASSERT_TRUE(runUntil([&] { return discovery->getDiscoveredControllers().size() == 2; }))
      << "hubs seen: " << listener->discovered.size();

  std::map<std::string, DiscoveredController> byId;
  for (const auto& hub : discovery->getDiscoveredControllers()) byId[*hub.controllerId] = hub;
  const auto& one = byId.at("ctrl-1");
  // The later of two "mac" entries wins: the record keeps the publisher's order.
  EXPECT_EQ(one.macAddress, "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(one.version, "2.0");
  EXPECT_EQ(one.fabricId, "a=b");
  EXPECT_EQ(one.port, 8443);
  EXPECT_EQ(one.hostname, "mdns" + network_->browsingNamespace().substr(4, 8) + "a.local");
  // Both addresses of the publishing host, in rank order (equal rank: lower number first).
  EXPECT_EQ(one.ipAddress, "192.0.2.1");
  EXPECT_THAT(one.alternateIpAddresses, ElementsAre("192.0.2.9"));
  EXPECT_EQ(byId.at("ctrl-2").port, 8080);  // a port below 1

  network_->withdraw("Hub One");
  ASSERT_TRUE(runUntil([&] { return !listener->removed.empty(); }));
  EXPECT_THAT(listener->removed, ElementsAre("ctrl-1"));
  ASSERT_EQ(discovery->getDiscoveredControllers().size(), 1u);
  EXPECT_EQ(discovery->getDiscoveredControllers()[0].controllerId, "ctrl-2");
  EXPECT_THAT(listener->errors, IsEmpty());
  discovery->stopDiscovery();
  network_->withdraw("Hub Two");
}

TEST_F(AvahiDiscoveryTest, LogsAHostileInstanceNameAndTxtValueEscaped) {
  // ESC (a colour and a title sequence), BEL, C1 controls (U+0085, U+009B) and a right-to-left
  // override (U+202E), as UTF-8 bytes, through the daemons and back.
  const std::string name = "Hub\x1b[31m\x07\xc2\x85\xe2\x80\xae";
  const std::string mac =
      "aa\x1b]0;title\x07\xc2\x9b"
      "2J\xe2\x80\xae";
  network_->publish(name, "_corvana-hub._tcp", 8443, {"controller_id=ctrl-hostile", "mac=" + mac});
  auto listener = std::make_shared<testing::HubListener>();
  auto discovery = ControllerDiscovery::create(listener);
  discovery->startDiscovery();
  std::optional<DiscoveredController> found;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& hub : discovery->getDiscoveredControllers()) {
      if (hub.controllerId == "ctrl-hostile") found = hub;
    }
    return found.has_value();
  }));
  EXPECT_EQ(found->macAddress, mac);  // unchanged for JavaScript
  const auto lines = testing::loggedLines(log_);
  EXPECT_THAT(lines, Contains("[ControllerDiscovery] 📡 NetServiceBrowser didFind service: "
                              "Hub\\x1b[31m\\x07\\u0085\\u202e"));
  EXPECT_THAT(lines, Contains("[ControllerDiscovery]   mac=aa\\x1b]0;title\\x07\\u009b2J\\u202e"));
  discovery->stopDiscovery();
  network_->withdraw(name);
}

TEST_F(AvahiDiscoveryTest, ResolvesEveryHubAmongFiveHundredServices) {
  // Five hundred services of the hubs' type, one in ten a hub: resolving them all at once would
  // ask the browsing daemon for three objects each, past its 1,024 for one client.
  std::vector<testing::MdnsNetwork::Service> services;
  std::set<std::string> hubs;
  for (int i = 0; i < 500; ++i) {
    const std::string number = std::to_string(i);
    testing::MdnsNetwork::Service service{"Flood " + number, "_corvana-hub._tcp", 8443, {}};
    if (i % 10 == 3) {
      service.txt = {"controller_id=flood-" + number, "mac=02:00:00:00:" + number};
      hubs.insert("flood-" + number);
    } else {
      service.txt = {"note=not a hub"};
    }
    services.push_back(std::move(service));
  }
  network_->publishAll("flood", services);
  // Every resolution goes through this wrapper, which tells when each one started has heard from
  // the daemon.
  platform::dnssd::testing::FaultInjectingDnssd watched(platform::dnssd::avahiBackend());
  auto listener = std::make_shared<testing::HubListener>();
  auto discovery = ControllerDiscovery::create(listener);
  discovery->startDiscovery();
  auto missing = [&] {
    std::set<std::string> left = hubs;
    for (const auto& hub : discovery->getDiscoveredControllers()) left.erase(*hub.controllerId);
    return left;
  };
  // The queues run as the daemons answer, in real time. The virtual clock moves only once
  // resolutions have started since it last moved and every started one has had its word (an
  // answer, a refusal or a failure), however slowly a loaded machine brings them: ending their
  // five seconds then loses no answer, and lets the queued ones start. With nothing new started
  // (the browse still bringing the flood in) it waits.
  std::size_t startedBefore = 0;
  while (!missing().empty()) {
    ASSERT_TRUE(executor_.runUntil(
        [&] {
          return missing().empty() || (watched.resolutionsStarted() > startedBefore &&
                                       watched.resolutionsUnheard() == 0);
        },
        kFloodBound))
        << missing().size() << " hubs missing; " << watched.resolutionsUnheard() << " of "
        << watched.resolutionsStarted() << " resolutions unanswered, "
        << watched.resolutionsRefused() << " refused; " << listener->errors.size()
        << " errors reported";
    startedBefore = watched.resolutionsStarted();
    if (!missing().empty()) executor_.advance(5.0);
  }
  discovery->stopDiscovery();
  network_->withdraw("flood");
}

TEST_F(AvahiDiscoveryTest, BrowsesBorderRoutersForATimeSortedByName) {
  network_->publish("otbr-b", "_meshcop._udp", 49154, {"rv=1"});
  network_->publish("OTBR-a", "_meshcop._udp", 49155, {"rv=1"});
  auto listener = std::make_shared<RouterListener>();
  auto discovery = ThreadBorderRouterDiscovery::create(listener);
  discovery->start(1.5);
  ASSERT_TRUE(
      runUntil([&] { return !listener->updates.empty() && listener->updates.back().size() == 2; }));
  executor_.advance(1.5);
  ASSERT_FALSE(listener->updates.empty());
  const auto& last = listener->updates.back();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].instanceName, "OTBR-a");
  EXPECT_EQ(last[0].port, 49155);
  EXPECT_EQ(last[1].instanceName, "otbr-b");
  EXPECT_EQ(last[1].port, 49154);
  EXPECT_TRUE(last[1].hostname && last[1].hostname->ends_with(".local"));
  EXPECT_THAT(listener->errors, IsEmpty());
  network_->withdraw("otbr-b");
  network_->withdraw("OTBR-a");
}

// On a network of its own: the room it counts is only its own while no instance of the hubs'
// type that other tests published is left in the browsing daemon's cache.
class AvahiRefusalTest : public AvahiDiscoveryTest {};

TEST_F(AvahiRefusalTest, AsksAgainForAResolutionTheDaemonRefused) {
  // Browses of a type nobody publishes take all the room the browsing daemon gives this process
  // but `room` objects: one for the discovery's own browse, and none or one for the hub's
  // resolution, whose resolver or whose address browsers the daemon then refuses. One hub for
  // both rounds, so that each discovery resolves it alone.
  const std::string name = "Hub Refused";
  const std::string id = "ctrl-refused";
  network_->publish(name, "_corvana-hub._tcp", 8443, {"controller_id=" + id, "mac=03"});
  std::ptrdiff_t round = 0;
  for (const std::size_t room : {1u, 2u}) {
    SCOPED_TRACE(room);
    ++round;
    std::atomic<bool> full{false};
    std::vector<std::unique_ptr<platform::dnssd::Backend::Session>> fillers;
    while (!full && fillers.size() < 4096) {
      platform::dnssd::Backend::BrowseCallbacks callbacks;
      callbacks.onEvent = [](platform::dnssd::Backend::BrowseEvent) {};
      callbacks.onFailure = [&full](platform::dnssd::ErrorDictionary) { full = true; };
      auto filler = platform::dnssd::avahiBackend().browse("_corvana-filler._tcp.", "local.",
                                                           std::move(callbacks));
      if (!full) fillers.push_back(std::move(filler));
    }
    ASSERT_TRUE(full) << "the daemon took " << fillers.size() << " browses";
    fillers.resize(fillers.size() - room);
    auto listener = std::make_shared<testing::HubListener>();
    auto discovery = ControllerDiscovery::create(listener);
    discovery->startDiscovery();
    const std::string found = "[ControllerDiscovery] 📡 NetServiceBrowser didFind service: " + name;
    ASSERT_TRUE(runUntil([&] {
      const auto lines = testing::loggedLines(log_);
      return std::count(lines.begin(), lines.end(), found) == round;
    }));
    executor_.runUntil([] { return false; }, 500ms);  // the refusal comes back from the daemon
    executor_.advance(0.9);
    auto discovered = [&] {
      for (const auto& hub : discovery->getDiscoveredControllers()) {
        if (hub.controllerId == id) return true;
      }
      return false;
    };
    EXPECT_FALSE(discovered());
    fillers.clear();
    executor_.advance(0.1);  // asked again a second after the refusal, with room now
    EXPECT_TRUE(runUntil(discovered));
    EXPECT_THAT(listener->errors, IsEmpty());
    discovery->stopDiscovery();
  }
  network_->withdraw(name);
}

// Checks, in a process of its own, that both browses report a daemon that does not answer;
// returns the exit status (0: as expected) after writing what it saw to standard error.
int checkBrowsesWithoutDaemon(const std::string& busAddress) {
  platform::dispatch::DeterministicExecutor executor;
  platform::log::testing::CaptureSink log;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
  auto listener = std::make_shared<testing::HubListener>();
  auto discovery = ControllerDiscovery::create(listener);
  discovery->startDiscovery();
  if (!executor.runUntil([&] { return !listener->errors.empty(); }, kPeerBound)) {
    std::cerr << "the hub browse reported no failure\n";
    return 1;
  }
  const platform::Error& hubError = listener->errors[0];
  auto routers = std::make_shared<RouterListener>();
  auto borderRouters = ThreadBorderRouterDiscovery::create(routers);
  borderRouters->start(1.0);
  executor.advance(1.0);
  std::cerr << "hub browse: " << hubError.domain() << " " << hubError.code() << " "
            << hubError.stringValue("errorDict").value_or("-") << "\n";
  std::cerr << "router browse: " << routers->errors.size() << " "
            << (routers->errors.empty() ? "-" : routers->errors[0].domain()) << " "
            << (routers->errors.empty() ? 0 : routers->errors[0].code()) << " "
            << routers->updates.size() << " update(s)\n";
  const bool expected = hubError.domain() == "ControllerDiscovery" && hubError.code() == -1 &&
                        hubError.stringValue("errorDict") ==
                            "[NSNetServicesErrorCode: -72000, NSNetServicesErrorDomain: 10]" &&
                        routers->errors.size() == 1 &&
                        routers->errors[0].domain() == "ThreadBorderRouterDiscovery" &&
                        routers->errors[0].code() == -72000 && routers->updates.size() == 1 &&
                        routers->updates[0].empty();
  std::cerr << (expected ? "did not search, as expected\n" : "unexpected reports\n");
  return expected ? 0 : 1;
}

// The D-Bus library reads the system bus address once per process, so a bus without a daemon
// is tried in a process of its own (re-run by GoogleTest), whatever ran before in this one.
TEST(AvahiWithoutDaemonTest, ReportsThatNeitherBrowseSearched) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::foundation::testing::TemporaryDirectory directory;
  const std::string bus = "unix:path=" + (directory.path() / "no-bus-here").string();
  EXPECT_EXIT(std::exit(checkBrowsesWithoutDaemon(bus)), ::testing::ExitedWithCode(0),
              "did not search, as expected");
}

}  // namespace
}  // namespace corvana
