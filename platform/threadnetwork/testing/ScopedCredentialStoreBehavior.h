#pragma once

#include <optional>

#include "platform/threadnetwork/ThreadNetworkWorld.h"

namespace platform::threadnetwork::testing {

// Makes the simulated credential store answer as `behavior` says while it lives, in place of the
// world file; restores the previous behaviour when it goes. Affects this process only.
class ScopedCredentialStoreBehavior {
 public:
  explicit ScopedCredentialStoreBehavior(CredentialStoreBehavior behavior);
  ~ScopedCredentialStoreBehavior();
  ScopedCredentialStoreBehavior(const ScopedCredentialStoreBehavior&) = delete;
  ScopedCredentialStoreBehavior& operator=(const ScopedCredentialStoreBehavior&) = delete;

 private:
  std::optional<CredentialStoreBehavior> previous_;
};

}  // namespace platform::threadnetwork::testing
