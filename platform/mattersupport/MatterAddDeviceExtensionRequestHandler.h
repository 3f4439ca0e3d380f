#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/mattersupport/MatterAddDeviceRequest.h"

namespace platform::mattersupport {

// What the screens know of the device's attestation when they ask the extension to accept it.
struct DeviceCredential {
  std::vector<std::uint8_t> certificationDeclaration;
  std::vector<std::uint8_t> deviceAttestationCertificate;
  std::vector<std::uint8_t> productAttestationIntermediateCertificate;
};

// One Wi-Fi network the device saw.
struct WiFiScanResult {
  std::vector<std::uint8_t> ssid;  // as broadcast: not necessarily UTF-8
  // The Matter standard's Wi-Fi band numbering: 0 2.4 GHz, 1 3.65 GHz, 2 5 GHz, 3 6 GHz, 4 60 GHz.
  std::uint8_t band = 0;
  std::int32_t rssi = 0;  // dBm
};

// One Thread network the device saw.
struct ThreadScanResult {
  std::string networkName;
  std::uint64_t extendedPANID = 0;
  std::vector<std::uint8_t> extendedAddress;  // of the router that answered the scan
};

// The Wi-Fi network the extension wants the device on: the system's own choice, or a named one.
struct WiFiNetworkAssociation {
  bool defaultSystemNetwork = true;
  std::vector<std::uint8_t> ssid;
  std::vector<std::uint8_t> credentials;
};

// The Thread network the extension wants the device on: the system's own choice, or the one of
// that extended PAN identifier.
struct ThreadNetworkAssociation {
  bool defaultSystemNetwork = true;
  std::uint64_t extendedPANID = 0;
};

// The device-setup extension's request handler: the six operations the add-device screens call,
// in this order, for one device: validateDeviceCredential, selectWiFiNetwork or
// selectThreadNetwork (by the device's radio), rooms, configureDevice, then commissionDevice once
// the device is on its network with a commissioning window open under `onboardingPayload`.
//
// An extension library defines one subclass and names it with
// CORVANA_MATTERSUPPORT_EXTENSION(ClassName); the extension host process makes one instance for
// one run of the screens. Each operation is called on a global-queue thread of that process and
// must call its completion exactly once, from any thread, when it is done: with a value, or with
// an error that ends the screens' flow (the screens pass it on as the underlying error of
// kExtensionFailed). The next operation comes only after the completion.
class MatterAddDeviceExtensionRequestHandler {
 public:
  using Done = std::function<void(std::optional<Error>)>;
  template <typename T>
  using Answer = std::function<void(std::expected<T, Error>)>;

  virtual ~MatterAddDeviceExtensionRequestHandler() = default;

  virtual void validateDeviceCredential(DeviceCredential credential, Done done) = 0;
  virtual void selectWiFiNetwork(std::vector<WiFiScanResult> scanResults,
                                 Answer<WiFiNetworkAssociation> answer) = 0;
  virtual void selectThreadNetwork(std::vector<ThreadScanResult> scanResults,
                                   Answer<ThreadNetworkAssociation> answer) = 0;
  virtual void rooms(std::optional<MatterAddDeviceRequest::Home> home,
                     Answer<std::vector<MatterAddDeviceRequest::Room>> answer) = 0;
  virtual void configureDevice(std::string name, std::optional<MatterAddDeviceRequest::Room> room,
                               Done done) = 0;
  virtual void commissionDevice(std::optional<MatterAddDeviceRequest::Home> home,
                                std::string onboardingPayload, foundation::UUID commissioningID,
                                Done done) = 0;
};

// The C entry point an extension library exports, and its name for dlsym.
using MakeRequestHandler = MatterAddDeviceExtensionRequestHandler* (*)();
inline constexpr const char* kMakeRequestHandlerSymbol =
    "corvana_mattersupport_make_request_handler";

}  // namespace platform::mattersupport

// Names `ClassName` (default-constructible, derived from MatterAddDeviceExtensionRequestHandler)
// as the extension library's request handler. Use once, at namespace scope, in the library.
#define CORVANA_MATTERSUPPORT_EXTENSION(ClassName)                                               \
  extern "C" __attribute__((                                                                     \
      visibility("default"))) ::platform::mattersupport::MatterAddDeviceExtensionRequestHandler* \
  corvana_mattersupport_make_request_handler() {                                                 \
    return new ClassName();                                                                      \
  }
