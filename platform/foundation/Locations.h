#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/PropertyList.h"

// Where the app keeps its files and where its resources are.
//
// Every call reads the environment afresh, so a test can move the locations with
// testing/ScopedEnvironment.h. Nothing here creates a directory: callers create what they write
// into, with the mode it needs. Safe to call from any thread as long as nothing changes the
// environment meanwhile.
namespace platform::foundation {

// Names of the environment variables that move the locations.
inline constexpr const char* kHomeVariable = "CORVANA_HOME";
inline constexpr const char* kResourcesVariable = "CORVANA_RESOURCES";

// Returns the root of the app's own files: $CORVANA_HOME when set and not empty, else
// $XDG_DATA_HOME/corvana when XDG_DATA_HOME is an absolute path, else $HOME/.local/share/corvana
// (the home taken from the user database when HOME is unset or relative). Without any home at all
// the path is relative, ".local/share/corvana": see hasHomeLocation().
std::filesystem::path corvanaHome();

// Returns whether a location for the app's own files is known: CORVANA_HOME, an absolute
// XDG_DATA_HOME or a home directory. Without one corvanaHome() is relative to the working
// directory, no place for keys and credentials, and the app refuses to start.
bool hasHomeLocation();

// Returns whether the environment alone gives such a location (CORVANA_HOME, an absolute
// XDG_DATA_HOME or an absolute HOME), without reading the user database.
bool hasHomeLocationInEnvironment();

// Returns the user's Application Support directory: corvanaHome()/"Application Support".
std::filesystem::path applicationSupportDirectory();

// Returns the app's resources directory: $CORVANA_RESOURCES when set and not empty, else the
// resources/ folder of the source tree this program was built from.
std::filesystem::path resourcesDirectory();

// Returns the path of the resource `name` of type `type` ("main", "jsbundle" gives
// <resources>/main.jsbundle; an empty type takes the name alone) when it exists, else nothing. A
// name or type that would reach outside the resources directory (a "/", or "." and "..") finds
// nothing.
std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type);

// Returns the value under `key` in the app's Info.plist (the file "Info.plist" in the resources
// directory, XML or binary). A missing key, a missing or unreadable file, or a file whose top level
// is not a dictionary all give nothing.
std::optional<PropertyList> infoPlistValue(const std::string& key);

}  // namespace platform::foundation
