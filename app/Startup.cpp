/*
 * Encodes and decodes the argument that hands a started runtime process from the launcher to the
 * program. handOverArgument writes the prefix, the channel descriptor and the pid. takeHandedOver
 * parses them back and keeps them only when the descriptor is a socket and the pid is a child of
 * this process. It then sets close-on-exec again so that the channel does not pass to later execs.
 */
#include "app/Startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdio>

#include "platform/foundation/Locations.h"

namespace corvana {
namespace {

constexpr std::string_view kHandOverPrefix = "--corvana-runtime=";

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse: "12x", "" and "-3" all give nothing.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

bool hasPlaceForItsFiles() {
  if (platform::foundation::hasHomeLocation()) return true;
  std::fputs(
      "CorvanaHub cannot start: there is no place for its keys and credentials. Set HOME to an "
      "absolute path, or set XDG_DATA_HOME or CORVANA_HOME.\n",
      stderr);
  return false;
}

std::string handOverArgument(const platform::jsruntime::RuntimeProcess& process) {
  // For example, channel 7 and pid 4242 give "--corvana-runtime=7,4242".
  return std::string(kHandOverPrefix) + std::to_string(process.channel) + "," +
         std::to_string(process.pid);
}

std::optional<platform::jsruntime::RuntimeProcess> takeHandedOver(std::string_view argument) {
  if (!argument.starts_with(kHandOverPrefix)) return std::nullopt;
  argument.remove_prefix(kHandOverPrefix.size());
  const auto comma = argument.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto channel = parseNumber<int>(argument.substr(0, comma));
  auto pid = parseNumber<pid_t>(argument.substr(comma + 1));
  if (!channel || !pid || *pid == 0) return std::nullopt;
  struct stat status {};
  // Refuses a number that is not an open socket descriptor in this process.
  if (::fstat(*channel, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  // Only a child can be waited for; WNOWAIT leaves it to be reaped by its runtime instance.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::nullopt;
  }
  ::fcntl(*channel, F_SETFD, FD_CLOEXEC);
  return platform::jsruntime::RuntimeProcess{*channel, *pid};
}

}  // namespace corvana
