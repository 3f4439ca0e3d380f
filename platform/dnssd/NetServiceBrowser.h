#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/dispatch/Queue.h"
#include "platform/dnssd/Backend.h"
#include "platform/dnssd/DnssdErrors.h"
#include "platform/dnssd/NetService.h"

namespace platform::dnssd {

class NetServiceBrowser;

// Told what a browse finds. Every call arrives on the browser's queue.
class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;
  // `moreComing` is set when further reports are already waiting to be delivered, so that a
  // delegate can act once per batch.
  virtual void netServiceBrowserDidFind(NetServiceBrowser& browser,
                                        const std::shared_ptr<NetService>& service,
                                        bool moreComing) = 0;
  virtual void netServiceBrowserDidRemove(NetServiceBrowser& browser,
                                          const std::shared_ptr<NetService>& service,
                                          bool moreComing) = 0;
  // The browse could not start or has failed; no report of it follows.
  virtual void netServiceBrowserDidNotSearch(NetServiceBrowser& browser,
                                             const ErrorDictionary& error) = 0;
};

// Browses one DNS-SD service type, standing in for the platform's NetServiceBrowser.
//
//   auto browser = NetServiceBrowser::create();  // reports on the main queue
//   browser->setDelegate(weak_from_this());
//   browser->searchForServices("_corvana-hub._tcp.", "local.");
//
// Bound to the queue it was made for: call it there. Reports arrive there, never inside
// searchForServices(). An instance seen on several interfaces or protocols is one service,
// found once and removed when it has gone from all of them; found and removed reports hand out
// the same NetService object. Keeps its delegate weakly. After stop() or the browser's end no
// report arrives. Errors: netServiceBrowserDidNotSearch with ErrorCode::unknownError when no
// DNS-SD daemon answers, badArgumentError for an invalid type.
class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
 public:
  // Makes a browser that reports on `queue`, the main queue when none is given.
  static std::shared_ptr<NetServiceBrowser> create(
      std::optional<dispatch::Queue> queue = std::nullopt);

  ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  bool hasDelegate() const { return !delegate_.expired(); }

  // Starts browsing `type` in `domain` (a running browse is restarted).
  void searchForServices(const std::string& type, const std::string& domain);

  // Ends the browse without a report.
  void stop();

 private:
  // Reports waiting for the browser's queue, filled from the backend's threads.
  struct Inbox {
    using Item = std::variant<Backend::BrowseEvent, ErrorDictionary>;
    std::mutex mutex;
    std::deque<Item> items;    // guarded by mutex
    bool drainQueued = false;  // guarded by mutex
  };

  explicit NetServiceBrowser(dispatch::Queue queue);

  // Adds `item` to `inbox` and queues its delivery; callable from any thread.
  static void post(const std::weak_ptr<NetServiceBrowser>& browser,
                   const std::shared_ptr<Inbox>& inbox, Inbox::Item item);
  void drain(const std::shared_ptr<Inbox>& inbox);

  const dispatch::Queue queue_;
  std::weak_ptr<NetServiceBrowserDelegate> delegate_;
  std::shared_ptr<Inbox> inbox_;  // of the running browse; null when stopped
  std::unique_ptr<Backend::Session> session_;
  std::map<ServiceInstance, std::shared_ptr<NetService>> present_;
};

}  // namespace platform::dnssd
