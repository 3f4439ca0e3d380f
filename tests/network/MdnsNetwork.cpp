/*
 * Builds and removes the private mDNS network that tests browse through, by running the netns
 * script with "up", "exec" and "down" on a scratch directory under /tmp. The constructor goes in a
 * fixed order: make the directory, check for root, bring the network up, then fork a watchdog
 * child. publish and publishAll start publisher processes in namespace "a" and record each pid in
 * publishers_ under a name or label. withdraw and the destructor stop them with SIGTERM and reap
 * them before the network goes down.
 */
#include "tests/network/MdnsNetwork.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace corvana::testing {
namespace {

constexpr const char* kScript = MDNS_NETNS_SCRIPT;
constexpr const char* kPublisher = MDNS_PUBLISHER_PATH;

// Starts `arguments` with standard output and error going to `log`; returns its pid.
pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  // In the child, _exit rather than exit keeps it from running the parent's exit handlers when
  // execv fails; the parent gets -1 if fork fails.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Appending lets every publisher write to the same publish.log; if the log cannot be opened, the
  // child keeps the parent's outputs.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Returns the exit code, or -1 when fork failed or a signal ended the child.
int runToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  const pid_t pid = spawn(arguments, log);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

MdnsNetwork::MdnsNetwork() {
  // The namespaces and links are named after the directory's last digits and letters: the
  // process id keeps runs that go at the same time apart.
  for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
    // For example pid 1234567 gives /tmp/mdns234567x0 on the first attempt; mkdir fails on an
    // existing path, so the next attempt tries /tmp/mdns234567x1.
    std::filesystem::path candidate =
        "/tmp/mdns" + std::to_string(::getpid() % 1000000) + "x" + std::to_string(attempt);
    if (::mkdir(candidate.c_str(), 0700) == 0) directory_ = candidate;
  }
  if (directory_.empty()) {
    error_ = "cannot make a directory for the mDNS network under /tmp";
    return;
  }
  // directory_ is already set here, so the destructor still removes the directory after this early
  // return.
  if (::geteuid() != 0) {
    error_ =
        "the DNS-SD tests on the real Avahi daemon need root: they make two network namespaces "
        "with their own D-Bus and avahi-daemon (run them as root, as CI does)";
    return;
  }
  const auto log = directory_ / "up.log";
  if (runToEnd({kScript, "up", directory_.string()}, log) != 0) {
    error_ = "the private mDNS network did not come up:\n" + readText(log);
    return;
  }
  ready_ = true;
  // A watchdog tears the network down when this process ends without running the destructor
  // (a crash, a sanitizer's abort): it waits for the end of a pipe that only this process holds.
  int pipeFds[2];
  // O_CLOEXEC keeps the write end out of every program later started by execv, so the watchdog
  // sees end of file only once this process has closed it or died. If pipe2 fails, the network
  // stays ready but unwatched.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const std::string directory = directory_.string();  // the child may not allocate
  watchdog_ = ::fork();
  if (watchdog_ == 0) {
    ::close(pipeFds[1]);
    char byte;
    while (::read(pipeFds[0], &byte, 1) > 0) {
    }
    ::execl(kScript, kScript, "down", directory.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[0]);
  watchdogPipe_ = pipeFds[1];
}

// The watchdog is killed first so it does not also run "down" once the pipe closes; publishers go
// before the network so they can withdraw while their daemon still runs.
MdnsNetwork::~MdnsNetwork() {
  if (watchdog_ > 0) {
    ::kill(watchdog_, SIGKILL);
    ::waitpid(watchdog_, nullptr, 0);
  }
  if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
  for (const auto& [name, pid] : publishers_) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  if (!directory_.empty()) {
    runToEnd({kScript, "down", directory_.string()}, directory_ / "down.log");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::string MdnsNetwork::busAddress() const {
  return "unix:path=" + (directory_ / "b" / "bus").string();
}

// Keeps the directory name's lowercase letters and digits, at most the last eight: "mdns234567x0"
// gives "234567x0" and so "mdns234567x0b".
std::string MdnsNetwork::browsingNamespace() const {
  std::string tag;
  for (char c : directory_.filename().string()) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) tag += c;
  }
  if (tag.size() > 8) tag = tag.substr(tag.size() - 8);
  return "mdns" + tag + "b";
}

std::string MdnsNetwork::script() const { return kScript; }

void MdnsNetwork::publish(const std::string& name, const std::string& type, int port,
                          const std::vector<std::string>& txt) {
  std::vector<std::string> arguments = {
      kScript, "exec", directory_.string(), "a", "avahi-publish", "-s",
      name,    type,   std::to_string(port)};
  arguments.insert(arguments.end(), txt.begin(), txt.end());
  publishers_[name] = spawn(arguments, directory_ / "publish.log");
}

void MdnsNetwork::publishAll(const std::string& label, const std::vector<Service>& services) {
  const auto list = directory_ / (label + ".services");
  {
    // The stream closes at the end of this block, so the file is complete before the publisher
    // reads it.
    std::ofstream out(list);
    for (const Service& service : services) {
      out << service.name << '\t' << service.type << '\t' << service.port;
      for (const auto& entry : service.txt) out << '\t' << entry;
      out << '\n';
    }
  }
  publishers_[label] = spawn({kScript, "exec", directory_.string(), "a", kPublisher, list.string()},
                             directory_ / "publish.log");
}

void MdnsNetwork::withdraw(const std::string& name) {
  auto found = publishers_.find(name);
  if (found == publishers_.end()) return;
  ::kill(found->second, SIGTERM);
  ::waitpid(found->second, nullptr, 0);
  publishers_.erase(found);
}

}  // namespace corvana::testing
