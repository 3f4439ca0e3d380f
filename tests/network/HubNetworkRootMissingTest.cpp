// Without a usable root resource. A program of its own: the root, once loaded, stays for the
// life of the process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/HubNetworkModule.h"
#include "network/HubNetworkSession.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana {
namespace {

using platform::jsruntime::Promise;
using platform::jsruntime::Settlement;

TEST(HubNetworkRootMissingTest, LogsWhyAndFailsEveryRequestBeforeAnyConnection) {
  platform::dispatch::DeterministicExecutor executor;
  platform::foundation::testing::ScopedEnvironment environment;
  platform::foundation::testing::TemporaryDirectory resources;
  platform::log::testing::CaptureSink log;
  // The temporary directory starts empty, so the first create hook finds no root file.
  environment.set("CORVANA_RESOURCES", resources.path().string());

  auto module = std::make_shared<HubNetworkModule>();
  auto definition = module->definition();
  definition.createHook()();  // no resource
  // The file has a BEGIN marker but no END marker and a body that is no certificate, so the second
  // hook call finds a file but cannot parse it.
  std::ofstream(resources.path() / "corvana-root-ca.crt") << "-----BEGIN CERTIFICATE-----\nAAAA\n";
  definition.createHook()();  // a resource that is no certificate
  std::vector<std::string> lines;
  for (const auto& entry : log.entries()) lines.push_back(entry.message);
  // Each hook call logs exactly one line, in this order.
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "CorvanaMatter [MatterCommissioner] 🔴 [HubNetwork] corvana-root-ca.crt "
                         "not found in app bundle; hub TLS trust will fail",
                         "CorvanaMatter [MatterCommissioner] 🔴 [HubNetwork] failed to parse Root "
                         "CA from bundle; hub TLS trust will fail"));
  // Neither failed load leaves a root in the shared session.
  EXPECT_EQ(HubNetworkSession::shared().rootCACert(), nullptr);

  struct Case {
    std::string function;
    platform::jsruntime::Arguments arguments;
    std::string code;
  };
  // An unparsable URL gets code 1 ahead of the missing root, while a bare address still gets the
  // missing-root code 3.
  const Case cases[] = {
      {"fetch", {"https://hub-1.corvana-hub.local/x", nullptr}, "HubNetwork:3"},
      {"fetch", {"https://192.168.1.20/x", nullptr}, "HubNetwork:3"},  // the root is checked first
      {"fetch", {"not a url", nullptr}, "HubNetwork:1"},
      {"openHubSse", {"s", "https://hub-1.corvana-hub.local/x", nullptr}, "HubNetwork:3"},
  };
  for (const Case& c : cases) {
    // The URL is second to last in both argument shapes.
    SCOPED_TRACE(c.function + " " + c.arguments.at(c.arguments.size() - 2).dump());
    std::optional<Settlement> settled;
    for (const auto& f : definition.functions()) {
      if (f.name == c.function)
        f.body(c.arguments, Promise(c.function, [&](const Settlement& s) { settled = s; }));
    }
    // The promise must settle during the body call itself, before the executor runs anything, so
    // no connection is ever attempted.
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->code, c.code);
    if (c.code == "HubNetwork:3") {
      EXPECT_EQ(settled->message, "Corvana Root CA not loaded");
    }
  }
}

}  // namespace
}  // namespace corvana
