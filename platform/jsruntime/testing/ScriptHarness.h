#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/RuntimeInstance.h"

namespace platform::jsruntime::testing {

// Runs a JavaScript test script in a real runtime (Node.js) against native modules, on the
// test's deterministic executor.
//
//   platform::dispatch::DeterministicExecutor executor;  // first member of the fixture
//   ScriptHarness harness(executor);
//   auto status = harness.run(R"(
//     NativeModules.Echo.say("hi").then((v) => NativeModules.Probe.report({v}));
//   )", {[] { return std::make_shared<EchoModule>(); }});
//   EXPECT_EQ(status, 0);
//   EXPECT_EQ(harness.reports().at(0)["v"], "hi");
//
// Besides the given modules, the script sees NativeModules.Probe, whose report(object) records
// its argument for the test (reports()) and resolves with nothing. The script is written to a
// temporary directory that lives as long as the harness. Not thread-safe: use it on the test
// thread.
class ScriptHarness {
 public:
  explicit ScriptHarness(platform::dispatch::DeterministicExecutor& executor);
  ~ScriptHarness();
  ScriptHarness(const ScriptHarness&) = delete;
  ScriptHarness& operator=(const ScriptHarness&) = delete;

  // Writes `script` to a file and starts a runtime on it with `modules` and Probe.
  [[nodiscard]] std::expected<void, platform::Error> start(const std::string& script,
                                                           std::vector<ModuleFactory> modules = {},
                                                           RuntimeInstance::Options options = {});

  // Starts a runtime on `source` (a file path or an http address) with `modules` and Probe.
  [[nodiscard]] std::expected<void, platform::Error> startSource(
      const std::string& source, std::vector<ModuleFactory> modules = {},
      RuntimeInstance::Options options = {});

  // Runs the executor until the runtime has ended and its modules are gone; returns the exit
  // status, or nothing when `timeout` of real time passed first.
  std::optional<int> runToExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Runs the executor until the script has made `count` reports; false on time-out.
  bool runUntilReports(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // start() then runToExit(); a start failure gives nothing.
  std::optional<int> run(const std::string& script, std::vector<ModuleFactory> modules = {});

  // The objects the script has reported, oldest first.
  const std::vector<nlohmann::json>& reports() const;

  // Returns the running (or ended) runtime; null before start().
  RuntimeInstance* runtime() const { return runtime_.get(); }

  // Stops the runtime now (kills its process) as the program would when it goes.
  void destroyRuntime() { runtime_.reset(); }

  // The harness's temporary directory, for files a test wants beside the script.
  const std::filesystem::path& directory() const { return directory_.path(); }

  struct Shared;  // what the Probe module and the exit callback record

 private:
  platform::dispatch::DeterministicExecutor& executor_;
  platform::foundation::testing::TemporaryDirectory directory_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<RuntimeInstance> runtime_;  // destroyed first: its process reads the directory
};

}  // namespace platform::jsruntime::testing
