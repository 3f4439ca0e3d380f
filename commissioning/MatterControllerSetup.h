#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "controller/PICredentials.h"
#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/DeviceControllerStartupParams.h"
#include "shared/ErrorDomains.h"

namespace corvana {

class MatterCommissioner;
class MatterControllerDelegate;

// Brings up the Matter controller on the hub's fabric from the hub-issued credentials: makes the
// storage directory, starts the controller factory once (file-per-key storage, the shipped
// attestation roots), checks and decodes the credentials, loads the phone's controller and
// device-signer keys, and has the factory make the controller (on the existing fabric, else on a
// new one), checks its fabric and registers the delegates.
//
//   MatterControllerSetup setup(storagePath, 0xFFF1);
//   auto done = setup.initializeController(factory, controller, delegate, commissioner,
//                                          std::nullopt, nullptr);  // credentials file
//
// Runs on the caller's thread, blocking while the framework works: the commissioner calls it on
// its controller-access queue. Keeps no state beyond its two fields. Every failure is an Error of
// domain "MatterCommissioner", code 4, whose description the user sees.
class MatterControllerSetup {
 public:
  static constexpr const char* kErrorDomain = kMatterCommissionerErrorDomain;
  static constexpr std::int64_t kBringUpFailedCode = 4;
  static constexpr std::int64_t kFabricMismatchDetailCode = 5;
  // User-info key of the new-fabric attempt's error in a creation failure.
  static constexpr const char* kNewFabricErrorKey = "NewFabricError";

  MatterControllerSetup(std::filesystem::path storagePath, std::uint64_t vendorID);

  const std::filesystem::path& storagePath() const { return storagePath_; }
  std::uint64_t vendorID() const { return vendorID_; }

  // The bring-up. Reads and writes the commissioner's three controller fields, given by
  // reference: `controllerFactory` holds the started factory from the moment it is started (also
  // when a later step fails); `deviceController` and the delegate registrations change only on
  // success; `controllerDelegate` gets a new delegate only when it holds none. Succeeds at once,
  // changing nothing, when a controller is held. `credentialsDict` is the JavaScript credentials
  // object, or null to read the credentials file. `deviceVendorID` is not used: the controller
  // always runs with vendorID().
  [[nodiscard]] std::expected<void, platform::Error> initializeController(
      platform::matter::DeviceControllerFactory*& controllerFactory,
      std::shared_ptr<platform::matter::DeviceController>& deviceController,
      std::shared_ptr<MatterControllerDelegate>& controllerDelegate,
      const std::shared_ptr<MatterCommissioner>& commissioner,
      std::optional<std::uint64_t> deviceVendorID, const nlohmann::json* credentialsDict) const;

  // Returns the credentials file's record, or nothing (logged).
  std::optional<PICredentials> loadPICredentialsIfAvailable() const;

  // Returns the region of the current locale, for the commissioning parameters' country code.
  static std::optional<std::string> getSystemCountryCode();

  // Returns whether `fabricId` has the form of a fabric identifier: after trimming spaces and
  // tabs and one "0x"/"0X", 1 to 32 hex digits.
  static bool isValidFabricIdFormat(std::string_view fabricId);
  // Returns the fabric identifier that `fabricId` (one optional "0x"/"0X", no blanks) spells in
  // hex, or nothing when it does not fit 64 bits.
  static std::optional<std::uint64_t> parseFabricId(std::string_view fabricId);

  // Returns the error for a controller that could not be made: both attempts' errors, a hint
  // chosen by the existing-fabric error's words, and diagnostics of the storage directory in the
  // log.
  platform::Error controllerCreationError(const platform::Error& existingError,
                                          const std::optional<platform::Error>& newError,
                                          std::uint64_t fabricID, std::uint64_t vendorID,
                                          std::string_view controllerNOC) const;

 private:
  // Makes the controller on the hub's fabric and checks that it runs on `expectedFabricID`; a
  // controller on another fabric is shut down and refused.
  std::expected<std::shared_ptr<platform::matter::DeviceController>, platform::Error>
  createController(platform::matter::DeviceControllerFactory& factory,
                   const platform::matter::DeviceControllerStartupParams& params,
                   std::uint64_t expectedFabricID, std::string_view controllerNOC) const;

  static void ensureDelegateRegistered(
      platform::matter::DeviceController& controller,
      std::shared_ptr<MatterControllerDelegate>& controllerDelegate,
      const std::shared_ptr<MatterCommissioner>& commissioner);
  static void ensureStorageDelegateRegistered(
      platform::matter::DeviceController& controller,
      const std::shared_ptr<MatterCommissioner>& commissioner);

  const std::filesystem::path storagePath_;
  const std::uint64_t vendorID_;
};

}  // namespace corvana
