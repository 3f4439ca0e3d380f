/*
 * Tests RuntimeFactory starting a root runtime for a Window: it runs the bundle its delegate names
 * with the modules of the delegate's dependency provider, ends the main loop with the script's
 * status, lets a will-end handler hold module teardown, fails without a script, and prefers a
 * configured script server. RecorderProvider supplies RecorderModule, which appends recorded texts
 * to a vector the fixture owns. runToExit waits until the window's runtime has lost its module
 * host and then runs the main loop for its status. TearDown clears the global script server
 * location so a setting cannot carry into the next test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/Errors.h"
#include "platform/jsruntime/ModuleHost.h"
#include "platform/jsruntime/RuntimeFactory.h"
#include "platform/jsruntime/ScriptServerSettings.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/platform/jsruntime/OneShotHttpServer.h"
#include "tests/support/Matchers.h"

namespace platform::jsruntime {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using platform::dispatch::DeterministicExecutor;
using platform::jsruntime::testing::OneShotHttpServer;

// Records the texts a script passes to NativeModules.Recorder.record(text).
class RecorderModule final : public Module {
 public:
  explicit RecorderModule(std::shared_ptr<std::vector<std::string>> records)
      : records_(std::move(records)) {}
  ModuleDefinition definition() override {
    ModuleDefinition d("Recorder");
    // Each recorded text is appended in call order, and the call resolves once it is stored.
    d.asyncFunction("record", {Argument::text("text")}, [this](const Arguments& args, Promise p) {
      records_->push_back(args[0]);
      p.resolve();
    });
    return d;
  }

 private:
  std::shared_ptr<std::vector<std::string>> records_;
};

class RecorderProvider final : public AppDependencyProvider {
 public:
  explicit RecorderProvider(std::shared_ptr<std::vector<std::string>> records)
      : records_(std::move(records)) {}
  std::vector<ModuleFactory> moduleFactories() const override {
    // Each factory call makes a fresh RecorderModule over the fixture's shared records.
    return {[records = records_] { return std::make_shared<RecorderModule>(records); }};
  }

 private:
  std::shared_ptr<std::vector<std::string>> records_;
};

// Prefers the instance's own address, like the app's delegate, else a fixed bundle.
class TestDelegate final : public RuntimeFactoryDelegate {
 public:
  explicit TestDelegate(std::optional<std::string> bundle) : bundle_(std::move(bundle)) {}
  std::optional<std::string> sourceURL(const RuntimeInstance& instance) const override {
    // The instance's own bundle URL is used when it has one; otherwise the delegate's fixed bundle
    // applies.
    return instance.bundleURL() ? instance.bundleURL() : bundleURL();
  }
  std::optional<std::string> bundleURL() const override { return bundle_; }

 private:
  std::optional<std::string> bundle_;
};

class RuntimeFactoryTest : public ::testing::Test {
 protected:
  void TearDown() override { ScriptServerSettings::setLocation(std::nullopt); }

  // Makes a factory whose delegate runs `bundle` with the Recorder module.
  std::shared_ptr<RuntimeFactory> factory(std::optional<std::string> bundle) {
    // With a nullopt bundle the delegate gives no source at all, which the no-script test relies
    // on.
    auto delegate = std::make_shared<TestDelegate>(std::move(bundle));
    delegate->setDependencyProvider(std::make_shared<RecorderProvider>(records_));
    return std::make_shared<RuntimeFactory>(delegate);
  }

  std::string writeBundle(const std::string& script) {
    // The file lives in the temporary directory and its path is what the delegate offers as the
    // bundle.
    const auto path = directory_.path() / "main.jsbundle";
    std::ofstream(path) << script;
    return path.string();
  }

  // Runs until the window's runtime has ended; returns the main loop's status.
  std::optional<int> runToExit(Window& window) {
    // An ended runtime stays in the window but no longer has a module host; the 20 second limit
    // turns a hang into nullopt instead of a stuck test.
    if (!executor_.runUntil(
            [&] { return window.rootRuntime() && !window.rootRuntime()->moduleHost(); },
            std::chrono::seconds(20))) {
      return std::nullopt;
    }
    return executor_.runMainLoop();
  }

  DeterministicExecutor executor_;
  platform::log::testing::CaptureSink log_;
  platform::foundation::testing::TemporaryDirectory directory_;
  std::shared_ptr<std::vector<std::string>> records_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(RuntimeFactoryTest, RunsTheDelegatesBundleWithItsModulesAndEndsTheLoopWithItsStatus) {
  Window window;
  auto started = factory(writeBundle(R"(
    NativeModules.Recorder.record("hello").then(() => process.exit(4));
  )"))
                     ->startRuntime("main", window, {});
  ASSERT_THAT(started, IsOk());
  // The loop ends with 4, the status the script passed to process.exit after its call resolved.
  EXPECT_EQ(runToExit(window), 4);
  EXPECT_EQ(*records_, std::vector<std::string>{"hello"});
}

TEST_F(RuntimeFactoryTest, TheWillEndHandlerHoldsTheModulesAndTheLoopUntilItLetsThemGo) {
  Window window;
  auto made = factory(writeBundle(R"(
    NativeModules.Recorder.record("before the end").then(() => process.exit(3));
  )"));
  std::function<void()> endModules;
  // The handler keeps the end callback instead of calling it, so module teardown waits for the
  // test.
  made->setWillEnd([&](std::function<void()> end) { endModules = std::move(end); });
  ASSERT_THAT(made->startRuntime("main", window, {}), IsOk());
  // Stops either when the handler has run or when the runtime ended without it; the next assertion
  // tells which happened.
  ASSERT_TRUE(executor_.runUntil(
      [&] { return endModules || (window.rootRuntime() && !window.rootRuntime()->moduleHost()); },
      std::chrono::seconds(20)));
  ASSERT_TRUE(endModules);
  // Even with all pending work run, the module host must still exist while the end callback is
  // held.
  executor_.runUntilIdle();
  EXPECT_NE(window.rootRuntime()->moduleHost(), nullptr);

  // Releasing the callback lets teardown finish and the loop end with the script's status 3.
  endModules();
  EXPECT_EQ(runToExit(window), 3);
  EXPECT_EQ(*records_, std::vector<std::string>{"before the end"});
}

TEST_F(RuntimeFactoryTest, ARuntimeThatDiesEndsTheLoopNonZero) {
  Window window;
  ASSERT_THAT(factory(writeBundle("process.kill(process.pid, 'SIGKILL')"))
                  ->startRuntime("main", window, {}),
              IsOk());
  // A runtime killed by signal still ends the loop, with a non-zero status.
  auto status = runToExit(window);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
}

TEST_F(RuntimeFactoryTest, WithoutAScriptNothingStartsAndTheLoopEndsWithOne) {
  Window window;
  // With no source startRuntime fails with kNoScriptSource, no runtime is attached, and the main
  // loop ends with 1.
  auto started = factory(std::nullopt)->startRuntime("main", window, {});
  EXPECT_THAT(started, HasError(kErrorDomain, kNoScriptSource));
  EXPECT_EQ(window.rootRuntime(), nullptr);
  EXPECT_EQ(executor_.runMainLoop(), 1);
  EXPECT_TRUE(records_->empty());
}

TEST_F(RuntimeFactoryTest, LoadsTheBundleFromTheScriptServerWhenOneIsSet) {
  OneShotHttpServer server(R"(NativeModules.Recorder.record("served");)");
  // With a location set, the served script replaces the written bundle file and is fetched as
  // /main.jsbundle.
  ScriptServerSettings::setLocation("127.0.0.1:" + std::to_string(server.port()));
  Window window;
  ASSERT_THAT(factory(writeBundle(R"(NativeModules.Recorder.record("resource");)"))
                  ->startRuntime("main", window, {}),
              IsOk());
  EXPECT_EQ(runToExit(window), 0);
  EXPECT_EQ(*records_, std::vector<std::string>{"served"});
  EXPECT_EQ(server.requestLine(), "GET /main.jsbundle HTTP/1.1");
}

// A host name, IPv4 address or bracketed IPv6 address is accepted, with port 8081 when none is
// given; an empty or out-of-range port (0 or 65536), a path, query, user info, scheme, missing
// host or empty brackets gives no URL.
TEST(ScriptServerSettingsTest, AcceptsOnlyAHostWithAnOptionalPort) {
  struct Case {
    std::string location;
    std::optional<std::string> bundleURL;
  };
  const Case cases[] = {
      {"192.168.1.20:8081", "http://192.168.1.20:8081/main.jsbundle"},
      {"dev-box.local", "http://dev-box.local:8081/main.jsbundle"},
      {"[fe80::1]:19000", "http://[fe80::1]:19000/main.jsbundle"},
      {"[::1]", "http://[::1]:8081/main.jsbundle"},
      {"", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host/evil", std::nullopt},
      {"host?x=1", std::nullopt},
      {"user@host", std::nullopt},
      {"http://host", std::nullopt},
      {":8081", std::nullopt},
      {"[]:1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // Resetting first means each case is judged on its own, whatever a refused location would do
    // to an earlier setting.
    ScriptServerSettings::setLocation(std::nullopt);
    ScriptServerSettings::setLocation(c.location);
    EXPECT_EQ(ScriptServerSettings::bundleURL(), c.bundleURL);
  }
  ScriptServerSettings::setLocation(std::nullopt);
}

}  // namespace
}  // namespace platform::jsruntime
