#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterCommissioningFlow.h"
#include "commissioning/ProgressEventSink.h"
#include "common/CommissioningOptions.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "setupflow/MatterStandardPhase2Transport.h"
#include "tests/commissioning/LogLines.h"
#include "tests/controller/TestHub.h"

// The commissioner with its controller up on the hub's fabric, in a simulated world of devices,
// for tests that commission devices through the flow and its completion steps.
namespace corvana::testing {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;
using platform::Error;
using platform::bluetooth::ManagerState;
using platform::dispatch::DeterministicExecutor;

inline constexpr std::uint32_t kPasscode = 20202021;
// Active timestamp, channel 25, extended PAN id de ad 00 be ef 00 ca fe, network key: 43 bytes.
inline std::string datasetHex() {
  return std::string("0e080000000000010000") + "0003000019" + "0208dead00beef00cafe" +
         "051000112233445566778899aabbccddeeff";
}

inline sim::DeviceConfig wifiDevice() {
  sim::DeviceConfig config;
  config.name = "Light";
  config.discriminator = 3840;
  config.passcode = kPasscode;
  config.wifi = sim::WiFiNetworkConfig{"Home", "secret"};
  return config;
}

inline sim::DeviceConfig threadDevice() {
  sim::DeviceConfig config;
  config.name = "Sensor";
  config.discriminator = 1234;
  config.passcode = kPasscode;
  config.thread = sim::ThreadNetworkConfig{{0xde, 0xad, 0x00, 0xbe, 0xef, 0x00, 0xca, 0xfe}};
  return config;
}

inline matter::SetupPayload payloadFor(
    const sim::DeviceConfig& config,
    std::uint8_t capabilities = matter::DiscoveryCapabilities::kBLE) {
  matter::SetupPayload payload(config.passcode, config.discriminator);
  payload.setDiscoveryCapabilities(capabilities);
  return payload;
}

inline CommissioningOptions wifiOptions() {
  return {.countryCode = "US", .wifiSSID = "Home", .wifiPassword = "secret"};
}

// Stands for the "MatterCommissioner" module: the events as they came, and as "stage percent
// message [code]".
class RecordingSink : public ProgressEventSink {
 public:
  void sendProgressEvent(const CommissioningProgress& progress) override {
    received.push_back(progress);
    std::string line = std::string(rawValue(progress.stage)) + " " +
                       std::to_string(progress.progress) + " " + progress.message;
    if (progress.code) line += " [" + *progress.code + "]";
    events.push_back(line);
  }
  std::vector<CommissioningProgress> received;
  std::vector<std::string> events;
};

// The commissioner, with a switch that keeps the framework's commissioning-complete report from
// it, as a framework that never reports would.
class TestCommissioner : public MatterCommissioner {
 public:
  using MatterCommissioner::handleCommissioningCompletion;
  // Set by the entry operations, which these tests stand in for.
  using MatterCommissioner::currentSetupPayload_;
  using MatterCommissioner::pendingStandardDeviceName_;
  void handleCommissioningCompletion(std::optional<std::uint64_t> nodeID,
                                     std::optional<Error> error) override {
    if (withholdFrameworkReport) return;
    MatterCommissioner::handleCommissioningCompletion(nodeID, std::move(error));
  }
  bool withholdFrameworkReport = false;
};

class CommissionerOnFabricTest : public ::testing::Test {
 protected:
  CommissionerOnFabricTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    environment_.set("LC_ALL", "C");
    commissioner_ =
        std::make_shared<TestCommissioner>();  // its storage path comes from CORVANA_HOME
    std::filesystem::create_directories(commissioner_->storagePath());
    commissioner_->attachEventEmitter(sink_);
    // The controller comes up on the hub's fabric from the hub's credentials, with the controller
    // delegate and the device certificate issuer the commissioner registers.
    std::vector<std::optional<Error>> prepared;
    commissioner_->initializeController(
        hub_.credentialsFor(commissioner_->storagePath(), "0x1F"), false,
        [&](std::optional<Error> error) { prepared.push_back(std::move(error)); });
    executor_.runUntilIdle();
    EXPECT_EQ(prepared.size(), 1u);
    controller_ = commissioner_->deviceController();
    EXPECT_TRUE(controller_ && controller_->isRunning());
    sink_->events.clear();
    sink_->received.clear();
  }
  ~CommissionerOnFabricTest() override {
    if (controller_) controller_->shutdown();
  }

  // Begins a direct commissioning as "start" hands it over, and returns its generation.
  std::uint64_t start(const matter::SetupPayload& payload,
                      std::optional<CommissioningOptions> options = std::nullopt) {
    const std::uint64_t generation = commissioner_->beginCommissioning(options, record());
    commissioner_->storeCompletionHandler();
    commissioner_->currentSetupPayload_ = payload;
    const std::uint64_t nodeId = commissioner_->takeNodeId(options);
    commissioner_->setLastCommissionedNodeId(nodeId);
    commissioner_->commissioningFlow()->startCommissioningWithSetupSession(
        controller_, payload, "MT:", nodeId, options.value_or(CommissioningOptions{}), std::nullopt,
        [](std::optional<Error>) { ADD_FAILURE() << "the flow's own completion"; });
    return generation;
  }

  // Begins a system-path commissioning as its entry operation hands it over.
  std::uint64_t startPhase2(const std::string& onboardingPayload,
                            MatterStandardPhase2Transport transport, CommissioningOptions options) {
    auto completion = record();
    const std::uint64_t generation =
        commissioner_->beginCommissioning(options, completion, transport);
    commissioner_->storeCompletionHandler();
    auto parsed = matter::SetupPayload::setupPayloadWithOnboardingPayload(onboardingPayload);
    if (parsed) commissioner_->currentSetupPayload_ = *parsed;
    const std::uint64_t nodeId = commissioner_->takeNodeId(options);
    commissioner_->setLastCommissionedNodeId(nodeId);
    commissioner_->commissioningFlow()->startCommissioningFromOnboardingPayload(
        controller_, onboardingPayload, nodeId, options, std::nullopt, transport, completion);
    return generation;
  }

  MatterCommissioner::Completion record() {
    return [this](std::optional<Error> error) { outcomes_.push_back(std::move(error)); };
  }

  std::vector<std::string> lines() const { return loggedLines(log_); }

  DeterministicExecutor executor_;
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  platform::bluetooth::ScopedBluetoothWorld bluetooth_{ManagerState::poweredOn};
  matter::ScopedMatterWorld world_;
  TestHub hub_{0x1F};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<TestCommissioner> commissioner_;
  std::shared_ptr<matter::DeviceController> controller_;
  std::vector<std::optional<Error>> outcomes_;
};

}  // namespace corvana::testing
