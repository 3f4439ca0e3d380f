/*
 * Test doubles for a Matter controller's crypto, certificate issuing and storage. TestKeypair
 * signs with an in-memory P-256 key. TestFabric builds a root, intermediate and controller
 * certificate chain from three fresh keypairs, and TestCertificateIssuer signs each device's
 * operational certificate with that fabric's intermediate. InMemoryStorage keeps key/value bytes
 * in a map. Failures while making keys or fabric certificates abort the process through fatal,
 * while per-request failures in the issuer reach its completion instead; the issuer and the
 * storage each guard their state with their own mutex.
 */
#include "platform/matter/testing/TestFabric.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/matter/Certificates.h"
#include "platform/matter/Errors.h"

namespace platform::matter {
namespace {

// Writes the failed step's name and the error's description to stderr before aborting, so a broken
// setup names its cause.
[[noreturn]] void fatal(const char* what, const Error& error) {
  std::fprintf(stderr, "TestFabric: %s: %s\n", what, error.localizedDescription().c_str());
  std::abort();
}

security::SecKey randomKey() {
  auto key = security::SecKey::createRandomP256();
  if (!key) fatal("key generation", key.error());
  return *key;
}

// Unwraps a std::expected or aborts with `what`; the value is moved out because the result is
// taken by value.
template <typename T>
T valueOr(std::expected<T, Error> result, const char* what) {
  if (!result) fatal(what, result.error());
  return std::move(*result);
}

}  // namespace

TestKeypair::TestKeypair() : key_(randomKey()) {}
TestKeypair::TestKeypair(security::SecKey privateKey) : key_(std::move(privateKey)) {}

// copyPublicKey yields a key directly, so the optional returned here is always engaged; create
// relies on that when it dereferences it.
std::optional<security::SecKey> TestKeypair::publicKey() const { return key_.copyPublicKey(); }

// Returns nullopt only when the public key's external representation cannot be produced.
std::optional<std::vector<std::uint8_t>> TestKeypair::publicKeyData() const {
  auto data = key_.copyPublicKey().copyExternalRepresentation();
  if (!data) return std::nullopt;
  return *data;
}

// An error is written only when the caller passed a non-null pointer; on failure the signature is
// empty.
std::vector<std::uint8_t> TestKeypair::signMessageECDSA_DER(std::span<const std::uint8_t> message,
                                                            std::optional<Error>* error) const {
  auto signature = key_.createSignature(message);
  if (!signature) {
    if (error != nullptr) *error = signature.error();
    return {};
  }
  return *signature;
}

std::vector<std::uint8_t> TestKeypair::signMessageECDSA_RAW(std::span<const std::uint8_t> message,
                                                            std::optional<Error>* error) const {
  // The DER ECDSA signature is decoded into r and s, and each is written as a 32-byte big-endian
  // number padded with leading zeros. This gives r followed by s in 64 bytes. For example, an r
  // with 31 significant bytes gets one leading 0x00.
  auto der = signMessageECDSA_DER(message, error);
  const unsigned char* cursor = der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (signature == nullptr) {
    if (error != nullptr)
      *error = Error::withDescription(kMTRErrorDomain, MTRErrorCode::kGeneralError,
                                      "signature conversion failed");
    return {};
  }
  std::vector<std::uint8_t> raw(64);
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
  // Freed only after both halves have been copied into raw.
  ECDSA_SIG_free(signature);
  return raw;
}

// Order matters: each certificate is signed with the previous level's keypair and names the
// previous certificate as its issuer, so the root must come first, then the intermediate, then the
// controller.
TestFabric TestFabric::create(std::uint64_t fabricID, std::uint64_t controllerNodeID) {
  TestFabric fabric;
  fabric.fabricID = fabricID;
  fabric.controllerNodeID = controllerNodeID;
  fabric.rootKeypair = std::make_shared<TestKeypair>();
  fabric.intermediateKeypair = std::make_shared<TestKeypair>();
  fabric.controllerKeypair = std::make_shared<TestKeypair>();
  fabric.rootCertificate = valueOr(
      Certificates::createRootCertificate(*fabric.rootKeypair, 1, fabricID), "root certificate");
  fabric.intermediateCertificate =
      valueOr(Certificates::createIntermediateCertificate(
                  *fabric.rootKeypair, fabric.rootCertificate,
                  *fabric.intermediateKeypair->publicKey(), 2, fabricID),
              "intermediate certificate");
  fabric.controllerCertificate =
      valueOr(Certificates::createOperationalCertificate(
                  *fabric.intermediateKeypair, fabric.intermediateCertificate,
                  *fabric.controllerKeypair->publicKey(), fabricID, controllerNodeID),
              "controller certificate");
  // Every fabric made here gets the same fixed 16-byte ipk, so two fabrics differ only in their
  // keys, ids and certificates.
  fabric.ipk = std::vector<std::uint8_t>(16, 0x5A);
  return fabric;
}

DeviceControllerStartupParams TestFabric::startupParams() const {
  DeviceControllerStartupParams params;
  params.ipk = ipk;
  // The params share the fabric's TestKeypair through the shared_ptr rather than holding a copy of
  // it.
  params.operationalKeypair = controllerKeypair;
  params.operationalCertificate = controllerCertificate;
  params.intermediateCertificate = intermediateCertificate;
  params.rootCertificate = rootCertificate;
  params.vendorID = 0xFFF1;
  return params;
}

TestCertificateIssuer::TestCertificateIssuer(TestFabric fabric) : fabric_(std::move(fabric)) {}

// nodeID_ is read when a request starts, so a change affects only requests that begin after it.
void TestCertificateIssuer::setNodeID(std::uint64_t nodeID) {
  std::lock_guard lock(mutex_);
  nodeID_ = nodeID;
}

// A later call replaces the stored error; nothing in this class clears it.
void TestCertificateIssuer::failWith(Error error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void TestCertificateIssuer::setSkipAttestationCertificateValidation(bool skip) {
  std::lock_guard lock(mutex_);
  skipAttestation_ = skip;
}

int TestCertificateIssuer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestCertificateIssuer::shouldSkipAttestationCertificateValidation() const {
  std::lock_guard lock(mutex_);
  return skipAttestation_;
}

// Counts the request and reads the failure and node id under the lock, then releases the lock
// before parsing the CSR and calling completion, so the completion runs without the mutex held.
// The chain is the new NOC, the intermediate and the root, with no fourth element. The attestation
// info and the controller are ignored.
void TestCertificateIssuer::issueOperationalCertificate(const OperationalCSRInfo& csrInfo,
                                                        const DeviceAttestationInfo&,
                                                        DeviceController&, Completion completion) {
  std::uint64_t nodeID;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    // An injected failure is reported before the CSR is read, but the request has already been
    // counted.
    if (failure_) {
      completion(std::unexpected(*failure_));
      return;
    }
    nodeID = nodeID_;
  }
  auto point = Certificates::publicKeyFromCSR(csrInfo.csr);
  if (!point) {
    completion(std::unexpected(point.error()));
    return;
  }
  auto key = security::SecKey::createPublicKey(*point);
  if (!key) {
    completion(std::unexpected(key.error()));
    return;
  }
  auto noc = Certificates::createOperationalCertificate(*fabric_.intermediateKeypair,
                                                        fabric_.intermediateCertificate, *key,
                                                        fabric_.fabricID, nodeID);
  if (!noc) {
    completion(std::unexpected(noc.error()));
    return;
  }
  completion(OperationalCertificateChain{*noc, fabric_.intermediateCertificate,
                                         fabric_.rootCertificate, std::nullopt});
}

// Returns a copy of the stored bytes, or nullopt for an absent key.
std::optional<std::vector<std::uint8_t>> InMemoryStorage::storageData(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Always reports success and overwrites any existing value under the key.
bool InMemoryStorage::setStorageData(const std::vector<std::uint8_t>& value,
                                     const std::string& key) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
  return true;
}

// Returns false when the key was not present.
bool InMemoryStorage::removeStorageData(const std::string& key) {
  std::lock_guard lock(mutex_);
  return values_.erase(key) > 0;
}

// Returns a copy taken under the lock, so the caller can inspect it while other threads keep
// writing.
std::map<std::string, std::vector<std::uint8_t>> InMemoryStorage::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace platform::matter
