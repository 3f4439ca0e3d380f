#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "tests/app/ChildProcess.h"
#include "tools/HubTlsCertificates.h"

namespace corvana::testing {

// A real HTTPS hub stand-in on loopback (hub_https_server.js in Node.js), with certificates made
// for this run under a test root. Its servers, by name, each on its own port of 127.0.0.1:
//   "hub"            a certificate for hub-1.corvana-hub.local under the root
//   "otherName"      one for hub-2.corvana-hub.local under the root
//   "otherRoot"      one for hub-1.corvana-hub.local under another root
//   "commonNameOnly" one naming hub-1.corvana-hub.local by its common name only
//   "expired"        one for hub-1.corvana-hub.local that expired yesterday
//   "intermediate"   one for hub-1.corvana-hub.local under an intermediate of the root, sent with
//                    the intermediate
//   "plain"          plain HTTP
// The routes are described in hub_https_server.js. A start that fails is a test failure; the
// server is killed when the object goes.
class HubTestServer {
 public:
  static constexpr const char* kHubName = "hub-1.corvana-hub.local";

  // Listens on `listenAddress`: another than 127.0.0.1 only in a network namespace of the test's
  // own, where loopback may not be up yet.
  explicit HubTestServer(const std::string& listenAddress = "127.0.0.1");

  bool ready() const { return !ports_.empty(); }
  const tools::TlsIdentity& root() const { return root_; }
  const tools::TlsIdentity& otherRoot() const { return otherRoot_; }
  const tools::TlsIdentity& intermediate() const { return intermediate_; }

  int port(const std::string& server) const;
  // "https://127.0.0.1:<port><path>" of `server` ("http://" for "plain").
  std::string addressUrl(const std::string& server, const std::string& path) const;
  // "https://hub-1.corvana-hub.local:<port><path>" of `server`.
  std::string hubUrl(const std::string& server, const std::string& path) const;

  const std::filesystem::path& directory() const { return directory_.path(); }

 private:
  platform::foundation::testing::TemporaryDirectory directory_;
  tools::TlsIdentity root_;
  tools::TlsIdentity otherRoot_;
  tools::TlsIdentity intermediate_;
  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, int> ports_;
};

}  // namespace corvana::testing
