/*
 * Keeps the factory that creates DeviceControllers and, in its storage, the table of fabrics they
 * run on. startControllerFactory must succeed first: it takes the storage and the attestation
 * trust roots, and each create call needs the factory running. create checks the caller's
 * operational chain and keypair, then, under the factory mutex, reads the fabric table, refuses a
 * second running controller on the same fabric, adds or updates that fabric's record and writes it
 * back before building the controller. stopControllerFactory drops the storage and trust roots and
 * shuts down every controller still alive.
 */
#include "platform/matter/DeviceControllerFactory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/matter/Errors.h"
#include "platform/matter/Keypair.h"
#include "platform/matter/internal/CompressedFabricId.h"
#include "platform/matter/internal/ControllerSetup.h"
#include "platform/matter/internal/DeviceControllerAccess.h"
#include "platform/matter/sim/CertificateChecks.h"

namespace platform::matter {
namespace {

// The fabric table's keys in the factory's storage. The identity protection key is not stored:
// every controller is started with it, and a secret kept nowhere cannot leak.
constexpr const char* kFabricListKey = "f/list";
// Byte length create demands of DeviceControllerStartupParams::ipk before anything else is
// checked.
constexpr std::size_t kIPKSize = 16;

// Storage key of one fabric record, for example index 3 gives "f/3/fabric".
std::string fabricKey(std::uint32_t index) { return "f/" + std::to_string(index) + "/fabric"; }

// Sixteen uppercase hex digits, zero-padded, for example 0x1A gives "000000000000001A"; the buffer
// holds those 16 plus the terminating NUL.
std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

// Two uppercase digits per byte, high nibble first, so {0x0F, 0xA0} gives "0FA0".
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

// Inverse of hexBytes, and it also takes lowercase digits; an odd length or any pair that is not
// two hex digits gives nullopt, and "" gives an empty vector.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

template <typename T>
std::optional<T> parseHex(std::string_view text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Error invalidArgument(std::string description) {
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
                                "Invalid argument: " + std::move(description));
}

Error invalidState(std::string description) {
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidState,
                                std::move(description));
}

// One fabric of the table.
struct FabricRecord {
  std::uint32_t index = 0;
  std::uint64_t fabricID = 0;
  std::uint64_t nodeID = 0;
  std::uint16_t vendorID = 0;
  std::vector<std::uint8_t> rootPublicKey;
};

// Writes lines of the form key=value, each ending in a newline, which decode needs, since a final
// line without one is rejected there.
std::string encode(const FabricRecord& record) {
  return "fabricID=" + hex64(record.fabricID) + "\nnodeID=" + hex64(record.nodeID) +
         "\nvendorID=" + std::to_string(record.vendorID) +
         "\nrootPublicKey=" + hexBytes(record.rootPublicKey) + "\n";
}

// Splits the text into key=value lines; a repeated key keeps its last value, and unknown keys are
// ignored.
std::optional<FabricRecord> decode(std::uint32_t index, std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    fields[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  FabricRecord record;
  record.index = index;
  // operator[] yields an empty string for a missing field, which then fails to parse, so a missing
  // field rejects the whole record just as a malformed one does.
  auto fabricID = parseHex<std::uint64_t>(fields["fabricID"]);
  auto nodeID = parseHex<std::uint64_t>(fields["nodeID"]);
  auto key = parseHexBytes(fields["rootPublicKey"]);
  std::uint16_t vendorID = 0;
  const std::string& vendor = fields["vendorID"];
  // vendorID is decimal, unlike the hex fields; "70000" overflows uint16_t and is rejected.
  auto [end, ec] = std::from_chars(vendor.data(), vendor.data() + vendor.size(), vendorID);
  // The root public key must decode to exactly 65 bytes.
  if (!fabricID || !nodeID || !key || key->size() != 65 || ec != std::errc() ||
      end != vendor.data() + vendor.size() || vendor.empty())
    return std::nullopt;
  record.fabricID = *fabricID;
  record.nodeID = *nodeID;
  record.vendorID = vendorID;
  record.rootPublicKey = std::move(*key);
  return record;
}

// Absent storage data becomes an empty string, which decode rejects because every field is then
// missing.
std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::uint8_t> bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

// Shared state of the factory, all guarded by mutex; controllers holds weak references, so the
// factory never keeps a controller alive.
struct DeviceControllerFactory::Impl {
  mutable std::mutex mutex;
  bool running = false;
  std::shared_ptr<Storage> storage;
  std::vector<std::vector<std::uint8_t>> trustRoots;
  std::vector<std::weak_ptr<DeviceController>> controllers;

  // Reads the fabric table. Fails with "Invalid object state" when stored data cannot be read.
  // Requires: mutex held.
  std::expected<std::vector<FabricRecord>, Error> loadFabrics() {
    std::vector<FabricRecord> fabrics;
    // No list at all means an empty table rather than an error.
    auto list = storage->storageData(kFabricListKey);
    if (!list) return fabrics;
    // The list is comma-separated decimal indexes, for example "1,4" names fabrics 1 and 4.
    std::string_view indexes(reinterpret_cast<const char*>(list->data()), list->size());
    while (!indexes.empty()) {
      auto comma = indexes.find(',');
      std::string_view item = indexes.substr(0, comma);
      // The last item has no comma after it, so the rest of the view is consumed; a trailing comma
      // therefore just ends the loop.
      indexes.remove_prefix(comma == std::string_view::npos ? indexes.size() : comma + 1);
      std::uint32_t index = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), index);
      std::optional<FabricRecord> record;
      if (ec == std::errc() && end == item.data() + item.size() && !item.empty())
        record = decode(index, text(storage->storageData(fabricKey(index))));
      // One bad index, for example the empty item in "1,,4", or one unreadable or missing record
      // fails the whole table, so create never rewrites a table it could not fully read.
      if (!record) {
        return std::unexpected(invalidState(
            "Invalid object state: the fabric table in the controller factory's storage cannot "
            "be read"));
      }
      fabrics.push_back(std::move(*record));
    }
    return fabrics;
  }

  // Requires: mutex held.
  bool saveFabric(const FabricRecord& record, const std::vector<FabricRecord>& all) {
    // The record is written before the list, and if the record write fails the list is left as it
    // was. Either failure returns false.
    if (!storage->setStorageData(bytes(encode(record)), fabricKey(record.index))) return false;
    std::string list;
    // The list is rebuilt from every record in all, so `all` must already contain `record`.
    for (const FabricRecord& f : all) {
      if (!list.empty()) list += ',';
      list += std::to_string(f.index);
    }
    return storage->setStorageData(bytes(list), kFabricListKey);
  }

  // Requires: mutex held.
  bool isControllerRunning(const sim::FabricKey& fabric) {
    // Drops controllers that have been destroyed, so the list does not grow with every create.
    std::erase_if(controllers, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : controllers) {
      auto controller = weak.lock();
      // A fabric is taken to be the same only when both its fabric id and its root public key
      // match; the same fabric id under another root is a different fabric.
      if (controller && controller->isRunning() && controller->fabricID() == fabric.fabricID) {
        auto identity = DeviceControllerAccess::identity(*controller);
        if (identity && identity->fabric.rootPublicKey == fabric.rootPublicKey) return true;
      }
    }
    return false;
  }

  std::expected<std::shared_ptr<DeviceController>, Error> create(
      const DeviceControllerStartupParams& params, bool newFabric);
};

DeviceControllerFactory& DeviceControllerFactory::sharedInstance() {
  // Never destroyed: controllers may be shut down while the process exits.
  static DeviceControllerFactory* factory = new DeviceControllerFactory();
  return *factory;
}

DeviceControllerFactory::DeviceControllerFactory() : impl_(std::make_unique<Impl>()) {}
DeviceControllerFactory::~DeviceControllerFactory() = default;

std::expected<void, Error> DeviceControllerFactory::startControllerFactory(
    DeviceControllerFactoryParams params) {
  // Every check runs before any field is assigned, so a refused start leaves the factory stopped
  // and unchanged.
  std::lock_guard lock(impl_->mutex);
  if (impl_->running)
    return std::unexpected(invalidState("The controller factory is already started"));
  if (!params.storage) return std::unexpected(invalidArgument("the factory needs a storage"));
  for (std::size_t i = 0; i < params.productAttestationAuthorityCertificates.size(); ++i) {
    if (!sim::isCertificate(params.productAttestationAuthorityCertificates[i]))
      return std::unexpected(invalidArgument("product attestation authority certificate " +
                                             std::to_string(i + 1) + " is not a certificate"));
  }
  impl_->storage = std::move(params.storage);
  impl_->trustRoots = std::move(params.productAttestationAuthorityCertificates);
  impl_->running = true;
  return {};
}

void DeviceControllerFactory::stopControllerFactory() {
  // Strong references are taken under the lock and shutdown is called after it is released, so no
  // controller's shutdown runs while the factory mutex is held.
  std::vector<std::shared_ptr<DeviceController>> controllers;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->running = false;
    impl_->storage.reset();
    impl_->trustRoots.clear();
    for (const auto& weak : impl_->controllers) {
      if (auto controller = weak.lock()) controllers.push_back(std::move(controller));
    }
    // Clearing the list means a later restart of the factory begins with no known controllers.
    impl_->controllers.clear();
  }
  for (const auto& controller : controllers) controller->shutdown();
}

bool DeviceControllerFactory::isRunning() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

std::expected<std::shared_ptr<DeviceController>, Error>
DeviceControllerFactory::createControllerOnExistingFabric(
    const DeviceControllerStartupParams& params) {
  return impl_->create(params, false);
}

std::expected<std::shared_ptr<DeviceController>, Error>
DeviceControllerFactory::createControllerOnNewFabric(const DeviceControllerStartupParams& params) {
  return impl_->create(params, true);
}

std::expected<std::shared_ptr<DeviceController>, Error> DeviceControllerFactory::Impl::create(
    const DeviceControllerStartupParams& params, bool newFabric) {
  // Checked before the lock: verifying the chain is the slow part and touches nothing shared.
  if (params.ipk.size() != kIPKSize)
    return std::unexpected(invalidArgument("the identity protection key must be 16 bytes"));
  if (!params.operationalKeypair)
    return std::unexpected(invalidArgument("an operational keypair is required"));
  // A default or dead weak_ptr counts as no issuer, and then no queue is needed.
  if (!params.operationalCertificateIssuer.expired() && !params.operationalCertificateIssuerQueue)
    return std::unexpected(
        invalidArgument("an operational certificate issuer needs a queue to be called on"));
  std::optional<std::span<const std::uint8_t>> icac;
  if (params.intermediateCertificate) icac = *params.intermediateCertificate;
  auto identity =
      sim::verifyOperationalChain(params.operationalCertificate, icac, params.rootCertificate);
  if (!identity)
    return std::unexpected(invalidArgument("the operational certificate chain is not valid: " +
                                           identity.error().localizedDescription()));
  // The keypair must be the one whose public key the verified certificate carries.
  if (params.operationalKeypair->publicKeyData() != identity->publicKey)
    return std::unexpected(invalidArgument(
        "the operational keypair is not the keypair of the operational certificate"));
  if (newFabric && !params.vendorID)
    return std::unexpected(invalidArgument("a vendor ID is required on a new fabric"));
  sim::FabricKey fabric{identity->rootPublicKey, identity->fabricID};
  // Fails when the root public key cannot be used to derive the compressed fabric id.
  auto compressed = internal::compressedFabricID(fabric.rootPublicKey, fabric.fabricID);
  if (!compressed) return std::unexpected(invalidArgument("the root public key is not usable"));

  std::lock_guard lock(mutex);
  // The running flag is checked only now, under the lock, so a factory stopped during the checks
  // above still refuses.
  if (!running) return std::unexpected(invalidState("The controller factory is not running"));
  auto fabrics = loadFabrics();
  if (!fabrics) return std::unexpected(fabrics.error());
  // Matches on the fabric id and root key from the certificate chain, not on the stored record, so
  // this check runs even for a fabric not yet in storage.
  if (isControllerRunning(fabric)) {
    return std::unexpected(Error::withDescription(
        kCHIPErrorDomain, CHIPErrorCode::kIncorrectState,
        "Incorrect state: a controller is already running on fabric 0x" + hex64(fabric.fabricID)));
  }
  auto found = std::find_if(fabrics->begin(), fabrics->end(), [&](const FabricRecord& r) {
    return r.fabricID == fabric.fabricID && r.rootPublicKey == fabric.rootPublicKey;
  });
  FabricRecord record;
  if (newFabric) {
    if (found != fabrics->end()) {
      return std::unexpected(
          Error::withDescription(kMTRErrorDomain, MTRErrorCode::kFabricExists,
                                 "The fabric 0x" + hex64(fabric.fabricID) +
                                     " is already in the controller factory's storage"));
    }
    // New indexes start at 1 and go one past the highest in use: with indexes 1 and 4 the next is
    // 5, and gaps are not reused.
    std::uint32_t index = 1;
    for (const FabricRecord& r : *fabrics) index = std::max(index, r.index + 1);
    record = FabricRecord{index, fabric.fabricID, identity->nodeID, *params.vendorID,
                          fabric.rootPublicKey};
    fabrics->push_back(record);
  } else {
    if (found == fabrics->end()) {
      return std::unexpected(invalidState("Fabric 0x" + hex64(fabric.fabricID) +
                                          " not found in the controller factory's storage"));
    }
    // The controller may come back with a renewed certificate: the stored fabric follows it.
    found->nodeID = identity->nodeID;
    if (params.vendorID) found->vendorID = *params.vendorID;
    record = *found;
  }
  // The table is saved before the controller exists, so a storage failure leaves no controller
  // behind.
  if (!saveFabric(record, *fabrics)) {
    return std::unexpected(Error::withDescription(
        kMTRErrorDomain, MTRErrorCode::kGeneralError,
        "The fabric table could not be written to the controller factory's storage"));
  }

  internal::ControllerSetup setup;
  setup.fabric = std::move(fabric);
  setup.nodeID = identity->nodeID;
  setup.compressedFabricID = *compressed;
  setup.vendorID = record.vendorID;
  setup.ipk = params.ipk;
  setup.issuer = params.operationalCertificateIssuer;
  setup.issuerQueue = params.operationalCertificateIssuerQueue;
  // The controller receives the factory's trust roots as they are at creation; a later
  // stopControllerFactory clears only the factory's own vector.
  setup.trustRoots = trustRoots;
  // Built with new because DeviceController's constructor is private and this factory is its
  // friend; make_shared could not reach it.
  std::shared_ptr<DeviceController> controller(new DeviceController(setup));
  controllers.push_back(controller);
  return controller;
}

}  // namespace platform::matter
