#include <utility>

#include "commissioning/MatterCommissioner.h"

namespace corvana {

void MatterCommissioner::completeCommissioning(Completion completion) {
  // Until the steps after commissioning exist (the hub's ACL entry, the node label, the device
  // information and its record), a device on the fabric counts as added at once.
  resetCommissioningState();
  completion(std::nullopt);
}

}  // namespace corvana
