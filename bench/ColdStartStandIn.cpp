// Stands in for corvana-hub-app in the cold-start benchmark: takes the runtime CorvanaHub hands
// over, tells it to run the resources' main.jsbundle with no native modules, and waits for it.
// Started by the same launcher in the program's place, it times the launcher and the prelude with
// nothing of the program's own start beside Node.js's, which bounds what a lighter program could
// gain.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/Startup.h"

int main(int argc, char** argv) {
  const auto runtime = argc > 1 ? corvana::takeHandedOver(argv[1]) : std::nullopt;
  const char* resources = std::getenv("CORVANA_RESOURCES");
  if (!runtime || resources == nullptr) {
    std::fprintf(stderr, "cold_start_stand_in: start it through CorvanaHub with CORVANA_RESOURCES\n");
    return 2;
  }
  const std::string message =
      nlohmann::json{{"type", "init"},
                     {"modules", nlohmann::json::array()},
                     {"source", std::string(resources) + "/main.jsbundle"}}
          .dump() +
      "\n";
  for (std::size_t sent = 0; sent < message.size();) {
    const ssize_t count = ::write(runtime->channel, message.data() + sent, message.size() - sent);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::perror("cold_start_stand_in: init");
      return 1;
    }
    sent += static_cast<std::size_t>(count);
  }
  int status = 0;
  while (::waitpid(runtime->pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
