#pragma once

#include <string_view>

namespace corvana {

// Decides what to do with the Matter controller when it may have gone stale (its sockets die
// while the app is in the background): keep it, rebuild it, or keep it for now because a
// commissioning is using it and rebuild it at the next preparation.
class MatterControllerRefreshPolicy {
 public:
  enum class Decision { keep = 0, recreate = 1, deferWhileInUse = 2 };

  MatterControllerRefreshPolicy() = delete;

  // Returns keep unless there is a controller and it is stale; then deferWhileInUse when it is
  // in use, else recreate.
  static Decision decide(bool hasController, bool stale, bool inUse);

  // Returns the decision's word in log lines: "keep", "recreate" or "defer".
  static std::string_view logName(Decision decision);
};

}  // namespace corvana
