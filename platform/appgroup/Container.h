#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::appgroup {

// Returns the shared container folder of the App Group `groupIdentifier`
// ("group.com.corvana.hub.matter"), creating it (0700) when missing: "AppGroups/<identifier>"
// in CORVANA_HOME, so the app and the device-setup extension, started with the same
// CORVANA_HOME, share it. Returns nothing when the group has no container: an identifier that
// is empty or not a plain file name, a folder that cannot be made, or a test that took the
// container away (testing/ScopedAppGroupAvailability.h). Thread-safe; safe from several processes.
std::optional<std::filesystem::path> containerURL(std::string_view groupIdentifier);

}  // namespace platform::appgroup
