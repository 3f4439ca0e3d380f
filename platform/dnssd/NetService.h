#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dnssd/Address.h"
#include "platform/dnssd/Backend.h"
#include "platform/dnssd/DnssdErrors.h"

namespace platform::dnssd {

class NetService;

// Told how a resolution goes. Every call arrives on the service's queue.
class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  // The service's host name, port, TXT record or addresses are known or changed. Can come
  // several times during one resolution.
  virtual void netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) = 0;
  // The resolution failed; no report of it follows.
  virtual void netServiceDidNotResolve(const std::shared_ptr<NetService>& service,
                                       const ErrorDictionary& error) = 0;
  // A resolution that had reported ended at its time-out.
  virtual void netServiceDidStop(const std::shared_ptr<NetService>&) {}
};

// One DNS-SD service instance found by a NetServiceBrowser, standing in for the platform's
// NetService: its name, type and domain, and once resolved its host name, port, TXT record and
// every address of its host.
//
//   service->setDelegate(weak_from_this());
//   service->resolve(5.0);  // reports come on the queue the browser was made on
//
// Bound to one queue (the browser's): call it there. Its identity is the object: a browser hands
// out one object per instance for as long as the instance is present. Keeps its delegate
// weakly. Reports of a resolution arrive on the queue, never inside resolve(); after stop(), a
// new resolve() or the object's end none of the earlier resolution's reports arrives.
class NetService : public std::enable_shared_from_this<NetService> {
 public:
  // Makes the object for `instance`, reporting on `queue`.
  static std::shared_ptr<NetService> create(ServiceInstance instance, dispatch::Queue queue);

  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::string& name() const { return instance_.name; }
  const std::string& type() const { return instance_.type; }
  const std::string& domain() const { return instance_.domain; }

  // Known after the first resolution report: the host's name ("hub-1.local.", with the final
  // dot), the port (-1 before), the TXT record in wire form and the host's addresses.
  const std::optional<std::string>& hostName() const { return resolved_.hostName; }
  std::int64_t port() const { return resolved_.port; }
  const std::optional<std::vector<std::uint8_t>>& txtRecordData() const {
    return resolved_.txtRecord;
  }
  const std::vector<Address>& addresses() const { return resolved_.addresses; }

  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) { delegate_ = std::move(delegate); }
  bool hasDelegate() const { return !delegate_.expired(); }

  // Resolves the instance for `timeout` seconds (a running resolution is restarted). Reports
  // netServiceDidResolveAddress for each answer; at the time-out, netServiceDidStop when an
  // answer came, else netServiceDidNotResolve with ErrorCode::timeoutError. A failure of the
  // daemon reports netServiceDidNotResolve with its code.
  //
  // At most Backend::resolveLimit() resolutions of the process run at once; the others wait for
  // one to end, in the order they were asked for, and their time counts from when they first
  // start. A resolution the daemon refuses for lack of room is no failure: it waits at the end of
  // the line and starts again, still within the time its first start began. When that time ends
  // while it waits, it reports netServiceDidNotResolve with ErrorCode::timeoutError, leaves the
  // line and is not asked for again.
  void resolve(dispatch::Seconds timeout);

  // Ends the resolution, or its wait for room, without a report.
  void stop();

 private:
  class Slots;

  NetService(ServiceInstance instance, dispatch::Queue queue);

  // Starts resolution `generation` now if there is room, else queues it.
  void admit(std::uint64_t generation);
  // Starts resolution `generation` with the slot handed to it; returns false (the slot not
  // taken) when it has been stopped or restarted meanwhile.
  bool onAdmitted(std::uint64_t generation);
  void begin(std::uint64_t generation);
  void onRefused(std::uint64_t attempt);

  void onResolved(std::uint64_t attempt, ResolvedService resolved);
  void onFailed(std::uint64_t attempt, ErrorDictionary error);
  void onTimeout(std::uint64_t generation);

  const ServiceInstance instance_;
  const dispatch::Queue queue_;
  std::weak_ptr<NetServiceDelegate> delegate_;
  ResolvedService resolved_;
  std::unique_ptr<Backend::Session> session_;
  std::uint64_t generation_ = 0;  // changes with every resolve() and stop()
  // Changes with those and with every start and refusal: reports of an earlier attempt are stale.
  std::uint64_t attempt_ = 0;
  dispatch::Seconds timeout_ = 0;
  bool windowStarted_ = false;  // the resolution's time-out is set: it has started once
  bool holdsSlot_ = false;      // a slot of Slots is this resolution's
  bool answered_ = false;
};

}  // namespace platform::dnssd
