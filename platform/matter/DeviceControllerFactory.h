#pragma once

#include <expected>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/DeviceControllerFactoryParams.h"
#include "platform/matter/DeviceControllerStartupParams.h"

namespace platform::matter {

// The process's one source of Matter controllers. Started once with its storage and trust roots;
// then it makes controllers on fabrics its storage knows (or adds to it).
//
//   auto& factory = DeviceControllerFactory::sharedInstance();
//   if (auto started = factory.startControllerFactory(params); !started) ...
//   auto controller = factory.createControllerOnExistingFabric(startupParams);
//
// Thread-safe. Nothing here waits on another queue: the calls run on the caller's thread (which
// may be a queue the main queue is waiting on). The fabric and node ids of a controller come from
// its operational certificate, which must carry the keypair's public key and chain to the root
// certificate, directly or through the intermediate.
class DeviceControllerFactory {
 public:
  static DeviceControllerFactory& sharedInstance();

  DeviceControllerFactory(const DeviceControllerFactory&) = delete;
  DeviceControllerFactory& operator=(const DeviceControllerFactory&) = delete;

  // Starts the factory. Fails with MTRErrorCode::kInvalidState and a description containing
  // "already started" when it runs already, kInvalidArgument without storage or with a trust root
  // that is not a certificate.
  [[nodiscard]] std::expected<void, Error> startControllerFactory(
      DeviceControllerFactoryParams params);

  // Stops the factory and shuts down every controller it made. Does nothing when not running.
  void stopControllerFactory();

  bool isRunning() const;

  // Makes a controller on a fabric the storage already holds (same root key and fabric id).
  // Fails with kInvalidState and a description containing "not found" when it holds none,
  // "Incorrect state" (CHIPErrorDomain 3) when a controller runs on that fabric already,
  // "Invalid object state" when the stored fabric cannot be read, and kInvalidArgument when the
  // parameters do not fit together.
  [[nodiscard]] std::expected<std::shared_ptr<DeviceController>, Error>
  createControllerOnExistingFabric(const DeviceControllerStartupParams& params);

  // Adds the parameters' fabric to the storage and makes a controller on it. Fails with
  // kFabricExists when the storage holds it already, "Incorrect state" when a controller runs on
  // it, kInvalidArgument as above or without a vendor id.
  [[nodiscard]] std::expected<std::shared_ptr<DeviceController>, Error> createControllerOnNewFabric(
      const DeviceControllerStartupParams& params);

 private:
  struct Impl;

  DeviceControllerFactory();
  ~DeviceControllerFactory();

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::matter
