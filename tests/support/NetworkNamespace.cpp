/*
 * Reruns a single test of this executable in a fresh network namespace, through a generated shell
 * script and unshare. The copy recognises itself by an environment variable. It also brings up the
 * namespace's loopback interface through interface ioctls.
 */
#include "tests/support/NetworkNamespace.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"

namespace corvana::testing {
namespace {

constexpr const char* kInsideNamespace = "CORVANA_TEST_IN_NEW_NETWORK_NAMESPACE";

}  // namespace

bool insideNewNetworkNamespace() { return std::getenv(kInsideNamespace) != nullptr; }

void rerunInNewNetworkNamespace(const std::string& fullName) {
  platform::foundation::testing::TemporaryDirectory directory;
  const auto script = directory.path() / "in-new-network-namespace";
  // As root, unshare only needs a new network namespace; otherwise a user namespace mapping the
  // caller to root grants the right to make one. exec replaces the shell, so the test's exit
  // status becomes the script's.
  std::ofstream(script) << "#!/bin/sh\n"
                           "if [ \"$(id -u)\" = 0 ]; then set -- unshare --net; "
                           "else set -- unshare --user --map-root-user --net; fi\n"
                           "exec \"$@\" \"$TEST_EXECUTABLE\" --gtest_filter=\"$TEST_NAME\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ChildProcess child(script.string(),
                     {{kInsideNamespace, "1"},
                      {"TEST_EXECUTABLE", std::filesystem::read_symlink("/proc/self/exe").string()},
                      {"TEST_NAME", fullName}});
  EXPECT_EQ(child.waitForExit(std::chrono::seconds(120)), 0)
      << child.standardOutput() << child.standardError();
  // Run, not filtered out or skipped.
  EXPECT_NE(child.standardOutput().find("[  PASSED  ] 1 test."), std::string::npos)
      << child.standardOutput() << child.standardError();
}

bool bringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Reading the flags first keeps the interface's other flags when IFF_UP is added; if the read
  // fails, the && skips the write.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace corvana::testing
