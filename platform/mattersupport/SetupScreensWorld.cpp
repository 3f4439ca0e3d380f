/*
 * Turns the setupScreens section of the simulated world file into a SetupScreensScript and picks
 * the script currently in force. parseSetupScreensScript parses the whole JSON and hands the
 * section to parseSection, which validates each key and fails on the first bad one with an error
 * that names its path. currentSetupScreensScript prefers a test override guarded by its mutex,
 * then the world file, which is read and parsed only once per process. With no file set, a demo
 * script with one Thread scan result is used.
 */
#include "platform/mattersupport/SetupScreensWorld.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/log/Logger.h"
#include "platform/mattersupport/MatterSupportErrors.h"
#include "platform/mattersupport/internal/ScriptOverride.h"
#include "platform/mattersupport/internal/Wire.h"

namespace platform::mattersupport {
namespace {

using nlohmann::json;
using Outcome = SetupScreensScript::Outcome;

constexpr const char* kSimulationVariable = "CORVANA_SIMULATION";

// Builds messages such as "Invalid simulated world: setupScreens.outcome is not an outcome" from
// the key path passed in.
Error invalid(const std::string& where) {
  return Error::withDescription(kMatterSupportErrorDomain, kSetupFailed,
                                "Invalid simulated world: setupScreens" + where);
}

// Names must match exactly, case included; anything else gives nullopt and the key is rejected.
std::optional<Outcome> outcomeNamed(const std::string& name) {
  for (auto [text, outcome] :
       {std::pair{"complete", Outcome::complete}, std::pair{"userCancel", Outcome::userCancel},
        std::pair{"deviceNotFound", Outcome::deviceNotFound},
        std::pair{"extensionError", Outcome::extensionError},
        std::pair{"neverReturns", Outcome::neverReturns}}) {
    if (name == text) return outcome;
  }
  return std::nullopt;
}

template <typename T>
bool unsignedAt(const json& object, const char* key, T& out) {
  // An absent key is accepted and leaves `out` untouched; negative, fractional or too-large values
  // fail, such as 70000 for a uint16_t.
  if (!object.contains(key)) return true;
  const json& value = object.at(key);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max())
    return false;
  out = static_cast<T>(value.get<std::uint64_t>());
  return true;
}

std::expected<SetupScreensScript, Error> parseSection(const json& section) {
  SetupScreensScript script;
  if (!section.is_object()) return std::unexpected(invalid(" is not an object"));
  // Keys are handled in the object's order, and the first fault returns at once, so later keys are
  // not checked.
  for (const auto& [key, value] : section.items()) {
    const std::string at = "." + key;
    if (key == "outcome") {
      auto outcome = value.is_string() ? outcomeNamed(value.get<std::string>()) : std::nullopt;
      if (!outcome) return std::unexpected(invalid(at + " is not an outcome"));
      script.outcome = *outcome;
    } else if (key == "extensionError" || key == "deviceName") {
      if (!value.is_string()) return std::unexpected(invalid(at + " is not text"));
      if (key == "extensionError") script.extensionError = value.get<std::string>();
      if (key == "deviceName") script.deviceName = value.get<std::string>();
    } else if (key == "wifiScan" || key == "threadScan") {
      if (!value.is_array()) return std::unexpected(invalid(at + " is not a list"));
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Paths name the element, for example ".wifiScan[2]", followed by the scan parser's
        // reason.
        const std::string item = at + "[" + std::to_string(i) + "]";
        if (key == "wifiScan") {
          auto result = internal::wifiScanResultFromWorld(value[i]);
          if (!result) return std::unexpected(invalid(item + " " + result.error()));
          script.wifiScan.push_back(*result);
        } else {
          auto result = internal::threadScanResultFromWorld(value[i]);
          if (!result) return std::unexpected(invalid(item + " " + result.error()));
          script.threadScan.push_back(*result);
        }
      }
    } else if (key == "commissioningWindow") {
      std::uint16_t discriminator = 0;
      std::uint32_t passcode = 0;
      // Exactly these two keys are required; the discriminator must fit in 12 bits and the
      // passcode must lie between 1 and 99999998, so 4096 or 0 is rejected.
      if (!value.is_object() || !value.contains("discriminator") || !value.contains("passcode") ||
          value.size() != 2 || !unsignedAt(value, "discriminator", discriminator) ||
          !unsignedAt(value, "passcode", passcode) || discriminator > 0x0FFF || passcode == 0 ||
          passcode > 99999998)
        return std::unexpected(invalid(at + " is not a discriminator and a passcode"));
      script.windowDiscriminator = discriminator;
      script.windowPasscode = passcode;
    } else {
      return std::unexpected(invalid(at + " is not a known key"));
    }
  }
  return script;
}

// The built-in demo world's screens: their Thread scan finds the demo sensor's network, as the
// hub's border router would show it.
SetupScreensScript demoWorldScript() {
  SetupScreensScript script;
  script.threadScan = {ThreadScanResult{
      "CorvanaThread", 0xDEAD00BEEF00CAFE, {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81}}};
  return script;
}

SetupScreensScript worldFileScript() {
  const char* path = std::getenv(kSimulationVariable);
  if (path == nullptr || *path == '\0') return demoWorldScript();
  // A file that cannot be opened reads as empty text, which then fails to parse as "not read".
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  auto script = parseSetupScreensScript(text.str());
  if (!script) {
    // The Matter world reports an unreadable file; only this section's own faults are told here.
    if (file) {
      log::Logger("com.corvana.platform", "MatterSupport")
          .log(log::LogType::Error, script.error().localizedDescription());
    }
    // A bad world file gives the default script, not the demo script, so no Thread scan results
    // are shown.
    return {};
  }
  return *script;
}

}  // namespace

namespace internal {
ScriptOverride& scriptOverride() {
  static ScriptOverride instance;
  return instance;
}
}  // namespace internal

std::expected<SetupScreensScript, Error> parseSetupScreensScript(std::string_view worldJson) {
  // Parses without exceptions: malformed text yields a discarded value instead of throwing.
  json root = json::parse(worldJson, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected(invalid(" not read"));
  // A world without the section uses every default.
  if (!root.contains("setupScreens")) return SetupScreensScript{};
  return parseSection(root.at("setupScreens"));
}

SetupScreensScript currentSetupScreensScript() {
  {
    auto& override = internal::scriptOverride();
    std::lock_guard lock(override.mutex);
    // The override is checked on every call, so a test's override takes effect, and ends, without
    // a restart.
    if (override.script) return *override.script;
  }
  // Initialized once on first use; later changes to the file or the variable are not seen.
  static const SetupScreensScript fromWorld = worldFileScript();
  return fromWorld;
}

}  // namespace platform::mattersupport
