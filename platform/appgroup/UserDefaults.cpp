/*
 * Implements a shared key-value suite stored as one JSON object file. suite() checks the
 * availability flag and the name, prepares the Preferences folder and builds the file and lock
 * paths. Every reader loads and parses the whole file afresh and converts the entry with
 * toValue(). Every change goes through update(), which takes the FileLock on the companion file,
 * reloads, applies the change and writes the file whole while still holding the lock. set() and
 * removeObject() are update() with fixed changes, and synchronize() only flushes the folder.
 */
#include "platform/appgroup/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/appgroup/AppGroupError.h"
#include "platform/appgroup/FileLock.h"
#include "platform/appgroup/internal/Availability.h"
#include "platform/appgroup/internal/Locations.h"
#include "platform/appgroup/internal/Posix.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Unicode.h"

namespace platform::appgroup {

namespace {

using nlohmann::json;

// Builds the kAppGroupUnavailable error for suite(); for suite "a/b" it reads "Defaults suite a/b
// unavailable: not a valid suite name".
Error unavailable(std::string_view suiteName, std::string reason) {
  std::string description = "Defaults suite ";
  description += suiteName;
  description += " unavailable: ";
  description += reason;
  return Error::withDescription(kAppGroupErrorDomain, kAppGroupUnavailable, std::move(description));
}

// The suite as stored: a JSON object of key to value. Anything else reads as an empty suite, so a
// damaged file costs its values, never a crash or a stuck suite.
json load(const std::string& path) {
  auto bytes = foundation::readFile(path);
  if (!bytes) return json::object();
  // With exceptions off (the false argument), bad JSON yields a discarded value instead of
  // throwing; a file that is missing or cannot be read is the empty suite too.
  json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

// Numbers, null, objects and arrays with any item that is not text give nothing, so ["a", 1] reads
// as absent; such entries stay in the file until that key is set or removed.
std::optional<UserDefaults::Value> toValue(const json& stored) {
  if (stored.is_string()) return UserDefaults::Value(stored.get<std::string>());
  if (stored.is_boolean()) return UserDefaults::Value(stored.get<bool>());
  if (stored.is_array()) {
    std::vector<std::string> items;
    for (const auto& item : stored) {
      if (!item.is_string()) return std::nullopt;
      items.push_back(item.get<std::string>());
    }
    return UserDefaults::Value(std::move(items));
  }
  return std::nullopt;
}

std::string serialize(const json& stored) {
  // Every text in `stored` is valid UTF-8 (checked on the way in, or by the parser), so the
  // replacing handler never acts; it only keeps dump() from throwing.
  return stored.dump(2, ' ', false, json::error_handler_t::replace);
}

// Booleans always pass; text, and each item of an array of text, must be valid UTF-8, so an empty
// array passes.
bool isStorable(const UserDefaults::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return foundation::isValidUTF8(*text);
  if (const auto* items = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& item : *items) {
      if (!foundation::isValidUTF8(item)) return false;
    }
  }
  return true;
}

}  // namespace

// For suite "s" in folder "d" the paths are "d/s.json" and "d/s.json.lock". The initializers read
// the members directory_ and path_ rather than the moved-from parameters, so the members must stay
// declared in this order.
UserDefaults::UserDefaults(std::string suiteName, std::string directory)
    : suiteName_(std::move(suiteName)),
      directory_(std::move(directory)),
      path_(directory_ + "/" + suiteName_ + ".json"),
      lockPath_(path_ + ".lock") {}

std::expected<UserDefaults, Error> UserDefaults::suite(std::string_view suiteName) {
  // Checked first, so a suite taken away by a test fails before any name check or folder work.
  if (!internal::suiteAvailable().load()) {
    return std::unexpected(unavailable(suiteName, "not available to this process"));
  }
  if (!internal::isPlainFileName(suiteName)) {
    return std::unexpected(unavailable(suiteName, "not a valid suite name"));
  }
  // A folder error becomes kAppGroupUnavailable, keeping only its description.
  std::string directory = internal::corvanaHome() + "/Preferences";
  if (auto made = internal::openSharedFileDirectory(directory); !made) {
    return std::unexpected(unavailable(suiteName, made.error().localizedDescription()));
  }
  return UserDefaults(std::string(suiteName), std::move(directory));
}

// Reads take no lock; they load the whole file on each call.
std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  json stored = load(path_);
  auto found = stored.find(key);
  if (found == stored.end()) return std::nullopt;
  return toValue(*found);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(std::move(*value));
}

bool UserDefaults::boolValue(const std::string& key) const {
  auto value = object(key);
  // Absent, not a boolean and false all give false.
  return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<std::vector<std::string>>(*value)) return std::nullopt;
  return std::get<std::vector<std::string>>(std::move(*value));
}

std::expected<void, Error> UserDefaults::set(const std::string& key, Value value) {
  // Capturing `value` by reference and moving it out holds because update() calls `change` once,
  // before it returns.
  return update(key, [&](std::optional<Value>) { return std::optional<Value>(std::move(value)); });
}

std::expected<void, Error> UserDefaults::removeObject(const std::string& key) {
  return update(key, [](std::optional<Value>) { return std::optional<Value>(); });
}

std::expected<void, Error> UserDefaults::update(const std::string& key, const Change& change) {
  auto badValue = [&] {
    return std::unexpected(Error::withDescription(
        kAppGroupErrorDomain, kAppGroupBadValue,
        "Defaults suite " + suiteName_ + " cannot store text that is not valid UTF-8"));
  };
  // The key is checked before the lock is taken, so a bad key fails without touching the file.
  if (!foundation::isValidUTF8(key)) return badValue();
  // The lock lives until return, covering load, change and save, so no other process's change
  // comes between reading and writing.
  auto lock = FileLock::acquire(lockPath_);
  if (!lock) return std::unexpected(std::move(lock).error());
  json stored = load(path_);
  auto found = stored.find(key);
  // A stored value of a foreign type reaches `change` as absent.
  std::optional<Value> current = found == stored.end() ? std::nullopt : toValue(*found);
  std::optional<Value> next = change(std::move(current));
  if (!next) {
    if (stored.erase(key) == 0) return {};  // nothing to remove: leave the file alone
  } else {
    // Checked after `change` runs, so a bad value from it leaves the file untouched.
    if (!isStorable(*next)) return badValue();
    // Stores whichever alternative is held: text as a JSON string, a boolean as a boolean, a
    // vector as an array of strings.
    std::visit([&](auto&& v) { stored[key] = std::move(v); }, std::move(*next));
  }
  std::string text = serialize(stored);
  // The bytes are a view over `text`, which lives until the write returns; the file gets
  // kSecretFileMode.
  return foundation::writeFileAtomically(
      path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
      foundation::kSecretFileMode);
}

std::expected<void, Error> UserDefaults::synchronize() {
  // Each change was flushed before it replaced the file; what remains is the rename itself.
  return internal::syncDirectory(directory_);
}

}  // namespace platform::appgroup
