/*
 * Starts a hub server child process for tests after making its certificates. It makes a root, a
 * second unrelated root, an intermediate authority under the first root, and then one leaf
 * identity per named server. Each identity is written as a certificate file and a key file into
 * the object's temporary directory. The file paths go to the child as JSON in HUB_SERVER_CONFIG,
 * and the ports the child reports back fill ports_, which port, addressUrl and hubUrl read.
 */
#include "tests/support/HubTestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvana::testing {
namespace {

using tools::CertificateProfile;
using tools::TlsIdentity;

// A failed certificate records a non-fatal test failure and yields an empty identity, so
// construction goes on.
TlsIdentity identityOrFail(std::expected<TlsIdentity, platform::Error> made) {
  if (!made) {
    ADD_FAILURE() << made.error().localizedDescription();
    return {};
  }
  return *made;
}

CertificateProfile server(std::string dnsName) {
  CertificateProfile profile;
  profile.commonName = "Hub";
  profile.dnsNames = {std::move(dnsName)};
  return profile;
}

}  // namespace

HubTestServer::HubTestServer(const std::string& listenAddress) {
  root_ = identityOrFail(tools::makeRootAuthority("Corvana Test Root"));
  otherRoot_ = identityOrFail(tools::makeRootAuthority("Another Root"));
  CertificateProfile intermediateProfile;
  intermediateProfile.commonName = "Corvana Test Intermediate";
  intermediateProfile.isAuthority = true;
  intermediate_ = identityOrFail(tools::makeCertificate(root_, intermediateProfile));

  CertificateProfile commonNameOnly;
  commonNameOnly.commonName = kHubName;
  CertificateProfile expired = server(kHubName);
  // Valid from 30 days ago until one day ago, so the certificate is already past its end.
  expired.notBeforeDays = -30;
  expired.notAfterDays = -1;

  struct Made {
    std::string name;
    TlsIdentity identity;
    std::string chain;
  };
  std::vector<Made> made = {
      {"hub", identityOrFail(tools::makeCertificate(root_, server(kHubName))), ""},
      {"otherName",
       identityOrFail(tools::makeCertificate(root_, server("hub-2.corvana-hub.local"))), ""},
      {"otherRoot", identityOrFail(tools::makeCertificate(otherRoot_, server(kHubName))), ""},
      {"commonNameOnly", identityOrFail(tools::makeCertificate(root_, commonNameOnly)), ""},
      {"expired", identityOrFail(tools::makeCertificate(root_, expired)), ""},
      {"intermediate", identityOrFail(tools::makeCertificate(intermediate_, server(kHubName))),
       intermediate_.certificatePem},
  };
  nlohmann::json servers = nlohmann::json::array();
  for (const Made& m : made) {
    const auto cert = directory_.path() / (m.name + ".crt");
    const auto key = directory_.path() / (m.name + ".key");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the child starts. The chain text follows the leaf certificate in the same file and is empty
    // except for the intermediate server.
    std::ofstream(cert) << m.identity.certificatePem << m.chain;
    std::ofstream(key) << m.identity.privateKeyPem;
    servers.push_back({{"name", m.name}, {"cert", cert.string()}, {"key", key.string()}});
  }
  const nlohmann::json config = {{"servers", servers}, {"plain", true}, {"host", listenAddress}};
  process_ = std::make_unique<ChildProcess>(
      HUB_HTTPS_SERVER_PATH,
      std::map<std::string, std::optional<std::string>>{{"HUB_SERVER_CONFIG", config.dump()}});
  if (!process_->waitForOutput("}\n")) {
    ADD_FAILURE() << "the test hub did not start: " << process_->standardError();
    return;
  }
  const std::string& out = process_->standardOutput();
  const auto start = out.find("READY ");
  if (start == std::string::npos) {
    ADD_FAILURE() << "the test hub did not start: " << out << process_->standardError();
    return;
  }
  // The child prints a line such as READY {"hub":40123}. The six characters of "READY " are
  // skipped and the rest of that line is parsed without exceptions, so bad text fails the object
  // check below.
  auto ports = nlohmann::json::parse(out.substr(start + 6, out.find('\n', start) - start - 6),
                                     nullptr, false);
  if (!ports.is_object()) {
    ADD_FAILURE() << "unreadable ports: " << out;
    return;
  }
  for (const auto& [name, port] : ports.items()) ports_[name] = port.get<int>();
}

int HubTestServer::port(const std::string& server) const {
  auto found = ports_.find(server);
  // An unknown server name gives port 0.
  return found == ports_.end() ? 0 : found->second;
}

std::string HubTestServer::addressUrl(const std::string& server, const std::string& path) const {
  return std::string(server == "plain" ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(port(server)) + path;
}

std::string HubTestServer::hubUrl(const std::string& server, const std::string& path) const {
  return std::string("https://") + kHubName + ":" + std::to_string(port(server)) + path;
}

}  // namespace corvana::testing
