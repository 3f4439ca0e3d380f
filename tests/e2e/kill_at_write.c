// A preloaded library that stops the program at a chosen write to its home, as a power cut or an
// out-of-memory kill would: SIGKILL, with no chance to clean up.
//
// It watches the calls that make a file's content or name durable: write, pwrite, fsync,
// fdatasync and close of a file opened for writing, rename, renameat, renameat2, link, linkat,
// unlink and unlinkat; only those on paths under KILL_AT_WRITE_HOME count. Each counted call is a
// point, numbered from 1 in call order across all threads.
//   KILL_AT_WRITE_HOME     the folder whose files count (required; without it nothing is done)
//   KILL_AT_WRITE_PROGRAM  the program to act in: the executable's file name; other programs
//                          (the child processes the program starts) are left alone
//   KILL_AT_WRITE_POINT    the point N at which to stop: the process is killed just before the
//                          Nth counted call would run; without it the run only counts
//   KILL_AT_WRITE_LOG      a file to which each counted call is appended as "N kind path", and
//                          "KILL N" before a kill
// The program's children inherit none of these: the library takes them out of the environment.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char home[PATH_MAX];
static size_t homeLength;
static int active;
static long killPoint;
static long counted;
static int logFd = -1;

static ssize_t (*realWrite)(int, const void*, size_t);
static ssize_t (*realPwrite)(int, const void*, size_t, off_t);
static int (*realFsync)(int);
static int (*realFdatasync)(int);
static int (*realClose)(int);
static int (*realRename)(const char*, const char*);
static int (*realRenameat)(int, const char*, int, const char*);
static int (*realRenameat2)(int, const char*, int, const char*, unsigned);
static int (*realLink)(const char*, const char*);
static int (*realLinkat)(int, const char*, int, const char*, int);
static int (*realUnlink)(const char*);
static int (*realUnlinkat)(int, const char*, int);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// Resolved on first use: a sanitizer runtime may call in before any constructor has run.
#define RESOLVE(variable, name)                  \
  do {                                           \
    if (variable == NULL) variable = next(name); \
  } while (0)

__attribute__((constructor)) static void setUp(void) {
  const char* homeVariable = getenv("KILL_AT_WRITE_HOME");
  const char* program = getenv("KILL_AT_WRITE_PROGRAM");
  const char* point = getenv("KILL_AT_WRITE_POINT");
  const char* log = getenv("KILL_AT_WRITE_LOG");
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0 || homeVariable == NULL || homeVariable[0] != '/' ||
      strlen(homeVariable) >= sizeof home) {
    return;
  }
  // A home that does not exist yet is taken as written.
  if (realpath(homeVariable, home) == NULL) strcpy(home, homeVariable);
  executable[length] = '\0';
  const char* base = strrchr(executable, '/');
  base = base ? base + 1 : executable;
  if (program != NULL && strcmp(base, program) != 0) return;

  homeLength = strlen(home);
  killPoint = point ? strtol(point, NULL, 10) : 0;
  if (log != NULL) logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The children (the script runtime, the extension host) run unwatched.
  unsetenv("LD_PRELOAD");
  unsetenv("KILL_AT_WRITE_HOME");
  unsetenv("KILL_AT_WRITE_PROGRAM");
  unsetenv("KILL_AT_WRITE_POINT");
  unsetenv("KILL_AT_WRITE_LOG");
  active = 1;
}

static int isUnderHome(const char* path) {
  return strncmp(path, home, homeLength) == 0 && (path[homeLength] == '/' || path[homeLength] == 0);
}

// Writes "first/second" to `out` (PATH_MAX bytes); 0 when it does not fit.
static int join(char* out, const char* first, const char* second) {
  size_t a = strlen(first), b = strlen(second);
  if (a + 1 + b >= PATH_MAX) return 0;
  memmove(out + a + 1, second, b + 1);
  memmove(out, first, a);
  out[a] = '/';
  return 1;
}

// The absolute form of `path` relative to `dirFd`, with its folder resolved (a home reached
// through a link still matches) but not its last component, which may not exist yet.
static int absolutePath(int dirFd, const char* path, char* out) {
  char directory[PATH_MAX];
  char name[PATH_MAX];
  if (strlen(path) >= PATH_MAX) return 0;
  if (path[0] == '/') {
    strcpy(out, path);
  } else {
    if (dirFd == AT_FDCWD) {
      if (getcwd(directory, sizeof directory) == NULL) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
      ssize_t n = readlink(link, directory, sizeof directory - 1);
      if (n <= 0) return 0;
      directory[n] = '\0';
    }
    if (!join(out, directory, path)) return 0;
  }
  char* slash = strrchr(out, '/');
  if (slash == NULL || slash == out) return 1;
  strcpy(name, slash + 1);
  *slash = '\0';
  if (realpath(out, directory) == NULL) {
    *slash = '/';
    return 1;
  }
  return join(out, directory, name);
}

static int pathOfFd(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, PATH_MAX - 1);
  if (n <= 0) return 0;
  out[n] = '\0';
  return 1;
}

static void logLine(const char* text) {
  RESOLVE(realWrite, "write");
  if (logFd >= 0) realWrite(logFd, text, strlen(text));
}

// Counts one call on `path` and kills the process when it is the chosen point.
static void point(const char* kind, const char* path) {
  if (!isUnderHome(path)) return;
  long number = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
  char line[PATH_MAX + 64];
  if (number == killPoint) {
    snprintf(line, sizeof line, "KILL %ld %s %s\n", number, kind, path + homeLength);
    logLine(line);
    syscall(SYS_kill, getpid(), SIGKILL);
  }
  snprintf(line, sizeof line, "%ld %s %s\n", number, kind, path + homeLength);
  logLine(line);
}

// The look-ups below must not change errno: the caller reads it after the real call.
static void fdPoint(const char* kind, int fd, int writableOnly) {
  if (!active || fd < 0 || fd == logFd) return;
  int savedErrno = errno;
  int flags = writableOnly ? fcntl(fd, F_GETFL) : O_WRONLY;
  char path[PATH_MAX];
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && pathOfFd(fd, path)) point(kind, path);
  errno = savedErrno;
}

static void pathPoint(const char* kind, int dirFd, const char* path) {
  if (!active || path == NULL) return;
  int savedErrno = errno;
  char absolute[PATH_MAX];
  if (absolutePath(dirFd, path, absolute)) point(kind, absolute);
  errno = savedErrno;
}

ssize_t write(int fd, const void* buffer, size_t size) {
  RESOLVE(realWrite, "write");
  fdPoint("write", fd, 0);
  return realWrite(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  RESOLVE(realPwrite, "pwrite");
  fdPoint("pwrite", fd, 0);
  return realPwrite(fd, buffer, size, offset);
}

int fsync(int fd) {
  RESOLVE(realFsync, "fsync");
  fdPoint("fsync", fd, 0);
  return realFsync(fd);
}

int fdatasync(int fd) {
  RESOLVE(realFdatasync, "fdatasync");
  fdPoint("fdatasync", fd, 0);
  return realFdatasync(fd);
}

int close(int fd) {
  RESOLVE(realClose, "close");
  // A file read and closed changes nothing; closing one that was written can still fail late.
  fdPoint("close", fd, 1);
  return realClose(fd);
}

int rename(const char* from, const char* to) {
  RESOLVE(realRename, "rename");
  pathPoint("rename", AT_FDCWD, to);
  return realRename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  RESOLVE(realRenameat, "renameat");
  pathPoint("rename", toDir, to);
  return realRenameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  RESOLVE(realRenameat2, "renameat2");
  pathPoint("rename", toDir, to);
  return realRenameat2(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  RESOLVE(realLink, "link");
  pathPoint("link", AT_FDCWD, to);
  return realLink(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  RESOLVE(realLinkat, "linkat");
  pathPoint("link", toDir, to);
  return realLinkat(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  RESOLVE(realUnlink, "unlink");
  pathPoint("unlink", AT_FDCWD, path);
  return realUnlink(path);
}

int unlinkat(int dirFd, const char* path, int flags) {
  RESOLVE(realUnlinkat, "unlinkat");
  pathPoint("unlink", dirFd, path);
  return realUnlinkat(dirFd, path, flags);
}
