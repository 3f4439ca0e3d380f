/*
 * Maps three facts about the Matter controller to one decision, with a fixed log word for each;
 * for example a stale controller that is in use gives deferWhileInUse.
 */
#include "controller/MatterControllerRefreshPolicy.h"

namespace corvana {

MatterControllerRefreshPolicy::Decision MatterControllerRefreshPolicy::decide(bool hasController,
                                                                              bool stale,
                                                                              bool inUse) {
  if (!hasController || !stale) return Decision::keep;
  return inUse ? Decision::deferWhileInUse : Decision::recreate;
}

std::string_view MatterControllerRefreshPolicy::logName(Decision decision) {
  switch (decision) {
    case Decision::keep:
      return "keep";
    case Decision::recreate:
      return "recreate";
    case Decision::deferWhileInUse:
      return "defer";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer, which
  // is logged as keep.
  return "keep";
}

}  // namespace corvana
