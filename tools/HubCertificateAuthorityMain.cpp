// Plays the hub's certificate authority for one onboarding of the phone: signs the phone's two
// certificate requests under a new root and writes the credentials object JavaScript would pass
// to the app, on one line of standard output.
//
//   corvana-hub-certificate-authority <fabric-id> <controller-request> <device-signer-request>
//
// <fabric-id> is hex text, with or without "0x", exactly as given to the phone's request
// functions; the requests are base64 DER, as "generateICACCSR" and "generateDeviceSignerICACCSR"
// answer. Exit status 0 on success, 1 when the input cannot be signed (the reason on standard
// error), 2 for a wrong call.

#include <cstdio>
#include <string>

#include "tools/HubCertificateAuthority.h"

namespace {

using corvana::tools::HubCertificateAuthority;

int fail(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <fabric-id> <controller-request> <device-signer-request>\n",
                 argv[0]);
    return 2;
  }
  const std::string fabricIdText = argv[1];
  auto fabricId = HubCertificateAuthority::parseFabricId(fabricIdText);
  if (!fabricId) return fail(argv[0], "not a fabric ID: \"" + fabricIdText + "\"");
  auto authority = HubCertificateAuthority::create(*fabricId);
  if (!authority) return fail(argv[0], authority.error().localizedDescription());
  auto credentials = authority->issueCredentials(fabricIdText, argv[2], argv[3]);
  if (!credentials) return fail(argv[0], credentials.error().localizedDescription());
  const std::string line = credentials->toJson().dump() + "\n";
  if (std::fputs(line.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return fail(argv[0], "cannot write the credentials");
  }
  return 0;
}
