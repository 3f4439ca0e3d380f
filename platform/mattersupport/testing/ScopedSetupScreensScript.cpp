/*
 * Installs a test's script in the shared override under its mutex and, on destruction, puts back
 * whatever was there before, so nested scopes restore in reverse order.
 */
#include "platform/mattersupport/testing/ScopedSetupScreensScript.h"

#include "platform/mattersupport/internal/ScriptOverride.h"

namespace platform::mattersupport::testing {

ScopedSetupScreensScript::ScopedSetupScreensScript(SetupScreensScript script) {
  auto& override = internal::scriptOverride();
  std::lock_guard lock(override.mutex);
  previous_ = override.script;
  override.script = std::move(script);
}

ScopedSetupScreensScript::~ScopedSetupScreensScript() {
  auto& override = internal::scriptOverride();
  std::lock_guard lock(override.mutex);
  override.script = previous_;
}

}  // namespace platform::mattersupport::testing
