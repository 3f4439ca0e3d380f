#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

// Whole-file reads and writes, directories and removal on the local file system.
//
// Every failure is an Error of kFileErrorDomain (FoundationErrors.h) whose description names the
// path and carries the OS's own text; "does not exist" is always kFileNotFound. The functions keep
// no state and are safe to call from any thread; two writers of one path are not serialized
// against each other (the last rename wins).
namespace platform::foundation {

// Permission bits for files and directories this process creates. The process umask still applies.
using FileMode = std::uint32_t;
inline constexpr FileMode kDefaultFileMode = 0644;
inline constexpr FileMode kDefaultDirectoryMode = 0755;
// Anything secret at rest: owner-only files in owner-only directories.
inline constexpr FileMode kSecretFileMode = 0600;
inline constexpr FileMode kSecretDirectoryMode = 0700;

// Creates `path` and any missing parent directories, each with `mode`. An existing directory is
// success and keeps its mode. Fails with kFileExists when something other than a directory is in
// the way.
[[nodiscard]] std::expected<void, Error> createDirectories(const std::filesystem::path& path,
                                                           FileMode mode = kDefaultDirectoryMode);

// Opens a folder for secrets: creates `path` like createDirectories with kSecretDirectoryMode, and
// makes an existing one owner-only (0700) too, since a wider mode given earlier would otherwise
// stay. Fails with kFileExists when a symbolic link or anything else but a directory is at `path`.
// Then removes what a crash left there, as removeAbandonedTemporaryFiles does.
[[nodiscard]] std::expected<void, Error> createPrivateDirectory(const std::filesystem::path& path);

// Makes the existing directory at `path` owner-only (0700). Fails with kFileNotFound when nothing
// is there and with kFileExists when a symbolic link or anything else but a directory is.
[[nodiscard]] std::expected<void, Error> restrictDirectoryToOwner(
    const std::filesystem::path& path);

// Removes, in the directory `directory`, the regular files whose names `isStale` accepts, never
// following a link. Entries that vanish meanwhile are skipped.
[[nodiscard]] std::expected<void, Error> removeFilesNamed(
    const std::filesystem::path& directory, const std::function<bool(std::string_view)>& isStale);

// Returns whether `name` is that of a temporary file writeFileAtomically or writeFileExclusively
// makes: ".<file name>.tmp-<writer's pid>-<its start time>-<16 hex digits>".
bool isAtomicWriteTemporaryName(std::string_view name);

// Removes from the directory `directory` the temporary files that writeFileAtomically and
// writeFileExclusively leave when their process dies between giving the complete file its
// temporary name and its own (a whole copy of a secret, kept by no one), and those of earlier
// versions, whose names said no writer. A temporary whose writer still runs, in this process or
// another, is left alone: the writer is told by the pid and start time in the name. The work is
// done the first time a process asks for a folder; later calls return at once, since what a
// crash leaves is found by the next process to start.
[[nodiscard]] std::expected<void, Error> removeAbandonedTemporaryFiles(
    const std::filesystem::path& directory);

// Returns the whole content of the file at `path` (empty for an empty file). Fails with
// kFileNotFound when there is no such file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> readFile(
    const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that readers and a crash see either the old content
// or the new one, never a mix: the bytes go to a file in the same directory that has no name
// (O_TMPFILE; where the file system has none, a temporary name created exclusively), which is
// flushed to disk, linked under a temporary name and renamed over `path`; the directory is then
// flushed too. A crash can therefore leave a named temporary only between the link and the
// rename, and only a complete one (removeAbandonedTemporaryFiles). The new file has `mode`
// whatever the old one had. On failure the old file is left as it was and no temporary remains.
//
// The directory must exist. When only the final flush of the directory fails, the new content is
// already in place but may not survive a crash; that is reported as kIOError.
[[nodiscard]] std::expected<void, Error> writeFileAtomically(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> bytes,
                                                             FileMode mode = kDefaultFileMode);

// Creates the file at `path` with `bytes` and `mode` only if nothing is there, never replacing
// what is: the file is made whole and flushed as by writeFileAtomically and then linked under its
// name, so it appears complete or not at all, and of two processes creating it at once exactly
// one succeeds. Fails with kFileExists when the name is taken.
[[nodiscard]] std::expected<void, Error> writeFileExclusively(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes,
                                                              FileMode mode = kDefaultFileMode);

// Writes `bytes` over the file at `path` in place (created with `mode` when missing, truncated
// otherwise). A failure can leave the file partly written; use writeFileAtomically where that
// matters.
[[nodiscard]] std::expected<void, Error> writeFile(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes,
                                                   FileMode mode = kDefaultFileMode);

// Appends `bytes` to the end of the existing file at `path`. Fails with kFileNotFound when there is
// no such file.
[[nodiscard]] std::expected<void, Error> appendToFile(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

// Removes the entry at `path`: a file, a symbolic link (never its target), or a directory with
// everything in it. Fails with kFileNotFound when there is no such entry.
[[nodiscard]] std::expected<void, Error> removeItem(const std::filesystem::path& path);

// Removes everything inside the directory at `path` and keeps the directory. Symbolic links inside
// it are removed as links and never followed, so nothing outside the directory is touched even when
// a link points out of it or an entry is swapped for a link while clearing runs.
[[nodiscard]] std::expected<void, Error> clearDirectory(const std::filesystem::path& path);

// Returns the names of the entries in the directory at `path` (no "." or ".."), sorted by byte
// value. Fails with kFileNotFound when there is no such directory.
[[nodiscard]] std::expected<std::vector<std::string>, Error> contentsOfDirectory(
    const std::filesystem::path& path);

// Returns whether something exists at `path`, following symbolic links (a dangling link is false).
bool fileExists(const std::filesystem::path& path);

// Returns whether `path` is a directory or a symbolic link to one.
bool isDirectory(const std::filesystem::path& path);

}  // namespace platform::foundation
