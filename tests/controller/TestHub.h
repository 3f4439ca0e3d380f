#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/HubCertificateAuthority.h"

namespace corvana::testing {

// The hub onboarding this phone, for tests in this process: the phone makes (or reuses) its two
// Keychain keys and requests, and the hub's certificate authority signs them.
//
//   TestHub hub(0x1F);
//   auto credentials = hub.credentialsFor(storagePath, "0x1F");  // keys made in the Keychain
struct TestHub {
  static constexpr std::uint64_t kControllerNodeId = tools::HubCertificateAuthority::kHubNodeId;
  static constexpr std::uint64_t kPhoneNodeId = tools::HubCertificateAuthority::kPhoneNodeId;

  // Aborts when the authority cannot be made: every test using it would fail anyway.
  explicit TestHub(std::uint64_t fabricId);

  // Has the phone make (or reuse) its controller and device-signer keys for `fabricIdText`, signs
  // both requests for the hub's own fabric (whatever the text names, so a test can file the keys
  // under another fabric), and returns the credentials object JavaScript would pass.
  // `withSigner` false leaves the device-signer key unmade.
  nlohmann::json credentialsFor(const std::filesystem::path& storagePath,
                                const std::string& fabricIdText, bool withSigner = true);

  tools::HubCertificateAuthority authority;
};

}  // namespace corvana::testing
