/*
 * Tests that a CodedRejection keeps its code, as both name and code, and its message, as both
 * description and reason. It also checks that a promise rejected with rejectCoded reaches
 * JavaScript with error.code and error.message unchanged, including an empty message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/CodedRejection.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/testing/ScriptHarness.h"

namespace corvana {
namespace {

using nlohmann::json;
using platform::jsruntime::Argument;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;

// Rejects every call with the code and message it is given.
class RejectingModule final : public platform::jsruntime::Module {
 public:
  // Registers a module named "Rejecting" with one async function, fail(code, message). It always
  // rejects, passing both texts straight to rejectCoded.
  ModuleDefinition definition() override {
    ModuleDefinition d("Rejecting");
    d.asyncFunction(
        "fail", {Argument::text("code"), Argument::text("message")},
        [](const Arguments& args, Promise promise) { rejectCoded(promise, args[0], args[1]); });
    return d;
  }
};

TEST(CodedRejectionTest, CarriesTheCodeAndExactlyTheMessage) {
  const CodedRejection rejection("INIT_ERROR", "Failed to decode controller NOC");
  EXPECT_EQ(rejection.name(), "INIT_ERROR");
  EXPECT_EQ(rejection.code(), "INIT_ERROR");
  EXPECT_EQ(rejection.description(), "Failed to decode controller NOC");
  EXPECT_EQ(rejection.reason(), "Failed to decode controller NOC");
}

TEST(CodedRejectionTest, JavaScriptReceivesTheCodeAndTheMessageUnchanged) {
  platform::dispatch::DeterministicExecutor executor;
  platform::jsruntime::testing::ScriptHarness harness(executor);
  // For each pair the script awaits fail. If fail resolved, the script would report {resolved:
  // true}; otherwise it reports the caught error's code and message through the Probe module.
  auto status = harness.run(
      R"(
    (async () => {
      for (const [code, message] of [
        ['FILE_ERROR', 'File write verification failed - file does not exist'],
        ['DISCOVERY_ERROR', ''],
      ]) {
        try {
          await NativeModules.Rejecting.fail(code, message);
          await NativeModules.Probe.report({resolved: true});
        } catch (error) {
          await NativeModules.Probe.report({code: error.code, message: error.message});
        }
      }
    })();
  )",
      {[] { return std::make_shared<RejectingModule>(); }});
  EXPECT_EQ(status, 0);
  // Reports arrive in loop order. The empty message stays empty rather than being replaced with
  // other text.
  EXPECT_EQ(harness.reports(), (std::vector<json>{
                                   json::parse(R"({"code": "FILE_ERROR",
                                "message": "File write verification failed - file does not exist"})"),
                                   json::parse(R"({"code": "DISCOVERY_ERROR", "message": ""})"),
                               }));
}

}  // namespace
}  // namespace corvana
