/*
 * Runs the add-device flow for a MatterAddDeviceRequest on its own serial queue. perform() copies
 * the request and the current screens script into a shared Run and starts it on that queue.
 * start() first settles scripted outcomes, then finds the simulated device, checks its attestation
 * and launches the extension host. After that, each extension operation (validate, network
 * selection, rooms, configure, commission) is sent only once the reply to the one before has
 * arrived. Replies come back on the same queue, so Run's state is touched from that queue alone,
 * and finish() delivers the single result on the main queue.
 */
#include "platform/mattersupport/MatterAddDeviceRequest.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/UUID.h"
#include "platform/log/Logger.h"
#include "platform/matter/Errors.h"
#include "platform/matter/sim/World.h"
#include "platform/mattersupport/MatterSupportErrors.h"
#include "platform/mattersupport/SetupScreensWorld.h"
#include "platform/mattersupport/internal/ExtensionHostConnection.h"
#include "platform/mattersupport/internal/Wire.h"

namespace platform::mattersupport {
namespace {

using internal::json;
using Outcome = SetupScreensScript::Outcome;

constexpr const char* kExtensionVariable = "CORVANA_MATTER_EXTENSION";
constexpr const char* kExtensionHostVariable = "CORVANA_MATTER_EXTENSION_HOST";
constexpr const char* kExtensionHostName = "corvana-matter-extension-host";

const log::Logger& screensLog() {
  static const log::Logger logger("com.corvana.platform", "MatterSupport");
  return logger;
}

Error screensError(std::int64_t code, std::string description, ErrorInfo more = {}) {
  return Error::withDescription(kMatterSupportErrorDomain, code, std::move(description),
                                std::move(more));
}

Error extensionFailed(Error underlying) {
  std::string description =
      "The device-setup extension failed: " + underlying.localizedDescription();
  return screensError(kExtensionFailed, std::move(description),
                      {{Error::kUnderlyingErrorKey, nested(std::move(underlying))}});
}

// Uses the host path from the environment when it is set and non-empty, else the host's name
// beside the running executable; if /proc/self/exe cannot be read, the parent path is empty and
// the bare relative name is returned.
std::string extensionHostPath() {
  if (const char* path = std::getenv(kExtensionHostVariable); path && *path) return path;
  std::error_code ignored;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path() / kExtensionHostName).string();
}

// Finds the device the screens set up: the one whose label carries the request's payload, else
// the first that is not yet on a network.
std::shared_ptr<matter::sim::SimulatedDevice> findDevice(
    const std::optional<matter::SetupPayload>& payload) {
  // Devices already on a network are skipped, so a device set up once is never found again;
  // without a payload the first remaining device wins.
  for (const auto& device : matter::sim::World::shared().devices()) {
    const matter::sim::DeviceConfig config = device->config();
    if (device->isOnNetwork()) continue;
    if (!payload) return device;
    // A short discriminator holds only the top 4 of the 12 bits, so the device's value is shifted
    // before comparing: 0x0ABC becomes 0x0A.
    const std::uint16_t discriminator =
        payload->hasShortDiscriminator() ? config.discriminator >> 8 : config.discriminator;
    if (discriminator == payload->discriminator() && config.passcode == payload->setupPasscode())
      return device;
  }
  return nullptr;
}

// One run of the screens, on their queue: each step waits for the extension's answer to the one
// before.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(MatterAddDeviceRequest request, SetupScreensScript script,
      std::function<void(std::optional<Error>)> completion)
      : request_(std::move(request)),
        script_(std::move(script)),
        completion_(std::move(completion)) {}

  void start() {
    // Every scripted outcome other than complete ends the run before any device lookup or
    // extension launch.
    switch (script_.outcome) {
      case Outcome::userCancel:
        return finish(screensError(kUserCancelled, "The operation was cancelled by the user."));
      case Outcome::deviceNotFound:
        return finish(screensError(kDeviceNotFound, "No matching accessory was found."));
      case Outcome::extensionError:
        return finish(extensionFailed(
            Error::withDescription("MatterAddDeviceExtension", 1, script_.extensionError)));
      case Outcome::neverReturns:
        // There is no finish here, so completion never runs; the Run is released once the queued
        // task that started it drops its reference.
        screensLog().log(log::LogType::Info, "Setup screens stay up (scripted)");
        return;
      case Outcome::complete:
        break;
    }
    device_ = findDevice(request_.setupPayload);
    if (!device_) return finish(screensError(kDeviceNotFound, "No matching accessory was found."));
    // This is checked before the extension is launched, so an untrusted device never reaches the
    // extension; the Matter error is nested as the underlying error.
    if (!device_->config().attestationTrusted) {
      // What the system's own commissioner reports for a device whose chain it does not trust.
      Error attestation = Error::withDescription(
          matter::kMTRErrorDomain, matter::MTRErrorCode::kGeneralError,
          "Commissioning step AttestationVerification failed: PAI's AKID: not in trust store",
          {{Error::kErrorCodeKey, std::int64_t{74}}});
      return finish(screensError(kSetupFailed, "Accessory setup could not be completed.",
                                 {{Error::kUnderlyingErrorKey, nested(attestation)}}));
    }
    const char* extension = std::getenv(kExtensionVariable);
    if (extension == nullptr || *extension == '\0') {
      return finish(
          screensError(kExtensionUnavailable,
                       "The device-setup extension could not be started: none installed"));
    }
    // Replies come back on the screens queue, the same one this Run runs on, which keeps every
    // step serial.
    auto connection =
        internal::ExtensionHostConnection::start(extensionHostPath(), extension, queue());
    if (!connection) return finish(connection.error());
    connection_ = std::move(*connection);
    screensLog().log(log::LogType::Info, "Setup screens found " + device_->name());
    validate();
  }

  static dispatch::Queue queue() {
    static const dispatch::Queue screens("com.corvana.platform.mattersupport.screens");
    return screens;
  }

 private:
  // Only the request's first home is used, and nothing is used when it has none.
  std::optional<MatterAddDeviceRequest::Home> home() const {
    if (request_.topology.homes.empty()) return std::nullopt;
    return request_.topology.homes.front();
  }

  // Sends one operation; `next` gets its result, and a failure ends the flow.
  void call(json request, std::function<void(const json&)> next) {
    // Capturing self keeps the Run alive while a reply is pending, which is why the step lambdas
    // may capture plain this.
    connection_->call(std::move(request), [self = shared_from_this(), next = std::move(next)](
                                              std::expected<json, Error> reply) {
      // A failed reply, including the host stopping, ends the flow here and `next` is skipped.
      if (!reply) return self->finish(extensionFailed(std::move(reply).error()));
      next(*reply);
    });
  }

  void validate() {
    // An empty credential is sent; the result is ignored, and any reply that is not an error moves
    // the flow on.
    call({{"operation", "validateDeviceCredential"},
          {"credential", internal::toJson(DeviceCredential{})}},
         [this](const json&) { selectNetwork(); });
  }

  void selectNetwork() {
    const matter::sim::DeviceConfig config = device_->config();
    json scan = json::array();
    if (config.thread) {
      if (request_.shouldScanNetworks) {
        for (const auto& result : script_.threadScan) scan.push_back(internal::toJson(result));
      }
      std::uint64_t own = 0;
      // Folds the extended PAN ID bytes big-endian into one number to compare with the extension's
      // choice; for example, bytes 01 02 give 0x0102.
      for (std::uint8_t b : config.thread->extendedPanID) own = own << 8 | b;
      call({{"operation", "selectThreadNetwork"}, {"scanResults", scan}},
           [this, own](const json& result) {
             auto association = internal::threadAssociationFromJson(result);
             // The device joins only if the extension chose the system's default network or the
             // device's own Thread network.
             joinOrFail(association.defaultSystemNetwork || association.extendedPANID == own);
           });
    } else {
      if (request_.shouldScanNetworks) {
        for (const auto& result : script_.wifiScan) scan.push_back(internal::toJson(result));
      }
      // A device with no Wi-Fi config leaves both vectors empty, so only the default network or an
      // empty SSID and credential match.
      std::vector<std::uint8_t> ssid, password;
      if (config.wifi) {
        ssid.assign(config.wifi->ssid.begin(), config.wifi->ssid.end());
        password.assign(config.wifi->password.begin(), config.wifi->password.end());
      }
      call({{"operation", "selectWiFiNetwork"}, {"scanResults", scan}},
           [this, ssid, password](const json& result) {
             auto association = internal::wifiAssociationFromJson(result);
             joinOrFail(association.defaultSystemNetwork ||
                        (association.ssid == ssid && association.credentials == password));
           });
    }
  }

  void joinOrFail(bool joinable) {
    if (!joinable) {
      return finish(
          screensError(kNetworkUnavailable, "The accessory could not join the selected network."));
    }
    call({{"operation", "rooms"}, {"home", internal::toJson(home())}}, [this](const json& rooms) {
      std::optional<MatterAddDeviceRequest::Room> room;
      // Only the first room the extension returns is used; a reply that is not an array, or is
      // empty, configures the device without a room.
      if (rooms.is_array() && !rooms.empty()) room = internal::roomFromJson(rooms.front());
      configure(room);
    });
  }

  void configure(const std::optional<MatterAddDeviceRequest::Room>& room) {
    // A scripted name wins over the device's own.
    std::string name = script_.deviceName.value_or(device_->name());
    call({{"operation", "configureDevice"}, {"name", name}, {"room", internal::toJson(room)}},
         [this](const json&) { commission(); });
  }

  void commission() {
    // The device joins its network and opens its window before commissionDevice is sent, so the
    // payload is live when the extension gets it.
    auto payload = openWindowOnNetwork();
    if (!payload)
      return finish(screensError(kSetupFailed, "Accessory setup could not be completed."));
    call({{"operation", "commissionDevice"},
          {"home", internal::toJson(home())},
          {"onboardingPayload", *payload},
          {"commissioningID", foundation::UUID::random().uuidString()}},
         [this](const json&) { finish(std::nullopt); });
  }

  // Puts the device on its network with a commissioning window under a new payload, and returns
  // that payload's QR text.
  std::optional<std::string> openWindowOnNetwork() {
    const matter::sim::DeviceConfig config = device_->config();
    std::random_device random;
    // Up to 16 tries are made for a payload that encodes; if the script fixes a passcode that
    // cannot be encoded, every try fails alike and setup fails.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::uint16_t discriminator = script_.windowDiscriminator.value_or(
          static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0x0FFF)(random)));
      std::uint32_t passcode = script_.windowPasscode.value_or(
          std::uniform_int_distribution<std::uint32_t>(1, 99999998)(random));
      matter::SetupPayload payload(passcode, discriminator);
      payload.setVendorID(config.vendorID);
      payload.setProductID(config.productID);
      payload.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kOnNetwork);
      auto text = payload.qrCodeString();
      if (!text) continue;  // a passcode the standard forbids
      // Joining comes before opening the window, and both happen only once a QR text exists.
      device_->joinOperationalNetwork();
      device_->openCommissioningWindow(discriminator, passcode);
      return *text;
    }
    return std::nullopt;
  }

  void finish(std::optional<Error> error) {
    // A second finish, for example from a late reply after the run ended, does nothing, so
    // completion runs at most once.
    if (!completion_) return;
    // Resetting destroys the connection, which shuts its input and waits for its reader thread
    // before completion is queued.
    connection_.reset();  // the host ends with its input
    dispatch::Queue::main().async(
        [completion = std::move(completion_), error = std::move(error)] { completion(error); });
    // Clears the moved-from function so the guard above sees it as empty; a moved-from
    // std::function is only guaranteed to be valid, not empty.
    completion_ = nullptr;
  }

  const MatterAddDeviceRequest request_;
  const SetupScreensScript script_;
  std::function<void(std::optional<Error>)> completion_;
  // Set by start(); every later step assumes it is non-null.
  std::shared_ptr<matter::sim::SimulatedDevice> device_;
  // Held only while the flow runs; finish() releases it.
  std::unique_ptr<internal::ExtensionHostConnection> connection_;
};

}  // namespace

void MatterAddDeviceRequest::perform(std::function<void(std::optional<Error>)> completion) const {
  // The request is copied into the Run, so the caller's object may change or go away after this
  // returns.
  auto run = std::make_shared<Run>(*this, currentSetupScreensScript(), std::move(completion));
  // The Run is queued rather than started here, so completion is never invoked inside perform().
  Run::queue().async([run] { run->start(); });
}

}  // namespace platform::mattersupport
