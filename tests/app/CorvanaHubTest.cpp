/*
 * End-to-end tests that run the built CorvanaHub program as a child process, giving each test
 * fresh resources and home directories through CORVANA_RESOURCES and CORVANA_HOME, and then check
 * its exit status and what it writes to standard output and error. The bundle script written by
 * each test drives the case: it sets an exit code, calls the MatterCommissioner module, kills its
 * own runtime, or waits on standard input while the test sends signals. Other cases run a copy of
 * the program without its companion, or run it with no home at all.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"

namespace corvana {
namespace {

using corvana::testing::ChildProcess;

constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;

// Runs the real program, as scripts/run does, with resources made by each test.
class CorvanaHubTest : public ::testing::Test {
 protected:
  void writeResource(const std::string& name, const std::string& content) {
    std::ofstream(resources_.path() / name) << content;
  }

  // Only these two variables are changed; everything else is inherited from the test's
  // environment.
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"CORVANA_RESOURCES", resources_.path().string()},
            {"CORVANA_HOME", home_.path().string()}};
  }

  platform::foundation::testing::TemporaryDirectory resources_;
  platform::foundation::testing::TemporaryDirectory home_;
};

TEST_F(CorvanaHubTest, RunsItsBundleAndExitsWithTheBundlesStatus) {
  writeResource("main.jsbundle", "console.log('bundle ran'); process.exitCode = 3;");
  ChildProcess app(kCorvanaHub, environment());
  // The status 3 is the bundle's process.exitCode; the missing trust root is still reported, on
  // standard error.
  EXPECT_EQ(app.waitForExit(), 3);
  EXPECT_NE(app.standardOutput().find("bundle ran\n"), std::string::npos);
  EXPECT_NE(app.standardError().find("❌ PAA snapshot NOT FOUND: dcl-paa-roots.pem\n"),
            std::string::npos)
      << app.standardError();
}

TEST_F(CorvanaHubTest, OffersTheMatterCommissionerModule) {
  writeResource("main.jsbundle", R"(
    NativeModules.MatterCommissioner.getCommissionedDevices().then(
        (devices) => console.log('devices: ' + JSON.stringify(devices)));
  )");
  ChildProcess app(kCorvanaHub, environment());
  // The fresh home holds no commissioned devices, so the promise resolves to an empty list.
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_NE(app.standardOutput().find("devices: []\n"), std::string::npos)
      << app.standardOutput() << app.standardError();
}

TEST_F(CorvanaHubTest, SaysWhereTheTrustRootsAreWhenTheyAreThere) {
  writeResource("main.jsbundle", "");
  writeResource("dcl-paa-roots.pem", "# Roots: 0\n");
  ChildProcess app(kCorvanaHub, environment());
  EXPECT_EQ(app.waitForExit(), 0);
  const std::string line = "✅ PAA snapshot found: dcl-paa-roots.pem at " +
                           (resources_.path() / "dcl-paa-roots.pem").string() + "\n";
  EXPECT_NE(app.standardError().find(line), std::string::npos) << app.standardError();
}

TEST_F(CorvanaHubTest, ARuntimeThatDiesEndsTheAppNonZero) {
  writeResource("main.jsbundle", "process.kill(process.pid, 'SIGKILL');");
  ChildProcess app(kCorvanaHub, environment());
  auto status = app.waitForExit();
  ASSERT_TRUE(status.has_value());
  // Only a non-zero status is required here; the message must name signal 9, the signal the bundle
  // sent to its runtime.
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.standardError().find("The JavaScript runtime died (signal 9)"), std::string::npos)
      << app.standardError();
}

TEST_F(CorvanaHubTest, WithoutABundleTheAppEndsWithOne) {
  // No main.jsbundle is written, so there is no script to run.
  ChildProcess app(kCorvanaHub, environment());
  EXPECT_EQ(app.waitForExit(), 1);
  EXPECT_NE(app.standardError().find("No script bundle to run for \"main\""), std::string::npos)
      << app.standardError();
}

TEST_F(CorvanaHubTest, SignalsPostTheBackgroundAndForegroundTransitions) {
  // The bundle runs until the test closes the app's standard input, which its runtime shares.
  writeResource("main.jsbundle", R"(
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => process.exit(0));
    console.log('ready');
  )");
  ChildProcess app(kCorvanaHub, environment());
  ASSERT_TRUE(app.waitForOutput("ready\n"));
  // SIGUSR1 must log the background transition and SIGUSR2 the foreground decision, with no
  // controller present; closing standard input then ends the bundle through its 'end' handler with
  // status 0.
  app.sendSignal(SIGUSR1);
  EXPECT_TRUE(
      app.waitForOutput("[ControllerRefresh] App entered background; the Matter "
                        "controller is rebuilt when the app returns to the foreground"))
      << app.standardError();
  app.sendSignal(SIGUSR2);
  EXPECT_TRUE(
      app.waitForOutput("[ControllerRefresh] foreground: controller=none stale=true decision=keep"))
      << app.standardError();
  app.closeStandardInput();
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST_F(CorvanaHubTest, ItsRuntimeEndsWhenTheAppIsKilled) {
  writeResource("main.jsbundle", "setInterval(() => {}, 1000); console.log('ready');");
  ChildProcess app(kCorvanaHub, environment());
  ASSERT_TRUE(app.waitForOutput("ready\n"));
  // A successful wait gives 128 + SIGKILL, which is 137.
  app.sendSignal(SIGKILL);
  // The runtime shares the app's output pipes, so they end only when it has ended too.
  EXPECT_EQ(app.waitForExit(), 128 + SIGKILL);
}

TEST_F(CorvanaHubTest, ALauncherWithoutItsProgramSaysSoAndEndsWithOne) {
  writeResource("main.jsbundle", "console.log('bundle ran');");
  // The copy sits in the home directory without corvana-hub-app beside it, and the error names the
  // missing program at that path.
  const std::filesystem::path launcher = home_.path() / "CorvanaHub";
  std::filesystem::copy_file(kCorvanaHub, launcher);
  ChildProcess app(launcher.string(), environment());
  EXPECT_EQ(app.waitForExit(), 1);
  EXPECT_NE(app.standardError().find(
                "CorvanaHub cannot start: " + (home_.path() / "corvana-hub-app").string() +
                ": No such file or directory\n"),
            std::string::npos)
      << app.standardError();
  // The bundle must not run when the launcher cannot start its program.
  EXPECT_EQ(app.standardOutput().find("bundle ran"), std::string::npos);
}

TEST_F(CorvanaHubTest, WithoutAnyHomeTheAppRefusesToStart) {
  // No home in the environment, and a user the user database does not know: only a user namespace
  // gives a test such a user.
  if (std::system("unshare --user --map-user=4242 --map-group=4242 true 2>/dev/null") != 0) {
    GTEST_SKIP() << "user namespaces are not available here";
  }
  writeResource("main.jsbundle", "console.log('bundle ran');");
  const std::filesystem::path wrapper = home_.path() / "as-unknown-user";
  // The wrapper receives the program's path through CORVANA_HUB and runs it as user 4242, a user
  // inside a fresh user namespace.
  std::ofstream(wrapper) << "#!/bin/sh\nexec unshare --user --map-user=4242 --map-group=4242 "
                            "\"$CORVANA_HUB\"\n";
  // owner_all makes the script executable, which posix_spawn needs.
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  auto env = environment();
  // With CORVANA_HOME, XDG_DATA_HOME and HOME all removed, the program must refuse to start before
  // running the bundle.
  env["CORVANA_HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = std::nullopt;
  env["HOME"] = std::nullopt;
  env["CORVANA_HUB"] = kCorvanaHub;
  ChildProcess app(wrapper.string(), env);
  EXPECT_EQ(app.waitForExit(), 1);
  EXPECT_NE(app.standardError().find("CorvanaHub cannot start: there is no place for its keys and "
                                     "credentials."),
            std::string::npos)
      << app.standardError();
  EXPECT_EQ(app.standardOutput().find("bundle ran"), std::string::npos);
}

}  // namespace
}  // namespace corvana
