// CorvanaHub: starts the JavaScript runtime, then becomes the program (app/Startup.h says why).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "platform/foundation/Locations.h"
#include "platform/jsruntime/RuntimeProcess.h"

int main(int argc, char** argv) {
  // Only the environment is read here: a statically linked program cannot rely on the user
  // database. Without a home in it, the program looks there itself and refuses to start when it
  // finds none, so no runtime is started for it here.
  const bool homeInEnvironment = platform::foundation::hasHomeLocationInEnvironment();
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string program = (self.parent_path() / corvana::kProgramName).string();

  // The name it was started by stays the process's; the arguments follow the hand-over.
  std::vector<std::string> arguments{argc > 0 ? argv[0] : program};
  // Not started here, the program starts it itself and reports why it could not.
  std::optional<platform::jsruntime::RuntimeProcess> runtime;
  if (homeInEnvironment) {
    if (auto spawned = platform::jsruntime::spawnRuntimeProcess("node")) runtime = *spawned;
  }
  if (runtime) {
    ::fcntl(runtime->channel, F_SETFD, 0);
    arguments.push_back(corvana::handOverArgument(*runtime));
  }
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  ::execv(program.c_str(), pointers.data());
  const int execError = errno;
  if (runtime) platform::jsruntime::discardRuntimeProcess(*runtime);
  std::fprintf(stderr, "CorvanaHub cannot start: %s: %s\n", program.c_str(),
               std::strerror(execError));
  return 1;
}
