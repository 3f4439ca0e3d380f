#pragma once

#include <string>

namespace corvana::testing {

// For a test that needs a network with no path at all: a network namespace of its own, where
// loopback is down and there is no route. The test runs itself again there:
//
//   TEST(SomeTest, WaitsWithoutANetworkPath) {
//     if (!insideNewNetworkNamespace()) {
//       rerunInNewNetworkNamespace("SomeTest.WaitsWithoutANetworkPath");
//       return;
//     }
//     ...  // only the copy in the namespace gets here
//   }
//
// The namespace is made with unshare (as root, or as the root of a user namespace of its own
// when not root); when it cannot be made, the test fails with the reason.

// Returns true in the copy of the test process that runs in the new namespace.
bool insideNewNetworkNamespace();

// Runs the test `fullName` ("Suite.Name") of this executable in a new network namespace and
// fails the calling test unless it passed there.
void rerunInNewNetworkNamespace(const std::string& fullName);

// Brings the namespace's loopback interface up, which gives 127.0.0.1 its address and route;
// false when it cannot.
bool bringLoopbackUp();

}  // namespace corvana::testing
