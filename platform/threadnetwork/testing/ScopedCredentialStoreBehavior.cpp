/*
 * Installs a test's behaviour in the shared override for as long as the object lives, saving the
 * one in force and putting it back on destruction, each step under the override's mutex, so nested
 * scopes unwind correctly when destroyed in reverse order.
 */
#include "platform/threadnetwork/testing/ScopedCredentialStoreBehavior.h"

#include <mutex>

#include "platform/threadnetwork/internal/BehaviorOverride.h"

namespace platform::threadnetwork::testing {

ScopedCredentialStoreBehavior::ScopedCredentialStoreBehavior(CredentialStoreBehavior behavior) {
  auto& override = internal::behaviorOverride();
  std::lock_guard lock(override.mutex);
  previous_ = override.behavior;
  override.behavior = behavior;
}

ScopedCredentialStoreBehavior::~ScopedCredentialStoreBehavior() {
  auto& override = internal::behaviorOverride();
  std::lock_guard lock(override.mutex);
  override.behavior = previous_;
}

}  // namespace platform::threadnetwork::testing
