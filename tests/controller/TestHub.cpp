#include "tests/controller/TestHub.h"

#include <cstdlib>
#include <iostream>

#include "controller/MatterKeyManagement.h"
#include "platform/foundation/Base64.h"
#include "platform/matter/Certificates.h"
#include "platform/security/SecKey.h"

namespace corvana::testing {
namespace {

using platform::matter::Certificates;
using platform::security::SecKey;

template <typename T>
T orAbort(std::expected<T, platform::Error> result, const char* what) {
  if (!result) {
    std::cerr << "TestHub: " << what << ": " << result.error().localizedDescription() << "\n";
    std::abort();
  }
  return std::move(*result);
}

SecKey publicKeyOfRequest(const std::string& requestBase64) {
  auto der = platform::foundation::base64Decode(requestBase64);
  if (!der) std::abort();
  auto point = orAbort(Certificates::publicKeyFromCSR(*der), "request");
  return orAbort(SecKey::createPublicKey(point), "public key");
}

}  // namespace

TestHub::TestHub(std::uint64_t fabricId)
    : fabricId(fabricId),
      rootKeypair(
          std::make_shared<SecKeyMTRKeypair>(orAbort(SecKey::createRandomP256(), "root key"))),
      rcac(orAbort(Certificates::createRootCertificate(*rootKeypair, 0xCACACACA00000001, fabricId),
                   "root certificate")),
      ipk{0x74, 0x65, 0x6d, 0x70, 0x6f, 0x72, 0x61, 0x72,
          0x79, 0x20, 0x69, 0x70, 0x6b, 0x20, 0x30, 0x31} {}

nlohmann::json TestHub::credentialsFor(const std::filesystem::path& storagePath,
                                       const std::string& fabricIdText, bool withSigner) {
  auto controllerRequest =
      orAbort(MatterKeyManagement::generateICACKeypairAndCSR(storagePath, fabricIdText, false),
              "controller request");
  const SecKey controllerKey = publicKeyOfRequest(controllerRequest.csr);
  std::vector<std::uint8_t> icac;
  std::vector<std::uint8_t> noc;
  if (withSigner) {
    auto signerRequest =
        orAbort(MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(fabricIdText),
                "device-signer request");
    icac = orAbort(Certificates::createIntermediateCertificate(
                       *rootKeypair, rcac, publicKeyOfRequest(signerRequest.csr),
                       0xCACACACA00000003, fabricId),
                   "device-signer certificate");
    // The Matter stand-in wants the controller's certificate issued under the intermediate it
    // starts with.
    noc = orAbort(Certificates::createOperationalCertificate(*signerRequest.keypair, icac,
                                                             controllerKey, fabricId, kPhoneNodeId),
                  "controller certificate");
  } else {
    noc = orAbort(Certificates::createOperationalCertificate(*rootKeypair, rcac, controllerKey,
                                                             fabricId, kPhoneNodeId),
                  "controller certificate");
    icac = rcac;  // anything decodable: the missing key is what the test is about
  }
  using platform::foundation::base64Encode;
  return {{"fabric_id", fabricIdText},
          {"controller_noc", base64Encode(noc)},
          {"rcac", base64Encode(rcac)},
          {"ipk", base64Encode(ipk)},
          {"controller_icac", base64Encode(icac)},
          {"controller_node_id", kControllerNodeId},
          {"commissioner_node_id", kPhoneNodeId}};
}

}  // namespace corvana::testing
