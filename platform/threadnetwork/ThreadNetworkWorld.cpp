/*
 * Works out how the Thread credential store answers. A behavior set through the in-process
 * override wins. Otherwise the threadNetwork section of the world file named by the simulation
 * environment variable is parsed once and kept for the life of the process. Parsing is strict: an
 * unknown key, a wrong type, an unknown answer name or a negative delay rejects the whole section.
 * A rejected or absent section gives the default behavior.
 */
#include "platform/threadnetwork/ThreadNetworkWorld.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "platform/log/Logger.h"
#include "platform/threadnetwork/ThreadNetworkErrors.h"
#include "platform/threadnetwork/internal/BehaviorOverride.h"

namespace platform::threadnetwork {
namespace {

using nlohmann::json;

constexpr const char* kSimulationVariable = "CORVANA_SIMULATION";

// `what` is appended right after "threadNetwork", so callers start it with a dot or a space, as in
// ".storeCredentials.delay is not a number of seconds".
Error invalid(const std::string& what) {
  return Error::withDescription(kThreadNetworkErrorDomain, kInvalidArgument,
                                "Invalid simulated world: threadNetwork" + what);
}

// An exact, case-sensitive match: "Store" is not an answer.
std::optional<CredentialStoreBehavior::Answer> answerNamed(const std::string& name) {
  using Answer = CredentialStoreBehavior::Answer;
  for (auto [text, answer] :
       {std::pair{"store", Answer::store}, std::pair{"alreadyStored", Answer::alreadyStored},
        std::pair{"homeError", Answer::homeError}, std::pair{"notEntitled", Answer::notEntitled},
        std::pair{"never", Answer::never}}) {
    if (name == text) return answer;
  }
  return std::nullopt;
}

CredentialStoreBehavior worldFileBehavior() {
  const char* path = std::getenv(kSimulationVariable);
  // An unset or empty variable gives the default behavior, and no file is read.
  if (path == nullptr || *path == '\0') return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // A file that cannot be opened leaves the text empty, which fails to parse as JSON.
  auto behavior = parseCredentialStoreBehavior(text.str());
  if (!behavior) {
    // The Matter world reports an unreadable file; only this section's own faults are told here.
    if (file) {
      // Logged at most once, since this runs only for the one-time initialization; the caller
      // still gets the default.
      log::Logger("com.corvana.platform", "ThreadNetwork")
          .log(log::LogType::Error, behavior.error().localizedDescription());
    }
    return {};
  }
  return *behavior;
}

}  // namespace

namespace internal {
BehaviorOverride& behaviorOverride() {
  static BehaviorOverride instance;
  return instance;
}
}  // namespace internal

std::expected<CredentialStoreBehavior, Error> parseCredentialStoreBehavior(
    std::string_view worldJson) {
  json root = json::parse(worldJson, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected(invalid(" not read"));
  CredentialStoreBehavior behavior;
  // A world without the section, or a section without storeCredentials, keeps the defaults.
  if (!root.contains("threadNetwork")) return behavior;
  const json& section = root.at("threadNetwork");
  if (!section.is_object()) return std::unexpected(invalid(" is not an object"));
  for (const auto& [key, value] : section.items()) {
    // Any other key rejects the section, so a misspelled key is reported rather than ignored.
    if (key != "storeCredentials") return std::unexpected(invalid("." + key + " is not known"));
  }
  if (!section.contains("storeCredentials")) return behavior;
  const json& store = section.at("storeCredentials");
  if (!store.is_object()) return std::unexpected(invalid(".storeCredentials is not an object"));
  for (const auto& [key, value] : store.items()) {
    if (key == "answer") {
      auto answer = value.is_string() ? answerNamed(value.get<std::string>()) : std::nullopt;
      if (!answer) return std::unexpected(invalid(".storeCredentials.answer is not an answer"));
      behavior.answer = *answer;
    } else if (key == "delay") {
      // Integers and fractions both pass: 0.5 waits half a second, and -1 is rejected.
      if (!value.is_number() || value.get<double>() < 0)
        return std::unexpected(invalid(".storeCredentials.delay is not a number of seconds"));
      behavior.delay = value.get<double>();
    } else {
      return std::unexpected(invalid(".storeCredentials." + key + " is not known"));
    }
  }
  return behavior;
}

CredentialStoreBehavior currentCredentialStoreBehavior() {
  {
    auto& override = internal::behaviorOverride();
    std::lock_guard lock(override.mutex);
    // Checked under its mutex on every call, so a test can set or clear the override at any time,
    // before or after the world was read.
    if (override.behavior) return *override.behavior;
  }
  // Initialized once, by the first call that finds no override; later changes to the variable or
  // the file have no effect.
  static const CredentialStoreBehavior fromWorld = worldFileBehavior();
  return fromWorld;
}

}  // namespace platform::threadnetwork
