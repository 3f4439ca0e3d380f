#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform::foundation::testing {

// Sets and unsets environment variables for its lifetime; the destructor puts back every variable
// it touched as it was before. Keep it as a test fixture's first member so that everything the
// test builds sees the changed environment and is gone before it is restored:
//
//   ScopedEnvironment env_;
//   env_.set("CORVANA_HOME", dir.path().string());
//
// Not thread-safe, like the environment itself: change it only while no other thread reads it.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);

  // Each touched variable's value before the first change (nullopt: it was unset).
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace platform::foundation::testing
