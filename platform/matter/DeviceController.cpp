/*
 * Drives one Matter commissioning at a time against the simulated device world: discovery, a PASE
 * session, then arm fail-safe, regulatory config, attestation, CSR, certificate issue, AddNOC,
 * network setup and join, operational discovery and CommissioningComplete. DeviceController holds
 * its state in Impl behind a mutex; each step runs on the controller's serial queue through a
 * short-lived CommissioningEngine that locks the mutex and first checks that its Commissioning is
 * still the current one. setupCommissioningSession must come first and reports through
 * commissioningSessionEstablishmentDone; commissionNode is accepted only once that session is
 * open, and the rest reports through commissioningComplete. On success the node id is added to an
 * index kept through the storage delegate.
 */
#include "platform/matter/DeviceController.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/Errors.h"
#include "platform/matter/internal/ControllerSetup.h"
#include "platform/matter/internal/DeviceControllerAccess.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/sim/World.h"

namespace platform::matter {
namespace {

using sim::CommissioningStep;

// How long discovery looks for the device before the session fails, and how often it looks.
constexpr dispatch::Seconds kDiscoveryTimeoutSeconds = 60.0;
// With the 60 s discovery time-out this gives about sixty scans before discovery gives up.
constexpr dispatch::Seconds kDiscoveryScanIntervalSeconds = 1.0;
// How long a commissioning step waits for the device's answer.
constexpr dispatch::Seconds kCommissioningStepTimeoutSeconds = 30.0;
// The fail-safe a device is armed with when the parameters give none (the standard's default).
constexpr std::uint16_t kDefaultFailSafeSeconds = 60;
// Size of the random challenge sent with each attestation request.
constexpr std::size_t kAttestationChallengeBytes = 32;
// Where the controller keeps, through its storage delegate, the nodes it commissioned.
constexpr const char* kNodeIndexKey = "nodeIndex";

// Returns whether a stored entry of the node index is `nodeID`. A delegate may give a number back
// in another integer form than it was given (an archive that keeps only signed integers), so the
// comparison is by value; otherwise each commissioning would add the same node again.
bool isNodeID(const StorageValue& entry, std::uint64_t nodeID) {
  // Matches an unsigned entry directly.
  if (const auto* number = std::get_if<std::uint64_t>(&entry.value)) return *number == nodeID;
  // A signed entry matches only when it is non-negative, so -1 never equals 0xFFFFFFFFFFFFFFFF
  // after the cast.
  if (const auto* number = std::get_if<std::int64_t>(&entry.value))
    return *number >= 0 && static_cast<std::uint64_t>(*number) == nodeID;
  return false;
}

// Formats a 64-bit value as 16 upper-case hex digits with a 0x prefix, for example 26 gives
// "0x000000000000001A".
std::string hex64(std::uint64_t value) {
  // Two prefix characters, sixteen digits and the terminating NUL make 19 bytes.
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
  return text;
}

// The step names the errors use.
const char* stepName(CommissioningStep step) {
  switch (step) {
    case CommissioningStep::discovery:
      return "Discovery";
    case CommissioningStep::pase:
      return "PASE";
    case CommissioningStep::armFailSafe:
      return "ArmFailSafe";
    case CommissioningStep::configRegulatory:
      return "ConfigRegulatory";
    case CommissioningStep::attestation:
      return "AttestationVerification";
    case CommissioningStep::csrRequest:
      return "CSRRequest";
    case CommissioningStep::addNOC:
      return "AddNOC";
    case CommissioningStep::networkSetup:
      return "NetworkSetup";
    case CommissioningStep::connectNetwork:
      return "ConnectNetwork";
    case CommissioningStep::findOperational:
      return "FindOperational";
    case CommissioningStep::commissioningComplete:
      return "CommissioningComplete";
  }
  // Reached only for a value outside the enumeration.
  return "Unknown";
}

// Builds the text "Commissioning step <name> failed: <detail>" that most commissioning errors
// share.
std::string failedStep(CommissioningStep step, const std::string& detail) {
  return std::string("Commissioning step ") + stepName(step) + " failed: " + detail;
}

// Turns a device's refusal of a step into the error Errors.h lists for it.
Error deviceError(CommissioningStep step, const sim::DeviceFailure& failure) {
  using Kind = sim::DeviceFailure::Kind;
  switch (failure.kind) {
    // A device without a session or busy with another exchange both map to the CHIP
    // incorrect-state code.
    case Kind::noSession:
    case Kind::busy:
      return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState,
                                    "Incorrect state: " + failedStep(step, failure.detail));
    case Kind::failSafeExpired:
      return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kFailSafeExpired,
                                    failedStep(step, failure.detail));
    // A wrong passcode is reported as an integrity failure of PASE, without the step prefix.
    case Kind::passcodeMismatch:
      return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kIntegrityCheckFailed,
                                    "PASE failed: " + failure.detail);
    case Kind::constraintError:
      return Error::withDescription(kMTRInteractionErrorDomain,
                                    MTRInteractionErrorCode::kConstraintError,
                                    failedStep(step, failure.detail));
    case Kind::operationalCertificateRefused:
      return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kOperationalCertificateRefused,
                                    failedStep(step, failure.detail));
    // A device refusing the offered credentials is reported as an invalid argument of the caller
    // rather than a device failure.
    case Kind::noNetworkInterface:
      return Error::withDescription(
          kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
          failedStep(step, "no network credentials fit the device: " + failure.detail));
    case Kind::networkingStatus:
      return Error::withDescription(
          kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed,
          failedStep(step, failure.detail + " answered networkingStatus=" +
                               std::to_string(failure.networkingStatus)));
  }
  // Only reached for a failure kind outside the enumeration.
  return Error(kMTRErrorDomain, MTRErrorCode::kGeneralError);
}

// Used when a step's time-out fires before the device's answer arrives.
Error timeoutError(CommissioningStep step) {
  return Error::withDescription(
      kCHIPErrorDomain, CHIPErrorCode::kTimeout,
      std::string("Timeout: the device did not answer at commissioning step ") + stepName(step));
}

Error incorrectState(const std::string& detail) {
  return Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState,
                                "Incorrect state: " + detail);
}

// Fills `count` bytes from OpenSSL's random source.
std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // A failing random source ends the process, so callers never receive unfilled bytes.
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    std::fprintf(stderr, "Matter controller: random source failed\n");
    std::abort();
  }
  return bytes;
}

// Counts controllers created in this process, to give each controller's queue its own label.
std::atomic<std::uint64_t> controllerCount{0};

}  // namespace

namespace internal {

// One commissioning, from setupCommissioningSession to its last callback. Guarded by the
// controller's mutex; its steps run on the controller's queue.
struct Commissioning {
  // Phases advance in order: discovering until a candidate is picked, establishing while PASE
  // runs, sessionOpen once PASE succeeds, and commissioning once commissionNode is accepted.
  enum class Phase { discovering, establishing, sessionOpen, commissioning };

  std::uint64_t nodeID = 0;
  SetupPayload payload;
  Phase phase = Phase::discovering;
  // Transports to search, tried in this order; setupCommissioningSession puts on-network before
  // Bluetooth LE.
  std::vector<sim::Transport> transports;
  // Absolute time on dispatch::now()'s clock after which scan fails with a time-out.
  dispatch::Seconds discoveryDeadline = 0;
  // The device chosen by approachNextCandidate; empty while still discovering.
  std::shared_ptr<sim::SimulatedDevice> device;
  sim::Transport transport = sim::Transport::ble;
  // Devices whose secure session failed: the next candidate that shares the discriminator is
  // tried before the commissioning fails.
  std::vector<std::shared_ptr<sim::SimulatedDevice>> refused;
  CommissioningParameters parameters;
  // The time-out of the step now waiting for the device; finish cancels it because it holds the
  // commissioning only weakly.
  std::optional<dispatch::WorkItem> stepTimeout;
  // Kept after attestation so issue can hand the DAC and PAI to the issuer.
  sim::AttestationResponse attestation;
  std::vector<std::uint8_t> csr;
  // Filled by the issuer's answer and read by addNOC.
  OperationalCertificateChain chain;
  // The device is out of reach of the commissioning link (it stopped answering, or it left the
  // link to join its network): nothing more can be said to it, not even to revert.
  bool deviceGone = false;
  // Set by finish, or when a newer session replaces this one, so any step still queued returns
  // without acting.
  bool finished = false;

  explicit Commissioning(SetupPayload p) : payload(std::move(p)) {}
};

}  // namespace internal

using internal::Commissioning;

struct DeviceController::Impl {
  // The label gets a fresh counter value per controller, so two controllers never share a queue
  // label.
  explicit Impl(const internal::ControllerSetup& s)
      : setup(s),
        queue("com.corvana.platform.matter.controller." + std::to_string(++controllerCount)) {}

  // A copy taken at construction; fabric, node id, IPK, vendor id, trust roots and issuer are read
  // from it by the steps.
  const internal::ControllerSetup setup;
  const dispatch::Queue queue;

  // Guards every field below; each engine step and each public method holds it while it runs.
  mutable std::mutex mutex;
  // Cleared once by shutdown; the getters then answer with nullopt and new sessions are refused.
  bool running = true;
  struct DelegateEntry {
    std::weak_ptr<DeviceControllerDelegate> delegate;
    dispatch::Queue queue;
  };
  // Delegates are only appended; each gets every callback on its own queue, and an expired one is
  // skipped at call time.
  std::vector<DelegateEntry> delegates;
  std::weak_ptr<StorageDelegate> storageDelegate;
  std::optional<dispatch::Queue> storageDelegateQueue;
  // The one current commissioning; finish resets it, and a new setupCommissioningSession
  // overwrites it.
  std::shared_ptr<Commissioning> commissioning;
};

namespace internal {

// The commissioning engine's steps. Each runs on the controller's queue with a strong reference
// to the controller taken from a weak one, and stops when its commissioning is no longer the
// current one (finished, replaced, or the controller shut down).
class CommissioningEngine {
 public:
  // Built fresh for each queued step; the strong controller reference keeps the controller alive
  // while the step runs.
  CommissioningEngine(std::shared_ptr<DeviceController> controller, DeviceController::Impl& impl)
      : controller_(std::move(controller)), impl_(impl) {}

  static void post(const std::weak_ptr<DeviceController>& weak, DeviceController::Impl& impl,
                   dispatch::Seconds delay, std::function<void(CommissioningEngine&)> step);

  // Requires: impl_.mutex held.
  bool isCurrent(const std::shared_ptr<Commissioning>& c) const {
    // A commissioning that was replaced, finished or cleared by shutdown fails this test, which is
    // how stale queued steps stop.
    return impl_.commissioning == c && !c->finished;
  }

  void scan(const std::shared_ptr<Commissioning>& c);
  // Picks the first device in reach that advertises the payload's discriminator and has not
  // refused the passcode, and opens a session with it; false when there is none.
  bool approachNextCandidate(const std::shared_ptr<Commissioning>& c);
  void establishSession(const std::shared_ptr<Commissioning>& c);
  void armFailSafe(const std::shared_ptr<Commissioning>& c);
  void configRegulatory(const std::shared_ptr<Commissioning>& c);
  void attestation(const std::shared_ptr<Commissioning>& c);
  void csrRequest(const std::shared_ptr<Commissioning>& c);
  void issue(const std::shared_ptr<Commissioning>& c);
  void addNOC(const std::shared_ptr<Commissioning>& c);
  void networkSetup(const std::shared_ptr<Commissioning>& c);
  void connectNetwork(const std::shared_ptr<Commissioning>& c);
  void findOperational(const std::shared_ptr<Commissioning>& c);
  void complete(const std::shared_ptr<Commissioning>& c);

  void succeed(const std::shared_ptr<Commissioning>& c) { finish(c, std::nullopt); }

  // Ends `c`: reverts the device unless it is gone, and tells the delegates. Requires: mutex held.
  void finish(const std::shared_ptr<Commissioning>& c, std::optional<Error> error);

 private:
  // Waits for the device's answer at `step` (its delay), then runs `answer` under the mutex; when
  // the device does not answer within the step time-out, the commissioning fails with a time-out.
  // Requires: mutex held.
  void awaitDevice(const std::shared_ptr<Commissioning>& c, CommissioningStep step,
                   std::function<void(CommissioningEngine&)> answer);
  // awaitDevice, with the device's refusal turned into the commissioning's error and `next` run
  // on success.
  void deviceStep(const std::shared_ptr<Commissioning>& c, CommissioningStep step,
                  std::function<std::expected<void, Error>(CommissioningEngine&)> action,
                  void (CommissioningEngine::*next)(const std::shared_ptr<Commissioning>&));

  std::shared_ptr<DeviceController> controller_;
  DeviceController::Impl& impl_;
};

void CommissioningEngine::post(const std::weak_ptr<DeviceController>& weak,
                               DeviceController::Impl& impl, dispatch::Seconds delay,
                               std::function<void(CommissioningEngine&)> step) {
  // The closure holds the controller weakly, so a queued step never keeps a released controller
  // alive and silently does nothing once it is gone.
  impl.queue.asyncAfter(delay, [weak, &impl, step = std::move(step)] {
    auto controller = weak.lock();
    if (!controller) return;
    CommissioningEngine engine(controller, impl);
    // The mutex is taken only after the controller is known to be alive, and every step runs under
    // it.
    std::lock_guard lock(impl.mutex);
    step(engine);
  });
}

void CommissioningEngine::awaitDevice(const std::shared_ptr<Commissioning>& c,
                                      CommissioningStep step,
                                      std::function<void(CommissioningEngine&)> answer) {
  // The time-out and the answer both hold the controller weakly, so waiting for the device does
  // not keep the controller alive.
  std::weak_ptr<DeviceController> weak = controller_;
  // The commissioning keeps its time-out, so the time-out keeps it only weakly.
  dispatch::WorkItem timeout([weak, &impl = impl_, weakCommissioning = std::weak_ptr(c), step] {
    auto controller = weak.lock();
    auto c = weakCommissioning.lock();
    if (!controller || !c) return;
    CommissioningEngine engine(controller, impl);
    std::lock_guard lock(impl.mutex);
    if (!engine.isCurrent(c)) return;
    // A device that never answered cannot be asked to revert, so finish skips abortCommissioning.
    c->deviceGone = true;
    engine.finish(c, timeoutError(step));
  });
  c->stepTimeout = timeout;
  // The time-out is armed before the answer is scheduled; whichever of the two runs first wins,
  // since each side checks the other through cancel.
  impl_.queue.asyncAfter(kCommissioningStepTimeoutSeconds, timeout);
  // A device set to stay silent at this step gets no answer scheduled, so the step can only end by
  // its time-out.
  if (c->device->fault(step).noResponse) return;
  post(weak, impl_, c->device->delay(step),
       [c, timeout, answer = std::move(answer)](CommissioningEngine& e) {
         // Checked first so an answer arriving after finish or replacement is dropped before
         // looking at the radio.
         if (!e.isCurrent(c)) return;
         // A Bluetooth LE link does not outlive the radio: the answer is lost, and the time-out
         // ends the step.
         if (c->transport == sim::Transport::ble &&
             bluetooth::Radio::shared().state() != bluetooth::ManagerState::poweredOn)
           return;
         // cancel succeeds only when the time-out has not yet run, so at most one of answer and
         // time-out acts on the step.
         if (!timeout.cancel()) return;  // the time-out has ended the step already
         answer(e);
       });
}

void CommissioningEngine::deviceStep(
    const std::shared_ptr<Commissioning>& c, CommissioningStep step,
    std::function<std::expected<void, Error>(CommissioningEngine&)> action,
    void (CommissioningEngine::*next)(const std::shared_ptr<Commissioning>&)) {
  // The action's error ends the commissioning; on success `next` runs right away in the same
  // queued call, with the mutex still held.
  awaitDevice(c, step, [c, action = std::move(action), next](CommissioningEngine& e) {
    auto result = action(e);
    if (!result) {
      e.finish(c, std::move(result).error());
      return;
    }
    (e.*next)(c);
  });
}

// Candidates come from each transport in c->transports order, so with both allowed an on-network
// device is chosen before a Bluetooth LE one.
bool CommissioningEngine::approachNextCandidate(const std::shared_ptr<Commissioning>& c) {
  auto& world = sim::World::shared();
  std::uint16_t discriminator = c->payload.discriminator();
  bool isShort = c->payload.hasShortDiscriminator();
  for (sim::Transport transport : c->transports) {
    // A transport that cannot be used right now is skipped, not failed; scan keeps trying until
    // the discovery deadline.
    if (transport == sim::Transport::ble &&
        bluetooth::Radio::shared().state() != bluetooth::ManagerState::poweredOn)
      continue;
    if (transport == sim::Transport::onNetwork && !world.localNetworkAccess()) continue;
    for (auto& device : world.findCommissionable(transport, discriminator, isShort)) {
      // Devices that already refused the passcode are passed over, so each device gets at most one
      // PASE attempt per commissioning.
      if (std::find(c->refused.begin(), c->refused.end(), device) != c->refused.end()) continue;
      c->device = std::move(device);
      c->transport = transport;
      c->phase = Commissioning::Phase::establishing;
      // The session attempt starts after the device's simulated discovery delay rather than
      // immediately.
      post(controller_, impl_, c->device->delay(CommissioningStep::discovery),
           [c](CommissioningEngine& e) { e.establishSession(c); });
      return true;
    }
  }
  // Nothing usable was found on any transport.
  return false;
}

// Repeats every second until a candidate is found or the deadline passes; for a deadline at 160 s,
// a scan at 160 s or later with nothing found fails with a time-out.
void CommissioningEngine::scan(const std::shared_ptr<Commissioning>& c) {
  if (!isCurrent(c)) return;
  const std::uint16_t discriminator = c->payload.discriminator();
  // Success here hands control to establishSession; scanning stops because nothing reschedules it.
  if (approachNextCandidate(c)) return;
  if (dispatch::now() >= c->discoveryDeadline) {
    finish(c, Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kTimeout,
                                     "Timeout: no commissionable device with discriminator " +
                                         std::to_string(discriminator) + " was found"));
    return;
  }
  post(controller_, impl_, kDiscoveryScanIntervalSeconds,
       [c](CommissioningEngine& e) { e.scan(c); });
}

void CommissioningEngine::establishSession(const std::shared_ptr<Commissioning>& c) {
  if (!isCurrent(c)) return;
  // Runs as a device step so a silent device ends the session attempt with a time-out, not a hang.
  awaitDevice(c, CommissioningStep::pase, [c](CommissioningEngine& e) {
    auto session = c->device->establishPASE(c->payload.setupPasscode());
    if (!session) {
      // Another device in range may share the discriminator (a manual code's four bits often
      // do): the one that accepts the passcode is the one the code belongs to.
      c->refused.push_back(c->device);
      // Only when no other candidate is left does the passcode failure become the commissioning's
      // error.
      if (e.approachNextCandidate(c)) return;
      e.finish(c, deviceError(CommissioningStep::pase, session.error()));
      return;
    }
    // From here commissionNode accepts this commissioning.
    c->phase = Commissioning::Phase::sessionOpen;
    // Each delegate hears of the open session with no error; finish is what reports any failure of
    // this phase.
    for (const auto& entry : e.impl_.delegates) {
      entry.queue.async([delegate = entry.delegate, controller = e.controller_] {
        if (auto d = delegate.lock())
          d->commissioningSessionEstablishmentDone(*controller, std::nullopt);
      });
    }
  });
}

void CommissioningEngine::armFailSafe(const std::shared_ptr<Commissioning>& c) {
  // Without a given time-out the device is armed for 60 seconds.
  std::uint16_t seconds = c->parameters.failSafeTimeout.value_or(kDefaultFailSafeSeconds);
  deviceStep(
      c, CommissioningStep::armFailSafe,
      [c, seconds](CommissioningEngine&) -> std::expected<void, Error> {
        auto armed = c->device->armFailSafe(seconds);
        if (!armed)
          return std::unexpected(deviceError(CommissioningStep::armFailSafe, armed.error()));
        return {};
      },
      &CommissioningEngine::configRegulatory);
}

void CommissioningEngine::configRegulatory(const std::shared_ptr<Commissioning>& c) {
  // Without a country code the regulatory step is skipped and attestation begins at once, with no
  // device delay or time-out of its own.
  if (!c->parameters.countryCode) {
    attestation(c);
    return;
  }
  deviceStep(
      c, CommissioningStep::configRegulatory,
      [c](CommissioningEngine&) -> std::expected<void, Error> {
        auto set = c->device->setRegulatoryConfig(*c->parameters.countryCode);
        if (!set)
          return std::unexpected(deviceError(CommissioningStep::configRegulatory, set.error()));
        return {};
      },
      &CommissioningEngine::attestation);
}

void CommissioningEngine::attestation(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::attestation,
      [c](CommissioningEngine& e) -> std::expected<void, Error> {
        // A new challenge for each attempt; the device must sign it, so an old response cannot be
        // replayed.
        auto challenge = randomBytes(kAttestationChallengeBytes);
        auto response = c->device->requestAttestation(challenge);
        if (!response)
          return std::unexpected(deviceError(CommissioningStep::attestation, response.error()));
        auto issuer = e.impl_.setup.issuer.lock();
        // The issuer may ask to skip validation against the trust roots; with no issuer the roots
        // are always checked.
        bool skipRoots = issuer && issuer->shouldSkipAttestationCertificateValidation();
        auto verified =
            sim::verifyDeviceAttestation(response->dac, response->pai, challenge,
                                         response->signature, e.impl_.setup.trustRoots, skipRoots);
        if (!verified) {
          const sim::AttestationFailure& failure = verified.error();
          std::string description = failedStep(CommissioningStep::attestation, failure.reason);
          // The PAI's authority key identifier, when the verifier found one, is appended to help
          // locate the missing root.
          if (failure.paiAuthorityKeyID)
            description += " (PAI's AKID: " + *failure.paiAuthorityKeyID + ")";
          // An untrusted root is reported in the MTR domain as a general error, with the CHIP
          // attestation-root code carried under kMTRErrorCodeKey; every other attestation failure
          // uses the CHIP invalid-attestation code.
          if (failure.kind == sim::AttestationFailure::Kind::untrustedRoot) {
            return std::unexpected(Error::withDescription(
                kMTRErrorDomain, MTRErrorCode::kGeneralError, std::move(description),
                {{kMTRErrorCodeKey, CHIPErrorCode::kAttestationRootNotTrusted}}));
          }
          return std::unexpected(Error::withDescription(
              kCHIPErrorDomain, CHIPErrorCode::kInvalidAttestation, std::move(description)));
        }
        // Kept for issue, which passes the DAC and PAI to the issuer.
        c->attestation = std::move(*response);
        return {};
      },
      &CommissioningEngine::csrRequest);
}

void CommissioningEngine::csrRequest(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::csrRequest,
      [c](CommissioningEngine&) -> std::expected<void, Error> {
        auto csr = c->device->requestCertificateSigning();
        if (!csr) return std::unexpected(deviceError(CommissioningStep::csrRequest, csr.error()));
        // The issuer is only ever handed a request whose signature proves the device holds the key.
        auto key = Certificates::publicKeyFromCSR(*csr);
        if (!key) {
          return std::unexpected(Error::withDescription(
              kMTRErrorDomain, MTRErrorCode::kIntegrityCheckFailed,
              "Invalid NOCSRElements TLV: " + key.error().localizedDescription()));
        }
        // Only a request whose signature verified reaches this point.
        c->csr = std::move(*csr);
        return {};
      },
      &CommissioningEngine::issue);
}

// Not a device step: no step time-out is armed here, since the CSR step's time-out was cancelled
// when its answer came, so the commissioning waits as long as the issuer takes.
void CommissioningEngine::issue(const std::shared_ptr<Commissioning>& c) {
  auto issuer = impl_.setup.issuer.lock();
  // Both the issuer and its queue are needed; missing either ends the commissioning with an
  // invalid-state error.
  if (!issuer || !impl_.setup.issuerQueue) {
    finish(c, Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidState,
                                     "No operational certificate issuer is set for this "
                                     "controller"));
    return;
  }
  OperationalCSRInfo csrInfo{c->csr};
  DeviceAttestationInfo attestationInfo{c->attestation.dac, c->attestation.pai};
  std::weak_ptr<DeviceController> weak = controller_;
  // The issuer runs on its own queue without the controller's mutex; its answer is brought back
  // onto the controller's queue by post, which takes the mutex again.
  impl_.setup.issuerQueue->async(
      [issuer, csrInfo, attestationInfo, controller = controller_, weak, &impl = impl_, c] {
        // Shared by the completion and the check, so only the first answer is acted on whatever
        // thread the issuer answers from.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        issuer->issueOperationalCertificate(
            csrInfo, attestationInfo, *controller,
            [weak, &impl, c, answered](std::expected<OperationalCertificateChain, Error> result) {
              if (answered->exchange(true))
                return;  // a second answer is the issuer's bug; ignore it
              post(weak, impl, 0, [c, result = std::move(result)](CommissioningEngine& e) {
                // The commissioning may have been finished, replaced or shut down while the issuer
                // worked.
                if (!e.isCurrent(c)) return;
                if (!result) {
                  e.finish(c, result.error());
                  return;
                }
                // The chain is kept so the AddNOC step can send it to the device.
                c->chain = *result;
                e.addNOC(c);
              });
            });
      });
}

void CommissioningEngine::addNOC(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::addNOC,
      [c](CommissioningEngine& e) -> std::expected<void, Error> {
        const OperationalCertificateChain& chain = c->chain;
        std::optional<std::span<const std::uint8_t>> icac;
        // The intermediate is optional; without one the device receives only the NOC and root.
        if (chain.intermediateCertificate) icac = *chain.intermediateCertificate;
        auto added = c->device->addNOC(
            chain.operationalCertificate, icac, chain.rootCertificate, e.impl_.setup.ipk,
            chain.adminSubject.value_or(e.impl_.setup.nodeID), e.impl_.setup.vendorID);
        if (!added) return std::unexpected(deviceError(CommissioningStep::addNOC, added.error()));
        return {};
      },
      &CommissioningEngine::networkSetup);
}

void CommissioningEngine::networkSetup(const std::shared_ptr<Commissioning>& c) {
  sim::DeviceConfig config = c->device->config();
  const CommissioningParameters& p = c->parameters;
  // Wi-Fi wins when both radios and both credentials are present; for example a device with Wi-Fi
  // and Thread given an SSID and a dataset is set up over Wi-Fi.
  bool useWiFi = config.wifi && p.wifiSSID;
  bool useThread = !useWiFi && config.thread && p.threadOperationalDataset;
  if (!useWiFi && !useThread) {
    // A device already on its network needs no credentials; any other cannot go on.
    if (c->device->isOnNetwork()) {
      findOperational(c);
      return;
    }
    // Names the device's interface in the error: Wi-Fi first, then Thread, otherwise a generic
    // word.
    std::string radio = config.wifi ? "Wi-Fi" : config.thread ? "Thread" : "network";
    finish(c,
           Error::withDescription(kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
                                  failedStep(CommissioningStep::networkSetup,
                                             "no network credentials were given for the device's " +
                                                 radio + " interface")));
    return;
  }
  deviceStep(
      c, CommissioningStep::networkSetup,
      [c, useWiFi](CommissioningEngine&) -> std::expected<void, Error> {
        const CommissioningParameters& p = c->parameters;
        auto added = useWiFi
                         ? c->device->addOrUpdateWiFiNetwork(
                               *p.wifiSSID, p.wifiCredentials.value_or(std::vector<std::uint8_t>{}))
                         : c->device->addOrUpdateThreadNetwork(*p.threadOperationalDataset);
        if (!added)
          return std::unexpected(deviceError(CommissioningStep::networkSetup, added.error()));
        return {};
      },
      &CommissioningEngine::connectNetwork);
}

void CommissioningEngine::connectNetwork(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::connectNetwork,
      [c](CommissioningEngine&) -> std::expected<void, Error> {
        auto connected = c->device->connectNetwork();
        if (!connected) {
          // A device that joins its network despite failing has left the commissioning link, so
          // finish must not try to revert it.
          if (c->device->fault(CommissioningStep::connectNetwork).joinsAnyway) c->deviceGone = true;
          return std::unexpected(deviceError(CommissioningStep::connectNetwork, connected.error()));
        }
        return {};
      },
      &CommissioningEngine::findOperational);
}

void CommissioningEngine::findOperational(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::findOperational,
      [c](CommissioningEngine& e) -> std::expected<void, Error> {
        // A simulated fault makes the node unfindable even when the device is operational.
        bool found = !c->device->fault(CommissioningStep::findOperational).fail &&
                     c->device->isOperational(e.impl_.setup.fabric, c->nodeID);
        if (!found) {
          return std::unexpected(Error::withDescription(
              kCHIPErrorDomain, CHIPErrorCode::kNetworkCommissioningFailed,
              failedStep(
                  CommissioningStep::findOperational,
                  "node " + hex64(c->nodeID) + " did not appear on the operational network")));
        }
        return {};
      },
      &CommissioningEngine::complete);
}

void CommissioningEngine::complete(const std::shared_ptr<Commissioning>& c) {
  deviceStep(
      c, CommissioningStep::commissioningComplete,
      [c](CommissioningEngine&) -> std::expected<void, Error> {
        auto done = c->device->commissioningComplete();
        if (!done)
          return std::unexpected(
              deviceError(CommissioningStep::commissioningComplete, done.error()));
        return {};
      },
      &CommissioningEngine::succeed);
}

void CommissioningEngine::finish(const std::shared_ptr<Commissioning>& c,
                                 std::optional<Error> error) {
  // Marked first so any step still queued stops at isCurrent.
  c->finished = true;
  // Only cleared when `c` is still current, so finishing a replaced commissioning cannot drop its
  // successor.
  if (impl_.commissioning == c) impl_.commissioning.reset();
  // Cancelling the pending time-out keeps it from finishing the commissioning a second time.
  if (c->stepTimeout) c->stepTimeout->cancel();
  c->stepTimeout.reset();
  if (c->device) {
    // The device is told to revert only on failure and only while still reachable; its session is
    // closed in every case.
    if (error && !c->deviceGone) c->device->abortCommissioning();
    c->device->closeSession();
  }
  // Failures before commissionNode was accepted report as the session's outcome; later ones, and
  // success, report as commissioningComplete.
  bool sessionPhase = c->phase != Commissioning::Phase::commissioning;
  for (const auto& entry : impl_.delegates) {
    entry.queue.async([delegate = entry.delegate, controller = controller_, error, sessionPhase,
                       nodeID = c->nodeID] {
      auto d = delegate.lock();
      if (!d) return;
      if (sessionPhase) {
        d->commissioningSessionEstablishmentDone(*controller, error);
      } else {
        d->commissioningComplete(*controller, error,
                                 error ? std::nullopt : std::optional<std::uint64_t>(nodeID));
      }
    });
  }
  // Only a successful commissioning adds its node to the stored index.
  if (!error) {
    if (auto storage = impl_.storageDelegate.lock(); storage && impl_.storageDelegateQueue) {
      // The read, merge and write run on the storage delegate's queue, outside the controller's
      // mutex.
      impl_.storageDelegateQueue->async([storage, controller = controller_, nodeID = c->nodeID] {
        auto level = StorageSecurityLevel::secure;
        auto sharing = StorageSharingType::notShared;
        auto index = storage->valueForKey(*controller, kNodeIndexKey, level, sharing);
        StorageValue::Array nodes;
        if (index) {
          // A missing entry, or a value that is not an array, starts a new empty index.
          if (const auto* array = std::get_if<StorageValue::Array>(&index->value)) nodes = *array;
        }
        StorageValue node{nodeID};
        // A node already present is not added again: with [5, 7] stored, node 7 leaves it as is,
        // and node 9 makes it [5, 7, 9].
        if (std::none_of(nodes.begin(), nodes.end(),
                         [nodeID](const StorageValue& entry) { return isNodeID(entry, nodeID); }))
          nodes.push_back(node);
        // The whole list is written back under the same key, security level and sharing type it
        // was read with.
        storage->storeValue(*controller, StorageValue{nodes}, kNodeIndexKey, level, sharing);
      });
    }
  }
}

}  // namespace internal

using internal::CommissioningEngine;

DeviceController::DeviceController(const internal::ControllerSetup& setup)
    : impl_(std::make_unique<Impl>(setup)) {}

DeviceController::~DeviceController() = default;

// Reads nullopt once the controller is shut down.
std::optional<std::uint64_t> DeviceController::fabricID() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return std::nullopt;
  return impl_->setup.fabric.fabricID;
}

std::optional<std::uint64_t> DeviceController::compressedFabricID() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return std::nullopt;
  return impl_->setup.compressedFabricID;
}

bool DeviceController::isRunning() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

// A second call does nothing; the first also ends any current commissioning with a cancelled
// error.
void DeviceController::shutdown() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return;
  impl_->running = false;
  if (auto c = impl_->commissioning) {
    // shared_from_this requires the controller to be owned by a shared_ptr.
    CommissioningEngine engine(shared_from_this(), *impl_);
    engine.finish(c,
                  Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kCancelled,
                                         "Commissioning cancelled: the controller was shut down"));
  }
}

// Nothing prevents adding the same delegate twice, in which case it receives each callback twice.
void DeviceController::addDeviceControllerDelegate(std::weak_ptr<DeviceControllerDelegate> delegate,
                                                   dispatch::Queue queue) {
  std::lock_guard lock(impl_->mutex);
  impl_->delegates.push_back({std::move(delegate), std::move(queue)});
}

// Replaces any earlier storage delegate and its queue.
void DeviceController::setStorageDelegate(std::weak_ptr<StorageDelegate> delegate,
                                          dispatch::Queue queue) {
  std::lock_guard lock(impl_->mutex);
  impl_->storageDelegate = std::move(delegate);
  impl_->storageDelegateQueue = std::move(queue);
}

std::shared_ptr<StorageDelegate> DeviceController::storageDelegate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->storageDelegate.lock();
}

std::expected<void, Error> DeviceController::setupCommissioningSession(const SetupPayload& payload,
                                                                       std::uint64_t newNodeID) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return std::unexpected(incorrectState("the controller is not running"));
  // The node id is checked before any discovery work starts.
  if (!sim::isOperationalNodeID(newNodeID)) {
    return std::unexpected(Error::withDescription(
        kMTRErrorDomain, MTRErrorCode::kInvalidArgument,
        "Invalid node ID " + hex64(newNodeID) + ": not an operational node ID"));
  }
  // A new session may replace one still discovering or waiting for commissionNode, but not one
  // already commissioning.
  if (impl_->commissioning && impl_->commissioning->phase == Commissioning::Phase::commissioning) {
    return std::unexpected(incorrectState("a commissioning is already in progress"));
  }

  // kUnknown allows both transports; otherwise each flag enables its own, and a payload that
  // allows neither, for example one offering only Soft-AP, is refused.
  std::uint8_t capabilities = payload.discoveryCapabilities();
  bool unknown = capabilities == DiscoveryCapabilities::kUnknown;
  bool ble = unknown || (capabilities & DiscoveryCapabilities::kBLE);
  bool onNetwork = unknown || (capabilities & DiscoveryCapabilities::kOnNetwork);
  if (!ble && !onNetwork) {
    return std::unexpected(Error::withDescription(kCHIPErrorDomain, CHIPErrorCode::kNotSupported,
                                                  "Discovery over Soft-AP is not supported"));
  }
  bool radioOn = bluetooth::Radio::shared().state() == bluetooth::ManagerState::poweredOn;
  // A Bluetooth-only payload with the radio off fails now; when on-network is also allowed,
  // discovery goes on over the network.
  if (ble && !onNetwork && !radioOn) {
    return std::unexpected(Error::withDescription(
        kMTRErrorDomain, MTRErrorCode::kBluetoothUnavailable, "Bluetooth LE is not powered on"));
  }
  // An on-network-only payload without local network access fails now rather than scanning until
  // its time-out.
  if (onNetwork && !ble && !sim::World::shared().localNetworkAccess()) {
    return std::unexpected(Error::withDescription(
        kMTRErrorDomain, MTRErrorCode::kDNSSDUnauthorized,
        "DNS-SD browsing is not authorized: local network access is denied"));
  }

  // A session that has not reached commissionNode gives way to a new one: its requester has
  // moved on (timed out or cancelled), and the framework offers no other way to drop it.
  if (auto previous = impl_->commissioning) {
    // Marking it finished makes its queued steps stop; unlike finish, no delegate is told about
    // the replaced session.
    previous->finished = true;
    if (previous->stepTimeout) previous->stepTimeout->cancel();
    if (previous->device) {
      // The replaced device is told to revert even if it has gone silent.
      previous->device->abortCommissioning();
      previous->device->closeSession();
    }
  }
  auto c = std::make_shared<Commissioning>(payload);
  c->nodeID = newNodeID;
  // On-network goes first, so approachNextCandidate tries it before Bluetooth LE.
  if (onNetwork) c->transports.push_back(sim::Transport::onNetwork);
  if (ble) c->transports.push_back(sim::Transport::ble);
  // For example a session begun at time 100 gives up on discovery at 160.
  c->discoveryDeadline = dispatch::now() + kDiscoveryTimeoutSeconds;
  impl_->commissioning = c;
  // Discovery starts on the queue, so this call returns before any scan runs.
  CommissioningEngine::post(weak_from_this(), *impl_, 0,
                            [c](CommissioningEngine& e) { e.scan(c); });
  return {};
}

std::expected<void, Error> DeviceController::commissionNode(
    std::uint64_t nodeID, const CommissioningParameters& parameters) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return std::unexpected(incorrectState("the controller is not running"));
  auto c = impl_->commissioning;
  // The node id must be the one given to setupCommissioningSession, and PASE must have succeeded.
  if (!c || c->nodeID != nodeID || c->phase != Commissioning::Phase::sessionOpen) {
    return std::unexpected(
        incorrectState("no commissioning session is open for node " + hex64(nodeID)));
  }
  // Set before the step is queued, so a second commissionNode or a new session is refused from
  // here on.
  c->phase = Commissioning::Phase::commissioning;
  c->parameters = parameters;
  // Queued rather than run here, so this call returns at once; isCurrent is checked again because
  // a shutdown may come in between.
  CommissioningEngine::post(weak_from_this(), *impl_, 0, [c](CommissioningEngine& e) {
    if (e.isCurrent(c)) e.armFailSafe(c);
  });
  return {};
}

// Gives the controller's fabric and node id, or nullopt once shut down.
std::optional<DeviceControllerAccess::Identity> DeviceControllerAccess::identity(
    const DeviceController& controller) {
  std::lock_guard lock(controller.impl_->mutex);
  if (!controller.impl_->running) return std::nullopt;
  return Identity{controller.impl_->setup.fabric, controller.impl_->setup.nodeID};
}

}  // namespace platform::matter
