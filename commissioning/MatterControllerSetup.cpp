/*
 * Brings up the Matter device controller from hub-issued credentials in a fixed order: private
 * storage, a single start of the process-wide factory, loading and checking credentials, decoding
 * certificates, loading keys, building startup parameters and creating the controller on the named
 * fabric. initializeController drives this order and writes its results back through reference
 * parameters, so the caller's factory pointer, controller and delegate carry state from one call
 * to the next. createController tries the existing fabric first and adds the fabric as new only on
 * state-like errors, then checks the running fabric. controllerCreationError folds failures into
 * one descriptive error. Last, the commissioner is wired in as the milestone listener, through a
 * delegate, and as storage delegate.
 */
#include "commissioning/MatterControllerSetup.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commissioning/DeviceNOCIssuer.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterControllerDelegate.h"
#include "controller/MatterKeyManagement.h"
#include "controller/PaaSnapshot.h"
#include "controller/SimpleMatterStorage.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LocaleRegion.h"
#include "platform/foundation/Unicode.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;
namespace matter = platform::matter;
using platform::Error;

// Label of the queue that device NOC issuer calls run on; a queue is made only when the
// commissioner has an issuer.
constexpr const char* kIssuerQueueLabel = "com.corvana.matter.deviceNOCIssuer";
// The words of a creation failure that mean the fabric may simply be missing from storage (after
// a hub reinitialisation, say), so that adding it as a new fabric is worth a try.
constexpr std::array<std::string_view, 4> kStateErrorPhrases = {
    "incorrect state", "invalid object state", "not found", "no fabric"};

// All bring-up failures share one domain and code, so callers can tell them apart only by
// description and by the extra info, such as nested underlying errors.
Error bringUpError(std::string description, platform::ErrorInfo more = {}) {
  return Error::withDescription(MatterControllerSetup::kErrorDomain,
                                MatterControllerSetup::kBringUpFailedCode, std::move(description),
                                std::move(more));
}

// Logs "❌ " + description at error level and returns the bring-up error.
std::unexpected<Error> failed(std::string description) {
  MatterLogger::error("❌ " + description);
  return std::unexpected(bringUpError(std::move(description)));
}

bool contains(std::string_view haystack, std::string_view needle) {
  // An empty needle counts as absent, although find would match it at position 0.
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::string upperHex(std::uint64_t value) {
  std::array<char, 17> buffer{};
  // Seventeen bytes hold the sixteen hex digits of the largest 64-bit value plus the terminator,
  // so no value is cut short; for example, 255 gives "FF".
  std::snprintf(buffer.data(), buffer.size(), "%llX", static_cast<unsigned long long>(value));
  return buffer.data();
}

// "255 (0xFF)".
std::string decimalAndHex(std::uint64_t value) {
  return std::to_string(value) + " (0x" + upperHex(value) + ")";
}

std::string hexPrefix(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::string hex;
  // Takes at most count leading bytes, so a span shorter than count is hexed whole and nothing
  // past its end is read.
  for (const std::string& pair : hexByteStrings(bytes.first(std::min(count, bytes.size())))) {
    hex += pair;
  }
  return hex;
}

std::string presence(bool present) { return present ? "true" : "false"; }

std::string numberOrNil(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : "nil";
}

// Returns the bytes of a certificate given as base64 of DER or, failing that, as its text.
std::vector<std::uint8_t> certificateBytes(const std::string& text, bool requireBytes) {
  // With requireBytes set, a decode that yields zero bytes falls back to the text's own
  // characters. Without it, the empty result is returned and the caller's emptiness check rejects
  // it. Text that is not base64 is always returned as raw characters.
  if (auto der = foundation::base64Decode(text); der && (!requireBytes || !der->empty())) {
    return std::move(*der);
  }
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutHexPrefix(std::string_view text) {
  // Only a 0x or 0X at the very start is dropped, so the text must be trimmed before this for a
  // padded prefix to be seen.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  return text;
}

// Logs only the presence of each certificate and key, and logs values only for fabric_id and the
// two node identifiers.
void logCredentials(const std::optional<PICredentials>& credentials, bool fromBridge) {
  MatterLogger::info("📋 Checking PI credentials:");
  MatterLogger::info(std::string("   - Credentials source: ") + (fromBridge ? "bridge" : "file") +
                     ", valid: " + presence(credentials.has_value()));
  // With no credentials, an empty default object is read instead, so every field logs as absent or
  // nil without a separate branch.
  const PICredentials none;
  const PICredentials& c = credentials ? *credentials : none;
  MatterLogger::info("   - fabric_id present: " + presence(c.fabric_id.has_value()));
  MatterLogger::info("   - fabric_id value: " + c.fabric_id.value_or("nil"));
  MatterLogger::info("   - controller_noc present: " + presence(c.controller_noc.has_value()));
  MatterLogger::info("   - rcac present: " + presence(c.rcac.has_value()));
  MatterLogger::info("   - controller_icac present: " + presence(c.controller_icac.has_value()));
  MatterLogger::info("   - ipk present: " + presence(c.ipk.has_value()));
  MatterLogger::info("   - controller_node_id (hub): " + numberOrNil(c.controller_node_id));
  MatterLogger::info("   - commissioner_node_id (this app): " +
                     numberOrNil(c.commissioner_node_id));
  if (!credentials) MatterLogger::error("   - No credentials file found at storage path");
}

}  // namespace

MatterControllerSetup::MatterControllerSetup(std::filesystem::path storagePath,
                                             std::uint64_t vendorID)
    : storagePath_(std::move(storagePath)), vendorID_(vendorID) {}

std::optional<PICredentials> MatterControllerSetup::loadPICredentialsIfAvailable() const {
  return PICredentials::loadPICredentialsIfAvailable(storagePath_);
}

std::optional<std::string> MatterControllerSetup::getSystemCountryCode() {
  auto region = foundation::currentRegion();
  if (!region) {
    MatterLogger::warning("⚠️ Could not retrieve country code from iOS system settings");
    return std::nullopt;
  }
  MatterLogger::info("🌍 Retrieved country code from iOS system settings: " + *region);
  return region;
}

bool MatterControllerSetup::isValidFabricIdFormat(std::string_view fabricId) {
  while (!fabricId.empty() && isBlank(fabricId.front())) fabricId.remove_prefix(1);
  while (!fabricId.empty() && isBlank(fabricId.back())) fabricId.remove_suffix(1);
  fabricId = withoutHexPrefix(fabricId);
  // Up to 32 hex digits pass, for example "0x1234" becomes "1234" and is valid, even though only
  // values that fit in 64 bits survive parseFabricId.
  if (fabricId.empty() || fabricId.size() > 32) return false;
  return std::all_of(fabricId.begin(), fabricId.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Does not trim blanks; for example, "0xFF" drops the prefix, F gives 15, then 15 shifted by four
// OR 15 gives 255.
std::optional<std::uint64_t> MatterControllerSetup::parseFabricId(std::string_view fabricId) {
  fabricId = withoutHexPrefix(fabricId);
  if (fabricId.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : fabricId) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Checked before each shift: if any of the top four bits is already set, the next digit would
    // overflow. Leading zeros never trip it, so seventeen digits that start with 0 still parse.
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

// If bring-up fails after the factory has started, controllerFactory stays set and
// deviceController stays null. A later call then skips the factory start and reruns everything
// from credentials onward.
std::expected<void, Error> MatterControllerSetup::initializeController(
    matter::DeviceControllerFactory*& controllerFactory,
    std::shared_ptr<matter::DeviceController>& deviceController,
    std::shared_ptr<MatterControllerDelegate>& controllerDelegate,
    const std::shared_ptr<MatterCommissioner>& commissioner,
    std::optional<std::uint64_t> /*deviceVendorID*/, const nlohmann::json* credentialsDict) const {
  // 1. A running controller stays.
  if (deviceController) return {};

  // 2. The storage directory: the factory's fabric table and keys live here, owner-only.
  MatterLogger::info("📁 Setting up storage directory:");
  MatterLogger::info("   - storagePath: " + storagePath_.string());
  // A failure here ends bring-up before the shared factory is touched.
  if (auto created = foundation::createPrivateDirectory(storagePath_); !created) {
    const std::string reason = created.error().localizedDescription();
    MatterLogger::error("   - ❌ Failed to create storage directory: " + reason);
    return std::unexpected(bringUpError("Failed to create storage directory: " + reason));
  }
  MatterLogger::info("   - ✅ Storage directory ready");
  MatterLogger::info("🔧 Initializing controller with vendor ID: " + std::to_string(vendorID_));

  // 3. The factory, started once per process.
  auto& factory = matter::DeviceControllerFactory::sharedInstance();
  // The caller's pointer is the only record that this process has started the factory. It is set
  // only after a start that succeeded or reported that it was already running.
  if (controllerFactory != nullptr) {
    MatterLogger::debug("Factory already initialized, using existing instance");
  } else {
    // The attestation roots are loaded only on this first start; if they are unusable, bring-up
    // fails with nothing started.
    auto roots = PaaSnapshot::load();
    if (!roots) return failed("PAA snapshot unusable: " + roots.error().localizedDescription());
    MatterLogger::info("✅ Loaded " + std::to_string(roots->size()) +
                       " DCL PAA root(s) for factory initialization");
    auto started = factory.startControllerFactory(
        {.storage = std::make_shared<SimpleMatterStorage>(storagePath_),
         .productAttestationAuthorityCertificates = std::move(*roots)});
    if (started) {
      MatterLogger::info("✅ MTRDeviceControllerFactory started successfully");
    } else {
      const std::string reason = started.error().localizedDescription();
      const std::string lower = foundation::lowercased(reason);
      // A lowercased error containing "already" or "started", such as "Factory already started",
      // is taken to mean the factory is running. Any other text fails bring-up and leaves the
      // pointer null, so the next call tries the start again.
      if (!contains(lower, "already") && !contains(lower, "started")) {
        return failed("Failed to start factory: " + reason);
      }
      MatterLogger::warning("⚠️ Factory appears to already be started: " + reason);
      MatterLogger::warning("   Continuing with existing factory instance");
    }
    controllerFactory = &factory;
  }

  // 4. The credentials: the JavaScript object when given (the file is then not read), else the
  // file.
  std::optional<PICredentials> credentials;
  if (credentialsDict != nullptr) {
    // The JavaScript object is used even if it yields no credentials; the file is not read as a
    // fallback, and the fabric check below then fails.
    credentials = PICredentials::fromJavaScriptObject(*credentialsDict);
    MatterLogger::info("📋 Using PI credentials passed from JavaScript");
  } else {
    credentials = loadPICredentialsIfAvailable();
  }
  logCredentials(credentials, credentialsDict != nullptr);

  // 5. Required fields, in order.
  if (!credentials || !credentials->fabric_id) {
    // No credentials at all and a missing fabric_id give this same message.
    return failed("Fabric does not exist on the controller. Please create a fabric.");
  }
  // This text keys both keypair lookups below, so the logs show the exact string the keys are
  // found under.
  const std::string fabricText = *credentials->fabric_id;
  if (!credentials->controller_noc) {
    // failed writes its log before the Fabric ID context line, so the error is held until that
    // line is out.
    auto error = failed(
        "Controller NOC certificate is missing in the credentials passed to native. Ensure "
        "credentials from the app's secure credential store include controller_noc (run "
        "ensurePICredentialsReady() so the app completes the controller NOC CSR flow via "
        "/api/noc/issue), or that pi_credentials.json contains controller_noc.");
    MatterLogger::error("   Fabric ID: " + fabricText);
    return error;
  }
  if (!credentials->rcac) {
    return failed(
        "RCAC certificate is missing. Please ensure ensurePICredentialsReady() has completed the "
        "controller NOC issuance flow.");
  }
  if (!credentials->ipk) {
    return failed(
        "IPK (Identity Protection Key) is missing. Please ensure ensurePICredentialsReady() has "
        "completed the controller NOC issuance flow.");
  }
  // Unlike the other certificates, an ICAC string that is present but empty also counts as
  // missing.
  if (!credentials->controller_icac || credentials->controller_icac->empty()) {
    auto error = failed(
        "Device-signer ICAC (controller_icac) is missing. Option B device NOC signing requires "
        "it. Please run credential setup (ensurePICredentialsReady) before commissioning.");
    MatterLogger::error("   Fabric ID: " + fabricText);
    return error;
  }
  // Fingerprints are only logged; a failed decode here stops nothing.
  if (auto rcacDer = foundation::base64Decode(*credentials->rcac)) {
    MatterLogger::info("📋 RCAC fingerprint (first 32 bytes DER): " + hexPrefix(*rcacDer, 32));
  }
  if (auto icacDer = foundation::base64Decode(*credentials->controller_icac)) {
    MatterLogger::info(
        "📋 Device-signer ICAC fingerprint (first 32 bytes DER) – compare with hub-issued ICAC "
        "for fabric " +
        fabricText + ": " + hexPrefix(*icacDer, 32));
  }
  MatterLogger::info("Using PI-issued controller NOC for controller initialization");

  // 6. Decoding.
  const std::vector<std::uint8_t> rcac = certificateBytes(*credentials->rcac, false);
  if (rcac.empty()) {
    MatterLogger::error("❌ Failed to decode RCAC (expected base64 DER or UTF-8)");
    return std::unexpected(bringUpError("Failed to decode RCAC"));
  }
  // Because requireBytes is set, an empty decode falls back to the text itself, so the NOC is
  // empty only when its string is empty.
  const std::vector<std::uint8_t> noc = certificateBytes(*credentials->controller_noc, true);
  if (noc.empty()) {
    MatterLogger::error("❌ Failed to decode controller NOC (expected base64 DER or UTF-8)");
    return std::unexpected(bringUpError("Failed to decode controller NOC"));
  }
  auto icac = foundation::base64Decode(*credentials->controller_icac);
  if (!icac || icac->empty()) {
    MatterLogger::error("❌ Failed to decode controller ICAC from base64 (expected base64 DER)");
    return std::unexpected(bringUpError("Failed to decode controller ICAC"));
  }
  auto ipk = foundation::base64Decode(*credentials->ipk);
  // Only a failed decode is rejected; an IPK that decodes to zero bytes passes.
  if (!ipk) return failed("Failed to parse IPK from base64 string");

  // 8 before 7: loading the keypair can delete other fabrics' controller keys, which a malformed
  // fabric identifier must never get to do.
  if (!isValidFabricIdFormat(fabricText)) {
    auto error = failed("Invalid Fabric ID format: " + fabricText +
                        ". Expected hex format (e.g., 0x1234567890abcdef). This may indicate "
                        "stale credentials from a deleted fabric. Please clear app data or "
                        "reinstall the app.");
    MatterLogger::error(
        "   The stored fabric_id appears to be corrupted or from a deleted fabric.");
    MatterLogger::error(
        "   Solution: Clear app storage or delete and reinstall the app to remove stale "
        "credentials.");
    return error;
  }
  // Reached only for text that passed the format check. It can still fail on spaces or tabs around
  // it, which the check trimmed but this parse does not, or on more than sixteen significant
  // digits.
  const auto fabricID = parseFabricId(fabricText);
  if (!fabricID) {
    return failed("Failed to parse PI Fabric ID: " + fabricText +
                  ". PI-issued Fabric ID is required.");
  }
  MatterLogger::info("Using PI-provided Fabric ID: " + std::to_string(*fabricID));

  // 7. The controller's operational keypair, from the Keychain.
  auto keypair =
      MatterKeyManagement::loadICACKeypairFromPICertificate(noc, storagePath_, fabricText);
  // The keypair is found from the NOC and fabric text under storagePath_; a failure ends bring-up
  // before any controller is asked for.
  if (!keypair) {
    return failed(
        "Failed to load controller operational keypair. Ensure keypair was generated locally and "
        "CSR was signed by PI: " +
        keypair.error().localizedDescription());
  }

  // 9. Diagnostics; the identity protection key appears only as its length.
  MatterLogger::info("🔍 Validating controller operational keypair before controller creation:");
  // Reports nil when the load succeeded but produced a null keypair pointer.
  MatterLogger::info(std::string("   - Keypair: ") + (*keypair ? "SecKeyMTRKeypair" : "nil"));
  MatterLogger::info("   - Fabric ID: " + decimalAndHex(*fabricID));
  MatterLogger::info(
      "   - Controller NOC present: " + presence(!credentials->controller_noc->empty()) +
      ", length: " + std::to_string(credentials->controller_noc->size()) + " characters");
  MatterLogger::info("   - RCAC present: " + presence(!credentials->rcac->empty()) +
                     ", length: " + std::to_string(credentials->rcac->size()) + " characters");
  MatterLogger::info("   - IPK present: " + std::to_string(ipk->size()) + " bytes");
  MatterLogger::info("📁 Storage path validation:");
  MatterLogger::info("   - Path: " + storagePath_.string());
  MatterLogger::info("   - Exists: " + presence(foundation::isDirectory(storagePath_)));
  MatterLogger::info(std::string("   - Factory: ") +
                     (controllerFactory != nullptr ? "MTRDeviceControllerFactory" : "nil"));

  // 10. Startup parameters, with the phone as the issuer of devices' certificates.
  matter::DeviceControllerStartupParams params{
      .ipk = std::move(*ipk),
      .operationalKeypair = *keypair,
      .operationalCertificate = noc,
      .intermediateCertificate = *icac,
      .rootCertificate = rcac,
      .vendorID = static_cast<std::uint16_t>(vendorID_),
      .operationalCertificateIssuer = {},
      .operationalCertificateIssuerQueue = std::nullopt,
  };
  // The issuer and its queue are set together or not at all; without an issuer, both stay empty in
  // the parameters.
  if (std::shared_ptr<DeviceNOCIssuer> issuer = commissioner->deviceNOCIssuer()) {
    params.operationalCertificateIssuer = issuer;
    params.operationalCertificateIssuerQueue = platform::dispatch::Queue(kIssuerQueueLabel);
    MatterLogger::info(
        "✅ Device NOC issuer set: devices' operational certificates are signed on this phone");
  }
  MatterLogger::info("🔧 Controller startup parameters:");
  MatterLogger::info("   - Fabric ID: " + decimalAndHex(*fabricID));
  // Logs the full vendor ID, while the startup parameters keep only its low 16 bits.
  MatterLogger::info("   - Vendor ID: " + decimalAndHex(vendorID_));
  MatterLogger::info("📋 Fabric consistency: PI credentials fabric_id=" + fabricText +
                     ", startup params fabricID=" + decimalAndHex(*fabricID));

  // 11. The device-signer key must exist for this fabric before any device can be issued a
  // certificate.
  if (auto signer = MatterKeyManagement::loadDeviceSignerICACKeypair(fabricText); !signer) {
    // Checked before any controller exists, so a missing device-signer key leaves nothing to shut
    // down.
    return failed(
        "Device-signer ICAC key not available for this fabric. Run credential setup "
        "(ensurePICredentialsReady) before commissioning. " +
        signer.error().localizedDescription());
  }
  MatterLogger::info(
      "✅ Fabric consistency check passed: PI credentials fabric_id, startup params fabricID, "
      "and device-signer ICAC key all use fabric_id=" +
      fabricText);

  // 12.
  MatterLogger::info(
      "CONTROLLER_CREATE_CHECK commissioner_node_id=" +
      numberOrNil(credentials->commissioner_node_id) + " NOC_len=" + std::to_string(noc.size()) +
      " first_" + std::to_string(std::min<std::size_t>(noc.size(), 32)) +
      "_bytes_hex=" + hexPrefix(noc, 32) + " RCAC_len=" + std::to_string(rcac.size()) + " first_" +
      std::to_string(std::min<std::size_t>(rcac.size(), 32)) + "_bytes_hex=" + hexPrefix(rcac, 32));

  // 13. Creation and fabric check.
  auto controller =
      createController(*controllerFactory, params, *fabricID, *credentials->controller_noc);
  // The creation error already carries its diagnostics and is passed on unchanged;
  // deviceController stays null, so a later call runs the whole sequence again.
  if (!controller) return std::unexpected(std::move(controller).error());

  // 14.
  MatterLogger::info("Controller initialized successfully");
  // deviceController is set only here, after the fabric check has passed, and that is what makes
  // later calls return at once.
  deviceController = *controller;
  commissioner->setFabricIDForDiagnostics(*fabricID);
  // Both registrations run on every successful bring-up; a delegate kept from earlier is reused
  // rather than replaced.
  ensureDelegateRegistered(*deviceController, controllerDelegate, commissioner);
  ensureStorageDelegateRegistered(*deviceController, commissioner);
  return {};
}

// Retries on a new fabric only when the first error's lowercased text contains one of
// kStateErrorPhrases. For example, "Fabric not found" retries and "Bad certificate" does not.
std::expected<std::shared_ptr<matter::DeviceController>, Error>
MatterControllerSetup::createController(matter::DeviceControllerFactory& factory,
                                        const matter::DeviceControllerStartupParams& params,
                                        std::uint64_t expectedFabricID,
                                        std::string_view controllerNOC) const {
  MatterLogger::info("🔧 Creating controller on existing Pi fabric");
  MatterLogger::info("   - Fabric ID: " + std::to_string(expectedFabricID));
  MatterLogger::info("   - Vendor ID: " + std::to_string(vendorID_));

  std::shared_ptr<matter::DeviceController> controller;
  auto existing = factory.createControllerOnExistingFabric(params);
  if (existing) {
    MatterLogger::info("✅ Controller created successfully on existing fabric");
    controller = *existing;
  } else {
    const std::string lower = foundation::lowercased(existing.error().localizedDescription());
    const bool stateError = std::any_of(kStateErrorPhrases.begin(), kStateErrorPhrases.end(),
                                        [&](std::string_view p) { return contains(lower, p); });
    if (!stateError) {
      // With no retry, the error built carries no new-fabric error.
      return std::unexpected(controllerCreationError(existing.error(), std::nullopt,
                                                     expectedFabricID, vendorID_, controllerNOC));
    }
    MatterLogger::info(
        "🔄 createController(onExistingFabric:) failed with a state error. Retrying onNewFabric, "
        "which succeeds if the fabric is genuinely absent (e.g. after a hub reinit) and fails if "
        "a controller is still running on it.");
    auto added = factory.createControllerOnNewFabric(params);
    if (!added) {
      MatterLogger::error("❌ Failed to add hub fabric from PI credentials: " +
                          added.error().localizedDescription());
      // Both errors are kept: the first as the underlying error and the second under
      // kNewFabricErrorKey.
      return std::unexpected(controllerCreationError(existing.error(), added.error(),
                                                     expectedFabricID, vendorID_, controllerNOC));
    }
    MatterLogger::info(
        "✅ Controller created; hub fabric added to SDK storage (same fabric ID as hub)");
    controller = *added;
  }

  // The certificate names the fabric, but a controller left on another fabric by stale storage
  // would commission devices onto the wrong one.
  if (auto running = controller->fabricID()) {
    if (*running != expectedFabricID) {
      MatterLogger::error("❌ Controller is on wrong fabric. Expected Pi fabric: " +
                          decimalAndHex(expectedFabricID) + ", got: " + decimalAndHex(*running) +
                          ". Clear app data and try again.");
      // The controller on the wrong fabric is shut down before returning, so the caller never
      // receives it.
      controller->shutdown();
      // The two fabric numbers go into a nested detail error, while the top-level description
      // stays short.
      const Error detail =
          Error::withDescription(kErrorDomain, kFabricMismatchDetailCode,
                                 "Expected fabric ID: " + std::to_string(expectedFabricID) +
                                     ", controller fabric ID: " + std::to_string(*running));
      return std::unexpected(
          bringUpError("Controller is on a different fabric. Clear app data and try again.",
                       {{Error::kUnderlyingErrorKey, platform::nested(detail)}}));
    }
    MatterLogger::info("✅ Controller fabric verified: matches Pi fabric " +
                       std::to_string(expectedFabricID));
  } else {
    // When the SDK reports no fabric ID, the controller is returned without this check.
    MatterLogger::debug("   Controller fabric ID not available from SDK; skipping verification");
  }

  if (auto compressed = controller->compressedFabricID()) {
    std::array<char, 17> hex{};
    // Padded to sixteen uppercase digits, so 0xAB logs as 00000000000000AB for comparison with the
    // hub's value.
    std::snprintf(hex.data(), hex.size(), "%016llX", static_cast<unsigned long long>(*compressed));
    MatterLogger::info(std::string("📋 Controller compressed fabric ID: ") + hex.data() +
                       " (must match the compressed fabric ID the hub advertises over DNS-SD)");
  } else {
    MatterLogger::debug("   Controller compressed fabric ID not available from SDK");
  }
  return controller;
}

Error MatterControllerSetup::controllerCreationError(const Error& existingError,
                                                     const std::optional<Error>& newError,
                                                     std::uint64_t fabricID, std::uint64_t vendorID,
                                                     std::string_view controllerNOC) const {
  // Only the existing-fabric error chooses the hint text; the new-fabric error never does.
  const std::string existingLower = foundation::lowercased(existingError.localizedDescription());
  const bool invalidStateHint =
      contains(existingLower, "invalid object state") || contains(existingLower, "invalid state");

  MatterLogger::error("❌ Controller creation failed with detailed diagnostics:");
  MatterLogger::error("   - Storage path: " + storagePath_.string());
  MatterLogger::error("   - Fabric ID: " + decimalAndHex(fabricID));
  MatterLogger::error("   - Vendor ID: " + decimalAndHex(vendorID));
  MatterLogger::error("   - Controller NOC certificate present: " +
                      presence(!controllerNOC.empty()));
  MatterLogger::error("   - Controller NOC certificate length: " +
                      std::to_string(controllerNOC.size()) + " characters");
  const bool exists = foundation::isDirectory(storagePath_);
  MatterLogger::error("   - Storage directory exists: " + presence(exists));
  // Writability is checked only when the directory exists, using access with W_OK, which tests the
  // process's real IDs.
  MatterLogger::error("   - Storage directory writable: " +
                      presence(exists && ::access(storagePath_.c_str(), W_OK) == 0));
  if (exists) {
    // Names are joined with ", ", so a and b give "a, b"; if the listing fails, this line is left
    // out.
    if (auto names = foundation::contentsOfDirectory(storagePath_)) {
      std::string joined;
      for (const std::string& name : *names) joined += (joined.empty() ? "" : ", ") + name;
      MatterLogger::error("   - Storage directory contents: " + joined);
    }
  }

  std::string description = "Failed to create controller on existing Pi fabric.";
  description += "\nExisting fabric error: " + existingError.localizedDescription();
  if (newError)
    description += "\nNew fabric (first-time) error: " + newError->localizedDescription();
  if (invalidStateHint) {
    description +=
        "\n\n⚠️ 'Invalid object state' typically indicates:"
        "\n  1. Factory was started with different storage parameters"
        "\n  2. Storage is corrupted or inconsistent"
        "\n  3. Fabric credentials don't match stored fabric data"
        "\n  4. Controller operational keypair doesn't match the certificate"
        "\n\n💡 Solutions:"
        "\n  1. Ensure ensurePICredentialsReady() completed successfully"
        "\n  2. Clear app data and restart the app"
        "\n  3. Delete and reinstall the app"
        "\n  4. Verify controller operational keypair was properly generated and controller NOC "
        "was issued";
    MatterLogger::error("❌ Invalid object state detected - factory/storage mismatch");
  } else {
    description +=
        "\n\nThis may indicate corrupted storage or wrong fabric - try clearing app data.";
  }
  MatterLogger::error("❌ " + description);

  // The existing-fabric error is always the underlying error; the new-fabric one is added only
  // after a retry.
  platform::ErrorInfo info{{Error::kUnderlyingErrorKey, platform::nested(existingError)}};
  if (newError) info.emplace(kNewFabricErrorKey, platform::nested(*newError));
  return bringUpError(std::move(description), std::move(info));
}

void MatterControllerSetup::ensureDelegateRegistered(
    matter::DeviceController& controller,
    std::shared_ptr<MatterControllerDelegate>& controllerDelegate,
    const std::shared_ptr<MatterCommissioner>& commissioner) {
  // Reusing the kept delegate means one object holds the weak link to the commissioner; a new one
  // is made only when the caller's field is empty.
  if (controllerDelegate) {
    // The delegate kept from before still has to hear this controller's milestones.
    MatterLogger::debug("Delegate already registered");
  } else {
    controllerDelegate = std::make_shared<MatterControllerDelegate>(commissioner);
  }
  controller.addDeviceControllerDelegate(controllerDelegate, platform::dispatch::Queue::main());
  MatterLogger::info("✅ Delegate registered successfully - delegate object is strongly retained");
}

void MatterControllerSetup::ensureStorageDelegateRegistered(
    matter::DeviceController& controller, const std::shared_ptr<MatterCommissioner>& commissioner) {
  MatterLogger::info("🔧 Attempting to register storage delegate for iOS 17.6+");
  MatterLogger::info("   The controller keeps some of its own values outside the factory storage");
  MatterLogger::info("   The commissioner keeps them as files in the controller storage directory");
  // The commissioner itself is the storage delegate, with its calls delivered on the main queue.
  controller.setStorageDelegate(commissioner, platform::dispatch::Queue::main());
  MatterLogger::info("✅ Storage delegate registered via addStorageDelegate:queue:");
  MatterLogger::info("✅ Storage delegate successfully registered via addStorageDelegate:queue:");

  // Reads the delegate back and compares pointers to log one of three outcomes: a match, a
  // different delegate or none. None of them changes what this method does next.
  std::shared_ptr<matter::StorageDelegate> registered = controller.storageDelegate();
  if (registered == std::static_pointer_cast<matter::StorageDelegate>(commissioner)) {
    MatterLogger::info("✅ Verified: Storage delegate is correctly set on controller");
  } else if (registered) {
    MatterLogger::warning(
        "⚠️ Storage delegate was set but verification shows different delegate");
  } else {
    MatterLogger::debug(
        "   - Could not verify delegate via value(forKey:) - this is expected if property is not "
        "KVC-compliant");
  }
  MatterLogger::info("   - Storage delegate calls arrive on the main queue");
  MatterLogger::info(
      "   - Values are kept as keyed archives named by key, security level and sharing type");
  MatterLogger::info("   - The factory storage keeps the fabric table either way");
}

}  // namespace corvana
