// The hub link, end to end: the real CorvanaHub runs hub_link.js in its Node.js runtime, which
// fetches from a real HTTPS hub stand-in on loopback and reads one of its event streams, with
// the test's root as the app's "corvana-root-ca.crt". The bundle reports each step as a line
// "E2E <json>"; the test reads them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"
#include "tests/support/HubTestServer.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;
using corvana::testing::HubTestServer;
using nlohmann::json;

constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;
constexpr const char* kHubLinkBundle = HUB_LINK_BUNDLE_PATH;
constexpr std::chrono::seconds kRunBound{90};

TEST(HubLinkRoadTest, ABundleFetchesFromTheHubAndReadsAStreamToItsEnd) {
  HubTestServer server;
  ASSERT_TRUE(server.ready());
  platform::foundation::testing::TemporaryDirectory resources;
  platform::foundation::testing::TemporaryDirectory home;
  std::filesystem::copy_file(kHubLinkBundle, resources.path() / "main.jsbundle");
  std::ofstream(resources.path() / "corvana-root-ca.crt") << server.root().certificatePem;

  const json plan = {{"fetchUrl", server.addressUrl("hub", "/status/200")},
                     {"streamUrl", server.addressUrl("hub", "/sse/euro")},
                     {"releaseUrl", server.addressUrl("hub", "/release/euro")},
                     {"expectedHost", HubTestServer::kHubName}};
  ChildProcess app(kCorvanaHub, {{"CORVANA_RESOURCES", resources.path().string()},
                                 {"CORVANA_HOME", home.path().string()},
                                 {"CORVANA_E2E_PLAN", plan.dump()}});
  const auto status = app.waitForExit(kRunBound);
  const std::string output = app.standardOutput() + app.standardError();
  std::map<std::string, json> steps;
  std::istringstream lines(app.standardOutput());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("E2E ")) continue;
    json report = json::parse(line.substr(4), nullptr, false);
    if (report.is_object()) steps[report.value("step", "")] = report;
  }
  ASSERT_TRUE(steps.contains("done")) << output;
  EXPECT_EQ(status, 0) << output;

  const json& fetched = steps["fetched"];
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["body"], "status 200");
  EXPECT_EQ(fetched["testHeader"], "yes");
  std::ifstream leafFile(server.directory() / "hub.crt");
  const std::string leaf{std::istreambuf_iterator<char>(leafFile), {}};
  EXPECT_EQ(fetched["leafPem"].get<std::string>() + "\n", leaf);

  EXPECT_EQ(steps["stream"]["events"], json::parse(R"([{"event": "open", "streamId": "e2e"},
                            {"event": "chunk", "streamId": "e2e", "data": "data: "},
                            {"event": "chunk", "streamId": "e2e", "data": "€\n\n"},
                            {"event": "closed", "streamId": "e2e"}])"));
  // Neither the stream's data nor the request's content reaches the app's log.
  EXPECT_EQ(output.find("€"), output.rfind("€")) << output;
}

}  // namespace
}  // namespace corvana
