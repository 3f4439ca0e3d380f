/*
 * Gives tests hub-signed credentials. The constructor makes a certificate authority for the
 * fabric, and credentialsFor has the phone generate a controller request for the text fabric ID.
 * The authority signs that request, and a device-signer request too when withSigner is true. The
 * result is the JSON form of HubCredentials. orAbort ends the process with a message on any
 * failure instead of returning it.
 */
#include "tests/controller/TestHub.h"

#include <cstdlib>
#include <iostream>

#include "controller/MatterKeyManagement.h"

namespace corvana::testing {
namespace {

template <typename T>
T orAbort(std::expected<T, platform::Error> result, const char* what) {
  if (!result) {
    std::cerr << "TestHub: " << what << ": " << result.error().localizedDescription() << "\n";
    // Aborting, not throwing, keeps every caller free of error paths; the message names which step
    // failed.
    std::abort();
  }
  // Moves the value out of the expected, since the result is not used again.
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
  credentials.controllerNoc =
      orAbort(authority.signControllerRequest(controllerRequest.csr, kPhoneNodeId),
              "controller certificate");
  if (withSigner) {
    auto signerRequest =
        orAbort(MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(fabricIdText),
                "device-signer request");
    credentials.controllerIcac =
        orAbort(authority.signDeviceSignerRequest(signerRequest.csr), "device-signer certificate");
  } else {
    credentials.controllerIcac = credentials.rcac;  // decodable: the missing key is the point
  }
  return credentials.toJson();
}

}  // namespace corvana::testing
