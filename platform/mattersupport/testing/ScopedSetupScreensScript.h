#pragma once

#include <optional>

#include "platform/mattersupport/SetupScreensWorld.h"

namespace platform::mattersupport::testing {

// Makes the add-device screens follow `script` while it lives, in place of the world file;
// restores the previous script when it goes. Affects this process only.
class ScopedSetupScreensScript {
 public:
  explicit ScopedSetupScreensScript(SetupScreensScript script);
  ~ScopedSetupScreensScript();
  ScopedSetupScreensScript(const ScopedSetupScreensScript&) = delete;
  ScopedSetupScreensScript& operator=(const ScopedSetupScreensScript&) = delete;

 private:
  std::optional<SetupScreensScript> previous_;
};

}  // namespace platform::mattersupport::testing
