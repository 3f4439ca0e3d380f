/*
 * Tests the DNS-SD browser and service objects against an in-memory network, with a deterministic
 * executor so that reports and time-outs happen only when the test drives time. A Recorder
 * delegate turns each callback into one text line, so tests compare ordered transcripts. Found and
 * removed instances arrive in batches marked by moreComing, with one shared NetService per
 * instance. A resolve reports each answer until its time-out and then reports stopped, or reports
 * a failure. Later tests check how resolutions share the backend's limited room and wait out
 * refusals while their time-out still counts from the first attempt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dnssd/NetService.h"
#include "platform/dnssd/NetServiceBrowser.h"
#include "platform/dnssd/testing/FaultInjectingDnssd.h"
#include "platform/dnssd/testing/InMemoryDnssd.h"
#include "platform/foundation/testing/ScopedLibraryRefusal.h"

namespace platform::dnssd {
namespace {

using ::testing::ElementsAre;
using testing::InMemoryDnssd;

// Writes every report as one line: "found Hub One more", "removed Hub One", "failed -72000".
class Recorder final : public NetServiceBrowserDelegate, public NetServiceDelegate {
 public:
  void netServiceBrowserDidFind(NetServiceBrowser&, const std::shared_ptr<NetService>& service,
                                bool moreComing) override {
    // Each report in a batch except the last carries " more".
    lines.push_back("found " + service->name() + (moreComing ? " more" : ""));
    // Kept so tests can resolve the service later, and compare it with what a removal hands back.
    services.push_back(service);
  }
  void netServiceBrowserDidRemove(NetServiceBrowser&, const std::shared_ptr<NetService>& service,
                                  bool moreComing) override {
    lines.push_back("removed " + service->name() + (moreComing ? " more" : ""));
    removedObjects.push_back(service);
  }
  void netServiceBrowserDidNotSearch(NetServiceBrowser&, const ErrorDictionary& error) override {
    lines.push_back("failed " + std::to_string(error.at(kErrorCodeKey)));
  }
  void netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) override {
    // A missing host name prints as "-".
    lines.push_back("resolved " + service->name() + " " + service->hostName().value_or("-") + " " +
                    std::to_string(service->port()));
  }
  void netServiceDidNotResolve(const std::shared_ptr<NetService>& service,
                               const ErrorDictionary& error) override {
    lines.push_back("not resolved " + service->name() + " " +
                    std::to_string(error.at(kErrorCodeKey)));
  }
  void netServiceDidStop(const std::shared_ptr<NetService>& service) override {
    lines.push_back("stopped " + service->name());
  }

  std::vector<std::string> lines;
  std::vector<std::shared_ptr<NetService>> services;
  std::vector<std::shared_ptr<NetService>> removedObjects;
};

// Every hub shares the type, port 8443, TXT bytes and one IPv4 address. Only the name and host
// vary, and callers clear answersResolve to make one stay silent.
InMemoryDnssd::Service hub(std::string name, std::string host = "hub-1.local.") {
  InMemoryDnssd::Service service;
  service.name = std::move(name);
  service.type = "_corvana-hub._tcp.";
  service.hostName = std::move(host);
  service.port = 8443;
  service.txtRecord = std::vector<std::uint8_t>{5, 'm', 'a', 'c', '=', '1'};
  service.addresses = {Address::ipv4(192, 0, 2, 7)};
  return service;
}

class NetServiceBrowserTest : public ::testing::Test {
 protected:
  // The delegate is set before the search starts. Reports still arrive only once the executor runs
  // queued work.
  std::shared_ptr<NetServiceBrowser> browse() {
    auto browser = NetServiceBrowser::create();
    browser->setDelegate(recorder_);
    browser->searchForServices("_corvana-hub._tcp", "local.");
    return browser;
  }

  dispatch::DeterministicExecutor executor_;
  // Declared after executor_, so C++ constructs it later and destroys it first.
  InMemoryDnssd network_;
  // A shared_ptr, since both the browser and the services take it as their delegate.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(NetServiceBrowserTest, ReportsWhatArrivedTogetherAsOneBatch) {
  network_.publish(hub("Hub One"));
  auto browser = browse();
  EXPECT_TRUE(recorder_->lines.empty()) << "never inside searchForServices()";
  network_.publish(hub("Hub Two"));
  executor_.runUntilIdle();
  network_.publish(hub("Hub Three"));
  executor_.runUntilIdle();
  network_.withdraw("Hub One", "_corvana-hub._tcp");
  network_.withdraw("Hub Two", "_corvana-hub._tcp");
  executor_.runUntilIdle();
  // Hub One, already published, and Hub Two, published before the first run, arrive as one batch,
  // so Hub One carries "more". Hub Three arrives alone, and the two withdrawals made before one
  // run form another batch.
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Hub One more", "found Hub Two", "found Hub Three",
                          "removed Hub One more", "removed Hub Two"));
  // Found and removed reports hand out one object per instance.
  EXPECT_EQ(recorder_->removedObjects[0], recorder_->services[0]);
  EXPECT_EQ(recorder_->removedObjects[1], recorder_->services[1]);
  // The type gains a trailing dot, although the search passed it without one.
  EXPECT_EQ(recorder_->services[0]->type(), "_corvana-hub._tcp.");
  EXPECT_EQ(recorder_->services[0]->domain(), "local.");
}

TEST_F(NetServiceBrowserTest, ReportsNothingAfterStopOrItsEnd) {
  auto browser = browse();
  network_.publish(hub("Hub One"));
  // Stopping before the executor runs drops the pending Hub One report and ends the backend
  // browse, as browseCount of 0 shows.
  browser->stop();
  executor_.runUntilIdle();
  EXPECT_TRUE(recorder_->lines.empty());
  EXPECT_EQ(network_.browseCount(), 0u);

  browser->searchForServices("_corvana-hub._tcp", "local.");
  network_.publish(hub("Hub Two"));
  // Releasing the last reference to the browser ends its search just as stop() does.
  browser.reset();
  executor_.runUntilIdle();
  EXPECT_TRUE(recorder_->lines.empty());
  EXPECT_EQ(network_.browseCount(), 0u);
}

TEST_F(NetServiceBrowserTest, ReportsABrowseThatCannotStart) {
  // Every browse fails with this dictionary, and the failure reaches the delegate only once the
  // executor runs.
  network_.failBrowses(errorDictionary(ErrorCode::unknownError));
  auto browser = browse();
  executor_.runUntilIdle();
  EXPECT_THAT(recorder_->lines, ElementsAre("failed -72000"));
}

TEST_F(NetServiceBrowserTest, ResolvesEveryAnswerAndStopsAtTheTimeOut) {
  network_.publish(hub("Hub One"));
  auto browser = browse();
  executor_.runUntilIdle();
  auto service = recorder_->services.at(0);
  service->setDelegate(recorder_);
  // port() is -1 until a resolution answers.
  EXPECT_EQ(service->port(), -1);
  service->resolve(5.0);
  EXPECT_EQ(recorder_->lines.size(), 1u) << "never inside resolve()";
  executor_.runUntilIdle();
  auto moved = hub("Hub One", "hub-9.local.");
  moved.addresses.push_back(Address::ipv4(192, 0, 2, 8));
  // Republishing the same name with a new host and a second address is a fresh answer to the
  // running resolution, and shows as a second "resolved" line.
  network_.publish(moved);
  executor_.advance(4.9);
  EXPECT_EQ(service->addresses().size(), 2u);
  EXPECT_EQ(service->txtRecordData(), (std::vector<std::uint8_t>{5, 'm', 'a', 'c', '=', '1'}));
  // At 5.0 seconds the resolution ends. Because it had answered, it reports "stopped" rather than
  // a failure, and the backend holds nothing for Hub One.
  executor_.advance(0.1);
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Hub One", "resolved Hub One hub-1.local. 8443",
                          "resolved Hub One hub-9.local. 8443", "stopped Hub One"));
  EXPECT_EQ(network_.resolveCount("Hub One"), 0u);
}

TEST_F(NetServiceBrowserTest, ReportsAResolutionWithoutAnswerOrThatFails) {
  auto silent = hub("Silent");
  silent.answersResolve = false;
  network_.publish(silent);
  network_.publish(hub("Broken"));
  network_.failResolutions("Broken", "_corvana-hub._tcp.",
                           errorDictionary(ErrorCode::notFoundError));
  auto browser = browse();
  executor_.runUntilIdle();
  for (const auto& service : recorder_->services) {
    service->setDelegate(recorder_);
    service->resolve(3.0);
  }
  // Broken fails at once with notFoundError (-72002). Silent never answers, and its timeoutError
  // (-72007) comes only when its 3 seconds end.
  executor_.advance(2.9);
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Broken more", "found Silent", "not resolved Broken -72002"));
  executor_.advance(0.1);
  EXPECT_EQ(recorder_->lines.back(), "not resolved Silent -72007");
}

TEST_F(NetServiceBrowserTest, ReportsNothingOfAResolutionAfterStop) {
  network_.publish(hub("Hub One"));
  auto browser = browse();
  executor_.runUntilIdle();
  auto service = recorder_->services.at(0);
  service->setDelegate(recorder_);
  service->resolve(5.0);
  // Stopping right after resolve suppresses every report, even "stopped", although the host
  // changes later.
  service->stop();
  network_.publish(hub("Hub One", "hub-2.local."));
  executor_.advance(10);
  EXPECT_THAT(recorder_->lines, ElementsAre("found Hub One"));
  EXPECT_EQ(network_.resolveCount("Hub One"), 0u);
}

TEST_F(NetServiceBrowserTest, RunsNoMoreResolutionsThanTheBackendHoldsAndTimesEachFromItsStart) {
  network_.setResolveLimit(2);
  for (const char* name : {"A", "B", "C", "D"}) {
    auto silent = hub(name);
    silent.answersResolve = false;
    network_.publish(silent);
  }
  auto browser = browse();
  executor_.runUntilIdle();
  ASSERT_EQ(recorder_->services.size(), 4u);
  for (const auto& service : recorder_->services) {
    service->setDelegate(recorder_);
    service->resolve(5.0);
  }
  // With a limit of 2, only A and B get room. C and D wait in the order resolve was called.
  EXPECT_EQ(network_.resolveCount(), 2u);
  executor_.advance(1.0);
  EXPECT_EQ(network_.resolutionsStarted("C"), 0u);
  recorder_->services[1]->stop();  // B, at one second: its room goes to the first that waits
  EXPECT_EQ(network_.resolutionsStarted("C"), 0u) << "never inside stop()";
  // The freed room is handed on through queued work, so C starts only when the executor runs,
  // still at t=1.
  executor_.runUntilIdle();
  EXPECT_EQ(network_.resolutionsStarted("C"), 1u);
  EXPECT_EQ(network_.resolutionsStarted("D"), 0u);
  executor_.advance(3.9);
  EXPECT_THAT(recorder_->lines, ::testing::Not(::testing::Contains(::testing::StartsWith("not"))));
  executor_.advance(0.1);  // A's five seconds; D starts now
  EXPECT_EQ(recorder_->lines.back(), "not resolved A -72007");
  EXPECT_EQ(network_.resolutionsStarted("D"), 1u);
  executor_.advance(0.9);
  EXPECT_EQ(recorder_->lines.back(), "not resolved A -72007");
  executor_.advance(0.1);  // five seconds after C started
  EXPECT_EQ(recorder_->lines.back(), "not resolved C -72007");
  executor_.advance(3.9);
  EXPECT_EQ(recorder_->lines.back(), "not resolved C -72007");
  executor_.advance(0.1);
  // D's own five seconds, counted from its start at 5, end at 10. The time it spent waiting does
  // not count.
  EXPECT_EQ(recorder_->lines.back(), "not resolved D -72007");
  EXPECT_EQ(network_.resolveCount(), 0u);
  EXPECT_EQ(network_.resolutionsStarted("B"), 1u);  // stopped: never asked again
}

TEST_F(NetServiceBrowserTest, AsksAgainForAResolutionTheBackendRefused) {
  network_.setResolveLimit(3);
  auto silent = hub("Running");
  silent.answersResolve = false;
  network_.publish(silent);
  network_.publish(hub("Hub One"));
  network_.publish(hub("Hub Two"));
  auto browser = browse();
  executor_.runUntilIdle();
  ASSERT_EQ(recorder_->services.size(), 3u);
  for (const auto& service : recorder_->services) service->setDelegate(recorder_);
  recorder_->services[2]->resolve(2.0);  // Running
  // The daemon refuses both hubs although the limit leaves room: they wait for the running
  // resolution to end, each within the window its refused attempt opened.
  network_.refuseResolutions(2);
  recorder_->services[0]->resolve(5.0);
  recorder_->services[1]->resolve(8.0);
  // Each hub was asked once and refused, and neither is asked again while Running holds room.
  executor_.advance(1.9);
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Hub One more", "found Hub Two more", "found Running"));
  EXPECT_EQ(network_.resolutionsStarted("Hub One"), 1u);
  EXPECT_EQ(network_.resolutionsStarted("Hub Two"), 1u);
  // Running's end at t=2 admits only Hub One, which answers at once. Hub Two keeps waiting.
  executor_.advance(0.1);
  // After a refusal, each end of a resolution admits one that waits, until none waits.
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Hub One more", "found Hub Two more", "found Running",
                          "not resolved Running -72007", "resolved Hub One hub-1.local. 8443"));
  executor_.advance(2.9);
  EXPECT_EQ(recorder_->lines.size(), 5u);
  executor_.advance(0.1);  // five seconds after Hub One was first asked for, not after its answer
  EXPECT_THAT(recorder_->lines,
              ElementsAre("found Hub One more", "found Hub Two more", "found Running",
                          "not resolved Running -72007", "resolved Hub One hub-1.local. 8443",
                          "stopped Hub One", "resolved Hub Two hub-1.local. 8443"));
  executor_.advance(2.9);
  EXPECT_EQ(recorder_->lines.size(), 7u);
  executor_.advance(0.1);
  // Hub Two's 8 seconds count from t=0, so it stops at 8 although it answered only at 5, when Hub
  // One's end admitted its second start.
  EXPECT_EQ(recorder_->lines.back(), "stopped Hub Two");
  EXPECT_EQ(network_.resolutionsStarted("Hub Two"), 2u);
  EXPECT_EQ(network_.resolveCount(), 0u);
}

TEST_F(NetServiceBrowserTest, RetriesARefusalAfterASecondWhenNothingElseRuns) {
  network_.publish(hub("Hub One"));
  auto browser = browse();
  executor_.runUntilIdle();
  auto service = recorder_->services.at(0);
  service->setDelegate(recorder_);
  network_.refuseResolutions(1);
  service->resolve(5.0);
  executor_.advance(0.9);
  EXPECT_THAT(recorder_->lines, ElementsAre("found Hub One"));
  // Nothing else runs, so no end can admit the refused resolution. It is asked again after one
  // second and answers at t=1.
  executor_.advance(0.1);
  EXPECT_THAT(recorder_->lines, ElementsAre("found Hub One", "resolved Hub One hub-1.local. 8443"));
  executor_.advance(3.9);
  EXPECT_EQ(recorder_->lines.size(), 2u);
  executor_.advance(0.1);  // the window of the refused attempt, not a new one from the retry
  EXPECT_EQ(recorder_->lines.back(), "stopped Hub One");
}

// A daemon that refuses a resolution every time it is asked cannot keep it from ending: the time
// counts from its first attempt, it reports the time-out once, it is not asked for again, and
// its room is free afterwards.
TEST(NetServiceRefusalTest, EndsAResolutionTheBackendAlwaysRefusesAtItsTimeOut) {
  struct Case {
    const char* name;
    bool otherRuns;        // another resolution holds room for ten seconds
    std::size_t attempts;  // of the refused one, all before its window ends
  };
  const Case cases[] = {{"asked again each second while nothing else runs", false, 5},
                        {"waiting for room that frees only after its window", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::DeterministicExecutor executor;
    InMemoryDnssd network;
    network.setResolveLimit(2);
    auto silent = hub("Running");
    silent.answersResolve = false;
    network.publish(silent);
    network.publish(hub("Hub One"));
    testing::FaultInjectingDnssd faults(network);
    auto recorder = std::make_shared<Recorder>();
    auto make = [&](const char* name) {
      // Services are made directly from name, type and domain on the main queue, without a browse.
      auto service =
          NetService::create({name, "_corvana-hub._tcp.", "local."}, dispatch::Queue::main());
      service->setDelegate(recorder);
      return service;
    };
    auto running = make("Running");
    if (c.otherRuns) running->resolve(10.0);
    faults.refuseResolutions(true);
    auto refused = make("Hub One");
    // Counting starts here, so Running's own attempt in case two is left out.
    const std::size_t before = faults.resolutionsStarted();
    refused->resolve(5.0);
    auto timeOuts = [&] {
      return std::count(recorder->lines.begin(), recorder->lines.end(),
                        "not resolved Hub One -72007");
    };
    executor.advance(4.9);
    EXPECT_EQ(timeOuts(), 0);
    EXPECT_EQ(faults.resolutionsStarted() - before, c.attempts);
    executor.advance(0.1);
    EXPECT_EQ(timeOuts(), 1);
    executor.advance(60.0);
    EXPECT_EQ(timeOuts(), 1);
    EXPECT_EQ(faults.resolutionsStarted() - before, c.attempts);
    EXPECT_EQ(recorder->lines.size(), c.otherRuns ? 2u : 1u);  // and Running's own time-out

    // Nothing holds room any more: both resolutions the limit allows start at once.
    faults.refuseResolutions(false);
    running->resolve(5.0);
    refused->resolve(5.0);
    // Both count toward the limit of 2, showing the refused resolution left no room held behind.
    EXPECT_EQ(network.resolveCount(), 2u);
  }
}

// No in-memory network here: the browser reaches the Avahi backend, which loads its libraries on
// the first browse. Where they cannot be loaded it reports what it reports without a daemon.
TEST(AvahiBackendTest, WithoutItsLibrariesABrowseReportsThatItCannotSearch) {
  dispatch::DeterministicExecutor executor;
  // While noAvahi lives, that library cannot be loaded, so the backend's first browse cannot
  // start.
  foundation::testing::ScopedLibraryRefusal noAvahi("libavahi-client.so.3");
  auto recorder = std::make_shared<Recorder>();
  auto browser = NetServiceBrowser::create();
  browser->setDelegate(recorder);
  browser->searchForServices("_corvana-hub._tcp", "local.");
  executor.runUntilIdle();
  EXPECT_THAT(recorder->lines, ElementsAre("failed -72000"));
}

TEST(AddressTest, GivesTextOnlyForBytesThatFitTheFamily) {
  EXPECT_EQ(Address::ipv4(192, 0, 2, 1).text(), "192.0.2.1");
  Address v6{Address::Family::ipv6, std::vector<std::uint8_t>(16, 0)};
  v6.bytes[0] = 0x20;
  v6.bytes[1] = 0x01;
  v6.bytes[2] = 0x0d;
  v6.bytes[3] = 0xb8;
  v6.bytes[15] = 1;
  // The run of zero bytes is written as "::".
  EXPECT_EQ(v6.text(), "2001:db8::1");
  // Three bytes do not fit IPv4, so text() gives nullopt.
  EXPECT_EQ((Address{Address::Family::ipv4, {1, 2, 3}}).text(), std::nullopt);
  EXPECT_EQ(Address::ipv4(1, 2, 3, 4).familyNumber(), 2);  // AF_INET on every system
}

TEST(ErrorDictionaryTest, DescribesItsKeysInOrder) {
  // The code key comes before the domain key, and each value is written as a number.
  EXPECT_EQ(describe(errorDictionary(ErrorCode::timeoutError)),
            "[NSNetServicesErrorCode: -72007, NSNetServicesErrorDomain: 10]");
}

}  // namespace
}  // namespace platform::dnssd
