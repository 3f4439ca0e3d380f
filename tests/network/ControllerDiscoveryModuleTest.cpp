/*
 * Tests the ControllerDiscovery module through the definition it gives a host: the fixture sets an
 * outlet that records events, runs the create hook, and calls functions by name, keeping each
 * promise's settlement for later checks. An in-memory DNS-SD network publishes and withdraws
 * services, and a deterministic executor runs the queues and moves a virtual clock, so every timed
 * answer can be checked to the millisecond. The destructor runs the destroy hook and then drains
 * the executor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/ControllerDiscoveryModule.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/network/DiscoveryTestSupport.h"

namespace corvana {
namespace {

using nlohmann::json;
using platform::dnssd::testing::InMemoryDnssd;
using platform::jsruntime::Arguments;
using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;
using ::testing::ElementsAre;

// Keeps every event as a {name, body} object in the order sent, so tests can compare whole events
// or pick one by index.
class Outlet final : public platform::jsruntime::Module::EventOutlet {
 public:
  void send(const std::string& name, json body) override {
    events.push_back({{"name", name}, {"body", std::move(body)}});
  }
  std::vector<json> events;
};

// One hub with a controller_id, a MAC and one IPv4 address; the trailing dot of its host name is
// expected to be gone in the reported hostname.
InMemoryDnssd::Service hub() {
  InMemoryDnssd::Service service;
  service.name = "Hub One";
  service.type = "_corvana-hub._tcp.";
  service.hostName = "hub-1.local.";
  service.port = 8443;
  service.txtRecord = testing::txtRecord({"controller_id=ctrl-1", "mac=aa"});
  service.addresses = {platform::dnssd::Address::ipv4(192, 0, 2, 1)};
  return service;
}

// A border router with no TXT record or addresses; only the name varies, so tests can check
// ordering by name.
InMemoryDnssd::Service router(std::string name) {
  InMemoryDnssd::Service service;
  service.name = std::move(name);
  service.type = "_meshcop._udp.";
  service.hostName = "otbr.local.";
  service.port = 49154;
  return service;
}

class ControllerDiscoveryModuleTest : public ::testing::Test {
 protected:
  ControllerDiscoveryModuleTest() {
    module_->setEventOutlet(outlet_);
    definition_.createHook()();
  }
  // Draining after the destroy hook lets work that teardown queued run while the members still
  // exist, since they are destroyed only after this body.
  ~ControllerDiscoveryModuleTest() override {
    definition_.destroyHook()();
    executor_.runUntilIdle();
  }

  // Calls the function `name` as the module host would and returns where its settlement will
  // be written.
  std::shared_ptr<std::optional<Settlement>> call(const std::string& name, Arguments arguments) {
    // Stays empty until the promise settles; the callback holds its own reference, so the slot
    // outlives this call.
    auto settled = std::make_shared<std::optional<Settlement>>();
    Promise promise("ControllerDiscovery." + name,
                    [settled](const Settlement& s) { *settled = s; });
    // An unknown name matches no function, so nothing runs and the returned slot stays empty.
    for (const auto& function : definition_.functions()) {
      if (function.name == name) function.body(arguments, promise);
    }
    return settled;
  }

  // Declared before module_, so these exist before the module is built and are destroyed after it.
  platform::dispatch::DeterministicExecutor executor_;
  InMemoryDnssd network_;
  platform::log::testing::CaptureSink log_;
  std::shared_ptr<Outlet> outlet_ = std::make_shared<Outlet>();
  std::shared_ptr<ControllerDiscoveryModule> module_ =
      std::make_shared<ControllerDiscoveryModule>();
  // Must stay declared after module_, because it is initialised from it.
  platform::jsruntime::ModuleDefinition definition_ = module_->definition();
};

TEST_F(ControllerDiscoveryModuleTest, DeclaresItsFunctionsAndEvents) {
  EXPECT_EQ(definition_.name(), "ControllerDiscovery");
  EXPECT_THAT(definition_.eventNames(),
              ElementsAre("controllerDiscovered", "controllerRemoved", "discoveryError"));
  std::vector<std::string> names;
  for (const auto& function : definition_.functions()) names.push_back(function.name);
  EXPECT_THAT(names, ElementsAre("startDiscovery", "stopDiscovery", "getDiscoveredControllers",
                                 "browseThreadBorderRouters"));
}

TEST_F(ControllerDiscoveryModuleTest, SendsHubReportsAsEventsAndListsTheTable) {
  auto empty = call("getDiscoveredControllers", {});
  executor_.runUntilIdle();
  ASSERT_TRUE(*empty);
  EXPECT_EQ((*empty)->value, json::array());

  // Two starts before any publication both resolve, and browseCount shows they share one browse.
  auto first = call("startDiscovery", {});
  auto second = call("startDiscovery", {});
  network_.publish(hub());
  executor_.runUntilIdle();
  EXPECT_TRUE(*first && (*first)->resolved);
  EXPECT_TRUE(*second && (*second)->resolved);
  EXPECT_EQ(network_.browseCount(), 1u);
  // Each resolution sends its own controllerDiscovered event, so the second publication makes the
  // count two.
  network_.publish(hub());  // resolved again: sent again
  executor_.runUntilIdle();
  ASSERT_EQ(outlet_->events.size(), 2u);
  const json& body = outlet_->events[0]["body"];
  EXPECT_EQ(outlet_->events[0]["name"], "controllerDiscovered");
  EXPECT_EQ(body["controllerId"], "ctrl-1");
  EXPECT_EQ(body["ipAddress"], "192.0.2.1");
  EXPECT_EQ(body["hostname"], "hub-1.local");
  EXPECT_EQ(body["port"], 8443);
  EXPECT_TRUE(body["lastSeen"].is_number_integer());

  auto list = call("getDiscoveredControllers", {});
  executor_.runUntilIdle();
  ASSERT_TRUE(*list);
  ASSERT_EQ((*list)->value->size(), 1u);
  EXPECT_EQ((**list).value->at(0)["macAddress"], "aa");

  network_.withdraw("Hub One", "_corvana-hub._tcp");
  executor_.runUntilIdle();
  EXPECT_EQ(outlet_->events.back(),
            json({{"name", "controllerRemoved"}, {"body", {{"identifier", "ctrl-1"}}}}));

  auto stopped = call("stopDiscovery", {});
  executor_.runUntilIdle();
  EXPECT_TRUE(*stopped && (*stopped)->resolved);
  EXPECT_EQ(network_.browseCount(), 0u);
}

TEST_F(ControllerDiscoveryModuleTest, SendsABrowseFailureAsAnErrorEvent) {
  network_.failBrowses(platform::dnssd::errorDictionary(platform::dnssd::ErrorCode::unknownError));
  call("startDiscovery", {});
  auto routers = call("browseThreadBorderRouters", {500});
  // 0.55 s is the 500 ms browse plus the 50 ms answer delay; both failure events are out by then,
  // and the router promise still resolves, with an empty list.
  executor_.advance(0.55);
  ASSERT_EQ(outlet_->events.size(), 2u);
  EXPECT_EQ(outlet_->events[0], json({{"name", "discoveryError"},
                                      {"body",
                                       {{"message", "Failed to start discovery"},
                                        {"code", -1},
                                        {"domain", "ControllerDiscovery"}}}}));
  EXPECT_EQ(outlet_->events[1]["body"]["domain"], "ThreadBorderRouterDiscovery");
  EXPECT_EQ(outlet_->events[1]["body"]["code"], -72000);
  ASSERT_TRUE(*routers);  // still resolves
  EXPECT_EQ((*routers)->value, json::array());
}

TEST_F(ControllerDiscoveryModuleTest, AnswersTheBorderRouterBrowseFiftyMillisecondsAfterItsEnd) {
  network_.publish(router("b"));
  network_.publish(router("a"));
  auto byDefault = call("browseThreadBorderRouters", {nullptr});
  // A null time gives a 1.5 s browse, so the answer comes at 1.5 + 0.05 = 1.55 s: still pending at
  // 1.549 and settled after the next millisecond.
  executor_.advance(1.549);
  EXPECT_FALSE(*byDefault);
  executor_.advance(0.001);
  ASSERT_TRUE(*byDefault);
  ASSERT_EQ((*byDefault)->value->size(), 2u);
  EXPECT_EQ((**byDefault).value->at(0)["instanceName"], "a");
  EXPECT_EQ((**byDefault).value->at(1)["port"], 49154);

  auto shortOne = call("browseThreadBorderRouters", {500});
  executor_.advance(0.549);
  EXPECT_FALSE(*shortOne);
  executor_.advance(0.001);
  EXPECT_TRUE(*shortOne);

  // Zero and negative times both answer after 50 ms, with the two routers already found by earlier
  // browses.
  for (json time : {json(0), json(-20)}) {
    auto atOnce = call("browseThreadBorderRouters", {time});
    executor_.advance(0.05);
    ASSERT_TRUE(*atOnce) << time;
    EXPECT_EQ((*atOnce)->value->size(), 2u) << "the table carries over between browses";
  }

  // With a time this large, an hour of virtual time still brings no answer.
  auto huge = call("browseThreadBorderRouters", {9007199254740991.0});
  executor_.advance(3600);
  EXPECT_FALSE(*huge);
}

TEST_F(ControllerDiscoveryModuleTest, OverlappingBrowsesShareOneObjectAndAnswerAtTheirOwnTimes) {
  // The first browse ends at 1.0 s and answers at 1.05 s; the second starts at 0.5 s and answers
  // at 1.55 s. By the first answer the shared browse has stopped, yet the second still reports the
  // router found in between.
  auto first = call("browseThreadBorderRouters", {1000});
  executor_.advance(0.5);
  network_.publish(router("late"));
  auto second = call("browseThreadBorderRouters", {1000});
  executor_.runUntilIdle();
  executor_.advance(0.55);  // the first time end stops the second browse
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->value->size(), 1u);
  EXPECT_EQ(network_.browseCount(), 0u);
  executor_.advance(0.5);
  ASSERT_TRUE(*second);
  EXPECT_EQ((*second)->value->size(), 1u);
}

TEST_F(ControllerDiscoveryModuleTest, AfterTheDestroyHookRejectsStartAndAnswersTheRest) {
  call("startDiscovery", {});
  executor_.runUntilIdle();
  definition_.destroyHook()();
  executor_.runUntilIdle();
  EXPECT_EQ(network_.browseCount(), 0u);

  // After the destroy hook, calls settle at once without running the executor: only start is
  // rejected, and the router browse still resolves 50 ms after its 100 ms.
  auto start = call("startDiscovery", {});
  ASSERT_TRUE(*start);
  EXPECT_FALSE((*start)->resolved);
  EXPECT_EQ((*start)->code, "DISCOVERY_ERROR");
  EXPECT_EQ((*start)->message, "Discovery not initialized");
  auto stop = call("stopDiscovery", {});
  EXPECT_TRUE(*stop && (*stop)->resolved);
  auto list = call("getDiscoveredControllers", {});
  ASSERT_TRUE(*list);
  EXPECT_EQ((*list)->value, json::array());
  auto routers = call("browseThreadBorderRouters", {100});
  executor_.advance(0.15);
  EXPECT_TRUE(*routers && (*routers)->resolved);
}

}  // namespace
}  // namespace corvana
