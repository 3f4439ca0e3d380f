#pragma once

#include <mutex>
#include <optional>

#include "platform/mattersupport/SetupScreensWorld.h"

namespace platform::mattersupport::internal {

// A test's script, in force instead of the world file's while set. Guarded by its mutex.
struct ScriptOverride {
  std::mutex mutex;
  std::optional<SetupScreensScript> script;
};
ScriptOverride& scriptOverride();

}  // namespace platform::mattersupport::internal
