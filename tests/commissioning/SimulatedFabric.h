#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/CommissioningParameters.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/sim/TestAttestationAuthority.h"
#include "platform/matter/testing/TestFabric.h"

namespace corvana::testing {

// A running controller on a fabric made at test time, in the simulated Matter world, for tests
// of code that reaches devices. Requires: the test's DeterministicExecutor, a ScopedBluetoothWorld
// and a ScopedMatterWorld outlive it (the world stops the controller factory when it goes).
struct SimulatedFabric {
  SimulatedFabric() {
    auto& factory = platform::matter::DeviceControllerFactory::sharedInstance();
    EXPECT_TRUE(factory
                    .startControllerFactory(
                        {std::make_shared<platform::matter::InMemoryStorage>(),
                         {platform::matter::sim::testProductAttestationAuthorityCertificate()}})
                    .has_value());
    platform::matter::DeviceControllerStartupParams params = fabric.startupParams();
    params.operationalCertificateIssuer = issuer;
    params.operationalCertificateIssuerQueue =
        platform::dispatch::Queue("com.corvana.matter.deviceNOCIssuer");
    auto made = factory.createControllerOnNewFabric(params);
    EXPECT_TRUE(made.has_value());
    controller = made.value_or(nullptr);
  }

  // Commissions the device `config` describes as `nodeID` straight through the controller, giving
  // it the time it needs. Its Wi-Fi credentials, if any, go with the parameters.
  void commission(const platform::matter::sim::DeviceConfig& config, std::uint64_t nodeID,
                  platform::dispatch::DeterministicExecutor& executor) {
    issuer->setNodeID(nodeID);
    platform::matter::SetupPayload payload(config.passcode, config.discriminator);
    payload.setDiscoveryCapabilities(platform::matter::DiscoveryCapabilities::kBLE);
    ASSERT_TRUE(controller->setupCommissioningSession(payload, nodeID).has_value());
    executor.advance(10);
    platform::matter::CommissioningParameters parameters;
    parameters.countryCode = "US";
    if (config.wifi) {
      parameters.wifiSSID =
          std::vector<std::uint8_t>(config.wifi->ssid.begin(), config.wifi->ssid.end());
      parameters.wifiCredentials =
          std::vector<std::uint8_t>(config.wifi->password.begin(), config.wifi->password.end());
    }
    ASSERT_TRUE(controller->commissionNode(nodeID, parameters).has_value());
    executor.advance(30);
  }

  platform::matter::TestFabric fabric = platform::matter::TestFabric::create();
  std::shared_ptr<platform::matter::TestCertificateIssuer> issuer =
      std::make_shared<platform::matter::TestCertificateIssuer>(fabric);
  std::shared_ptr<platform::matter::DeviceController> controller;
};

}  // namespace corvana::testing
