// Makes the hub's TLS certificates: the root authority the app pins ("corvana-root-ca.crt") and
// server certificates issued under it, for tests and the hub simulator.
//
//   corvana-hub-tls-certificates root <directory>
//       writes <directory>/corvana-root-ca.crt and corvana-root-ca.key
//   corvana-hub-tls-certificates hub <root.crt> <root.key> <host-name> <directory>
//       writes <directory>/<host-name>.crt and <host-name>.key, valid for that DNS name
//
// Keys are written with mode 0600. Exit status 0 on success, 1 when the work fails (the reason
// on standard error), 2 for a wrong call.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/HubTlsCertificates.h"

namespace {

using corvana::tools::TlsIdentity;

int fail(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return 1;
}

bool writeText(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return out.good() && ::chmod(path.c_str(), mode) == 0;
}

bool readText(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool writeIdentity(const std::filesystem::path& directory, const std::string& name,
                   const TlsIdentity& identity) {
  return writeText(directory / (name + ".crt"), identity.certificatePem, 0644) &&
         writeText(directory / (name + ".key"), identity.privateKeyPem, 0600);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "root" && argc == 3) {
    auto root = corvana::tools::makeRootAuthority("Corvana Root CA");
    if (!root) return fail(argv[0], root.error().localizedDescription());
    if (!writeIdentity(argv[2], "corvana-root-ca", *root)) {
      return fail(argv[0], "cannot write into " + std::string(argv[2]));
    }
    return 0;
  }
  if (command == "hub" && argc == 6) {
    TlsIdentity root;
    if (!readText(argv[2], root.certificatePem) || !readText(argv[3], root.privateKeyPem)) {
      return fail(argv[0], "cannot read the root certificate or key");
    }
    const std::string hostName = argv[4];
    if (hostName.empty() || hostName.find('/') != std::string::npos) {
      return fail(argv[0], "not a host name: \"" + hostName + "\"");
    }
    corvana::tools::CertificateProfile profile;
    profile.commonName = hostName;
    profile.dnsNames = {hostName};
    auto hub = corvana::tools::makeCertificate(root, profile);
    if (!hub) return fail(argv[0], hub.error().localizedDescription());
    if (!writeIdentity(argv[5], hostName, *hub)) {
      return fail(argv[0], "cannot write into " + std::string(argv[5]));
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s root <directory>\n"
               "       %s hub <root.crt> <root.key> <host-name> <directory>\n",
               argv[0], argv[0]);
  return 2;
}
