/*
 * Holds the commissioner's shared state: the node-identifier counter and its file, the session's
 * node identifier and fabric, the credentials last given from JavaScript, the commissioned-device
 * records, and helpers made on first use. Every accessor takes the one mutex, so callers on any
 * queue see consistent values. attachEventEmitter stores the sink and then loads the counter, from
 * the saved file or from the highest device node identifier. takeNodeId hands out counter values
 * and saves the counter after each one.
 */
#include "commissioning/MatterCommissioner.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "commissioning/DeviceNOCIssuer.h"
#include "commissioning/MatterControllerDelegate.h"
#include "commissioning/MatterControllerSetup.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Locations.h"
#include "shared/JsonValues.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

namespace foundation = platform::foundation;

// The counter never hands out 0 or 1; a fresh counter starts at 2.
constexpr std::uint64_t kFirstCounterNodeId = 2;
// Every controller of this app runs with the test vendor identifier.
constexpr std::uint64_t kVendorID = 0xFFF1;
constexpr std::uint64_t kMaxNodeId = std::numeric_limits<std::uint64_t>::max();

// The counter is never expected to get near the top of the range; should it, it stays at the
// largest identifier rather than wrap to 0 and 1, which are never handed out.
std::uint64_t successor(std::uint64_t value) { return value == kMaxNodeId ? value : value + 1; }

// Byte 0 is the lowest: 258 (0x102) gives 02 01 00 00 00 00 00 00, the eight-byte layout of the
// counter file.
std::array<std::uint8_t, 8> littleEndian(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

// Reads exactly the first eight bytes, so the vector must hold at least eight. loadNextNodeId
// checks for exactly eight before calling.
std::uint64_t fromLittleEndian(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::shared_ptr<MatterCommissioner> MatterCommissioner::create() {
  // The private constructor forces shared_ptr ownership, which deviceNOCIssuer needs for
  // weak_from_this.
  return std::shared_ptr<MatterCommissioner>(new MatterCommissioner());
}

MatterCommissioner::MatterCommissioner()
    : storagePath_(foundation::applicationSupportDirectory() / kStorageDirectoryName),
      controllerBackgroundTracker_(MatterControllerBackgroundTracker::shared()) {}

MatterCommissioner::~MatterCommissioner() = default;

void MatterCommissioner::attachEventEmitter(std::weak_ptr<ProgressEventSink> eventEmitter) {
  {
    std::lock_guard lock(mutex_);
    // The sink is stored before the counter loads. The progress emitter captures whichever sink is
    // set when it is first made.
    eventEmitter_ = std::move(eventEmitter);
  }
  loadNextNodeId();
}

std::filesystem::path MatterCommissioner::credentialsFileURL() const {
  return storagePath_ / kCredentialsFileName;
}

std::shared_ptr<MatterProgressEmitter> MatterCommissioner::progressEmitter() {
  std::lock_guard lock(mutex_);
  if (!progressEmitter_) {
    // Made once. A sink attached after this point does not reach the existing emitter.
    progressEmitter_ = MatterProgressEmitter::create(eventEmitter_, controllerAccessQueue_);
  }
  return progressEmitter_;
}

MatterControllerSetup& MatterCommissioner::controllerSetup() {
  std::lock_guard lock(mutex_);
  if (!controllerSetup_) {
    controllerSetup_ = std::make_unique<MatterControllerSetup>(storagePath_, kVendorID);
  }
  return *controllerSetup_;
}

std::shared_ptr<DeviceNOCIssuer> MatterCommissioner::deviceNOCIssuer() {
  std::lock_guard lock(mutex_);
  if (!deviceNOCIssuerInstance_) {
    // The issuer holds the commissioner weakly, so this owning pointer forms no cycle.
    deviceNOCIssuerInstance_ = std::make_shared<DeviceNOCIssuer>(weak_from_this());
  }
  return deviceNOCIssuerInstance_;
}

void MatterCommissioner::loadNextNodeId() {
  std::lock_guard lock(mutex_);
  // Opening the folder at start makes it owner-only and clears what a crash left of its writes.
  if (foundation::isDirectory(storagePath_)) {
    if (auto opened = foundation::createPrivateDirectory(storagePath_); !opened) {
      MatterLogger::warning("⚠️ Could not secure the storage directory: " +
                            opened.error().localizedDescription());
    }
  }
  // Starts at 1, so an empty device list yields successor 2.
  std::uint64_t highestExisting = 1;
  for (const nlohmann::json& record : commissionedDevices_) {
    if (auto text = jsonString(jsonMember(record, "nodeId"))) {
      // Records without a decimal nodeId text are skipped.
      if (auto nodeId = parseDecimalUInt64(*text); nodeId && *nodeId > highestExisting) {
        highestExisting = *nodeId;
      }
    }
  }

  auto stored = foundation::readFile(storagePath_ / kNextNodeIdFileName);
  // A file that is missing, unreadable or not exactly eight bytes falls to the fresh-start branch.
  if (stored && stored->size() == 8) {
    const std::uint64_t persisted = fromLittleEndian(*stored);
    // Takes the larger value so no existing device's identifier is reused. A stored 5 with a
    // device at node 9 gives 10.
    nextNodeId_ = std::max(persisted, successor(highestExisting));
    MatterLogger::info("📋 Loaded Node ID counter: " + std::to_string(nextNodeId_) +
                       " (persisted: " + std::to_string(persisted) +
                       ", max existing: " + std::to_string(highestExisting) + ")");
  } else {
    // The max with 2 keeps the floor even if successor stops at the largest identifier.
    nextNodeId_ = std::max(successor(highestExisting), kFirstCounterNodeId);
    MatterLogger::info("📋 Initialized Node ID counter: " + std::to_string(nextNodeId_) +
                       " (max existing device: " + std::to_string(highestExisting) + ")");
  }
}

void MatterCommissioner::persistNextNodeId() {
  std::lock_guard lock(mutex_);
  const auto bytes = littleEndian(nextNodeId_);
  // A failed write is only logged. The in-memory counter has already advanced, so this run still
  // does not reuse the identifier.
  if (auto written = foundation::writeFileAtomically(storagePath_ / kNextNodeIdFileName, bytes,
                                                     foundation::kSecretFileMode);
      !written) {
    MatterLogger::warning("⚠️ Failed to persist Node ID counter: " +
                          written.error().localizedDescription());
    return;
  }
  MatterLogger::debug("💾 Persisted Node ID counter: " + std::to_string(nextNodeId_));
}

std::uint64_t MatterCommissioner::takeNodeId(const std::optional<CommissioningOptions>& options) {
  // A hub-reserved identifier bypasses the counter, which is neither advanced nor saved.
  if (options && options->nodeId) {
    MatterLogger::info("📋 Using hub-reserved Node ID: " + std::to_string(*options->nodeId));
    return *options->nodeId;
  }
  std::uint64_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    taken = nextNodeId_;
    MatterLogger::info("📋 Assigning Node ID: " + std::to_string(taken) +
                       " to new device (phone counter)");
    // Advanced under the lock, so two concurrent takers never get the same value.
    nextNodeId_ = successor(nextNodeId_);
  }
  // Called after the lock is released, because persistNextNodeId locks the same non-recursive
  // mutex itself.
  persistNextNodeId();
  return taken;
}

std::optional<std::uint64_t> MatterCommissioner::commissioningNodeId() const {
  std::lock_guard lock(mutex_);
  return lastCommissionedNodeId_;
}

void MatterCommissioner::setLastCommissionedNodeId(std::optional<std::uint64_t> nodeId) {
  std::lock_guard lock(mutex_);
  lastCommissionedNodeId_ = nodeId;
}

std::optional<std::uint64_t> MatterCommissioner::fabricIDForDiagnostics() const {
  std::lock_guard lock(mutex_);
  return fabricIDForDiagnostics_;
}

void MatterCommissioner::setFabricIDForDiagnostics(std::optional<std::uint64_t> fabricID) {
  std::lock_guard lock(mutex_);
  fabricIDForDiagnostics_ = fabricID;
}

std::optional<nlohmann::json> MatterCommissioner::lastCredentialsFromBridge() const {
  std::lock_guard lock(mutex_);
  if (!lastCredentialsFromBridge_) return std::nullopt;
  // Returns a copy taken under the lock, so callers never share the stored JSON.
  return *lastCredentialsFromBridge_;
}

void MatterCommissioner::setLastCredentialsFromBridge(nlohmann::json credentials) {
  std::lock_guard lock(mutex_);
  // Each call replaces the previous credentials whole.
  lastCredentialsFromBridge_ = std::make_unique<nlohmann::json>(std::move(credentials));
}

std::vector<nlohmann::json> MatterCommissioner::commissionedDevices() const {
  std::lock_guard lock(mutex_);
  return commissionedDevices_;
}

void MatterCommissioner::appendCommissionedDevice(nlohmann::json record) {
  std::lock_guard lock(mutex_);
  commissionedDevices_.push_back(std::move(record));
}

std::weak_ptr<MatterCommissioner>& MatterCommissioner::standardSetupCommissioner() {
  // One function-local static shared by all callers. Being weak, it does not keep a commissioner
  // alive.
  static std::weak_ptr<MatterCommissioner> commissioner;
  return commissioner;
}

std::optional<CommissioningOptions>& MatterCommissioner::standardSetupOptions() {
  static std::optional<CommissioningOptions> options;
  return options;
}

}  // namespace corvana
