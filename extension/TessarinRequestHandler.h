#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mattersupport/MatterAddDeviceExtensionRequestHandler.h"

namespace corvana {

// The device-setup extension that the system's Matter add-device screens load: it accepts the
// device, records the Wi-Fi scan for the app, chooses the hub's Thread network from the Thread
// scan, offers the single room "Devices", records the name the user gave the device, then hands
// the onboarding payload to the app and waits until the app has commissioned the device onto the
// hub's fabric.
//
// It keeps no state of its own: everything lives in the App Group, the only thing it shares with
// the app. Operations may run on any thread and each calls its completion exactly once; the wait
// in commissionDevice holds no thread (it is a timer on the global queue).
class TessarinRequestHandler final
    : public platform::mattersupport::MatterAddDeviceExtensionRequestHandler {
 public:
  using DeviceCredential = platform::mattersupport::DeviceCredential;
  using WiFiScanResult = platform::mattersupport::WiFiScanResult;
  using ThreadScanResult = platform::mattersupport::ThreadScanResult;
  using WiFiNetworkAssociation = platform::mattersupport::WiFiNetworkAssociation;
  using ThreadNetworkAssociation = platform::mattersupport::ThreadNetworkAssociation;
  using Home = platform::mattersupport::MatterAddDeviceRequest::Home;
  using Room = platform::mattersupport::MatterAddDeviceRequest::Room;

  static constexpr const char* kRoomName = "Devices";
  static constexpr const char* kDefaultHomeName = "Corvana Hub";
  // How long commissionDevice waits for the app's verdict.
  static constexpr double kHostCommissioningTimeoutSeconds = 90;

  TessarinRequestHandler();

  void validateDeviceCredential(DeviceCredential credential, Done done) override;
  void selectWiFiNetwork(std::vector<WiFiScanResult> scanResults,
                         Answer<WiFiNetworkAssociation> answer) override;
  void selectThreadNetwork(std::vector<ThreadScanResult> scanResults,
                           Answer<ThreadNetworkAssociation> answer) override;
  void rooms(std::optional<Home> home, Answer<std::vector<Room>> answer) override;
  void configureDevice(std::string name, std::optional<Room> room, Done done) override;
  void commissionDevice(std::optional<Home> home, std::string onboardingPayload,
                        platform::foundation::UUID commissioningID, Done done) override;

  // The texts of the Thread scan that the logs and the scan diagnostic carry.
  // "[i] networkName=N extendedPANID=0x%016llx macExtendedAddress=<hex>".
  static std::string describeThreadScanResult(const ThreadScanResult& result, std::size_t index);
  // The entries joined by " | " (after "preferred=0x<hex>; " when given), or "iOS scan empty"
  // (with "; preferred=0x<hex>" when given).
  static std::string threadScanDiagnostic(const std::vector<ThreadScanResult>& results,
                                          const std::optional<std::string>& preferredHex);
};

}  // namespace corvana
