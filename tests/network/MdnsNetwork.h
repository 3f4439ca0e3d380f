#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvana::testing {

// A private mDNS network made by the test itself (tests/network/mdns-netns): two network
// namespaces joined by a veth pair, each with its own D-Bus system bus and avahi-daemon. Services
// are published in namespace "a" (host addresses 192.0.2.1 and 192.0.2.9); the code under test
// browses through namespace "b"'s daemon (busAddress()). Nothing runs in the machine's own
// namespace. Everything is torn down when the object goes, also after a failed test.
//
// Needs root: when the namespaces cannot be made, ready() is false and error() says why; the
// test must fail with that message, never pass.
class MdnsNetwork {
 public:
  MdnsNetwork();
  ~MdnsNetwork();
  MdnsNetwork(const MdnsNetwork&) = delete;
  MdnsNetwork& operator=(const MdnsNetwork&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // The D-Bus address of the browsing side's bus ("unix:path=...").
  std::string busAddress() const;
  // The name of the browsing side's namespace, for `ip netns exec`.
  std::string browsingNamespace() const;
  // The script that made the network ("mdns-netns exec DIR b CMD..." runs CMD in it).
  std::string script() const;
  const std::filesystem::path& directory() const { return directory_; }

  // Publishes a service in namespace "a" (avahi-publish) until withdraw(name) or the end of the
  // network; TXT entries in the order given.
  void publish(const std::string& name, const std::string& type, int port,
               const std::vector<std::string>& txt);
  struct Service {
    std::string name;
    std::string type;
    int port = 0;
    std::vector<std::string> txt;
  };
  // Publishes all `services` in namespace "a" from one client of its daemon (one process, however
  // many services) until withdraw(label) or the end of the network. Names and TXT entries must
  // hold no tab or line feed.
  void publishAll(const std::string& label, const std::vector<Service>& services);

  // Withdraws a published service, or the services published under a label (their publisher
  // quits and says goodbye).
  void withdraw(const std::string& name);

 private:
  std::filesystem::path directory_;
  bool ready_ = false;
  std::string error_;
  std::map<std::string, pid_t> publishers_;
  pid_t watchdog_ = -1;
  int watchdogPipe_ = -1;
};

}  // namespace corvana::testing
