/*
 * Tests the app delegate's launch against a fresh resources directory that CORVANA_RESOURCES
 * names: the console report about the trust-root file, the runtime factory it builds around its
 * host delegate, the launch answer taken from a registered subscriber, the background tracker it
 * starts, and where the script location and script source come from. The fixture captures log
 * lines and, on teardown, resets the shared subscriber's answer and the script server location,
 * because both outlive a single test and would otherwise leak into the next one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/RuntimeHostDelegate.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/jsruntime/AppDelegateSubscriber.h"
#include "platform/jsruntime/RuntimeInstance.h"
#include "platform/jsruntime/ScriptServerSettings.h"
#include "platform/log/testing/CaptureSink.h"

namespace corvana {
namespace {

using platform::jsruntime::ScriptServerSettings;

// Answers the launch as the test says; registered once for the whole test program.
class AnsweringSubscriber final : public platform::jsruntime::AppDelegateSubscriber {
 public:
  static AnsweringSubscriber& instance() {
    // The subscriber is made and added to the subscriber manager only on first use; the static
    // keeps later tests from adding a second one, so its launch count keeps rising across tests.
    static auto subscriber = [] {
      auto made = std::make_shared<AnsweringSubscriber>();
      platform::jsruntime::AppDelegateSubscriberManager::add(made);
      return made;
    }();
    return *subscriber;
  }
  bool didFinishLaunchingWithOptions(const platform::jsruntime::LaunchOptions&) override {
    ++launches;
    return answer;
  }
  bool answer = true;
  int launches = 0;
};

class AppDelegateTest : public testing::Test {
 protected:
  // The environment is set before any delegate is made, so every delegate in a test reads its
  // resources from this test's own directory.
  AppDelegateTest() { environment_.set("CORVANA_RESOURCES", resources_.path().string()); }
  // These two settings are process-wide, unlike the fixture's members, so they are put back here
  // for the next test.
  ~AppDelegateTest() override {
    AnsweringSubscriber::instance().answer = true;
    ScriptServerSettings::setLocation(std::nullopt);
  }

  void writeResource(const std::string& name, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next step reads it.
    std::ofstream(resources_.path() / name) << content;
  }
  void writeInfoPlist(const std::string& entries) {
    writeResource("Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                      entries + "</dict>\n</plist>\n");
  }

  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  platform::foundation::testing::TemporaryDirectory resources_;
};

// Launching returns true with or without the file, so a missing trust root is reported but does
// not fail the launch; the expected lines come from the first delegate and then the second, in
// that order.
TEST_F(AppDelegateTest, ReportsOnTheConsoleWhetherTheTrustRootsAreThere) {
  {
    AppDelegate delegate;
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions({}));
  }
  writeResource("dcl-paa-roots.pem", "# Roots: 0\n");
  {
    AppDelegate delegate;
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions({}));
  }
  EXPECT_EQ(log_.consoleLines(), (std::vector<std::string>{
                                     "❌ PAA snapshot NOT FOUND: dcl-paa-roots.pem",
                                     "✅ PAA snapshot found: dcl-paa-roots.pem at " +
                                         (resources_.path() / "dcl-paa-roots.pem").string(),
                                 }));
}

TEST_F(AppDelegateTest, MakesTheRuntimeFactoryWithItsDelegateAndTheAppsModules) {
  AppDelegate delegate;
  EXPECT_EQ(delegate.runtimeFactory(), nullptr);
  (void)delegate.didFinishLaunchingWithOptions({});
  ASSERT_NE(delegate.runtimeFactory(), nullptr);
  ASSERT_NE(delegate.runtimeHostDelegate(), nullptr);
  EXPECT_EQ(delegate.runtimeFactory()->delegate(), delegate.runtimeHostDelegate());
  EXPECT_NE(delegate.runtimeHostDelegate()->dependencyProvider(), nullptr);
  EXPECT_EQ(delegate.moduleName(), "main");
  EXPECT_EQ(delegate.window(), nullptr) << "the host makes the window";
}

// The launch count is compared with its value before the call because the shared subscriber has
// already counted launches from other tests.
TEST_F(AppDelegateTest, ReturnsTheSubscribersAnswer) {
  auto& subscriber = AnsweringSubscriber::instance();
  const int before = subscriber.launches;
  subscriber.answer = false;
  AppDelegate delegate;
  EXPECT_FALSE(delegate.didFinishLaunchingWithOptions({}));
  EXPECT_EQ(subscriber.launches, before + 1);
}

TEST_F(AppDelegateTest, StartsTheBackgroundTrackerOnTheDefaultCentre) {
  AppDelegate delegate;
  (void)delegate.didFinishLaunchingWithOptions({});
  auto tracker = MatterControllerBackgroundTracker::shared();
  (void)tracker->consumeBackgrounded();
  platform::foundation::NotificationCenter::defaultCenter().post(
      platform::foundation::kDidEnterBackgroundNotification);
  EXPECT_TRUE(tracker->consumeBackgrounded());
}

TEST_F(AppDelegateTest, SetsTheScriptServerOnlyFromANonEmptyPackagerHost) {
  struct Case {
    std::string name;
    std::optional<std::string> infoPlistEntries;
    std::string location;
  };
  // The location is set to this value before each case, so a case that still reads it afterwards
  // shows that the delegate left the setting alone, as with an empty value, an integer or no key.
  const std::string kept = "kept.example:1";
  const Case cases[] = {
      {"no Info.plist", std::nullopt, kept},
      {"no key", "<key>CFBundleName</key><string>CorvanaHub</string>\n", kept},
      {"empty value", "<key>CorvanaDevelopmentPackagerHost</key><string></string>\n", kept},
      {"not text", "<key>CorvanaDevelopmentPackagerHost</key><integer>8081</integer>\n", kept},
      {"a host", "<key>CorvanaDevelopmentPackagerHost</key><string>10.0.0.2:8081</string>\n",
       "10.0.0.2:8081"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without an Info.plist, so a case with no entries cannot see the file
    // written by the case before it.
    std::filesystem::remove(resources_.path() / "Info.plist");
    if (c.infoPlistEntries) writeInfoPlist(*c.infoPlistEntries);
    ScriptServerSettings::setLocation(kept);
    AppDelegate delegate;
    (void)delegate.didFinishLaunchingWithOptions({});
    EXPECT_EQ(ScriptServerSettings::location(), c.location);
  }
}

TEST_F(AppDelegateTest, TheScriptIsTheInstancesAddressElseTheBundleResource) {
  using platform::jsruntime::RuntimeInstance;
  const std::string server = "http://10.0.0.2:8081/main.jsbundle";
  const std::string resource = (resources_.path() / "main.jsbundle").string();
  struct Case {
    std::string name;
    std::optional<std::string> instanceAddress;
    bool bundleResource;
    std::optional<std::string> source;
  };
  // The instance's address wins over the bundle resource: "both" yields the server address, while
  // bundleURL() reports the resource path only when the file exists.
  const Case cases[] = {
      {"neither", std::nullopt, false, std::nullopt},
      {"resource only", std::nullopt, true, resource},
      {"address only", server, false, server},
      {"both", server, true, server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(resource);
    if (c.bundleResource) writeResource("main.jsbundle", "");
    RuntimeInstance::Options options;
    options.bundleURL = c.instanceAddress;
    RuntimeInstance instance(std::move(options));
    RuntimeHostDelegate delegate;
    EXPECT_EQ(delegate.sourceURL(instance), c.source);
    EXPECT_EQ(delegate.bundleURL(), c.bundleResource ? std::optional(resource) : std::nullopt);
  }
}

}  // namespace
}  // namespace corvana
