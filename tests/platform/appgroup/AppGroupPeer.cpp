// A second process for the App Group tests. It reads commands from standard input, one a line,
// and answers on standard output:
//   observe NAME            -> "observing NAME"; then "got NAME" on every delivery
//   remove NAME             -> "removed NAME"
//   count NAME              -> "count NAME N", N the deliveries so far
//   post NAME               -> "posted NAME"
//   increment LOCK FILE N   -> "incremented": N times, under LOCK, reads the number in FILE and
//                              writes it back plus one
//   defaults SUITE PREFIX N -> "defaults-set": sets "PREFIX<i>" to "<i>" for i in 0..N-1
//   exit                    -> exits with status 0
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/appgroup/DarwinNotificationCenter.h"
#include "platform/appgroup/FileLock.h"
#include "platform/appgroup/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace {

using platform::appgroup::DarwinNotificationCenter;
using platform::appgroup::DarwinNotificationObserver;
using platform::appgroup::FileLock;
using platform::appgroup::UserDefaults;

std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

bool incrementUnderLock(const std::string& lockPath, const std::string& file, int times) {
  for (int i = 0; i < times; ++i) {
    auto lock = FileLock::acquire(lockPath);
    if (!lock) return false;
    long value = 0;
    std::ifstream(file) >> value;
    std::ofstream(file, std::ios::trunc) << value + 1;
  }
  return true;
}

}  // namespace

int main() {
  platform::dispatch::Queue queue("com.corvana.test.peer");
  std::map<std::string, DarwinNotificationObserver> observers;
  std::map<std::string, int> counts;  // touched only on `queue`

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::string name;
    words >> command >> name;
    if (command == "observe") {
      auto observer = DarwinNotificationCenter::addObserver(name, queue, [&counts, name] {
        ++counts[name];
        say("got " + name);
      });
      if (!observer) {
        say("error " + observer.error().localizedDescription());
        continue;
      }
      observers[name] = std::move(*observer);
      say("observing " + name);
    } else if (command == "remove") {
      observers.erase(name);
      say("removed " + name);
    } else if (command == "count") {
      int count = queue.sync([&] { return counts[name]; });
      say("count " + name + " " + std::to_string(count));
    } else if (command == "post") {
      DarwinNotificationCenter::post(name);
      say("posted " + name);
    } else if (command == "increment") {
      std::string file;
      int times = 0;
      words >> file >> times;
      say(incrementUnderLock(name, file, times) ? "incremented" : "error increment");
    } else if (command == "defaults") {
      std::string prefix;
      int times = 0;
      words >> prefix >> times;
      auto defaults = UserDefaults::suite(name);
      bool ok = defaults.has_value();
      for (int i = 0; ok && i < times; ++i) {
        ok = defaults->set(prefix + std::to_string(i), std::to_string(i)).has_value();
      }
      say(ok ? "defaults-set" : "error defaults");
    } else if (command == "exit") {
      break;
    }
  }
  observers.clear();
  return 0;
}
