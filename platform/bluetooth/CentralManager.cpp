#include "platform/bluetooth/CentralManager.h"

#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

std::shared_ptr<CentralManager> CentralManager::create(
    std::weak_ptr<CentralManagerDelegate> delegate, std::optional<dispatch::Queue> queue) {
  std::shared_ptr<CentralManager> manager(
      new CentralManager(std::move(delegate), queue ? *queue : dispatch::Queue::main()));
  Radio::shared().attach(manager);
  return manager;
}

CentralManager::CentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                               dispatch::Queue queue)
    : delegate_(std::move(delegate)), queue_(std::move(queue)) {}

CentralManager::~CentralManager() = default;

void CentralManager::announce(ManagerState state) {
  queue_.async([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (!self) return;
    // The state changes only here, on the manager's queue, so that a delegate reading it during
    // its callback sees the state being announced, and nobody sees it earlier.
    self->state_.store(rawValue(state));
    if (auto delegate = self->delegate_.lock()) delegate->centralManagerDidUpdateState(*self);
  });
}

}  // namespace platform::bluetooth
