#pragma once

#include <mutex>
#include <optional>

#include "platform/threadnetwork/ThreadNetworkWorld.h"

namespace platform::threadnetwork::internal {

// A test's behaviour, in force instead of the world file's while set. Guarded by its mutex.
struct BehaviorOverride {
  std::mutex mutex;
  std::optional<CredentialStoreBehavior> behavior;
};
BehaviorOverride& behaviorOverride();

}  // namespace platform::threadnetwork::internal
