#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/ModuleDefinition.h"
#include "platform/jsruntime/Promise.h"
#include "platform/url/Session.h"

namespace corvana {

// The native module "HubNetwork": HTTPS requests to the hub ("fetch") and the hub's
// server-sent-event streams ("openHubSse", "closeHubSse", with the events "hubSseChunk",
// "hubSseOpen" and "hubSseClosed"), all trusting the hub root certificate alone.
//
//   platform::jsruntime::ModuleRegistry::add([] { return std::make_shared<HubNetworkModule>(); });
//
// Its create hook loads the resource "corvana-root-ca.crt" into HubNetworkSession. Every call
// gets a session of its own; nothing is reused between calls. Failures are thrown errors of
// kErrorDomain (codes 1 to 4), the request stand-in's refusal of a malformed method or header,
// or the URL loading system's error of the request, unchanged. No header, body or stream data
// is ever logged: they carry the hub's tokens.
//
// Must be owned by a shared_ptr (the module host does so). Function bodies run on the module
// host's method queue; sseLock_ guards the stream table against the main queue. There is no
// destroy hook: streams still open when the module goes run on, sending nothing.
class HubNetworkModule final : public platform::jsruntime::Module {
 public:
  static constexpr const char* kModuleName = "HubNetwork";
  static constexpr const char* kErrorDomain = "HubNetwork";
  static constexpr std::int64_t kInvalidURLCode = 1;
  static constexpr std::int64_t kNonHTTPResponseCode = 2;
  static constexpr std::int64_t kRootNotLoadedCode = 3;
  static constexpr std::int64_t kInvalidHubTlsURLCode = 4;

  platform::jsruntime::ModuleDefinition definition() override;

  // Returns whether the stream table holds `streamId`.
  bool hasStream(const std::string& streamId) const;

 private:
  static void loadRootCertificate();
  void fetch(const platform::jsruntime::Arguments& arguments,
             const platform::jsruntime::Promise& promise);
  void openHubSse(const platform::jsruntime::Arguments& arguments,
                  const platform::jsruntime::Promise& promise);
  void closeHubSse(const platform::jsruntime::Arguments& arguments,
                   const platform::jsruntime::Promise& promise);
  // Removes the stream `streamId` from the table and cancels it, outside the lock.
  void endStream(const std::string& streamId);

  mutable std::mutex sseLock_;
  std::map<std::string, std::shared_ptr<platform::url::Session>> sseSessions_;  // by sseLock_
};

}  // namespace corvana
