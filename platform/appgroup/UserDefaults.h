#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::appgroup {

// A defaults suite shared by the processes of an App Group: named values (text, boolean, array
// of text) that one process sets and another reads, as the system's user-defaults suite created
// with the group's identifier.
//
//   auto defaults = UserDefaults::suite("group.com.corvana.hub.matter");
//   if (!defaults) ...;  // kAppGroupUnavailable
//   (void)defaults->set("matter.standard.deviceName", std::string("Porch light"));
//   (void)defaults->synchronize();
//   std::optional<std::string> name = defaults->string("matter.standard.deviceName");
//
// The suite is one file, "Preferences/<suite name>.json" in CORVANA_HOME (0600 in a 0700
// folder). Every read loads the file, so it sees what another process wrote last; every change is
// a load-modify-save under a cross-process lock on a companion lock file, and the save replaces
// the file atomically, so no process loses another's update and no reader sees half a file. A
// damaged or foreign file reads as an empty suite. Values of other types, written by someone
// else, are kept as they are but read as absent.
//
// A small value that names the suite; copy it freely. Thread-safe, and safe from several
// processes at once.
class UserDefaults {
 public:
  using Value = std::variant<std::string, bool, std::vector<std::string>>;

  // Opens the suite `suiteName`. Fails with kAppGroupUnavailable when it cannot be created: a
  // name that is empty or not a plain file name, a folder that cannot be made, or a test that took
  // the suite away (testing/ScopedAppGroupAvailability.h).
  [[nodiscard]] static std::expected<UserDefaults, Error> suite(std::string_view suiteName);

  // Returns the value under `key` when it is one of Value's types.
  std::optional<Value> object(const std::string& key) const;

  // Returns the text under `key`; nothing when absent or not text.
  std::optional<std::string> string(const std::string& key) const;

  // Returns the boolean under `key`; false when absent or not a boolean.
  bool boolValue(const std::string& key) const;

  // Returns the array of text under `key`; nothing when absent or not an array of text.
  std::optional<std::vector<std::string>> stringArray(const std::string& key) const;

  // Stores `value` under `key`, replacing what was there. Fails with kAppGroupBadValue for text
  // that is not valid UTF-8 (nothing is stored then), with kAppGroupIoError when the file cannot
  // be locked, and with a file error of platform/foundation when it cannot be written.
  [[nodiscard]] std::expected<void, Error> set(const std::string& key, Value value);

  // Replaces the value under `key` with what `change` makes of the current one (nothing: absent;
  // a value of another type, written by someone else, is passed as absent), all under the lock,
  // so that no other process's change to the suite comes in between. Returning nothing removes
  // the key. Fails like set(); `change` must not use this suite.
  using Change = std::function<std::optional<Value>(std::optional<Value> current)>;
  [[nodiscard]] std::expected<void, Error> update(const std::string& key, const Change& change);

  // Removes the value under `key`, if any. Fails like set().
  [[nodiscard]] std::expected<void, Error> removeObject(const std::string& key);

  // Makes every change made so far durable, so that it survives a crash of this process or the
  // machine. Changes are visible to other processes as soon as set() returns; call this before
  // telling another process to look (a Darwin notification). Fails with kAppGroupIoError.
  [[nodiscard]] std::expected<void, Error> synchronize();

  const std::string& suiteName() const { return suiteName_; }

 private:
  UserDefaults(std::string suiteName, std::string directory);

  std::string suiteName_;
  std::string directory_;
  std::string path_;
  std::string lockPath_;
};

}  // namespace platform::appgroup
