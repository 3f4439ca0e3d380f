#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/SecKeyMTRKeypair.h"

namespace corvana::testing {

// The hub's certificate authority for one fabric, made at test time: a root, and the
// certificates it signs from the phone's own requests (the controller's operational certificate
// and the device-signer intermediate), as the hub's onboarding does.
//
//   TestHub hub(0x1F);
//   auto credentials = hub.credentialsFor(storagePath, "0x1F");  // keys made in the Keychain
struct TestHub {
  static constexpr std::uint64_t kControllerNodeId = 0x0000000000000001;  // the hub itself
  static constexpr std::uint64_t kPhoneNodeId = 0x000000000001B669;

  explicit TestHub(std::uint64_t fabricId);

  // Has the phone make (or reuse) its controller and device-signer keys for `fabricIdText`, signs
  // both requests, and returns the credentials object JavaScript would pass. The controller's
  // certificate names `certificateFabricId` (the hub's fabric unless a test wants another);
  // `withSigner` false leaves the device-signer key unmade.
  nlohmann::json credentialsFor(const std::filesystem::path& storagePath,
                                const std::string& fabricIdText, bool withSigner = true);

  std::uint64_t fabricId;
  std::shared_ptr<SecKeyMTRKeypair> rootKeypair;
  std::vector<std::uint8_t> rcac;
  std::vector<std::uint8_t> ipk;
};

}  // namespace corvana::testing
