/*
 * Checks how PICredentials builds its fields from JSON and how it loads pi_credentials.json from a
 * directory. Each table input goes through two readers: fromJavaScriptObject, which falls back to
 * a camelCase key when the snake_case value is null or of the wrong kind, and fromSnakeCaseObject,
 * which reads snake_case keys only. The loader is driven through a fixture that writes the file
 * into a temporary directory and captures the log. Tests can then check both the returned fields
 * and the exact lines logged, including that the ipk and rcac values are not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/PICredentials.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/platform/security/ProcessTools.h"

namespace corvana {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads `text` as JSON; the tables below are written as JSON text so they read like the object
// JavaScript sends.
json object(const char* text) { return json::parse(text); }

TEST(PICredentialsTest, KeysAndValuesFollowTheConversionRules) {
  // Each case gives the expected field for each reader; std::nullopt means the field stays absent.
  struct Case {
    const char* name;
    const char* object;
    std::optional<std::string> bridgeFabricID, fileFabricID;
    std::optional<std::int64_t> bridgeHub, fileHub;
  };
  // Worked example: in "wrong kind", fabric_id is the number 12, so the bridge takes fabricId "C".
  // controller_node_id "x" is not a usable id, so the bridge takes controllerNodeId "8", which
  // parses to 8. The file reader has no fallback and leaves both fields absent. An empty
  // "fabric_id" still counts as present, so it blocks the fallback to "B".
  const Case cases[] = {
      {"snake_case text", R"({"fabric_id":"0xAB","controller_node_id":5})", "0xAB", "0xAB", 5, 5},
      {"null snake_case takes camelCase in the bridge only", R"({"fabric_id":null,"fabricId":"0x1",
        "controller_node_id":null,"controllerNodeId":7})",
       "0x1", std::nullopt, 7, std::nullopt},
      {"wrong kind takes camelCase", R"({"fabric_id":12,"fabricId":"C","controller_node_id":"x",
        "controllerNodeId":"8"})",
       "C", std::nullopt, 8, std::nullopt},
      {"snake_case wins over camelCase", R"({"fabric_id":"A","fabricId":"B",
        "controller_node_id":1,"controllerNodeId":2})",
       "A", "A", 1, 1},
      {"empty text stays empty and present", R"({"fabric_id":"","fabricId":"B"})", "", "",
       std::nullopt, std::nullopt},
      {"texts are not trimmed", R"({"fabric_id":" 0xAB "})", " 0xAB ", " 0xAB ", std::nullopt,
       std::nullopt},
      {"node ids from text and integral numbers", R"({"controller_node_id":" 12",
        "fabric_id":"1"})",
       "1", "1", 12, 12},
      {"node ids refuse fractions and booleans", R"({"controller_node_id":1.5,
        "controllerNodeId":true})",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"camelCase only in the bridge", R"({"fabricId":"F","controllerNodeId":3})", "F",
       std::nullopt, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same parsed object feeds both readers, so the expected columns differ only by the
    // fallback rule.
    PICredentials bridge = PICredentials::fromJavaScriptObject(object(c.object));
    PICredentials file = PICredentials::fromSnakeCaseObject(object(c.object));
    EXPECT_EQ(bridge.fabric_id, c.bridgeFabricID);
    EXPECT_EQ(file.fabric_id, c.fileFabricID);
    EXPECT_EQ(bridge.controller_node_id, c.bridgeHub);
    EXPECT_EQ(file.controller_node_id, c.fileHub);
  }
}

TEST(PICredentialsTest, EveryFieldHasItsKeysAndRootAndKeyHaveNoCamelCase) {
  // All seven snake_case keys are accepted by the bridge.
  PICredentials snake = PICredentials::fromJavaScriptObject(object(R"({
      "fabric_id":"f","controller_noc":"n","rcac":"r","ipk":"i","controller_node_id":1,
      "commissioner_node_id":2,"controller_icac":"c"})"));
  EXPECT_EQ(snake.fabric_id, "f");
  EXPECT_EQ(snake.controller_noc, "n");
  EXPECT_EQ(snake.rcac, "r");
  EXPECT_EQ(snake.ipk, "i");
  EXPECT_EQ(snake.controller_node_id, 1);
  EXPECT_EQ(snake.commissioner_node_id, 2);
  EXPECT_EQ(snake.controller_icac, "c");
  // Five fields have camelCase spellings. rcac and ipk have none, so "Rcac", "rcacBase64" and
  // "Ipk" all leave them absent.
  PICredentials camel = PICredentials::fromJavaScriptObject(object(R"({
      "fabricId":"f","controllerNoc":"n","Rcac":"r","rcacBase64":"r","Ipk":"i",
      "controllerNodeId":1,"commissionerNodeId":2,"controllerIcac":"c"})"));
  EXPECT_EQ(camel.fabric_id, "f");
  EXPECT_EQ(camel.controller_noc, "n");
  EXPECT_EQ(camel.rcac, std::nullopt);
  EXPECT_EQ(camel.ipk, std::nullopt);
  EXPECT_EQ(camel.controller_node_id, 1);
  EXPECT_EQ(camel.commissioner_node_id, 2);
  EXPECT_EQ(camel.controller_icac, "c");
  // Input that is not an object yields absent fields instead of failing.
  EXPECT_EQ(PICredentials::fromJavaScriptObject(json::array({1})).fabric_id, std::nullopt);
}

class PICredentialsFileTest : public ::testing::Test {
 protected:
  // Keeps only the message text of each captured entry, so matchers compare whole lines, prefix
  // included.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : log_.entries()) out.push_back(entry.message);
    return out;
  }
  // Uses the fixed name the loader looks for in the directory it is given.
  void writeCredentials(const std::string& text) {
    testing::writeFile(directory_.path() / "pi_credentials.json", text);
  }

  platform::foundation::testing::TemporaryDirectory directory_;
  platform::log::testing::CaptureSink log_;
};

TEST_F(PICredentialsFileTest, LoadsTheFileAndLogsOnlyWhatIsPresent) {
  // The node id is text, to check that it is parsed into a number. controllerIcac is camelCase, to
  // check that the loader ignores it.
  writeCredentials(R"({"fabric_id":"0xFAB","controller_noc":"bm9j","rcac":"cmNhYw==",
      "ipk":"c2VjcmV0LWlwaw==","controller_node_id":"112233","commissioner_node_id":44,
      "controllerIcac":"ignored"})");
  auto credentials = PICredentials::loadPICredentialsIfAvailable(directory_.path());
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->fabric_id, "0xFAB");
  EXPECT_EQ(credentials->controller_node_id, 112233);
  EXPECT_EQ(credentials->commissioner_node_id, 44);
  EXPECT_EQ(credentials->controller_icac, std::nullopt);
  const std::string info = "CorvanaMatter [MatterCommissioner] 🟢 ";
  auto logged = lines();
  // The key list is sorted byte-wise and includes the ignored camelCase key, so it reflects the
  // raw JSON rather than the fields used.
  EXPECT_THAT(logged, Contains(info + "📋 Parsed JSON keys: commissioner_node_id, "
                                      "controllerIcac, controller_noc, controller_node_id, "
                                      "fabric_id, ipk, rcac"));
  EXPECT_THAT(logged, Contains(info + "📋 fabric_id value: 0xFAB"));
  // ipk is reported only as present, never by value.
  EXPECT_THAT(logged, Contains(info + "   - ipk: present"));
  EXPECT_THAT(logged, Contains(info + "   - controller_node_id (hub): 112233"));
  EXPECT_THAT(logged, Contains(info + "   - Files in directory: pi_credentials.json"));
  EXPECT_THAT(logged, Not(Contains(HasSubstr("c2VjcmV0LWlwaw=="))));  // the key itself, never
  EXPECT_THAT(logged, Not(Contains(HasSubstr("cmNhYw=="))));
  // The warning appears only when commissioner_node_id is absent; here it is 44.
  EXPECT_THAT(logged, Not(Contains(HasSubstr("⚠️ commissioner_node_id is missing"))));
}

TEST_F(PICredentialsFileTest, GivesNothingForAMissingOrUnusableFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string line;
  };
  // Each expected line is matched as a prefix, because the no-file line goes on with the temporary
  // path. An array parses as JSON but is still refused with the "not valid JSON" line.
  const Case cases[] = {
      {"no file", std::nullopt,
       "CorvanaMatter [MatterCommissioner] 🔴 ❌ No PI credentials file "
       "found at "},
      {"not JSON", "{\"fabric_id\":",
       "CorvanaMatter [MatterCommissioner] 🟡 Failed to parse PI "
       "credentials: The data couldn\u2019t be read because it "
       "isn\u2019t in the correct format."},
      {"an array", "[{\"fabric_id\":\"1\"}]",
       "CorvanaMatter [MatterCommissioner] 🟡 PI credentials file is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::testing::CaptureSink log;
    // Clears the previous case's file so "no file" really has none. The non-throwing remove
    // returns false rather than failing when nothing is there.
    std::filesystem::remove(directory_.path() / "pi_credentials.json");
    if (c.content) writeCredentials(*c.content);
    EXPECT_EQ(PICredentials::loadPICredentialsIfAvailable(directory_.path()), std::nullopt);
    bool found = false;
    // One entry starting with the expected text is enough; other lines may surround it.
    for (const auto& entry : log.entries()) found |= entry.message.starts_with(c.line);
    EXPECT_TRUE(found);
  }
}

// A missing commissioner_node_id is not fatal: credentials still load with the field absent, and a
// warning tells the user to re-onboard.
TEST_F(PICredentialsFileTest, AFileWithoutTheCommissionerNodeIdLoadsWithAWarning) {
  writeCredentials(R"({"fabric_id":"1"})");
  auto credentials = PICredentials::loadPICredentialsIfAvailable(directory_.path());
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->commissioner_node_id, std::nullopt);
  EXPECT_THAT(lines(),
              Contains("CorvanaMatter [MatterCommissioner] 🟡 ⚠️ commissioner_node_id is "
                       "missing. Re-onboard this app to the hub (request controller NOC "
                       "again) so the hub assigns a unique commissioner node ID and "
                       "devices join the correct fabric."));
}

}  // namespace
}  // namespace corvana
