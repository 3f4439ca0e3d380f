#include "platform/foundation/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/foundation/FoundationErrors.h"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

// strerror_r comes in a GNU flavour (returns the text) and a POSIX one (fills the buffer); each
// overload handles one, so the code builds against either.
[[maybe_unused]] std::string strerrorText(char* text, const char*) { return text; }
[[maybe_unused]] std::string strerrorText(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}

std::int64_t codeForErrno(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
      return kPermissionDenied;
    case EEXIST:
      return kFileExists;
    case ENOSPC:
    case EDQUOT:
      return kNoSpace;
    case EROFS:
      return kReadOnlyVolume;
    default:
      return kIOError;
  }
}

// The one place where an OS error becomes an Error: the code says what callers can act on, the
// description says what was attempted on which path and what the OS answered.
Error fileError(std::string_view operation, const fs::path& path, int errnum) {
  char buffer[256] = {};
  std::string osText = strerrorText(strerror_r(errnum, buffer, sizeof buffer), buffer);
  std::string description = std::string(operation) + " '" + path.string() + "': " + osText;
  return Error::withDescription(kFileErrorDomain, codeForErrno(errnum), std::move(description),
                                {{kFilePathKey, path.string()}});
}

// Closes a descriptor when it goes out of scope, for early returns; release() hands it back.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, FileMode mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Returns 0 or the errno of the first failed write.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Returns 0 or the errno of close(); a failed close can be the first sign of a lost write.
int closeChecked(ScopedFd& fd) {
  int raw = fd.release();
  return ::close(raw) == 0 ? 0 : errno;
}

bool isDirectoryNoFollow(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, Error> makeDirectory(const fs::path& path, FileMode mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      auto made = makeDirectory(parent, mode);
      if (!made) return made;
      if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
      err = errno;
    }
  }
  // Someone else (another thread, or an earlier call) may have made it meanwhile, which is fine;
  // a file or a link to a file in the way is not.
  if (err == EEXIST && isDirectory(path)) return {};
  return std::unexpected(fileError("Could not create directory", path, err));
}

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kCounterLength = 16;

std::string counterText() {
  // Only uniqueness within this process matters (the owner's identity sits beside it in the name,
  // and an exclusive create or link refuses a clash anyway): a random start drawn once per process,
  // counted up for each name, without a system call for each name.
  static const std::uint64_t start = [] {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != sizeof value) {
      value = static_cast<std::uint64_t>(::getpid()) << 32;
    }
    return value;
  }();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t value = start + counter.fetch_add(1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
  return text;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What /proc says of process `pid`: gone (or a zombie, which writes nothing any more), running
// since `startTime` (clock ticks after boot, which tells a process from a later one given the same
// pid), or nothing when /proc cannot tell.
struct ProcessState {
  bool gone = false;
  std::uint64_t startTime = 0;
};

std::optional<ProcessState> processState(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  ScopedFd fd(openRetrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) {
    if (errno != ENOENT) return std::nullopt;
    // No such entry: the process is gone, provided /proc is there at all.
    if (::access("/proc/self/stat", R_OK) != 0) return std::nullopt;
    return ProcessState{.gone = true};
  }
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid ... starttime ...": the name may hold blanks and parentheses, so the
  // fields are counted from the last ')'; the state is field 3, the start time field 22.
  std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at < text.size() && fields.size() < 20;) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) fields.push_back(text.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 20) return std::nullopt;
  if (fields[0] == "Z" || fields[0] == "X") return ProcessState{.gone = true};
  auto start = decimal<std::uint64_t>(fields[19]);
  if (!start) return std::nullopt;
  return ProcessState{.gone = false, .startTime = *start};
}

// "<pid>-<start time>": who writes a temporary, so that a cleaner in another process can tell a
// writer that still runs from one that died. Worked out again after a fork.
std::string ownerTag() {
  struct Tag {
    pid_t pid = 0;
    std::string text;
  };
  static std::mutex mutex;
  static Tag tag;  // guarded by mutex
  const pid_t pid = ::getpid();
  std::lock_guard lock(mutex);
  if (tag.pid != pid) {
    auto state = processState(pid);
    tag.pid = pid;
    tag.text = std::to_string(pid) + "-" + std::to_string(state ? state->startTime : 0);
  }
  return tag.text;
}

// The temporary name of a file being written as `base`: hidden, saying whose it is and who writes
// it, cut so that it fits NAME_MAX.
std::string temporaryName(const std::string& base) {
  return "." + base.substr(0, 200) + std::string(kTemporaryMarker) + ownerTag() + "-" +
         counterText();
}

// Who wrote the temporary `name`: nothing when it is no temporary of ours; an owner of pid 0 for
// the names of earlier versions, which said no owner and which nothing writes any more.
struct TemporaryOwner {
  pid_t pid = 0;
  std::uint64_t startTime = 0;
};

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<TemporaryOwner> temporaryOwner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t marker = name.rfind(kTemporaryMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  std::string_view suffix = name.substr(marker + kTemporaryMarker.size());
  if (suffix.size() < kCounterLength ||
      !isLowerHex(suffix.substr(suffix.size() - kCounterLength))) {
    return std::nullopt;
  }
  if (suffix.size() == kCounterLength) return TemporaryOwner{};
  suffix.remove_suffix(kCounterLength);
  if (!suffix.ends_with('-')) return std::nullopt;
  suffix.remove_suffix(1);
  const std::size_t dash = suffix.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto pid = decimal<pid_t>(suffix.substr(0, dash));
  auto start = decimal<std::uint64_t>(suffix.substr(dash + 1));
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  return TemporaryOwner{*pid, *start};
}

// Whether the writer of a temporary may still be writing it. When /proc cannot tell, only a pid
// that no process has counts as gone.
bool writerMayBeAlive(const TemporaryOwner& owner) {
  if (owner.pid == 0) return false;
  if (auto state = processState(owner.pid)) {
    return !state->gone && state->startTime == owner.startTime;
  }
  return !(::kill(owner.pid, 0) != 0 && errno == ESRCH);
}

// The process's effective user, which nothing in it ever changes: read once rather than asked of
// the system at each check.
uid_t effectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// Removes every entry of the open directory `dirFd`, shown as `shown` in errors. Entries are
// examined with lstat semantics and subdirectories opened with O_NOFOLLOW relative to their parent,
// so a symbolic link is only ever unlinked, even one that replaces a directory while this runs.
std::expected<void, Error> clearAt(int dirFd, const fs::path& shown) {
  std::vector<std::string> names;
  {
    int listFd = ::dup(dirFd);
    if (listFd < 0) return std::unexpected(fileError("Could not list", shown, errno));
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
      int err = errno;
      ::close(listFd);
      return std::unexpected(fileError("Could not list", shown, err));
    }
    ::rewinddir(dir);
    // Names are collected before anything is removed, since removing while reading a directory
    // may skip entries.
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(fileError("Could not list", shown, err));
  }
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // already gone
      return std::unexpected(fileError("Could not remove", shown / name, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      int childFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd >= 0) {
        ScopedFd child(childFd);
        auto cleared = clearAt(child.get(), shown / name);
        if (!cleared) return cleared;
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          return std::unexpected(fileError("Could not remove", shown / name, errno));
        }
        continue;
      }
      if (errno == ENOENT) continue;
      // ELOOP or ENOTDIR: it was swapped for a link or a file after the lstat; unlink it below.
      if (errno != ELOOP && errno != ENOTDIR) {
        return std::unexpected(fileError("Could not remove", shown / name, errno));
      }
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(fileError("Could not remove", shown / name, errno));
    }
  }
  return {};
}

}  // namespace

std::expected<void, Error> createDirectories(const fs::path& path, FileMode mode) {
  fs::path target = path.lexically_normal();
  // "a/b/" normalizes to "a/b/" with an empty last component; mkdir wants "a/b".
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  return makeDirectory(target, mode);
}

std::expected<void, Error> restrictDirectoryToOwner(const fs::path& path) {
  // The usual case, a folder of this user's that is owner-only already, is told by one lstat: it
  // is then no link, and opening it would find nothing to change.
  struct stat seen;
  if (::lstat(path.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) &&
      (seen.st_mode & 07777) == kSecretDirectoryMode && seen.st_uid == effectiveUser()) {
    return {};
  }
  // O_NOFOLLOW and fchmod: the mode is set on the folder that was checked, never through a link.
  ScopedFd fd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(fileError("Could not open", path, err));
    return std::unexpected(fileError("Not a directory of its own", path,
                                     err == ELOOP || err == ENOTDIR ? EEXIST : err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileError("Could not open", path, errno));
  if ((st.st_mode & 07777) != kSecretDirectoryMode &&
      ::fchmod(fd.get(), static_cast<mode_t>(kSecretDirectoryMode)) != 0) {
    return std::unexpected(fileError("Could not restrict", path, errno));
  }
  return {};
}

std::expected<void, Error> createPrivateDirectory(const fs::path& path) {
  // An existing folder needs no mkdir of each folder on its path: those are tried only when the
  // folder cannot be opened as it is (missing, say, because someone removed it since).
  if (auto restricted = restrictDirectoryToOwner(path); !restricted) {
    auto created = createDirectories(path, kSecretDirectoryMode);
    if (!created) return created;
    restricted = restrictDirectoryToOwner(path);
    if (!restricted) return restricted;
  }

  return removeAbandonedTemporaryFiles(path);
}

bool isAtomicWriteTemporaryName(std::string_view name) { return temporaryOwner(name).has_value(); }

std::expected<void, Error> removeAbandonedTemporaryFiles(const fs::path& directory) {
  {
    static std::mutex mutex;
    static std::set<fs::path> opened;  // guarded by mutex
    std::lock_guard lock(mutex);
    if (!opened.insert(directory.lexically_normal()).second) return {};
  }
  return removeFilesNamed(directory, [](std::string_view name) {
    auto owner = temporaryOwner(name);
    return owner && !writerMayBeAlive(*owner);
  });
}

std::expected<void, Error> removeFilesNamed(const fs::path& directory,
                                            const std::function<bool(std::string_view)>& isStale) {
  ScopedFd dirFd(openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (dirFd.get() < 0) return std::unexpected(fileError("Could not list", directory, errno));
  auto names = contentsOfDirectory(directory);
  if (!names) return std::unexpected(std::move(names).error());
  for (const std::string& name : *names) {
    if (!isStale(name)) continue;
    struct stat st;
    if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(dirFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(fileError("Could not remove", directory / name, errno));
    }
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, Error> readFile(const fs::path& path) {
  ScopedFd fd(openRetrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return std::unexpected(fileError("Could not read", path, errno));
  std::vector<std::uint8_t> bytes;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileError("Could not read", path, errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

namespace {

// Where a complete file goes: over whatever is at the name (rename), or only if the name is free.
enum class Publish { replacing, exclusively };

std::expected<void, Error> syncDirectory(int dirFd, const fs::path& directory) {
  // Some file systems cannot flush a directory (EINVAL); there is nothing more to do there.
  if (::fsync(dirFd) != 0 && errno != EINVAL) {
    return std::unexpected(fileError("Could not flush", directory, errno));
  }
  return {};
}

// Gives the flushed file open as `fd` the name `name` in `dirFd`: 0, or the errno of linkat.
// Through /proc, since linking a descriptor directly (AT_EMPTY_PATH) needs a privilege.
int linkDescriptor(int fd, int dirFd, const std::string& name) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, source.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                         : errno;
}

// Writes `bytes` into a file of `dirFd` that has no name until it is whole and flushed
// (O_TMPFILE), then gives it a name: `base` itself when publishing exclusively, else a temporary
// name, returned, for the caller to rename. Returns nothing when the file system cannot make such
// a file or /proc is not there to link it by: the caller then writes under a temporary name.
std::optional<std::expected<std::string, Error>> publishUnnamed(int dirFd, const fs::path& path,
                                                                const std::string& base,
                                                                std::span<const std::uint8_t> bytes,
                                                                FileMode mode, Publish publish) {
  int rawFd;
  do {
    rawFd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (rawFd < 0 && errno == EINTR);
  if (rawFd < 0) {
    // EOPNOTSUPP: a file system without unnamed files; EISDIR or EINVAL: a kernel without them.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return std::unexpected(fileError("Could not write", path, errno));
  }
  ScopedFd fd(rawFd);
  if (int err = writeAll(fd.get(), bytes)) {
    return std::unexpected(fileError("Could not write", path, err));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(fileError("Could not write", path, errno));

  std::string name;
  int linkError = EEXIST;
  for (int attempt = 0; attempt < 16 && linkError == EEXIST; ++attempt) {
    name = publish == Publish::exclusively ? base : temporaryName(base);
    linkError = linkDescriptor(fd.get(), dirFd, name);
    if (publish == Publish::exclusively) break;
  }
  if (linkError == ENOENT && ::access("/proc/self/fd", X_OK) != 0) return std::nullopt;
  if (linkError != 0) return std::unexpected(fileError("Could not write", path, linkError));
  if (int err = closeChecked(fd)) {
    ::unlinkat(dirFd, name.c_str(), 0);
    return std::unexpected(fileError("Could not write", path, err));
  }
  return name;
}

// Writes `bytes` under a temporary name of `dirFd`, created exclusively, and flushes it; for file
// systems without unnamed files. The name says which process writes it, so that a cleaner never
// takes the file from a writer that is still at work.
std::expected<std::string, Error> writeNamedTemporary(int dirFd, const fs::path& path,
                                                      const std::string& base,
                                                      std::span<const std::uint8_t> bytes,
                                                      FileMode mode) {
  std::string name;
  int rawFd = -1;
  for (int attempt = 0; attempt < 16 && rawFd < 0; ++attempt) {
    name = temporaryName(base);
    do {
      rawFd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode));
    } while (rawFd < 0 && errno == EINTR);
    if (rawFd < 0 && errno != EEXIST) break;
  }
  if (rawFd < 0) return std::unexpected(fileError("Could not write", path, errno));
  ScopedFd fd(rawFd);
  auto failAndClean = [&](int errnum) {
    if (fd.get() >= 0) ::close(fd.release());
    ::unlinkat(dirFd, name.c_str(), 0);
    return std::unexpected(fileError("Could not write", path, errnum));
  };
  if (int err = writeAll(fd.get(), bytes)) return failAndClean(err);
  if (::fsync(fd.get()) != 0) return failAndClean(errno);
  if (int err = closeChecked(fd)) return failAndClean(err);
  return name;
}

// The one way a file of this system gets its content: whole and flushed before it has its name,
// so that a crash at any point leaves the old file or the new one, and at most a complete copy
// under a temporary name that removeAbandonedTemporaryFiles clears once its writer is gone.
std::expected<void, Error> writeWhole(const fs::path& path, std::span<const std::uint8_t> bytes,
                                      FileMode mode, Publish publish) {
  const std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..") {
    return std::unexpected(fileError("Could not write", path, EISDIR));
  }
  fs::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  ScopedFd dirFd(openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (dirFd.get() < 0) return std::unexpected(fileError("Could not write", path, errno));

  auto published = publishUnnamed(dirFd.get(), path, base, bytes, mode, publish);
  if (published && publish == Publish::exclusively) {
    if (!*published) return std::unexpected(std::move(*published).error());
    return syncDirectory(dirFd.get(), directory);
  }
  std::expected<std::string, Error> temporary =
      published ? std::move(*published) : writeNamedTemporary(dirFd.get(), path, base, bytes, mode);
  if (!temporary) return std::unexpected(std::move(temporary).error());

  if (publish == Publish::exclusively) {
    // link() gives the name only when it is free; rename would replace what is there.
    const int linked = ::linkat(dirFd.get(), temporary->c_str(), dirFd.get(), base.c_str(), 0);
    const int linkError = errno;
    ::unlinkat(dirFd.get(), temporary->c_str(), 0);
    if (linked != 0) return std::unexpected(fileError("Could not write", path, linkError));
  } else if (::renameat(dirFd.get(), temporary->c_str(), dirFd.get(), base.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirFd.get(), temporary->c_str(), 0);
    return std::unexpected(fileError("Could not write", path, err));
  }
  // The new name itself lives in the directory; without this a crash can bring back the old file.
  return syncDirectory(dirFd.get(), directory);
}

}  // namespace

std::expected<void, Error> writeFileAtomically(const fs::path& path,
                                               std::span<const std::uint8_t> bytes, FileMode mode) {
  return writeWhole(path, bytes, mode, Publish::replacing);
}

std::expected<void, Error> writeFileExclusively(const fs::path& path,
                                                std::span<const std::uint8_t> bytes,
                                                FileMode mode) {
  return writeWhole(path, bytes, mode, Publish::exclusively);
}

std::expected<void, Error> writeFile(const fs::path& path, std::span<const std::uint8_t> bytes,
                                     FileMode mode) {
  ScopedFd fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (fd.get() < 0) return std::unexpected(fileError("Could not write", path, errno));
  if (int err = writeAll(fd.get(), bytes)) {
    return std::unexpected(fileError("Could not write", path, err));
  }
  if (int err = closeChecked(fd)) return std::unexpected(fileError("Could not write", path, err));
  return {};
}

std::expected<void, Error> appendToFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  ScopedFd fd(openRetrying(path.c_str(), O_WRONLY | O_APPEND));
  if (fd.get() < 0) return std::unexpected(fileError("Could not append to", path, errno));
  if (int err = writeAll(fd.get(), bytes)) {
    return std::unexpected(fileError("Could not append to", path, err));
  }
  if (int err = closeChecked(fd)) {
    return std::unexpected(fileError("Could not append to", path, err));
  }
  return {};
}

std::expected<void, Error> removeItem(const fs::path& path) {
  if (isDirectoryNoFollow(path)) {
    // O_NOFOLLOW: if the directory was swapped for a link since the lstat, refuse rather than
    // clear whatever the link points at.
    ScopedFd fd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (fd.get() < 0) return std::unexpected(fileError("Could not remove", path, errno));
    auto cleared = clearAt(fd.get(), path);
    if (!cleared) return cleared;
    if (::rmdir(path.c_str()) != 0)
      return std::unexpected(fileError("Could not remove", path, errno));
    return {};
  }
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(fileError("Could not remove", path, errno));
  return {};
}

std::expected<void, Error> clearDirectory(const fs::path& path) {
  ScopedFd fd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return std::unexpected(fileError("Could not clear", path, errno));
  return clearAt(fd.get(), path);
}

std::expected<std::vector<std::string>, Error> contentsOfDirectory(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(fileError("Could not list", path, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(fileError("Could not list", path, err));
  std::sort(names.begin(), names.end());
  return names;
}

bool fileExists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform::foundation
