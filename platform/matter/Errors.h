#pragma once

#include <cstdint>

namespace platform::matter {

// Every error the Matter stand-in raises, by domain, with the codes callers branch on.
//
// Which simulated situation raises which error. "Refused" errors come back from the call itself;
// "callback" errors reach the controller delegate (session established, or commissioning
// complete); "reply" errors reach a cluster read or write. Descriptions are built so that they
// hold the words named here and none of the other words commissioning code looks for.
//
// | Situation (how to simulate it)                                   | Where    | Domain, code                       | Description holds                          |
// |------------------------------------------------------------------|----------|------------------------------------|--------------------------------------------|
// | setup payload text does not parse                                | refused  | MTRErrorDomain 4                   | "Invalid setup payload"                    |
// | payload offers only Soft-AP discovery                            | refused  | CHIPErrorDomain 108                | "not supported"                            |
// | Bluetooth LE forced while the radio is not powered on            | refused  | MTRErrorDomain 108                 | "Bluetooth LE"                             |
// | on-network forced while the world denies local network access    | refused  | MTRErrorDomain 15                  | "DNS-SD"                                   |
// | controller shut down, or a commissioning already in progress     | refused  | CHIPErrorDomain 3                  | "Incorrect state"                          |
// | node id outside the operational range                            | refused  | MTRErrorDomain 4                   | "node ID"                                  |
// | commissionNode without an open session for that node             | refused  | CHIPErrorDomain 3                  | "Incorrect state"                          |
// | no device advertises the discriminator (framework gives up)      | callback | CHIPErrorDomain 50                 | "Timeout"                                  |
// | device stops answering at a commissioning step (fault noResponse)| callback | CHIPErrorDomain 50                 | "Timeout"                                  |
// | passcode does not match the open window (or fault pase)          | callback | MTRErrorDomain 8                   | "PASE"                                     |
// | fail-safe expires before the commissioning completes (delays)    | callback | CHIPErrorDomain kFailSafeExpired   | "timed out"                                |
// | fault armFailSafe                                                | callback | CHIPErrorDomain 3                  | "Incorrect state"                          |
// | country code not exactly two characters (or fault configRegulatory) | callback | MTRInteractionErrorDomain 0x87  | "ConfigRegulatory"                         |
// | attestation chain under a root missing from the trust roots      | callback | MTRErrorDomain 1, "errorCode" 74   | "AttestationVerification", "PAI's AKID: "  |
// | attestation signature or chain broken (fault attestation)        | callback | CHIPErrorDomain 32                 | "Attestation"                              |
// | CSR whose signature does not verify (fault csrRequest)           | callback | MTRErrorDomain 8                   | "Invalid NOCSRElements"                    |
// | no certificate issuer configured                                 | callback | MTRErrorDomain 6                   | "certificate issuer"                       |
// | the system's issuer fails                                        | callback | the issuer's own error, unchanged  |                                            |
// | device refuses the issued chain (or fault addNOC)                | callback | CHIPErrorDomain kOperationalCertificateRefused | "AddNOC"                       |
// | no credentials for the device's network interface                | callback | MTRErrorDomain 4                   | "network credentials"                      |
// | network refused or not joined (wrong password: 7, unknown        | callback | CHIPErrorDomain 172                | "networkingStatus=N"                       |
// |   network: 5, fault networkSetup / connectNetwork: its status)   |          |                                    |                                            |
// | device not found on the operational network (fault findOperational) | callback | CHIPErrorDomain 172             | "operational"                              |
// | controller shut down during a commissioning                      | callback | CHIPErrorDomain 116                | "cancelled"                                |
// | device never answers a read or write, or is not reachable        | reply    | CHIPErrorDomain 50                 | "Timeout"                                  |
// | NodeLabel longer than 32 bytes                                    | reply    | MTRInteractionErrorDomain 0x87     | "constraint"                               |
// | ACL entry invalid                                                | reply    | MTRInteractionErrorDomain 0x87     | "constraint"                               |
// | more ACL entries than the device holds per fabric                | reply    | MTRInteractionErrorDomain 0x89     | "resource"                                 |
// | the reading node lacks the privilege the attribute needs         | reply    | MTRInteractionErrorDomain 0x7E     | "access"                                   |
// | endpoint or cluster the device does not have                     | reply    | MTRInteractionErrorDomain 0x7F, 0xC3 | "endpoint", "cluster"                    |
//
// Errors of the operating system underneath (errno values) never become codes here.

// The domain of the errors that the Matter framework reports itself.
inline constexpr const char* kMTRErrorDomain = "MTRErrorDomain";

// The domain of the device stack under the framework: its own numbering of failures.
inline constexpr const char* kCHIPErrorDomain = "CHIPErrorDomain";

// The domain of status codes a device answers an interaction with, numbered as the Matter
// standard's interaction-model statuses.
inline constexpr const char* kMTRInteractionErrorDomain = "MTRInteractionErrorDomain";

// Codes of kMTRErrorDomain, with the framework's numbering.
struct MTRErrorCode {
  // A failure of the stack that has no code of its own here; user info "errorCode" holds the
  // stack's code (for example 74, an attestation root that is not trusted).
  static constexpr std::int64_t kGeneralError = 1;
  // Input the framework was handed cannot be used: a setup payload that does not parse (wrong
  // prefix, length or characters, bad check digit, a passcode the standard forbids), startup
  // parameters whose certificates, keys or identity protection key do not fit together.
  static constexpr std::int64_t kInvalidArgument = 4;
  // The framework is not in a state that allows the call: factory started twice or not started,
  // fabric missing from or damaged in storage.
  static constexpr std::int64_t kInvalidState = 6;
  // A cryptographic check failed: the passcode session, or a device's signing request.
  static constexpr std::int64_t kIntegrityCheckFailed = 8;
  // A new fabric that the factory's storage already holds.
  static constexpr std::int64_t kFabricExists = 11;
  // On-network discovery is not allowed (local network access denied).
  static constexpr std::int64_t kDNSSDUnauthorized = 15;
  // Bluetooth LE is needed but the radio is not powered on (off, unauthorized, unsupported).
  static constexpr std::int64_t kBluetoothUnavailable = 108;
};

// Codes of kCHIPErrorDomain.
struct CHIPErrorCode {
  static constexpr std::int64_t kIncorrectState = 3;
  // A device's attestation does not verify: a signature or a certificate of its chain.
  static constexpr std::int64_t kInvalidAttestation = 32;
  static constexpr std::int64_t kTimeout = 50;
  // The attestation chain leads to no trusted root; carried as "errorCode" of a general error.
  static constexpr std::int64_t kAttestationRootNotTrusted = 74;
  // A discovery method the stand-in does not offer (Soft-AP).
  static constexpr std::int64_t kNotSupported = 108;
  static constexpr std::int64_t kCancelled = 116;
  // The device could not be put on its operational network, or was not found there.
  static constexpr std::int64_t kNetworkCommissioningFailed = 172;
  // The device's fail-safe timer ran out before the commissioning completed.
  static constexpr std::int64_t kFailSafeExpired = 176;
  // The device refused the operational certificate chain it was given.
  static constexpr std::int64_t kOperationalCertificateRefused = 177;
};

// Codes of kMTRInteractionErrorDomain: the Matter standard's interaction statuses.
struct MTRInteractionErrorCode {
  static constexpr std::int64_t kFailure = 0x01;
  static constexpr std::int64_t kUnsupportedAccess = 0x7E;
  static constexpr std::int64_t kUnsupportedEndpoint = 0x7F;
  static constexpr std::int64_t kUnsupportedAttribute = 0x86;
  static constexpr std::int64_t kConstraintError = 0x87;
  static constexpr std::int64_t kUnsupportedWrite = 0x88;
  static constexpr std::int64_t kResourceExhausted = 0x89;
  static constexpr std::int64_t kUnsupportedCluster = 0xC3;
};

// User-info key of a general error that carries the stack's own code (an integer).
inline constexpr const char* kMTRErrorCodeKey = "errorCode";

}  // namespace platform::matter
