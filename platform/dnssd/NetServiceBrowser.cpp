/*
 * Turns backend browse callbacks, which may come on any thread, into delegate reports on the
 * browser's queue. Each search gets a fresh Inbox shared with its callbacks; post() appends to it
 * and queues at most one drain at a time, and drain() delivers that batch only while its inbox is
 * still the running one. present_ maps each instance to the one NetService handed out, so repeated
 * finds and removals of unknown instances are dropped.
 */
#include "platform/dnssd/NetServiceBrowser.h"

#include <utility>
#include <vector>

namespace platform::dnssd {

std::shared_ptr<NetServiceBrowser> NetServiceBrowser::create(std::optional<dispatch::Queue> queue) {
  return std::shared_ptr<NetServiceBrowser>(
      new NetServiceBrowser(queue.value_or(dispatch::Queue::main())));
}

NetServiceBrowser::NetServiceBrowser(dispatch::Queue queue) : queue_(std::move(queue)) {}

NetServiceBrowser::~NetServiceBrowser() { stop(); }

void NetServiceBrowser::searchForServices(const std::string& type, const std::string& domain) {
  stop();
  auto inbox = std::make_shared<Inbox>();
  inbox_ = inbox;
  // The callbacks hold the browser weakly, so a browse still reporting keeps no browser alive, and
  // hold their own inbox, so reports of an earlier search land in an inbox drain() no longer
  // accepts.
  std::weak_ptr<NetServiceBrowser> self = weak_from_this();
  Backend::BrowseCallbacks callbacks;
  callbacks.onEvent = [self, inbox](Backend::BrowseEvent event) {
    post(self, inbox, std::move(event));
  };
  callbacks.onFailure = [self, inbox](ErrorDictionary error) {
    post(self, inbox, std::move(error));
  };
  session_ = Backend::current().browse(type, domain, std::move(callbacks));
}

void NetServiceBrowser::stop() {
  // The backend's threads may still hold the inbox; forgetting it here is what keeps its
  // remaining reports from being delivered.
  inbox_.reset();
  session_.reset();
  present_.clear();
}

void NetServiceBrowser::post(const std::weak_ptr<NetServiceBrowser>& browser,
                             const std::shared_ptr<Inbox>& inbox, Inbox::Item item) {
  dispatch::Queue queue = dispatch::Queue::main();
  {
    std::lock_guard lock(inbox->mutex);
    inbox->items.push_back(std::move(item));
    // A drain is already queued and will take this item with the rest.
    if (inbox->drainQueued) return;
    inbox->drainQueued = true;
    auto alive = browser.lock();
    // With the browser gone, drainQueued stays set, so later posts to this inbox queue nothing.
    if (!alive) return;
    queue = alive->queue_;
  }
  queue.async([browser, inbox] {
    if (auto alive = browser.lock()) alive->drain(inbox);
  });
}

void NetServiceBrowser::drain(const std::shared_ptr<Inbox>& inbox) {
  std::deque<Inbox::Item> items;
  {
    std::lock_guard lock(inbox->mutex);
    items.swap(inbox->items);
    // Cleared before delivery, so items posted while this batch runs queue a new drain.
    inbox->drainQueued = false;
  }
  auto keepAlive = shared_from_this();  // a delegate may drop its last reference mid-batch
  // Stops mid-batch once a delegate calls stop() or starts a new search, dropping the rest of the
  // batch.
  while (!items.empty() && inbox_ == inbox) {
    Inbox::Item item = std::move(items.front());
    items.pop_front();
    // moreComing looks only at this batch, not at items posted since the swap.
    const bool moreComing = !items.empty();
    auto delegate = delegate_.lock();
    if (auto* error = std::get_if<ErrorDictionary>(&item)) {
      if (delegate) delegate->netServiceBrowserDidNotSearch(*this, *error);
      // A failure report does not end the batch; later events in it are still delivered.
      continue;
    }
    auto& event = std::get<Backend::BrowseEvent>(item);
    if (!event.removed) {
      if (present_.contains(event.instance)) continue;
      auto service = NetService::create(event.instance, queue_);
      present_.emplace(event.instance, service);
      if (delegate) delegate->netServiceBrowserDidFind(*this, service, moreComing);
    } else {
      auto found = present_.find(event.instance);
      if (found == present_.end()) continue;
      // Moved out before erasing, so the removal report hands out the object the find did.
      auto service = std::move(found->second);
      present_.erase(found);
      if (delegate) delegate->netServiceBrowserDidRemove(*this, service, moreComing);
    }
  }
}

}  // namespace platform::dnssd
