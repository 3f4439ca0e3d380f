/*
 * Exposes the commissioner to JavaScript as a module of async functions, each answering through a
 * promise. Calls that need a commissioner go through ensureCommissioner, which creates it once
 * under the mutex and registers this module as its progress sink. cancel and
 * getCommissionedDevices only use a commissioner that already exists, and answer with empty
 * results when there is none. Commissioner completions become resolves or coded rejections, either
 * through resolveOrReject or through inline lambdas. Certificate requests and the credentials file
 * are handled by static functions that call the key management and file helpers directly, with no
 * commissioner involved.
 */
#include "commissioning/MatterCommissionerModule.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/CodedRejection.h"
#include "common/CommissioningOptions.h"
#include "controller/MatterKeyManagement.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/Locations.h"
#include "platform/foundation/Unicode.h"
#include "setupflow/MatterOnboardingHints.h"
#include "setupflow/MatterWiFiHandoff.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;
using platform::Error;
using platform::jsruntime::Argument;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;

// Rejection codes passed to rejectCoded. Each function reports every one of its failures under a
// single one of these codes.
constexpr const char* kCommissioningError = "COMMISSIONING_ERROR";
constexpr const char* kWiFiError = "WIFI_ERROR";
constexpr const char* kCancelError = "CANCEL_ERROR";
constexpr const char* kDevicesError = "DEVICES_ERROR";
constexpr const char* kInitError = "INIT_ERROR";
constexpr const char* kCSRGenerationError = "CSR_GENERATION_ERROR";
constexpr const char* kFileError = "FILE_ERROR";

// The failure's own description is appended to the prefixes that end in a colon and a space. The
// verification message is used on its own, and kNotUTF8 is appended to kWriteFailure.
constexpr const char* kCreateDirectoryFailure = "Failed to create storage directory: ";
constexpr const char* kWriteFailure = "Failed to write controller data file: ";
constexpr const char* kVerificationFailure = "File write verification failed - file does not exist";
constexpr const char* kRemoveFailure = "Failed to remove controller data file: ";
constexpr const char* kNotUTF8 = "text in the data is not valid UTF-8";

// Limits, counted in grapheme clusters, on how much of a progress message and of its details
// reaches the log.
constexpr std::size_t kLoggedMessageCharacters = 100;
constexpr std::size_t kLoggedDetailsCharacters = 200;

// Worked out afresh on each call from the application-support directory. Both the ICAC request and
// the credentials file use it.
std::filesystem::path storageDirectory() {
  return foundation::applicationSupportDirectory() / MatterCommissioner::kStorageDirectoryName;
}

// The credentials file sits directly in the storage directory; both the write and the clear
// functions target this path.
std::filesystem::path credentialsFile() {
  return storageDirectory() / MatterCommissioner::kCredentialsFileName;
}

// Gives nothing when the argument is missing or is not a string, such as null for an optional
// fabricId. Callers therefore need no size or type check of their own.
std::optional<std::string> optionalText(const Arguments& arguments, std::size_t index) {
  if (index >= arguments.size() || !arguments[index].is_string()) return std::nullopt;
  return arguments[index].get<std::string>();
}

// Returns whether every key and text in `value` is UTF-8: JSON cannot carry anything else, and
// the serializer would otherwise stop with an exception.
bool holdsOnlyUTF8(const nlohmann::json& value) {
  // Strings are checked directly. Objects and arrays are walked recursively, so text nested at any
  // depth is covered.
  if (value.is_string()) return foundation::isValidUTF8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Keys are checked as well as values, because dump() writes keys out as strings too.
    for (const auto& [key, member] : value.items()) {
      if (!foundation::isValidUTF8(key) || !holdsOnlyUTF8(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!holdsOnlyUTF8(item)) return false;
    }
  }
  // Numbers, booleans and null hold no text, and empty objects or arrays have nothing to check, so
  // they pass.
  return true;
}

// Returns a completion that resolves `promise` with nothing, or rejects it with `code` and the
// error's description.
MatterCommissioner::Completion resolveOrReject(Promise promise, const char* code) {
  // The completion takes ownership of the promise. The code points to one of the constants above,
  // so it stays valid after this function returns.
  return [promise = std::move(promise), code](std::optional<Error> error) {
    if (error) {
      rejectCoded(promise, code, error->localizedDescription());
    } else {
      promise.resolve();
    }
  };
}

}  // namespace

// Registers each callable with its argument schema. Arguments marked optional may be absent, which
// is why the bodies check size or type before reading them. Entries that use the commissioner
// capture this; static entries capture nothing.
ModuleDefinition MatterCommissionerModule::definition() {
  ModuleDefinition d(kModuleName);
  d.events({kProgressEventName});
  d.asyncFunction("startStandardCommissioning", {Argument::object("options", Argument::kOptional)},
                  [](const Arguments& a, Promise p) { startStandardCommissioning(a, p); });
  d.asyncFunction("inferHubThreadNetwork", {Argument::text("setupHint")},
                  [](const Arguments& a, Promise p) { inferHubThreadNetwork(a, p); });
  d.asyncFunction("getLastWiFiNetworkReport", {},
                  [](const Arguments&, Promise p) { getLastWiFiNetworkReport(p); });
  d.asyncFunction("startWithStandardCommissioning",
                  {Argument::object("options", Argument::kOptional)},
                  [this](const Arguments& a, Promise p) { startWithStandardCommissioning(a, p); });
  d.asyncFunction(
      "start", {Argument::text("qrOrManualCode"), Argument::object("options", Argument::kOptional)},
      [this](const Arguments& a, Promise p) { start(a, p); });
  d.asyncFunction("provideWifi", {Argument::text("ssid"), Argument::text("password")},
                  [this](const Arguments& a, Promise p) { provideWifi(a, p); });
  d.asyncFunction("cancel", {}, [this](const Arguments&, Promise p) { cancel(p); });
  d.asyncFunction("getCommissionedDevices", {},
                  [this](const Arguments&, Promise p) { getCommissionedDevices(p); });
  d.asyncFunction(
      "initializeControllerWithCredentials",
      {Argument::object("credentials"), Argument::object("options", Argument::kOptional)},
      [this](const Arguments& a, Promise p) { initializeControllerWithCredentials(a, p); });
  d.asyncFunction("generateICACCSR",
                  {Argument::text("fabricId", Argument::kOptional),
                   Argument::boolean("isForUpdateNOC", Argument::kOptional)},
                  [](const Arguments& a, Promise p) { generateICACCSR(a, p); });
  d.asyncFunction("generateDeviceSignerICACCSR", {Argument::text("fabricId", Argument::kOptional)},
                  [](const Arguments& a, Promise p) { generateDeviceSignerICACCSR(a, p); });
  d.asyncFunction("writeControllerDataFile", {Argument::object("data")},
                  [](const Arguments& a, Promise p) { writeControllerDataFile(a, p); });
  d.asyncFunction("clearControllerDataFile", {},
                  [](const Arguments&, Promise p) { clearControllerDataFile(p); });
  return d;
}

// Reads under the mutex, so a concurrent ensureCommissioner cannot be seen half done. The shared
// copy it returns stays usable after the lock is released.
std::shared_ptr<MatterCommissioner> MatterCommissionerModule::commissioner() const {
  std::lock_guard lock(mutex_);
  return commissioner_;
}

std::shared_ptr<MatterCommissioner> MatterCommissionerModule::ensureCommissioner() {
  std::lock_guard lock(mutex_);
  // The check and the creation happen under one lock, so two first calls racing on the method
  // queue still create a single commissioner.
  if (!commissioner_) {
    commissioner_ = MatterCommissioner::create();
    // shared_from_this needs the module to be owned by a shared_ptr already. The cast gives the
    // ProgressEventSink view that attachEventEmitter takes.
    std::shared_ptr<ProgressEventSink> sink =
        std::static_pointer_cast<MatterCommissionerModule>(shared_from_this());
    commissioner_->attachEventEmitter(sink);
  }
  return commissioner_;
}

void MatterCommissionerModule::sendProgressEvent(const CommissioningProgress& progress) {
  nlohmann::json payload = progress.toDictionary();
  MatterLogger::info("📡 SENDING PROGRESS EVENT to TypeScript");
  MatterLogger::info("   - Stage: " + std::string(rawValue(progress.stage)));
  MatterLogger::info("   - Code: " + progress.code.value_or("nil"));
  // Truncation counts grapheme clusters, not bytes, so a cut never splits a multi-byte character.
  // For example, a 150-cluster message logs only its first 100 clusters.
  MatterLogger::info("   - Message: " + foundation::prefixGraphemeClusters(
                                            progress.message, kLoggedMessageCharacters));
  if (progress.details) {
    // Only the length of the details and a 200-cluster preview are logged, never the whole text.
    MatterLogger::info("   - Details: present (" +
                       std::to_string(foundation::graphemeClusterCount(*progress.details)) +
                       " chars)");
    MatterLogger::info("   - Details preview: " + foundation::prefixGraphemeClusters(
                                                      *progress.details, kLoggedDetailsCharacters));
  } else {
    MatterLogger::info("   - Details: nil");
  }
  sendEvent(kProgressEventName, std::move(payload));
  MatterLogger::info("   - Event sent via sendEvent()");
}

// --- The system road ---

void MatterCommissionerModule::inferHubThreadNetwork(const Arguments& arguments,
                                                     const Promise& promise) {
  // The first argument is required text in the definition. The promise resolves with whatever the
  // hint function returns for it.
  promise.resolve(MatterOnboardingHints::useHubThreadNetwork(arguments.at(0).get<std::string>()));
}

void MatterCommissionerModule::getLastWiFiNetworkReport(const Promise& promise) {
  std::optional<std::string> report = MatterWiFiHandoff::lastReportJson();
  // A missing report resolves as JSON null rather than rejecting. A present report resolves as the
  // JSON string itself, not parsed.
  promise.resolve(report ? nlohmann::json(*report) : nlohmann::json(nullptr));
}

// --- The direct road ---

void MatterCommissionerModule::start(const Arguments& arguments, const Promise& promise) {
  // start creates the commissioner if needed, so a first start with no earlier initialize still
  // gets a commissioner wired to this module's progress events.
  auto commissioner = ensureCommissioner();
  const nlohmann::json& object = arguments.at(1);
  CommissioningOptions options =
      CommissioningOptions::fromDictionary(object.is_object() ? &object : nullptr);
  commissioner->start(arguments.at(0).get<std::string>(), std::move(options),
                      [promise](std::optional<Error> error) {
                        if (!error) {
                          promise.resolve();
                          return;
                        }
                        std::string message = error->localizedDescription();
                        // An error that carries its own code gets that code as a prefix. For
                        // example, code X with message Y rejects as COMMISSIONING_ERROR with "X:
                        // Y".
                        if (auto code = error->errorCode()) message = *code + ": " + message;
                        rejectCoded(promise, kCommissioningError, std::move(message));
                      });
}

void MatterCommissionerModule::provideWifi(const Arguments& arguments, const Promise& promise) {
  // ssid and password are both required text in the definition. Like start, this creates the
  // commissioner if it does not exist yet.
  ensureCommissioner()->provideWifi(arguments.at(0).get<std::string>(),
                                    arguments.at(1).get<std::string>(),
                                    resolveOrReject(promise, kWiFiError));
}

void MatterCommissionerModule::cancel(const Promise& promise) {
  auto existing = commissioner();
  // With no commissioner there is nothing to cancel, so this resolves at once instead of creating
  // one just to cancel it.
  if (!existing) {
    promise.resolve();
    return;
  }
  existing->cancel(resolveOrReject(promise, kCancelError));
}

void MatterCommissionerModule::getCommissionedDevices(const Promise& promise) {
  auto existing = commissioner();
  if (!existing) {
    // Resolves with an empty list rather than creating a commissioner just to ask it.
    promise.resolve(nlohmann::json::array());
    return;
  }
  existing->getCommissionedDevices(
      [promise](std::vector<nlohmann::json> devices, std::optional<Error> error) {
        if (error) {
          rejectCoded(promise, kDevicesError, error->localizedDescription());
          return;
        }
        nlohmann::json list = nlohmann::json::array();
        // The devices are moved into a single JSON array, so the promise resolves with one array
        // value.
        for (auto& device : devices) list.push_back(std::move(device));
        promise.resolve(std::move(list));
      });
}

void MatterCommissionerModule::initializeControllerWithCredentials(const Arguments& arguments,
                                                                   const Promise& promise) {
  const nlohmann::json& options = arguments.at(1);
  bool forceFullReinit = false;
  // Only a boolean forceFullReinit counts. Absent options, a missing key or a non-boolean value
  // all leave it false.
  if (options.is_object()) {
    auto flag = options.find("forceFullReinit");
    if (flag != options.end() && flag->is_boolean()) forceFullReinit = flag->get<bool>();
  }
  // The credentials object always arrives here as an engaged optional.
  // initializeControllerIfNeeded therefore never takes its early return and always calls
  // initializeController, which decides for itself whether the running controller can stay.
  ensureCommissioner()->initializeControllerIfNeeded(arguments.at(0), forceFullReinit,
                                                     resolveOrReject(promise, kInitError));
}

// --- Certificate requests ---

void MatterCommissionerModule::generateICACCSR(const Arguments& arguments, const Promise& promise) {
  // True only when a second argument exists, is a boolean and is true. A null or absent second
  // argument gives false.
  const bool isForUpdateNOC =
      arguments.size() > 1 && arguments[1].is_boolean() && arguments[1].get<bool>();
  // Unlike the device-signer request below, this request is given the storage directory. A missing
  // fabricId is passed on as nothing.
  auto request = MatterKeyManagement::generateICACKeypairAndCSR(
      storageDirectory(), optionalText(arguments, 0), isForUpdateNOC);
  if (!request) {
    rejectCoded(promise, kCSRGenerationError,
                "Failed to generate PKCS#10 CSR: " + request.error().localizedDescription());
    return;
  }
  // Resolves with only the csr member of the result.
  promise.resolve(request->csr);
}

void MatterCommissionerModule::generateDeviceSignerICACCSR(const Arguments& arguments,
                                                           const Promise& promise) {
  // Takes only the optional fabricId, with no storage directory and no update flag.
  auto request =
      MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(optionalText(arguments, 0));
  if (!request) {
    rejectCoded(
        promise, kCSRGenerationError,
        "Failed to generate device-signer ICAC CSR: " + request.error().localizedDescription());
    return;
  }
  promise.resolve(request->csr);
}

// --- The credentials file ---

void MatterCommissionerModule::writeControllerDataFile(const Arguments& arguments,
                                                       const Promise& promise) {
  // The file holds the fabric's identity protection key: owner-only, in an owner-only folder,
  // and never logged.
  if (auto created = foundation::createPrivateDirectory(storageDirectory()); !created) {
    rejectCoded(promise, kFileError,
                kCreateDirectoryFailure + created.error().localizedDescription());
    return;
  }
  // data is a required object in the definition. The directory is created first, so the UTF-8
  // check and the write below always have a place to go.
  const nlohmann::json& data = arguments.at(0);
  // Text that is not UTF-8 is rejected before anything is written, so an existing file is left as
  // it was.
  if (!holdsOnlyUTF8(data)) {
    rejectCoded(promise, kFileError, std::string(kWriteFailure) + kNotUTF8);
    return;
  }
  // Keys come out sorted: the object keeps them in order. The handler never acts on text that
  // was checked above; it only keeps dump() from throwing.
  const std::string text = data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::filesystem::path path = credentialsFile();
  // The serialized text is written as raw bytes with kSecretFileMode. A failed write rejects with
  // the write prefix followed by the description.
  if (auto written = foundation::writeFileAtomically(
          path, std::vector<std::uint8_t>(text.begin(), text.end()), foundation::kSecretFileMode);
      !written) {
    rejectCoded(promise, kFileError, kWriteFailure + written.error().localizedDescription());
    return;
  }
  // Even after a successful write, the file's existence is checked again, and a missing file
  // rejects with a fixed message.
  if (!foundation::fileExists(path)) {
    rejectCoded(promise, kFileError, kVerificationFailure);
    return;
  }
  // A size that cannot be read is reported as 0: the file is written, which is what counts.
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  std::error_code pathError;
  // If making the path absolute fails, the path as built is reported instead.
  const std::filesystem::path absolute = std::filesystem::absolute(path, pathError);
  // For example, a 412-byte dump resolves as success true, the absolute path, and size 412.
  promise.resolve({{"success", true},
                   {"path", (pathError ? path : absolute).string()},
                   {"size", sizeError ? std::uintmax_t{0} : size}});
}

void MatterCommissionerModule::clearControllerDataFile(const Promise& promise) {
  const std::filesystem::path path = credentialsFile();
  // A missing file is not an error: this function reports success whether or not a file was there.
  if (foundation::fileExists(path)) {
    // A file that went between the check and the removal is removed all the same.
    if (auto removed = foundation::removeItem(path);
        !removed && !(removed.error().domain() == foundation::kFileErrorDomain &&
                      removed.error().code() == foundation::kFileNotFound)) {
      // Any removal failure other than file-not-found in the file error domain rejects with
      // FILE_ERROR.
      rejectCoded(promise, kFileError, kRemoveFailure + removed.error().localizedDescription());
      return;
    }
  }
  // The same result is given whether a file was removed or there was none.
  promise.resolve({{"success", true}});
}

}  // namespace corvana
