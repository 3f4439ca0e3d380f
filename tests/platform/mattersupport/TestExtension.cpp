// A device-setup extension for the add-device screens' tests. It records every operation it is
// given, one line each, in "test-extension.log" in the App Group container (the only place it
// shares with the test), picks the first Thread network of the scan, leaves Wi-Fi to the system,
// offers one room "Devices", and accepts the commissioning. When the environment variable
// TEST_EXTENSION_FAIL names an operation, that operation fails instead.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/appgroup/Container.h"
#include "platform/mattersupport/MatterAddDeviceExtensionRequestHandler.h"

namespace {

using namespace platform::mattersupport;

void record(const std::string& line) {
  static std::mutex mutex;
  auto container = platform::appgroup::containerURL("group.com.corvana.hub.matter");
  if (!container) return;
  std::lock_guard lock(mutex);
  std::ofstream(*container / "test-extension.log", std::ios::app) << line << "\n";
}

std::optional<platform::Error> failureAt(const std::string& operation) {
  const char* fail = std::getenv("TEST_EXTENSION_FAIL");
  if (fail == nullptr || operation != fail) return std::nullopt;
  return platform::Error::withDescription(
      "TestExtension", 7, operation + " refused",
      {{platform::Error::kErrorCodeKey, std::string("IOS_THREAD_HANDOFF_INVALID")}});
}

class TestRequestHandler final : public MatterAddDeviceExtensionRequestHandler {
 public:
  void validateDeviceCredential(DeviceCredential, Done done) override {
    record("validateDeviceCredential");
    done(failureAt("validateDeviceCredential"));
  }
  void selectWiFiNetwork(std::vector<WiFiScanResult> scan,
                         Answer<WiFiNetworkAssociation> answer) override {
    std::string line = "selectWiFiNetwork";
    for (const auto& r : scan) {
      line += " " + std::string(r.ssid.begin(), r.ssid.end()) + "/" + std::to_string(r.band) + "/" +
              std::to_string(r.rssi);
    }
    record(line);
    if (auto error = failureAt("selectWiFiNetwork")) return answer(std::unexpected(*error));
    answer(WiFiNetworkAssociation{});
  }
  void selectThreadNetwork(std::vector<ThreadScanResult> scan,
                           Answer<ThreadNetworkAssociation> answer) override {
    std::string line = "selectThreadNetwork";
    for (const auto& r : scan) line += " " + r.networkName + "/" + std::to_string(r.extendedPANID);
    record(line);
    if (auto error = failureAt("selectThreadNetwork")) return answer(std::unexpected(*error));
    if (scan.empty()) return answer(ThreadNetworkAssociation{});
    answer(ThreadNetworkAssociation{false, scan.front().extendedPANID});
  }
  void rooms(std::optional<MatterAddDeviceRequest::Home> home,
             Answer<std::vector<MatterAddDeviceRequest::Room>> answer) override {
    record("rooms " + (home ? home->displayName : std::string("nil")));
    answer(std::vector<MatterAddDeviceRequest::Room>{{"Devices"}});
  }
  void configureDevice(std::string name, std::optional<MatterAddDeviceRequest::Room> room,
                       Done done) override {
    record("configureDevice " + name + " in " + (room ? room->displayName : std::string("nil")));
    done(failureAt("configureDevice"));
  }
  void commissionDevice(std::optional<MatterAddDeviceRequest::Home>, std::string payload,
                        platform::foundation::UUID commissioningID, Done done) override {
    record("commissionDevice " + payload + " " + commissioningID.uuidString());
    done(failureAt("commissionDevice"));
  }
};

}  // namespace

CORVANA_MATTERSUPPORT_EXTENSION(TestRequestHandler)
