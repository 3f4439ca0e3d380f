/*
 * Answers fetches of the current network by handing the completion to the shared simulated world.
 */
#include "platform/accessory/HotspotNetwork.h"

#include <utility>

#include "platform/accessory/AccessoryWorld.h"

namespace platform::accessory {

void HotspotNetwork::fetchCurrent(FetchCompletion completion) {
  AccessoryWorld::shared().fetchCurrent(std::move(completion));
}

}  // namespace platform::accessory
