#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/Backend.h"

namespace platform::dnssd::testing {

// A DNS-SD network in memory for unit tests: the test publishes and withdraws instances, and
// every NetServiceBrowser and NetService of the process browses and resolves against it while
// it lives (it installs itself, and puts the previous backend back when it goes). Declare it
// after the test's executor.
//
//   InMemoryDnssd network;
//   network.publish({.name = "Hub One", .type = "_corvana-hub._tcp.", .port = 8443, ...});
//   executor.runUntilIdle();  // browsers report the find, resolvers answer
//
// Reports are given to the sessions inside the test's calls; the stand-in's classes deliver them
// on their queue, so several changes made before the queue runs arrive as one batch. One at a
// time; use it from the test thread.
class InMemoryDnssd final : public Backend {
 public:
  struct Service {
    std::string name;
    std::string type;
    std::string domain = "local.";
    std::optional<std::string> hostName;
    std::int64_t port = 0;
    std::optional<std::vector<std::uint8_t>> txtRecord;
    std::vector<Address> addresses;
    // When false, resolutions of the instance get no answer at all (they run into their time).
    bool answersResolve = true;
  };

  InMemoryDnssd();
  ~InMemoryDnssd() override;
  InMemoryDnssd(const InMemoryDnssd&) = delete;
  InMemoryDnssd& operator=(const InMemoryDnssd&) = delete;

  // Adds the instance, or replaces the one of that name and type: browses of its type report a
  // new instance found; running resolutions of it get a new answer.
  void publish(Service service);
  // Removes the instance; browses of its type report it removed.
  void withdraw(const std::string& name, const std::string& type);

  // Makes every browse started from now on fail at once with `error` (nothing: browses work).
  void failBrowses(std::optional<ErrorDictionary> error);
  // Fails every running browse of `type` with `error`.
  void failRunningBrowses(const std::string& type, const ErrorDictionary& error);
  // Makes resolutions of the instance fail with `error`: running ones now, later ones at once.
  void failResolutions(const std::string& name, const std::string& type, ErrorDictionary error);
  // Sets how many resolutions may run at once (resolveLimit()); unlimited until set.
  void setResolveLimit(std::size_t limit);
  // Refuses the next `count` resolutions that start, as a daemon out of room for this client
  // does.
  void refuseResolutions(std::size_t count);

  // Numbers of sessions running now.
  std::size_t browseCount() const;
  std::size_t resolveCount(const std::string& name) const;
  std::size_t resolveCount() const;
  // Number of resolutions of the instance started so far.
  std::size_t resolutionsStarted(const std::string& name) const;

  std::unique_ptr<Session> browse(const std::string& type, const std::string& domain,
                                  BrowseCallbacks callbacks) override;
  std::unique_ptr<Session> resolve(const ServiceInstance& instance,
                                   ResolveCallbacks callbacks) override;
  std::size_t resolveLimit() const override;

  // What the network holds; shared with the sessions, which may outlive the network in a test
  // that leaks them.
  struct State;

 private:
  Backend* previous_ = nullptr;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dnssd::testing
