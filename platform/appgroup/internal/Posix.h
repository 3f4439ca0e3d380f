#pragma once

#include <expected>
#include <optional>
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

// Returns the whole file at `path`, or nothing when it is missing or cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file at `path` with `bytes` (mode `mode`) so that a reader sees the old or the
// new file whole: a unique temporary file in the same folder, flushed, then renamed over `path`.
// On failure the old file stays and the temporary file is removed. Fails with kAppGroupIoError.
[[nodiscard]] std::expected<void, Error> writeFileAtomically(const std::string& path,
                                                             std::string_view bytes,
                                                             unsigned mode = 0600);

// Flushes the folder `path` to disk, so that renames into it survive a crash.
[[nodiscard]] std::expected<void, Error> syncDirectory(const std::string& path);

// Returns true when `text` is valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace platform::appgroup::internal
