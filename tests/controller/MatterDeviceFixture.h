#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/sim/SimulatedDevice.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"

namespace corvana::testing {

// A running controller on a fabric made at test time, in a simulated world where tests
// commission devices onto that fabric. Everything runs on the deterministic executor.
class MatterDeviceFixture : public ::testing::Test {
 protected:
  // The node id commissioned devices get on the fabric.
  static constexpr std::uint64_t kNodeId = 0x11;
  // A node id that nothing on the fabric answers to: its reads and writes time out.
  static constexpr std::uint64_t kAbsentNodeId = 0x77;
  // A node id the framework refuses to address: no cluster object can be made for it.
  static constexpr std::uint64_t kInvalidNodeId = 0;

  void SetUp() override;

  // Adds a device made from `config` to the world and commissions it as `nodeId` (over
  // Bluetooth LE, onto its Wi-Fi network), moving the clock as far as that takes.
  std::shared_ptr<platform::matter::sim::SimulatedDevice> commission(
      platform::matter::sim::DeviceConfig config, std::uint64_t nodeId = kNodeId);

  // Reads and replaces the ACL of kNodeId on this fabric, failing the test when it cannot.
  std::vector<platform::matter::AccessControlClusterAccessControlEntryStruct> readACL();
  void writeACL(
      std::vector<platform::matter::AccessControlClusterAccessControlEntryStruct> entries);

  // Returns the messages logged so far, with the logger's prefixes.
  std::vector<std::string> messages() const;
  // Returns how many logged messages contain `text`.
  int countLogged(const std::string& text) const;

  platform::dispatch::DeterministicExecutor executor_;
  platform::bluetooth::ScopedBluetoothWorld bluetooth_;
  platform::matter::ScopedMatterWorld world_;
  platform::log::testing::CaptureSink log_;
  platform::matter::TestFabric fabric_ = platform::matter::TestFabric::create();
  std::shared_ptr<platform::matter::TestCertificateIssuer> issuer_ =
      std::make_shared<platform::matter::TestCertificateIssuer>(fabric_);
  std::shared_ptr<platform::matter::DeviceController> controller_;
};

// A light with On/Off and Level Control on endpoint 1 (Matter type 0x0100), named by its maker
// "Test Light" and labelled "Porch".
platform::matter::sim::DeviceConfig light();

}  // namespace corvana::testing
