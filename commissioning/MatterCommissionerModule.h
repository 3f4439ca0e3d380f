#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/ProgressEventSink.h"
#include "platform/jsruntime/Module.h"
#include "platform/jsruntime/ModuleDefinition.h"
#include "platform/jsruntime/Promise.h"

namespace corvana {

// The native module "MatterCommissioner" through which the JavaScript UI drives the direct
// road: the phone's two certificate requests, the hub credentials file, controller bring-up,
// "start" with a setup code, Wi-Fi credentials, "cancel" and the device list. It declares the
// event "commissioningProgress" and is the commissioner's event sink: each progress report
// leaves as that event.
//
//   platform::jsruntime::ModuleRegistry::add(
//       [] { return std::make_shared<MatterCommissionerModule>(); });
//
// Owns the app's one MatterCommissioner, made on the first call that needs it ("start",
// "provideWifi", "initializeControllerWithCredentials") and kept while the module lives; the
// commissioner holds the module weakly. Every function settles its promise exactly once; the
// module's own failures reject with an upper-case code and a message (CodedRejection).
//
// Must be owned by a shared_ptr (the module host does so). Function bodies run on the module
// host's method queue, where the file and request functions do their work; the commissioner's
// answers come on the main queue, and sendProgressEvent is called there.
class MatterCommissionerModule final : public platform::jsruntime::Module,
                                       public ProgressEventSink {
 public:
  static constexpr const char* kModuleName = "MatterCommissioner";
  static constexpr const char* kProgressEventName = "commissioningProgress";

  platform::jsruntime::ModuleDefinition definition() override;

  // Sends `progress` as "commissioningProgress", its payload being progress.toDictionary().
  void sendProgressEvent(const CommissioningProgress& progress) override;

  // Returns the commissioner, or null while no call has needed one.
  std::shared_ptr<MatterCommissioner> commissioner() const;

 private:
  // Returns the commissioner, made and attached to this module on first use.
  std::shared_ptr<MatterCommissioner> ensureCommissioner();

  // The system road (the operating system's add-device screens with the device-setup extension).
  // One system flow at a time; the flow's state lives on the main queue.
  static void startStandardCommissioning(const platform::jsruntime::Arguments& arguments,
                                         const platform::jsruntime::Promise& promise);
  void startWithStandardCommissioning(const platform::jsruntime::Arguments& arguments,
                                      const platform::jsruntime::Promise& promise);
  // Answers the extension's ready notification for the system flow of `generation`: commissions
  // the device it handed over onto the hub's fabric and reports the outcome back. Main queue.
  static void handleCommissionReady(std::uint64_t generation);
  static void inferHubThreadNetwork(const platform::jsruntime::Arguments& arguments,
                                    const platform::jsruntime::Promise& promise);
  static void getLastWiFiNetworkReport(const platform::jsruntime::Promise& promise);
  void start(const platform::jsruntime::Arguments& arguments,
             const platform::jsruntime::Promise& promise);
  void provideWifi(const platform::jsruntime::Arguments& arguments,
                   const platform::jsruntime::Promise& promise);
  void cancel(const platform::jsruntime::Promise& promise);
  void getCommissionedDevices(const platform::jsruntime::Promise& promise);
  void initializeControllerWithCredentials(const platform::jsruntime::Arguments& arguments,
                                           const platform::jsruntime::Promise& promise);
  static void generateICACCSR(const platform::jsruntime::Arguments& arguments,
                              const platform::jsruntime::Promise& promise);
  static void generateDeviceSignerICACCSR(const platform::jsruntime::Arguments& arguments,
                                          const platform::jsruntime::Promise& promise);
  static void writeControllerDataFile(const platform::jsruntime::Arguments& arguments,
                                      const platform::jsruntime::Promise& promise);
  static void clearControllerDataFile(const platform::jsruntime::Promise& promise);

  mutable std::mutex mutex_;
  std::shared_ptr<MatterCommissioner> commissioner_;  // guarded by mutex_
};

}  // namespace corvana
