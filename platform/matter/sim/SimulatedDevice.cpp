/*
 * Simulates a commissionable Matter device's side of commissioning, and the attribute reads and
 * writes it answers once on a fabric. Every public method locks `mutex_` and works on the `State`
 * behind `state_`. Commissioning calls first run `expireIfDue`, so a lapsed fail-safe reverts all
 * pending work before the step is judged. A commissioner calls `establishPASE` and `armFailSafe`,
 * then the regulatory, attestation, signing-request, `addNOC` and network steps.
 * `commissioningComplete` moves the pending fabric and network join into committed state. Reads
 * and writes go through `State::access`, which finds the fabric, checks endpoint and cluster, and
 * evaluates that fabric's ACL.
 */
#include "platform/matter/sim/SimulatedDevice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dispatch/Executor.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/sim/internal/Attestation.h"
#include "platform/matter/sim/internal/Crypto.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/SecKey.h"

namespace platform::matter::sim {
namespace {

using Kind = DeviceFailure::Kind;

// Matter NetworkCommissioningStatus values the devices answer with.
struct NetworkingStatus {
  // The device produces only these: configured faults default to `kUnknownError`, malformed
  // network input gives `kOutOfRange`, and `connectNetwork` picks the remaining ones from how the
  // pending network compares with the configured one.
  static constexpr std::uint8_t kOutOfRange = 1;
  static constexpr std::uint8_t kNetworkIDNotFound = 3;
  static constexpr std::uint8_t kNetworkNotFound = 5;
  static constexpr std::uint8_t kAuthFailure = 7;
  static constexpr std::uint8_t kUnknownError = 12;
};

// Limits the Matter standard lets a device choose; these are the standard's minimums.
constexpr std::size_t kAccessControlEntriesPerFabric = 4;
// `isValidEntry` enforces the per-entry counts. The per-fabric count is checked only after every
// entry passes, so an over-long list of valid entries gets `resourceExhausted` rather than
// `constraintError`.
constexpr std::size_t kSubjectsPerAccessControlEntry = 4;
constexpr std::size_t kTargetsPerAccessControlEntry = 3;
// Applied to node-label writes; the SSID and credential limits apply in `addOrUpdateWiFiNetwork`,
// which also refuses an empty SSID.
constexpr std::size_t kMaxNodeLabelBytes = 32;
constexpr std::size_t kMaxSSIDBytes = 32;
constexpr std::size_t kMaxWiFiCredentialBytes = 64;
// Endpoint 0 reports only this device type, both in `hasDeviceType` and in its descriptor's
// device-type list.
constexpr std::uint16_t kRootNodeDeviceType = 0x0016;
// The record type `extendedPanID` looks for in a Thread dataset.
constexpr std::uint8_t kThreadExtendedPanIDTag = 2;

// Privileges compare as numbers, and `privilege()` keeps the largest grant. An Administer (5)
// grant therefore satisfies a Manage (4) or View (1) need. `isValidEntry` accepts 1 through 5.
constexpr std::uint8_t kPrivilegeView = 1;
constexpr std::uint8_t kPrivilegeManage = 4;
constexpr std::uint8_t kPrivilegeAdminister = 5;
// Only CASE entries grant anything in `privilege()`. Group entries may be written and stored, but
// never match a read or write.
constexpr std::uint8_t kAuthModeCASE = 2;
constexpr std::uint8_t kAuthModeGroup = 3;

// Subjects in this range are CASE Authenticated Tags; `isValidSubject` also requires their low 16
// bits, the version, to be nonzero. For example, 0xFFFF'FFFD'0001'0000 is refused while
// 0xFFFF'FFFD'0001'0001 is accepted.
constexpr std::uint64_t kMinCASEAuthenticatedTag = 0xFFFF'FFFD'0000'0000ull;
constexpr std::uint64_t kMaxCASEAuthenticatedTag = 0xFFFF'FFFD'FFFF'FFFFull;

// Builds the error results; `networking` also carries the NetworkCommissioningStatus byte the
// device answered, under `Kind::networkingStatus`.
DeviceFailure failure(Kind kind, std::string detail) {
  return DeviceFailure{kind, std::move(detail)};
}

DeviceFailure networking(std::uint8_t status, std::string detail) {
  return DeviceFailure{Kind::networkingStatus, std::move(detail), status};
}

// Returns the extended PAN id of a Thread operational dataset (type-length-value records).
std::optional<std::array<std::uint8_t, 8>> extendedPanID(std::span<const std::uint8_t> dataset) {
  // Walks records of one type byte, one length byte and that many value bytes. A record that runs
  // past the end rejects the whole dataset, as does an extended-PAN-id record whose length is not
  // 8. A later extended-PAN-id record overrides an earlier one, and a dataset with none gives
  // none. For example, 02 08 followed by eight bytes yields those eight.
  std::optional<std::array<std::uint8_t, 8>> found;
  std::size_t offset = 0;
  while (offset < dataset.size()) {
    // A trailing type byte with no length byte is malformed.
    if (offset + 2 > dataset.size()) return std::nullopt;
    std::uint8_t type = dataset[offset];
    std::size_t length = dataset[offset + 1];
    // For example, 02 08 followed by only five bytes fails here.
    if (offset + 2 + length > dataset.size()) return std::nullopt;
    if (type == kThreadExtendedPanIDTag) {
      if (length != 8) return std::nullopt;
      std::array<std::uint8_t, 8> id;
      std::copy_n(dataset.begin() + static_cast<std::ptrdiff_t>(offset + 2), 8, id.begin());
      found = id;
    }
    offset += 2 + length;
  }
  return found;
}

// Compares length and every byte against the string's characters. It matches the SSID and password
// a commissioner sent against the configured Wi-Fi network, so "abc" matches only the three bytes
// 61 62 63.
bool sameBytes(std::span<const std::uint8_t> bytes, const std::string& text) {
  return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Used where `requestCertificateSigning` cannot make its key or request; it writes the message to
// stderr and ends the process.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "Simulated Matter device: %s\n", what);
  std::abort();
}

// Group subjects are group ids from 1 to 0xFFFF, so 0 is refused. Any other auth mode is checked
// as CASE, where a subject is either a CASE Authenticated Tag or an operational node id.
bool isValidSubject(std::uint8_t authMode, std::uint64_t subject) {
  if (authMode == kAuthModeGroup) return subject >= 1 && subject <= 0xFFFF;
  if (subject >= kMinCASEAuthenticatedTag && subject <= kMaxCASEAuthenticatedTag)
    return (subject & 0xFFFF) != 0;  // a tag's version is never 0
  return isOperationalNodeID(subject);
}

bool isValidEntry(const AccessControlEntry& entry) {
  // Privilege must lie in 1–5, and the auth mode must be CASE or group. A group entry may not
  // grant Administer.
  if (entry.privilege < 1 || entry.privilege > kPrivilegeAdminister) return false;
  // PASE entries exist only implicitly while commissioning; they cannot be written.
  if (entry.authMode != kAuthModeCASE && entry.authMode != kAuthModeGroup) return false;
  if (entry.authMode == kAuthModeGroup && entry.privilege == kPrivilegeAdminister) return false;
  // An absent or empty subject list is accepted; `privilege()` treats it as matching every
  // subject.
  if (entry.subjects) {
    if (entry.subjects->size() > kSubjectsPerAccessControlEntry) return false;
    for (std::uint64_t subject : *entry.subjects) {
      if (!isValidSubject(entry.authMode, subject)) return false;
    }
  }
  if (entry.targets) {
    if (entry.targets->size() > kTargetsPerAccessControlEntry) return false;
    for (const AccessControlTarget& target : *entry.targets) {
      // Each target must name at least one of cluster, endpoint or device type. An absent or empty
      // target list is how an entry covers every path.
      if (!target.cluster && !target.endpoint && !target.deviceType) return false;
      // Endpoint and device type are alternative ways to pick endpoints; a target may carry one of
      // them, with or without a cluster.
      if (target.endpoint && target.deviceType) return false;
    }
  }
  return true;
}

}  // namespace

// Everything the device holds. Fabrics, window, `onNetwork` and `nodeLabel` outlast a
// commissioning. The members from `paseActive` on form the transaction that `revert()` discards.
struct SimulatedDevice::State {
  // One fabric membership, committed or pending; lookups match on `key` (fabric id and root public
  // key), and `index` is stamped into every ACL entry of the fabric.
  struct Fabric {
    std::uint8_t index = 0;
    FabricKey key;
    std::uint64_t nodeID = 0;
    std::uint16_t vendorID = 0;
    std::vector<std::uint8_t> ipk;
    std::vector<AccessControlEntry> acl;
  };
  // The network given in the current commissioning: Wi-Fi uses `ssid` and `credentials`, Thread
  // only `extendedPanID`.
  struct Network {
    bool isWiFi = false;
    std::vector<std::uint8_t> ssid;
    std::vector<std::uint8_t> credentials;
    std::array<std::uint8_t, 8> extendedPanID{};
  };

  DeviceConfig config;
  // Made on the first attestation request: most devices of a world are never attested, and
  // making them at start would compete with the app's own start.
  std::optional<internal::AttestationCredentials> attestation;
  // Empty once `commissioningComplete` succeeds, until `openCommissioningWindow`. Meanwhile the
  // device neither advertises nor accepts PASE.
  std::optional<CommissioningWindow> window;
  bool onNetwork = false;
  std::vector<Fabric> fabrics;
  // Advances only when a fabric is committed, so a pending fabric that is reverted leaves its
  // index to the next `addNOC`.
  std::uint8_t nextFabricIndex = 1;
  // Copied from the configuration at construction; label writes change this copy, so `config()`
  // still reports the declared label.
  std::string nodeLabel;

  // What the commissioning in progress has set up; reverted unless committed in time.
  bool paseActive = false;
  std::optional<dispatch::Seconds> failSafeExpiry;
  std::optional<std::vector<std::uint8_t>> pendingOperationalKey;
  std::optional<Fabric> pendingFabric;
  std::optional<Network> pendingNetwork;
  bool pendingJoined = false;

  // Creates the credentials on first use and caches them. `prepareAttestation` calls this early so
  // a later `requestAttestation` finds them made.
  const internal::AttestationCredentials& attestationCredentials() {
    if (!attestation) {
      attestation = internal::makeAttestationCredentials(config.attestationTrusted, config.vendorID,
                                                         config.productID);
    }
    return *attestation;
  }

  // Discards the whole transaction, PASE included, and leaves committed fabrics, the window and
  // `onNetwork` alone. After a lapse the commissioner must establish PASE again before it can arm.
  void revert() {
    paseActive = false;
    failSafeExpiry.reset();
    pendingOperationalKey.reset();
    pendingFabric.reset();
    pendingNetwork.reset();
    pendingJoined = false;
  }

  // The fail-safe is checked when the device is next asked anything, which is when its running
  // out could first be seen from outside.
  void expireIfDue() {
    // Strictly later: a call at exactly the expiry time still finds the fail-safe armed.
    if (failSafeExpiry && dispatch::now() > *failSafeExpiry) revert();
  }

  // The fault injected at `step`, or none.
  StepFault faultAt(CommissioningStep step) const {
    auto it = config.faults.find(step);
    return it != config.faults.end() ? it->second : StepFault{};
  }

  // Callers pass whether the fail-safe was set before `expireIfDue` ran, which tells a lapse from
  // never arming. For example, armed for 60 s and called at 61 s gives `failSafeExpired`, while
  // never armed gives `noSession`.
  std::expected<void, DeviceFailure> requireArmed(bool hadFailSafe) {
    if (!failSafeExpiry) {
      if (hadFailSafe)
        return std::unexpected(failure(Kind::failSafeExpired, "the device's fail-safe timed out"));
      return std::unexpected(failure(Kind::noSession, "the fail-safe is not armed"));
    }
    return {};
  }

  // Committed fabrics are searched first, then the pending one. Reads and writes on a fabric just
  // added by `addNOC` therefore work before `commissioningComplete`, under the administrator entry
  // it installed. After a revert the pending one no longer matches.
  Fabric* fabric(const FabricKey& key) {
    for (Fabric& f : fabrics) {
      if (f.key.fabricID == key.fabricID && f.key.rootPublicKey == key.rootPublicKey) return &f;
    }
    if (pendingFabric && pendingFabric->key.fabricID == key.fabricID &&
        pendingFabric->key.rootPublicKey == key.rootPublicKey)
      return &*pendingFabric;
    return nullptr;
  }

  const EndpointConfig* endpoint(std::uint16_t id) const {
    for (const EndpointConfig& e : config.endpoints) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  // Endpoint 0's list is fixed, with Network Commissioning only when Wi-Fi or Thread is
  // configured. Another endpoint reports its configured clusters, with Descriptor appended when
  // missing. `access` checks the endpoint exists before calling this.
  std::vector<std::uint32_t> serverClusters(std::uint16_t endpointID) const {
    if (endpointID == 0) {
      std::vector<std::uint32_t> clusters = {ClusterID::kDescriptor, ClusterID::kAccessControl,
                                             ClusterID::kBasicInformation,
                                             ClusterID::kGeneralCommissioning};
      if (config.wifi || config.thread) clusters.push_back(ClusterID::kNetworkCommissioning);
      clusters.push_back(ClusterID::kOperationalCredentials);
      return clusters;
    }
    const EndpointConfig* e = endpoint(endpointID);
    std::vector<std::uint32_t> clusters = e->serverClusters;
    if (std::find(clusters.begin(), clusters.end(), ClusterID::kDescriptor) == clusters.end())
      clusters.push_back(ClusterID::kDescriptor);
    return clusters;
  }

  // Returns the highest privilege any matching CASE entry grants, or 0 when none matches, which is
  // below every need. Absent or empty subjects match every subject, and absent or empty targets
  // match every path. Otherwise one target must match, and every field it gives must agree with
  // the path.
  std::uint8_t privilege(const Fabric& f, std::uint64_t subject, const AttributePath& path) const {
    std::uint8_t granted = 0;
    for (const AccessControlEntry& entry : f.acl) {
      if (entry.authMode != kAuthModeCASE) continue;
      if (entry.subjects && !entry.subjects->empty() &&
          std::find(entry.subjects->begin(), entry.subjects->end(), subject) ==
              entry.subjects->end())
        continue;
      if (entry.targets && !entry.targets->empty()) {
        bool matches = false;
        for (const AccessControlTarget& target : *entry.targets) {
          bool clusterMatches = !target.cluster || *target.cluster == path.cluster;
          bool endpointMatches = !target.endpoint || *target.endpoint == path.endpoint;
          bool typeMatches = !target.deviceType || hasDeviceType(path.endpoint, *target.deviceType);
          matches = matches || (clusterMatches && endpointMatches && typeMatches);
        }
        if (!matches) continue;
      }
      granted = std::max(granted, entry.privilege);
    }
    return granted;
  }

  // Endpoint 0 has only the root node type; an undeclared endpoint has none.
  bool hasDeviceType(std::uint16_t endpointID, std::uint32_t type) const {
    if (endpointID == 0) return type == kRootNodeDeviceType;
    const EndpointConfig* e = endpoint(endpointID);
    if (e == nullptr) return false;
    return std::any_of(e->deviceTypes.begin(), e->deviceTypes.end(),
                       [&](const DeviceTypeEntry& d) { return d.deviceType == type; });
  }

  // Finds the fabric and checks the path and the privilege an access needs.
  std::expected<Fabric*, InteractionStatus> access(const FabricKey& key, std::uint64_t subject,
                                                   const AttributePath& path, std::uint8_t needed) {
    // The order fixes which status a caller sees. An unknown fabric gives `unsupportedAccess`
    // before any path check; then come endpoint, cluster and privilege. So a subject without
    // privilege that names a cluster absent from the endpoint gets `unsupportedCluster`.
    Fabric* f = fabric(key);
    if (f == nullptr) return std::unexpected(InteractionStatus::unsupportedAccess);
    if (path.endpoint != 0 && endpoint(path.endpoint) == nullptr)
      return std::unexpected(InteractionStatus::unsupportedEndpoint);
    auto clusters = serverClusters(path.endpoint);
    if (std::find(clusters.begin(), clusters.end(), path.cluster) == clusters.end())
      return std::unexpected(InteractionStatus::unsupportedCluster);
    if (privilege(*f, subject, path) < needed)
      return std::unexpected(InteractionStatus::unsupportedAccess);
    return f;
  }
};

// `name_` is copied before `config` is moved. The window comes from the label's discriminator and
// passcode unless the configuration declares another.
SimulatedDevice::SimulatedDevice(DeviceConfig config)
    : name_(config.name), state_(std::make_unique<State>()) {
  state_->window = config.commissioningWindow.value_or(
      CommissioningWindow{config.discriminator, config.passcode});
  state_->onNetwork = config.onNetwork;
  state_->nodeLabel = config.nodeLabel;
  // Moved last because the lines above still read from `config`.
  state_->config = std::move(config);
}

SimulatedDevice::~SimulatedDevice() = default;

// Returns a copy that reflects later `setFault` and `setDelay` calls, and the transport
// `joinOperationalNetwork` adds.
DeviceConfig SimulatedDevice::config() const {
  std::lock_guard lock(mutex_);
  return state_->config;
}

// Replaces any open window; fabrics and a commissioning in progress are untouched.
void SimulatedDevice::openCommissioningWindow(std::uint16_t discriminator, std::uint32_t passcode) {
  std::lock_guard lock(mutex_);
  state_->window = CommissioningWindow{discriminator, passcode};
}

void SimulatedDevice::joinOperationalNetwork() {
  std::lock_guard lock(mutex_);
  state_->onNetwork = true;
  // A device on an IP network advertises its open commissioning window there too.
  auto& transports = state_->config.transports;
  if (std::find(transports.begin(), transports.end(), Transport::onNetwork) == transports.end())
    transports.push_back(Transport::onNetwork);
}

void SimulatedDevice::setFault(CommissioningStep step, StepFault fault) {
  std::lock_guard lock(mutex_);
  state_->config.faults[step] = fault;
}

void SimulatedDevice::setDelay(CommissioningStep step, dispatch::Seconds seconds) {
  std::lock_guard lock(mutex_);
  state_->config.delays[step] = seconds;
}

void SimulatedDevice::setAnswersInteractions(bool answers) {
  std::lock_guard lock(mutex_);
  state_->config.answersInteractions = answers;
}

// Advertises only with an open window, no discovery `noResponse` fault, and the transport
// configured. On-network discovery also needs the device on its network.
bool SimulatedDevice::isAdvertising(Transport transport, std::uint16_t discriminator,
                                    bool shortDiscriminator) const {
  std::lock_guard lock(mutex_);
  const State& s = *state_;
  if (!s.window) return false;
  if (s.faultAt(CommissioningStep::discovery).noResponse) return false;
  if (std::find(s.config.transports.begin(), s.config.transports.end(), transport) ==
      s.config.transports.end())
    return false;
  if (transport == Transport::onNetwork && !s.onNetwork) return false;
  // A manual pairing code carries only the discriminator's upper four bits.
  return shortDiscriminator ? (s.window->discriminator >> 8) == discriminator
                            : s.window->discriminator == discriminator;
}

bool SimulatedDevice::isOnNetwork() const {
  std::lock_guard lock(mutex_);
  return state_->onNetwork;
}

// The device only reports this value; it does not wait itself.
dispatch::Seconds SimulatedDevice::delay(CommissioningStep step) const {
  std::lock_guard lock(mutex_);
  auto it = state_->config.delays.find(step);
  return it != state_->config.delays.end() ? it->second : defaultDelay(step);
}

StepFault SimulatedDevice::fault(CommissioningStep step) const {
  std::lock_guard lock(mutex_);
  return state_->faultAt(step);
}

bool SimulatedDevice::answersInteractions() const {
  std::lock_guard lock(mutex_);
  return state_->config.answersInteractions;
}

dispatch::Seconds SimulatedDevice::responseDelay() const {
  std::lock_guard lock(mutex_);
  return state_->config.responseDelay;
}

// Includes the pending fabric, so the node id is known from `addNOC` on.
std::optional<std::uint64_t> SimulatedDevice::nodeIDOn(const FabricKey& fabric) const {
  std::lock_guard lock(mutex_);
  state_->expireIfDue();
  const State::Fabric* f = state_->fabric(fabric);
  if (f == nullptr) return std::nullopt;
  return f->nodeID;
}

// True when the device is on its network. It is also true when the fabric is the pending one and
// `connectNetwork` joined during this commissioning. A committed fabric on a device that never
// joined stays false.
bool SimulatedDevice::isOperational(const FabricKey& fabric, std::uint64_t nodeID) const {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.expireIfDue();
  const State::Fabric* f = s.fabric(fabric);
  if (f == nullptr || f->nodeID != nodeID) return false;
  bool pending = s.pendingFabric && f == &*s.pendingFabric;
  return s.onNetwork || (pending && s.pendingJoined);
}

std::string SimulatedDevice::nodeLabel() const {
  std::lock_guard lock(mutex_);
  return state_->nodeLabel;
}

std::vector<AccessControlEntry> SimulatedDevice::accessControlList(const FabricKey& fabric) const {
  std::lock_guard lock(mutex_);
  state_->expireIfDue();
  const State::Fabric* f = state_->fabric(fabric);
  return f != nullptr ? f->acl : std::vector<AccessControlEntry>{};
}

// Counts committed fabrics only; a pending one is not included.
std::size_t SimulatedDevice::committedFabricCount() const {
  std::lock_guard lock(mutex_);
  return state_->fabrics.size();
}

// A `pase` fail fault reports the same `passcodeMismatch` as a wrong passcode. Only `paseActive`
// records the session, so repeating a successful call succeeds again.
std::expected<void, DeviceFailure> SimulatedDevice::establishPASE(std::uint32_t passcode) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.expireIfDue();
  if (!s.window)
    return std::unexpected(failure(Kind::passcodeMismatch, "no commissioning window is open"));
  if (s.faultAt(CommissioningStep::pase).fail || passcode != s.window->passcode)
    return std::unexpected(failure(Kind::passcodeMismatch, "the setup passcode does not match"));
  s.paseActive = true;
  return {};
}

// Sets the expiry to now plus `seconds`; re-arming while armed only moves the expiry and keeps
// pending work. Zero disarms and reverts everything, PASE included.
std::expected<void, DeviceFailure> SimulatedDevice::armFailSafe(std::uint16_t seconds) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.expireIfDue();
  if (!s.paseActive) return std::unexpected(failure(Kind::noSession, "no commissioning session"));
  if (s.faultAt(CommissioningStep::armFailSafe).fail)
    return std::unexpected(failure(Kind::busy, "the device is busy with another commissioning"));
  if (seconds == 0) {
    s.revert();
    return {};
  }
  s.failSafeExpiry = dispatch::now() + seconds;
  return {};
}

// Checks the country code is two characters and stores nothing.
std::expected<void, DeviceFailure> SimulatedDevice::setRegulatoryConfig(
    const std::string& countryCode) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (s.faultAt(CommissioningStep::configRegulatory).fail)
    return std::unexpected(
        failure(Kind::constraintError, "the regulatory configuration was refused"));
  if (countryCode.size() != 2)
    return std::unexpected(failure(Kind::constraintError,
                                   "the country code '" + countryCode + "' is not two characters"));
  return {};
}

void SimulatedDevice::prepareAttestation() {
  std::lock_guard lock(mutex_);
  state_->attestationCredentials();
}

// Returns the DAC, PAI and a signature over `challenge`. With an attestation fault the
// certificates are the real ones, but the signature comes from a fresh unrelated key, so it does
// not verify against the DAC's key. An untrusted chain comes from `attestationTrusted` instead.
std::expected<AttestationResponse, DeviceFailure> SimulatedDevice::requestAttestation(
    std::span<const std::uint8_t> challenge) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return std::unexpected(ok.error());
  const internal::AttestationCredentials& attestation = s.attestationCredentials();
  AttestationResponse response{attestation.dac, attestation.pai, {}};
  if (s.faultAt(CommissioningStep::attestation).fail) {
    // A device whose attestation key and certificate do not belong together.
    internal::EvpPkeyPtr other = internal::generateKey();
    response.signature = internal::sign(other.get(), challenge);
  } else {
    response.signature = internal::sign(attestation.dacKey.get(), challenge);
  }
  return response;
}

// Each call makes a fresh P-256 operational key and returns a DER request for it. It remembers the
// exported public point, which `addNOC` requires the certificate's key to equal, so only the
// latest request's key is accepted.
std::expected<std::vector<std::uint8_t>, DeviceFailure>
SimulatedDevice::requestCertificateSigning() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return std::unexpected(ok.error());
  auto key = security::SecKey::createRandomP256();
  if (!key) fatal("operational key generation failed");
  auto point = key->copyPublicKey().copyExternalRepresentation();
  if (!point) fatal("operational key export failed");
  auto csr = security::CertificateSigningRequestBuilder("Corvana Simulated Device")
                 .derRequest(*point, *key);
  if (!csr) fatal("certificate signing request failed");
  // Only the last byte changes, so the request still parses but no longer verifies.
  if (s.faultAt(CommissioningStep::csrRequest).fail) {
    // The signature's last byte belongs to its s value: the request still parses but no longer
    // verifies.
    csr->back() ^= 0x01;
  }
  // Recorded even when the request was corrupted by a fault, replacing the key of any earlier
  // request.
  s.pendingOperationalKey = std::move(*point);
  return std::move(*csr);
}

// Checks run in this order: armed, request made, fault, chain, key match, IPK length,
// administrator subject, then not already on the fabric. Success records only a pending fabric,
// and a second call in the same commissioning replaces it. `commissioningComplete` commits it.
std::expected<void, DeviceFailure> SimulatedDevice::addNOC(
    std::span<const std::uint8_t> noc, std::optional<std::span<const std::uint8_t>> icac,
    std::span<const std::uint8_t> rcac, std::span<const std::uint8_t> ipk,
    std::uint64_t caseAdminSubject, std::uint16_t adminVendorID) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (!s.pendingOperationalKey)
    return std::unexpected(
        failure(Kind::operationalCertificateRefused, "no certificate signing request was made"));
  if (s.faultAt(CommissioningStep::addNOC).fail)
    return std::unexpected(
        failure(Kind::operationalCertificateRefused, "the device refused the certificate"));
  auto identity = verifyOperationalChain(noc, icac, rcac);
  if (!identity)
    return std::unexpected(
        failure(Kind::operationalCertificateRefused, identity.error().localizedDescription()));
  if (identity->publicKey != *s.pendingOperationalKey)
    return std::unexpected(failure(Kind::operationalCertificateRefused,
                                   "the certificate is not for the key the device requested"));
  if (ipk.size() != 16)
    return std::unexpected(failure(Kind::operationalCertificateRefused,
                                   "the identity protection key is not 16 bytes"));
  if (!isValidSubject(kAuthModeCASE, caseAdminSubject))
    return std::unexpected(
        failure(Kind::operationalCertificateRefused, "the administrator subject is not valid"));
  FabricKey key{identity->rootPublicKey, identity->fabricID};
  // Only committed fabrics count as duplicates; a pending fabric under the same key is replaced.
  for (const State::Fabric& f : s.fabrics) {
    if (f.key.fabricID == key.fabricID && f.key.rootPublicKey == key.rootPublicKey)
      return std::unexpected(
          failure(Kind::operationalCertificateRefused, "the device is already on this fabric"));
  }
  State::Fabric fabric;
  // The index is taken but `nextFabricIndex` is not advanced until commit.
  fabric.index = s.nextFabricIndex;
  fabric.key = std::move(key);
  fabric.nodeID = identity->nodeID;
  fabric.vendorID = adminVendorID;
  fabric.ipk.assign(ipk.begin(), ipk.end());
  // The Matter standard's first entry of a new fabric: its administrator, over CASE, for the
  // whole node.
  fabric.acl = {AccessControlEntry{kPrivilegeAdminister, kAuthModeCASE,
                                   std::vector<std::uint64_t>{caseAdminSubject}, std::nullopt,
                                   fabric.index}};
  s.pendingFabric = std::move(fabric);
  return {};
}

// A `networkSetup` fault is reported before the input is checked; a plain `fail` answers
// `kUnknownError`. Valid input becomes the pending network, replacing any earlier Wi-Fi or Thread
// one. Empty credentials are accepted.
std::expected<void, DeviceFailure> SimulatedDevice::addOrUpdateWiFiNetwork(
    std::span<const std::uint8_t> ssid, std::span<const std::uint8_t> credentials) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (!s.config.wifi)
    return std::unexpected(failure(Kind::noNetworkInterface, "the device has no Wi-Fi interface"));
  const StepFault fault = s.faultAt(CommissioningStep::networkSetup);
  if (fault.networkingStatus || fault.fail)
    return std::unexpected(
        networking(fault.networkingStatus.value_or(NetworkingStatus::kUnknownError),
                   "AddOrUpdateWiFiNetwork"));
  // For example, a 33-byte SSID or 65-byte credentials answer `kOutOfRange`.
  if (ssid.empty() || ssid.size() > kMaxSSIDBytes || credentials.size() > kMaxWiFiCredentialBytes)
    return std::unexpected(networking(NetworkingStatus::kOutOfRange, "AddOrUpdateWiFiNetwork"));
  State::Network network;
  network.isWiFi = true;
  network.ssid.assign(ssid.begin(), ssid.end());
  network.credentials.assign(credentials.begin(), credentials.end());
  s.pendingNetwork = std::move(network);
  return {};
}

// The dataset must parse and hold an extended PAN id; only that id is kept, replacing any earlier
// pending network.
std::expected<void, DeviceFailure> SimulatedDevice::addOrUpdateThreadNetwork(
    std::span<const std::uint8_t> operationalDataset) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (!s.config.thread)
    return std::unexpected(failure(Kind::noNetworkInterface, "the device has no Thread interface"));
  const StepFault fault = s.faultAt(CommissioningStep::networkSetup);
  if (fault.networkingStatus || fault.fail)
    return std::unexpected(
        networking(fault.networkingStatus.value_or(NetworkingStatus::kUnknownError),
                   "AddOrUpdateThreadNetwork"));
  // A malformed dataset and one without the id both answer `kOutOfRange`.
  auto panID = extendedPanID(operationalDataset);
  if (!panID)
    return std::unexpected(networking(NetworkingStatus::kOutOfRange, "AddOrUpdateThreadNetwork"));
  State::Network network;
  network.extendedPanID = *panID;
  s.pendingNetwork = std::move(network);
  return {};
}

// Compares the pending network with the configured one; status 0 means it would join. A fault
// answers its own status, and with `joinsAnyway` a matching network still counts as joined, so
// `isOperational` can be true after a failed call. Success records the join as pending;
// `onNetwork` changes only on commit.
std::expected<void, DeviceFailure> SimulatedDevice::connectNetwork() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (!s.pendingNetwork)
    return std::unexpected(networking(NetworkingStatus::kNetworkIDNotFound, "ConnectNetwork"));
  const State::Network& network = *s.pendingNetwork;
  std::uint8_t status = 0;
  if (network.isWiFi) {
    // For Wi-Fi the SSID is checked before the password: a wrong SSID gives `kNetworkNotFound`
    // even when the password is also wrong.
    if (!s.config.wifi || !sameBytes(network.ssid, s.config.wifi->ssid))
      status = NetworkingStatus::kNetworkNotFound;
    else if (!sameBytes(network.credentials, s.config.wifi->password))
      status = NetworkingStatus::kAuthFailure;
  } else if (!s.config.thread || network.extendedPanID != s.config.thread->extendedPanID) {
    status = NetworkingStatus::kNetworkNotFound;
  }
  const StepFault fault = s.faultAt(CommissioningStep::connectNetwork);
  if (fault.networkingStatus || fault.fail) {
    if (status == 0 && fault.joinsAnyway) s.pendingJoined = true;
    return std::unexpected(networking(
        fault.networkingStatus.value_or(NetworkingStatus::kUnknownError), "ConnectNetwork"));
  }
  if (status != 0) return std::unexpected(networking(status, "ConnectNetwork"));
  s.pendingJoined = true;
  return {};
}

// Requires an armed fail-safe and a pending fabric; a network is optional, and a device that never
// joined commits but stays off its network. It appends the fabric, advances the index and commits
// any join. It then closes the window, and `revert` clears PASE, the fail-safe and the rest of the
// transaction.
std::expected<void, DeviceFailure> SimulatedDevice::commissioningComplete() {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  bool armed = s.failSafeExpiry.has_value();
  s.expireIfDue();
  if (auto ok = s.requireArmed(armed); !ok) return ok;
  if (!s.pendingFabric)
    return std::unexpected(failure(Kind::noSession, "no operational certificate was added"));
  if (s.faultAt(CommissioningStep::commissioningComplete).fail)
    return std::unexpected(failure(Kind::busy, "CommissioningComplete was refused"));
  s.fabrics.push_back(std::move(*s.pendingFabric));
  s.nextFabricIndex = static_cast<std::uint8_t>(s.nextFabricIndex + 1);
  if (s.pendingJoined) s.onNetwork = true;
  // From here `isAdvertising` is false and `establishPASE` fails until `openCommissioningWindow`
  // is called.
  s.window.reset();
  s.pendingFabric.reset();
  s.revert();
  return {};
}

// Only PASE ends: an armed fail-safe and pending work remain, and later steps still succeed
// because they check only the fail-safe.
void SimulatedDevice::closeSession() {
  std::lock_guard lock(mutex_);
  state_->paseActive = false;
}

// Like `armFailSafe(0)`, but it needs no session and cannot be refused by a fault.
void SimulatedDevice::abortCommissioning() {
  std::lock_guard lock(mutex_);
  state_->revert();
}

std::expected<AttributeValue, InteractionStatus> SimulatedDevice::readAttribute(
    const FabricKey& fabric, std::uint64_t subject, const AttributePath& path) const {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.expireIfDue();
  // Reading the ACL needs Administer; every other attribute needs View.
  std::uint8_t needed =
      path.cluster == ClusterID::kAccessControl ? kPrivilegeAdminister : kPrivilegeView;
  // An ACL read returns only the caller's fabric's entries.
  auto access = s.access(fabric, subject, path, needed);
  if (!access) return std::unexpected(access.error());
  const State::Fabric& f = **access;

  switch (path.cluster) {
    case ClusterID::kDescriptor:
      switch (path.attribute) {
        case AttributeID::kDescriptorDeviceTypeList:
          if (path.endpoint == 0) return std::vector<DeviceTypeEntry>{{kRootNodeDeviceType, 1}};
          // `access` has already found this endpoint, so the lookup cannot be empty here.
          return s.endpoint(path.endpoint)->deviceTypes;
        case AttributeID::kDescriptorServerList: {
          std::vector<std::uint64_t> ids;
          for (std::uint32_t id : s.serverClusters(path.endpoint)) ids.push_back(id);
          return ids;
        }
        case AttributeID::kDescriptorClientList:
          return std::vector<std::uint64_t>{};
        case AttributeID::kDescriptorPartsList: {
          std::vector<std::uint64_t> ids;
          if (path.endpoint == 0) {
            // Endpoint 0 lists every application endpoint; other endpoints report no parts.
            for (const EndpointConfig& e : s.config.endpoints) ids.push_back(e.id);
          }
          return ids;
        }
      }
      // A supported cluster or attribute not handled here, such as General Commissioning, ends in
      // `unsupportedAttribute`.
      break;
    case ClusterID::kBasicInformation:
      switch (path.attribute) {
        case AttributeID::kBasicInformationVendorID:
          return std::uint64_t{s.config.vendorID};
        case AttributeID::kBasicInformationProductName:
          return s.config.productName;
        case AttributeID::kBasicInformationProductID:
          return std::uint64_t{s.config.productID};
        case AttributeID::kBasicInformationNodeLabel:
          return s.nodeLabel;
      }
      break;
    case ClusterID::kAccessControl:
      if (path.attribute == AttributeID::kAccessControlACL) return f.acl;
      break;
  }
  return std::unexpected(InteractionStatus::unsupportedAttribute);
}

// Only the node label (Manage) and the ACL (Administer) are writable. Any other path first gets
// the View access check, so an inaccessible path reports that error before `unsupportedWrite`.
std::expected<void, InteractionStatus> SimulatedDevice::writeAttribute(
    const FabricKey& fabric, std::uint64_t subject, const AttributePath& path,
    const AttributeValue& value) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  s.expireIfDue();
  if (path.cluster == ClusterID::kBasicInformation &&
      path.attribute == AttributeID::kBasicInformationNodeLabel) {
    auto access = s.access(fabric, subject, path, kPrivilegeManage);
    if (!access) return std::unexpected(access.error());
    const auto* label = std::get_if<std::string>(&value);
    // A non-string value or a label over 32 bytes answers `constraintError`, for example a 33-byte
    // label.
    if (label == nullptr || label->size() > kMaxNodeLabelBytes)
      return std::unexpected(InteractionStatus::constraintError);
    s.nodeLabel = *label;
    return {};
  }
  if (path.cluster == ClusterID::kAccessControl &&
      path.attribute == AttributeID::kAccessControlACL) {
    auto access = s.access(fabric, subject, path, kPrivilegeAdminister);
    if (!access) return std::unexpected(access.error());
    const auto* entries = std::get_if<std::vector<AccessControlEntry>>(&value);
    if (entries == nullptr) return std::unexpected(InteractionStatus::constraintError);
    // Every entry is checked before anything is stored, so a refused write leaves the old list in
    // place.
    for (const AccessControlEntry& entry : *entries) {
      if (!isValidEntry(entry)) return std::unexpected(InteractionStatus::constraintError);
    }
    if (entries->size() > kAccessControlEntriesPerFabric)
      return std::unexpected(InteractionStatus::resourceExhausted);
    // A fabric-scoped list: the write replaces the writer's fabric's entries, whose fabric index
    // the device sets itself.
    State::Fabric& f = **access;
    // An empty list removes the administrator entry too, after which `privilege()` grants 0 to
    // every subject on this fabric.
    f.acl = *entries;
    // Any fabric index the writer supplied is overwritten.
    for (AccessControlEntry& entry : f.acl) entry.fabricIndex = f.index;
    return {};
  }
  auto access = s.access(fabric, subject, path, kPrivilegeView);
  if (!access) return std::unexpected(access.error());
  return std::unexpected(InteractionStatus::unsupportedWrite);
}

}  // namespace platform::matter::sim
