#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform::appgroup::internal {

// Returns a kAppGroupIoError error saying what failed on `path`, with the text of `errnoValue`.
Error posixError(std::string_view what, std::string_view path, int errnoValue);

// Creates `path` and any missing parents with `mode`, and checks that it is a directory this
// user owns that nobody else can write. Fails with kAppGroupIoError otherwise.
[[nodiscard]] std::expected<void, Error> makePrivateDirectory(const std::string& path,
                                                              unsigned mode = 0700);

// Opens the folder `path` that holds files other processes of the group read, as
// makePrivateDirectory does, and removes what a crash of any of them left there under a temporary
// name (foundation::removeAbandonedTemporaryFiles), never a file another process is still writing.
[[nodiscard]] std::expected<void, Error> openSharedFileDirectory(const std::string& path);

// Flushes the folder `path` to disk, so that renames into it survive a crash.
[[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path);

}  // namespace platform::appgroup::internal
