/*
 * Exercises the file helpers against a real temporary directory: atomic, exclusive, in-place and
 * appending writes, reads, directory creation and listing, private directories, removal and
 * clearing. The FilesTest fixture fixes the umask and owns the directory, and small helpers read
 * content back and take raw mode bits, so each test checks content, permissions and leftovers
 * directly. ScopedFileSizeLimit produces a genuine failure partway through a write, and
 * OtherProcess supplies a writer in another process, alive, exited and reaped, or a zombie,
 * against which the cleanup of abandoned temporaries is checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/support/Matchers.h"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the characters as bytes with no terminating zero, so "old" gives three bytes.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string textAt(const fs::path& path) {
  auto bytes = readFile(path);
  // Reads through the code under test; a failed read yields a marker no test content equals, so a
  // mismatch shows in the failure message instead of aborting the test.
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

unsigned permissionsOf(const fs::path& path) {
  struct stat st;
  // lstat reports a link's own mode, not its target's; masking with 07777 keeps the permission,
  // setuid, setgid and sticky bits and drops the file type. The result is 0 when the path cannot
  // be examined, a value none of the checks expects.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes writes past `limit` bytes fail with EFBIG for its lifetime: a real mid-write failure that
// works even for root, who ignores permission bits.
class ScopedFileSizeLimit {
 public:
  // Only the soft limit is lowered and both limits are saved first, so the destructor can put them
  // back exactly; the hard limit stays as it was, which lets the soft one be raised again.
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Without this the kernel kills the process with SIGXFSZ instead of failing the write.
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit is restored before the handler, so SIGXFSZ is never back at its default while the
  // lowered limit still holds.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedHandler_);
  }

 private:
  struct rlimit saved_ {};
  sighandler_t savedHandler_;
};

class FilesTest : public ::testing::Test {
 protected:
  // A known umask, so that the modes checked below do not depend on the caller's shell.
  FilesTest() : savedUmask_(::umask(022)) {}
  // Puts back the umask that was in force before the test, so later code in the process sees the
  // caller's value.
  ~FilesTest() override { ::umask(savedUmask_); }

  mode_t savedUmask_;
  // Declared after savedUmask_, so it is constructed after umask(022) has run and the temporary
  // directory itself is made under that umask.
  testing::TemporaryDirectory dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndModeAndLeavesNoTemporary) {
  fs::path file = dir_.path() / "pi_credentials.json";
  // A plain write with the default mode gives 0644 under umask 022, the baseline the atomic write
  // must change.
  ASSERT_THAT(writeFile(file, bytesOf("old")), IsOk());
  ASSERT_EQ(permissionsOf(file), 0644u);

  ASSERT_THAT(writeFileAtomically(file, bytesOf("new content"), kSecretFileMode), IsOk());
  EXPECT_EQ(textAt(file), "new content");
  EXPECT_EQ(permissionsOf(file), 0600u);
  // Only the target name is listed, so the temporary the atomic write used was renamed into place,
  // not left beside it.
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("pi_credentials.json"));

  // Empty content and no mode argument still create the file, and the default mode again gives
  // 0644.
  ASSERT_THAT(writeFileAtomically(dir_.path() / "fresh", {}), IsOk());
  EXPECT_EQ(textAt(dir_.path() / "fresh"), "");
  EXPECT_EQ(permissionsOf(dir_.path() / "fresh"), 0644u);
}

// Writers of one path on several threads each get a temporary of their own: every write succeeds,
// the file holds one writer's whole content, and no temporary is left.
TEST_F(FilesTest, ConcurrentAtomicWritesOfOnePathAllSucceedAndLeaveNoTemporary) {
  const fs::path file = dir_.path() / "next_node_id";
  std::vector<std::thread> threads;
  // Each thread counts failures in its own slot, so no two threads share a counter and no lock is
  // needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<std::uint8_t> content(64, static_cast<std::uint8_t>('a' + t));
      for (int i = 0; i < 25; ++i) {
        if (!writeFileAtomically(file, content, kSecretFileMode)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  const std::string text = textAt(file);
  ASSERT_EQ(text.size(), 64u);
  // Each writer writes 64 copies of a single letter, so 64 equal bytes show that one write landed
  // whole; mixed letters would mean two writes had interleaved in the file.
  EXPECT_EQ(text, std::string(64, text[0]));
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("next_node_id"));
}

TEST_F(FilesTest, AtomicWriteLeavesOldFileWholeWhenWriteFailsMidway) {
  fs::path file = dir_.path() / "counter";
  ASSERT_THAT(writeFile(file, bytesOf("old content")), IsOk());
  // 64 KiB, far past the 4096-byte limit below, so the write into the temporary fails partway
  // through.
  std::vector<std::uint8_t> big(64 * 1024, 'x');

  std::expected<void, Error> result;
  {
    // The limit lives only in this block, so the reads and listing that follow are not capped.
    ScopedFileSizeLimit limit(4096);
    result = writeFileAtomically(file, big);
  }
  // EFBIG is reported as the generic I/O code, and the unchanged file and single listed name show
  // the half-written temporary was discarded.
  EXPECT_THAT(result, HasError(kFileErrorDomain, kIOError));
  EXPECT_EQ(textAt(file), "old content");
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("counter"));
}

TEST_F(FilesTest, AtomicWriteOntoDirectoryFailsAndRemovesTemporary) {
  fs::path target = dir_.path() / "taken";
  // A non-empty directory at the target name, so the final rename over it cannot succeed.
  ASSERT_THAT(createDirectories(target / "inside"), IsOk());

  auto result = writeFileAtomically(target, bytesOf("data"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().domain(), kFileErrorDomain);
  // The directory's contents are still there and the listing holds only it, so the failure path
  // removed its own temporary.
  EXPECT_TRUE(isDirectory(target / "inside"));
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("taken"));

  // With the parent folder missing, not even the temporary can be created, and that maps to
  // kFileNotFound.
  EXPECT_THAT(writeFileAtomically(dir_.path() / "missing" / "file", bytesOf("x")),
              HasError(kFileErrorDomain, kFileNotFound));
}

TEST_F(FilesTest, ReadTellsMissingFileApartFromOtherFailures) {
  ASSERT_THAT(writeFile(dir_.path() / "file", bytesOf("x")), IsOk());
  struct Case {
    const char* name;
    fs::path path;
    std::int64_t code;
  };
  // A path below a regular file is reported as not found like a truly missing one, while reading a
  // directory is an I/O error.
  const Case cases[] = {
      {"missing", dir_.path() / "missing", kFileNotFound},
      {"below a file", dir_.path() / "file" / "child", kFileNotFound},
      {"a directory", dir_.path(), kIOError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = readFile(c.path);
    EXPECT_THAT(result, HasError(kFileErrorDomain, c.code));
    // Only a failed read has an error to inspect; both its message and its kFilePathKey entry must
    // carry the full path.
    if (!result) {
      EXPECT_THAT(result.error().localizedDescription(), ::testing::HasSubstr(c.path.string()));
      EXPECT_EQ(result.error().stringValue(kFilePathKey), c.path.string());
    }
  }
  // The message ends with the system's text for the cause, here that of ENOENT.
  EXPECT_THAT(readFile(dir_.path() / "missing").error().localizedDescription(),
              ::testing::EndsWith(": No such file or directory"));
}

TEST_F(FilesTest, PermissionDeniedIsItsOwnCode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  fs::path file = dir_.path() / "secret";
  // Mode 0000 is set at creation, so the file is unreadable to its owner from the start.
  ASSERT_THAT(writeFile(file, bytesOf("x"), 0000), IsOk());
  EXPECT_THAT(readFile(file), HasError(kFileErrorDomain, kPermissionDenied));
}

TEST_F(FilesTest, WritesInPlaceAndAppends) {
  fs::path file = dir_.path() / "log.txt";
  ASSERT_THAT(writeFile(file, bytesOf("a longer first text")), IsOk());
  // The shorter second write must truncate: "short" replaces the 19-byte text entirely, with no
  // tail of it left.
  ASSERT_THAT(writeFile(file, bytesOf("short")), IsOk());
  EXPECT_EQ(textAt(file), "short");
  ASSERT_THAT(appendToFile(file, bytesOf("\nmore")), IsOk());
  EXPECT_EQ(textAt(file), "short\nmore");

  // Appending never creates a file: a missing path is an error and stays missing afterwards.
  EXPECT_THAT(appendToFile(dir_.path() / "missing", bytesOf("x")),
              HasError(kFileErrorDomain, kFileNotFound));
  EXPECT_FALSE(fileExists(dir_.path() / "missing"));
}

TEST_F(FilesTest, CreatesIntermediateDirectoriesWithMode) {
  fs::path deep = dir_.path() / "a" / "b" / "c";
  ASSERT_THAT(createDirectories(deep, kSecretDirectoryMode), IsOk());
  // The requested mode applies to each intermediate directory made, not only the last one.
  EXPECT_EQ(permissionsOf(dir_.path() / "a"), 0700u);
  EXPECT_EQ(permissionsOf(deep), 0700u);
  // An existing directory is not an error, so the call can be repeated; a trailing slash is
  // accepted too.
  EXPECT_THAT(createDirectories(deep), IsOk());
  EXPECT_THAT(createDirectories(dir_.path() / "x" / "y/"), IsOk());
  EXPECT_TRUE(isDirectory(dir_.path() / "x" / "y"));

  ASSERT_THAT(writeFile(dir_.path() / "file", bytesOf("x")), IsOk());
  // A regular file at the path itself is kFileExists, while a file standing where a parent should
  // be gives kFileNotFound.
  EXPECT_THAT(createDirectories(dir_.path() / "file"), HasError(kFileErrorDomain, kFileExists));
  EXPECT_THAT(createDirectories(dir_.path() / "file" / "below"),
              HasError(kFileErrorDomain, kFileNotFound));
}

TEST_F(FilesTest, PrivateDirectoryIsMadeOwnerOnlyAndALinkIsRefused) {
  const fs::path wide = dir_.path() / "wide";
  ASSERT_THAT(createDirectories(wide, 0755), IsOk());
  ASSERT_EQ(permissionsOf(wide), 0755u);
  // An existing directory with a wider mode is narrowed to 0700 rather than accepted as it is.
  EXPECT_THAT(createPrivateDirectory(wide), IsOk());
  EXPECT_EQ(permissionsOf(wide), 0700u);
  // Missing parents are made as well, and the innermost folder ends up 0700.
  EXPECT_THAT(createPrivateDirectory(dir_.path() / "new" / "inner"), IsOk());
  EXPECT_EQ(permissionsOf(dir_.path() / "new" / "inner"), 0700u);

  // Through a link the mode of some other folder would change: refused, and the target is left.
  const fs::path target = dir_.path() / "target";
  ASSERT_THAT(createDirectories(target, 0755), IsOk());
  fs::create_directory_symlink(target, dir_.path() / "link");
  EXPECT_THAT(createPrivateDirectory(dir_.path() / "link"),
              HasError(kFileErrorDomain, kFileExists));
  EXPECT_THAT(restrictDirectoryToOwner(dir_.path() / "link"),
              HasError(kFileErrorDomain, kFileExists));
  // The target still has 0755, so neither refused call changed a mode through the link.
  EXPECT_EQ(permissionsOf(target), 0755u);
  EXPECT_THAT(restrictDirectoryToOwner(dir_.path() / "missing"),
              HasError(kFileErrorDomain, kFileNotFound));
}

// A folder opened once can be taken away or widened by someone else later: each opening still
// finds it as it is, makes it again or restricts it again.
TEST_F(FilesTest, APrivateDirectoryRemovedOrWidenedSinceItWasOpenedIsMadePrivateAgain) {
  const fs::path folder = dir_.path() / "store" / "inner";
  ASSERT_THAT(createPrivateDirectory(folder), IsOk());
  ASSERT_THAT(writeFileAtomically(folder / "value", bytesOf("1"), kSecretFileMode), IsOk());

  // Removing the parent as well means both levels must be rebuilt, each at 0700.
  fs::remove_all(dir_.path() / "store");
  ASSERT_THAT(createPrivateDirectory(folder), IsOk());
  EXPECT_EQ(permissionsOf(dir_.path() / "store"), 0700u);
  EXPECT_EQ(permissionsOf(folder), 0700u);
  EXPECT_THAT(writeFileAtomically(folder / "value", bytesOf("2"), kSecretFileMode), IsOk());

  // Widening is done outside the helpers, as another party would do it.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_THAT(createPrivateDirectory(folder), IsOk());
  EXPECT_EQ(permissionsOf(folder), 0700u);

  fs::remove_all(folder);
  // A link now stands at the folder's path; it is refused even though its target is an existing
  // directory.
  fs::create_directory_symlink(dir_.path(), folder);
  EXPECT_THAT(createPrivateDirectory(folder), HasError(kFileErrorDomain, kFileExists));
}

TEST_F(FilesTest, FirstOpeningOfAPrivateDirectoryRemovesStaleAtomicWriteTemporaries) {
  const fs::path folder = dir_.path() / "secrets";
  // Made through createDirectories, so the createPrivateDirectory call that follows is the first
  // one for this folder.
  ASSERT_THAT(createDirectories(folder, 0700), IsOk());
  // What a crash in the middle of writeFileAtomically leaves, beside files that only look alike.
  const char* stale[] = {".pi_credentials.json.tmp-0123456789abcdef",
                         ".next_node_id.tmp-fedcba9876543210"};
  // Each kept name breaks the temporary pattern in one way: no .tmp- part, a suffix too short,
  // upper-case hex digits, or no leading dot.
  const char* kept[] = {"pi_credentials.json", ".hidden", ".x.tmp-0123", ".x.tmp-0123456789ABCDEF",
                        "x.tmp-0123456789abcdef"};
  for (const char* name : stale) ASSERT_THAT(writeFile(folder / name, bytesOf("key")), IsOk());
  for (const char* name : kept) ASSERT_THAT(writeFile(folder / name, bytesOf("x")), IsOk());
  // A link named like a temporary is not ours to follow or remove.
  fs::create_symlink(dir_.path() / "elsewhere", folder / ".y.tmp-0123456789abcdef");

  ASSERT_THAT(createPrivateDirectory(folder), IsOk());
  auto names = contentsOfDirectory(folder);
  ASSERT_THAT(names, IsOk());
  // The link and the kept files remain, and only the two stale entries are gone.
  EXPECT_THAT(*names,
              ::testing::UnorderedElementsAre(".hidden", ".x.tmp-0123", ".x.tmp-0123456789ABCDEF",
                                              ".y.tmp-0123456789abcdef", "pi_credentials.json",
                                              "x.tmp-0123456789abcdef"));

  // Later openings in the same process leave temporaries alone: they may be this process's own.
  ASSERT_THAT(writeFile(folder / stale[0], bytesOf("key")), IsOk());
  ASSERT_THAT(createPrivateDirectory(folder), IsOk());
  EXPECT_TRUE(fileExists(folder / stale[0]));
}

// The start time the kernel gives process `pid` (field 22 of its stat line), as temporaries carry
// it.
std::string startTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields are taken after the last ')', since the command name inside parentheses may itself
  // contain spaces or ')'; the text after ") " begins at field 3.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // Reads fields 3 through 22 in turn, leaving the last one read, the start time, in field.
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// A child process that waits until it is let go: a writer in another process.
class OtherProcess {
 public:
  OtherProcess() {
    EXPECT_EQ(::pipe(pipe_), 0);
    pid_ = ::fork();
    // The child blocks on the read end until the parent closes the write end, then leaves with
    // _exit so that no inherited test state is torn down a second time.
    if (pid_ == 0) {
      char byte;
      ::close(pipe_[1]);
      // Retries only on error, such as an interrupted read; end of file, which comes when the
      // parent closes its end, leaves the loop.
      while (::read(pipe_[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(pipe_[0]);
    // The tag pairs the pid with the kernel's start time, so a pid reused by a later process gives
    // a different tag.
    tag_ = std::to_string(pid_) + "-" + startTimeOf(pid_);
  }
  ~OtherProcess() {
    end();
    // Ensures the child never outlives the test unreaped, whichever of end and reap were called.
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
  }
  // Lets the process exit and waits until it has, leaving it a zombie until reaped.
  void end() {
    // The write end is already closed, so the child has already been let go and waited for.
    if (pipe_[1] < 0) return;
    ::close(std::exchange(pipe_[1], -1));
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  void reap() {
    end();
    // Reaps at most once: exchange returns the earlier flag, so neither a second call nor the
    // destructor waits on a pid already collected.
    if (!std::exchange(reaped_, true)) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::string& tag() const { return tag_; }  // as a temporary of its names it

 private:
  // -1 marks an end as closed; end tests the write end against it.
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string tag_;
};

TEST_F(FilesTest, OnlyTemporariesOfWritersThatAreGoneAreRemoved) {
  const fs::path folder = dir_.path() / "group";
  ASSERT_THAT(createDirectories(folder, 0700), IsOk());
  OtherProcess live;
  OtherProcess exited;
  // Reaped at once, so its pid no longer names any process of this test.
  exited.reap();
  OtherProcess zombie;  // died, and nobody has reaped it yet
  zombie.end();
  const std::string self = std::to_string(::getpid()) + "-" + startTimeOf(::getpid());
  // The live child's pid with a start time one tick later, as if the pid had been reused; the
  // writer that name records is gone.
  const std::string reusedPid =
      std::to_string(live.pid()) + "-" + std::to_string(std::stoull(startTimeOf(live.pid())) + 1);

  struct Case {
    std::string name;
    bool kept;
  };
  // Temporaries naming a running writer, this process, or carrying a short suffix are kept; those
  // naming an exited writer, a reused pid, or no writer at all are removed.
  const Case cases[] = {
      {".handoff.plist.tmp-" + live.tag() + "-0123456789abcdef", true},
      {".handoff.plist.tmp-" + self + "-0123456789abcdef", true},
      {".handoff.plist.tmp-" + exited.tag() + "-0123456789abcdef", false},
      {".handoff.plist.tmp-" + reusedPid + "-0123456789abcdef", false},
      {".suite.json.tmp-0123456789abcdef", false},  // an earlier version's: no writer named
      {".handoff.plist.tmp-" + live.tag() + "-0123", true},  // not a temporary of ours
      {"handoff.plist", true},
  };
  for (const Case& c : cases) ASSERT_THAT(writeFile(folder / c.name, bytesOf("dataset")), IsOk());
  // The zombie has exited though its pid still exists, so its temporary counts as abandoned.
  const std::string zombieName = ".x.tmp-" + zombie.tag() + "-0123456789abcdef";
  ASSERT_THAT(writeFile(folder / zombieName, bytesOf("dataset")), IsOk());

  ASSERT_THAT(removeAbandonedTemporaryFiles(folder), IsOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExists(folder / c.name), c.kept);
  }
  EXPECT_FALSE(fileExists(folder / zombieName));
}

TEST_F(FilesTest, ExclusiveWriteCreatesWholeFilesAndNeverReplaces) {
  const fs::path file = dir_.path() / "key";
  ASSERT_THAT(writeFileExclusively(file, bytesOf("first"), kSecretFileMode), IsOk());
  EXPECT_EQ(textAt(file), "first");
  EXPECT_EQ(permissionsOf(file), 0600u);
  // A second exclusive write to a taken name fails and the first content stays.
  EXPECT_THAT(writeFileExclusively(file, bytesOf("second"), kSecretFileMode),
              HasError(kFileErrorDomain, kFileExists));
  EXPECT_EQ(textAt(file), "first");
  EXPECT_THAT(writeFileExclusively(dir_.path() / "missing" / "key", bytesOf("x")),
              HasError(kFileErrorDomain, kFileNotFound));

  // Creators racing for one name: exactly one wins, and nothing is left under another name.
  const fs::path raced = dir_.path() / "raced";
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      if (writeFileExclusively(raced, std::vector<std::uint8_t>(32, 'a' + t))) ++created;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exactly one racer creates the file; the 32 bytes read back show its content landed whole, and
  // the listing shows no temporary was left behind.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(textAt(raced).size(), 32u);
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("key", "raced"));
}

TEST_F(FilesTest, ListsDirectorySorted) {
  for (const char* name : {"b", "a", ".hidden"}) {
    ASSERT_THAT(writeFile(dir_.path() / name, {}), IsOk());
  }
  ASSERT_THAT(createDirectories(dir_.path() / "c"), IsOk());
  // Names are sorted, so .hidden comes first, and the directory c is listed among the files.
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre(".hidden", "a", "b", "c"));
  EXPECT_THAT(contentsOfDirectory(dir_.path() / "missing"),
              HasError(kFileErrorDomain, kFileNotFound));
}

TEST_F(FilesTest, ExistenceFollowsLinks) {
  ASSERT_THAT(writeFile(dir_.path() / "file", {}), IsOk());
  // The link targets are relative, so they resolve against the folder holding the link.
  ASSERT_EQ(::symlink("file", (dir_.path() / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir_.path() / "to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_.path() / "dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool exists, directory;
  };
  const Case cases[] = {{"file", true, false},
                        {"to-file", true, false},
                        {"to-dir", true, true},
                        {"dangling", false, false},
                        {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExists(dir_.path() / c.name), c.exists);
    EXPECT_EQ(isDirectory(dir_.path() / c.name), c.directory);
  }
}

TEST_F(FilesTest, RemovesFilesLinksAndTreesTellingMissingApart) {
  fs::path outside = dir_.path() / "outside";
  ASSERT_THAT(createDirectories(outside), IsOk());
  ASSERT_THAT(writeFile(outside / "keep", bytesOf("keep")), IsOk());
  fs::path tree = dir_.path() / "tree";
  ASSERT_THAT(createDirectories(tree / "sub"), IsOk());
  ASSERT_THAT(writeFile(tree / "sub" / "file", {}), IsOk());
  // Links inside the tree and beside it point outside; removing must delete the links, not what
  // they point to.
  ASSERT_EQ(::symlink(outside.c_str(), (tree / "sub" / "out").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir_.path() / "link").c_str()), 0);

  EXPECT_THAT(removeItem(dir_.path() / "link"), IsOk());
  EXPECT_THAT(removeItem(tree), IsOk());
  // A second removal of the same tree reports not found instead of succeeding quietly.
  EXPECT_THAT(removeItem(tree), HasError(kFileErrorDomain, kFileNotFound));
  EXPECT_THAT(contentsOfDirectory(dir_.path()).value(), ElementsAre("outside"));
  EXPECT_EQ(textAt(outside / "keep"), "keep");
}

TEST_F(FilesTest, ClearingNeverFollowsSymbolicLinksOutOfTheDirectory) {
  fs::path outside = dir_.path() / "outside";
  ASSERT_THAT(createDirectories(outside / "nested"), IsOk());
  ASSERT_THAT(writeFile(outside / "keep", bytesOf("keep")), IsOk());
  ASSERT_THAT(writeFile(outside / "nested" / "keep", bytesOf("keep")), IsOk());

  fs::path cleared = dir_.path() / "container";
  ASSERT_THAT(createDirectories(cleared / "sub" / "deeper"), IsOk());
  ASSERT_THAT(writeFile(cleared / "file", bytesOf("x")), IsOk());
  ASSERT_THAT(writeFile(cleared / "sub" / "deeper" / "file", bytesOf("x")), IsOk());
  ASSERT_EQ(::symlink(outside.c_str(), (cleared / "to-outside").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "keep").c_str(), (cleared / "sub" / "to-file").c_str()), 0);
  // From container/sub, ../../ climbs to the test directory, so this relative link reaches
  // outside/nested.
  ASSERT_EQ(::symlink("../../outside/nested", (cleared / "sub" / "relative").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (cleared / "dangling").c_str()), 0);

  ASSERT_THAT(clearDirectory(cleared), IsOk());
  // The cleared folder itself remains, only emptied.
  EXPECT_TRUE(isDirectory(cleared));
  EXPECT_THAT(contentsOfDirectory(cleared).value(), IsEmpty());
  // Everything outside, reached through absolute, relative and file links, is left whole.
  EXPECT_THAT(contentsOfDirectory(outside).value(), ElementsAre("keep", "nested"));
  EXPECT_EQ(textAt(outside / "keep"), "keep");
  EXPECT_EQ(textAt(outside / "nested" / "keep"), "keep");

  EXPECT_THAT(clearDirectory(dir_.path() / "missing"), HasError(kFileErrorDomain, kFileNotFound));
}

}  // namespace
}  // namespace platform::foundation
