#include "tests/controller/TestHub.h"

#include <cstdlib>
#include <iostream>

#include "controller/MatterKeyManagement.h"
#include "platform/matter/Certificates.h"

namespace corvana::testing {
namespace {

template <typename T>
T orAbort(std::expected<T, platform::Error> result, const char* what) {
  if (!result) {
    std::cerr << "TestHub: " << what << ": " << result.error().localizedDescription() << "\n";
    std::abort();
  }
  return std::move(*result);
}

}  // namespace

TestHub::TestHub(std::uint64_t fabricId)
    : authority(orAbort(tools::HubCertificateAuthority::create(fabricId), "authority")) {}

nlohmann::json TestHub::credentialsFor(const std::filesystem::path& storagePath,
                                       const std::string& fabricIdText, bool withSigner) {
  auto controllerRequest =
      orAbort(MatterKeyManagement::generateICACKeypairAndCSR(storagePath, fabricIdText, false),
              "controller request");
  tools::HubCredentials credentials;
  credentials.fabricId = fabricIdText;
  credentials.rcac = authority.rootCertificate();
  credentials.ipk = authority.identityProtectionKey();
  credentials.controllerNodeId = kControllerNodeId;
  credentials.commissionerNodeId = kPhoneNodeId;
  if (withSigner) {
    auto signerRequest =
        orAbort(MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(fabricIdText),
                "device-signer request");
    credentials.controllerIcac =
        orAbort(authority.signDeviceSignerRequest(signerRequest.csr), "device-signer certificate");
    // The Matter stand-in still wants the controller's certificate issued under the intermediate
    // it starts with, where the hub signs it with its root.
    credentials.controllerNoc =
        orAbort(platform::matter::Certificates::createOperationalCertificate(
                    *signerRequest.keypair, credentials.controllerIcac,
                    *controllerRequest.keypair->publicKey(), authority.fabricId(), kPhoneNodeId),
                "controller certificate");
  } else {
    credentials.controllerNoc =
        orAbort(authority.signControllerRequest(controllerRequest.csr, kPhoneNodeId),
                "controller certificate");
    credentials.controllerIcac = credentials.rcac;  // decodable: the missing key is the point
  }
  return credentials.toJson();
}

}  // namespace corvana::testing
