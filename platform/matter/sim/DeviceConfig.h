#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Time.h"
#include "platform/matter/sim/CommissioningStep.h"

namespace platform::matter::sim {

// How a commissioner can reach a device that is not yet on its fabric.
enum class Transport { ble, onNetwork };

// One entry of an endpoint's device-type list (Matter device type id and revision).
struct DeviceTypeEntry {
  std::uint32_t deviceType = 0;
  std::uint16_t revision = 1;
};

// An application endpoint: what it is and which server clusters it has.
struct EndpointConfig {
  std::uint16_t id = 1;
  std::vector<DeviceTypeEntry> deviceTypes;
  std::vector<std::uint32_t> serverClusters;
};

// A Wi-Fi network the device can join.
struct WiFiNetworkConfig {
  std::string ssid;
  std::string password;
};

// A Thread network the device can join, known by its extended PAN id.
struct ThreadNetworkConfig {
  std::array<std::uint8_t, 8> extendedPanID{};
};

// A failure injected at one commissioning step (Errors.h lists the error each one produces).
struct StepFault {
  // The device stops answering at this step (discovery: it does not advertise).
  bool noResponse = false;
  // The step fails as the device's refusal of it.
  bool fail = false;
  // networkSetup and connectNetwork: the status the device answers (Matter
  // NetworkCommissioningStatus), instead of the one its networks give.
  std::optional<std::uint8_t> networkingStatus;
  // connectNetwork with networkingStatus: the device joins the network all the same (its answer
  // is lost as it leaves the commissioning link).
  bool joinsAnyway = false;
};

// The commissioning window a device opens under an onboarding payload of its own.
struct CommissioningWindow {
  std::uint16_t discriminator = 0;
  std::uint32_t passcode = 0;
};

// A commissionable device of the simulated world, as declared.
struct DeviceConfig {
  std::string name;  // for logs and for tests to find it
  // The device's own onboarding payload (the code on its label).
  std::uint16_t discriminator = 3840;
  std::uint32_t passcode = 20202021;
  std::uint16_t vendorID = 0xFFF1;
  std::uint16_t productID = 0x8000;
  std::string productName;
  std::string nodeLabel;
  // Application endpoints; endpoint 0 (the node itself) is always there.
  std::vector<EndpointConfig> endpoints;
  std::vector<Transport> transports = {Transport::ble};
  // The network the device can join; one of the two.
  std::optional<WiFiNetworkConfig> wifi;
  std::optional<ThreadNetworkConfig> thread;
  // Already on its network, as the operating system's setup screens leave a device.
  bool onNetwork = false;
  // An open window under another payload than the label's (a device already set up elsewhere);
  // none: the factory-new window of the label's payload.
  std::optional<CommissioningWindow> commissioningWindow;
  // Whether its attestation chain is under the test attestation authority whose root is in the
  // app's trust roots, or under one that is not.
  bool attestationTrusted = true;
  // Seconds the device takes to answer each step; missing steps take their default.
  std::map<CommissioningStep, dispatch::Seconds> delays;
  std::map<CommissioningStep, StepFault> faults;
  // Seconds it takes to answer a read or write once commissioned.
  dispatch::Seconds responseDelay = 0.05;
  // False: it never answers a read or write.
  bool answersInteractions = true;
};

// The time a device takes for `step` when its configuration gives none.
dispatch::Seconds defaultDelay(CommissioningStep step);

}  // namespace platform::matter::sim
