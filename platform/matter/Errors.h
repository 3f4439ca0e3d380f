#pragma once

#include <cstdint>

namespace platform::matter {

// Every error the Matter stand-in raises, by domain, with the codes callers branch on.
//
// Which simulated situation raises which error, with the words its description holds. The
// descriptions hold those words and none of the other words commissioning code looks for
// ("ble", "timeout", "connection"...), so that each situation reaches its own branch.
//
// Refused at once by setupCommissioningSession or commissionNode:
//   setup payload text that does not parse ......... MTRErrorDomain 4 "Invalid setup payload"
//   payload offering only Soft-AP discovery ......... CHIPErrorDomain 108 "not supported"
//   Bluetooth LE forced, radio not powered on ....... MTRErrorDomain 108 "Bluetooth LE"
//   on-network forced, world denies local network ... MTRErrorDomain 15 "DNS-SD"
//   controller shut down; commissionNode already
//     running for another session ................... CHIPErrorDomain 3 "Incorrect state"
//   node id outside the operational range ........... MTRErrorDomain 4 "node ID"
//   commissionNode without an open session .......... CHIPErrorDomain 3 "Incorrect state"
// To the controller delegates (session established, or commissioning complete):
//   no device advertises the discriminator (60 s) ... CHIPErrorDomain 50 "Timeout"
//   device stops answering at a step (fault
//     noResponse, Bluetooth switched off) ........... CHIPErrorDomain 50 "Timeout"
//   passcode does not match (or fault pase) ......... MTRErrorDomain 8 "PASE"
//   fail-safe runs out before the end (delays) ...... CHIPErrorDomain 176 "timed out"
//   fault armFailSafe or commissioningComplete ...... CHIPErrorDomain 3 "Incorrect state"
//   country code not two characters (or fault
//     configRegulatory) ............................. MTRInteractionErrorDomain 0x87
//                                                     "ConfigRegulatory"
//   attestation chain under an untrusted root ....... MTRErrorDomain 1, user info "errorCode"
//     (world file "attestation": "untrusted")         74, "AttestationVerification",
//                                                     "PAI's AKID: "
//   attestation signature broken (fault attestation)  CHIPErrorDomain 32
//                                                     "AttestationVerification"
//   CSR whose signature does not verify (fault
//     csrRequest) ................................... MTRErrorDomain 8 "Invalid NOCSRElements"
//   no certificate issuer ........................... MTRErrorDomain 6 "certificate issuer"
//   the system's issuer fails ....................... its own error, unchanged
//   device refuses the issued chain (or fault
//     addNOC) ....................................... CHIPErrorDomain 177 "AddNOC"
//   no credentials for the device's network radio ... MTRErrorDomain 4 "network credentials"
//   network refused or not joined: wrong password
//     7, unknown network 5, fault networkSetup or
//     connectNetwork: its networkingStatus .......... CHIPErrorDomain 172 "networkingStatus=N"
//   device not found on the operational network
//     (fault findOperational) ....................... CHIPErrorDomain 172 "operational network"
//   controller shut down during a commissioning ..... CHIPErrorDomain 116 "cancelled"
// To a cluster read or write:
//   device never answers, or is not reachable ....... CHIPErrorDomain 50 "Timeout"
//   NodeLabel over 32 bytes; invalid ACL entry ...... MTRInteractionErrorDomain 0x87 "constraint"
//   more ACL entries than the device holds (4) ...... MTRInteractionErrorDomain 0x89 "resource"
//   the node lacks the privilege the access needs ... MTRInteractionErrorDomain 0x7E "access"
//   endpoint or cluster the device does not have .... MTRInteractionErrorDomain 0x7F, 0xC3
//   controller shut down ............................ CHIPErrorDomain 3 "Incorrect state"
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
