#pragma once

#include <cstdint>

// The error domains and codes that platform/foundation produces. Callers branch on these, never
// on description text.
//
// The numbers follow the platform's own file and serialization codes. They are all above 255, so
// they never read as one of the small codes that Matter-space error classification matches in any
// domain.
namespace platform::foundation {

// Files and directories (Files.h). The description names the path and carries the OS's text.
inline constexpr const char* kFileErrorDomain = "FileErrorDomain";
inline constexpr std::int64_t kIOError = 256;           // any failure without a closer code
inline constexpr std::int64_t kPermissionDenied = 257;  // EACCES, EPERM
inline constexpr std::int64_t kFileNotFound = 260;    // ENOENT, or a path component is no directory
inline constexpr std::int64_t kFileExists = 516;      // EEXIST
inline constexpr std::int64_t kNoSpace = 640;         // ENOSPC, EDQUOT
inline constexpr std::int64_t kReadOnlyVolume = 642;  // EROFS
// User-info key of a file error: the path it is about, as text.
inline constexpr const char* kFilePathKey = "NSFilePath";

// Property list writing (PropertyListSerialization.h).
inline constexpr const char* kPropertyListErrorDomain = "PropertyListErrorDomain";
// The value holds something the format cannot carry: text that is not valid UTF-8, or characters
// XML cannot hold.
inline constexpr std::int64_t kPropertyListWriteInvalid = 3852;

// Keyed archiving (KeyedArchive.h).
inline constexpr const char* kKeyedArchiveErrorDomain = "KeyedArchiveErrorDomain";
// The value holds text the archive cannot carry exactly (not valid UTF-8, or a NUL character).
inline constexpr std::int64_t kArchiveInvalidValue = 4866;

}  // namespace platform::foundation
