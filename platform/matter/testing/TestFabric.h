#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/DeviceControllerStartupParams.h"
#include "platform/matter/Keypair.h"
#include "platform/matter/OperationalCertificateIssuer.h"
#include "platform/matter/Storage.h"
#include "platform/security/SecKey.h"

namespace platform::matter {

// A Keypair over an in-memory P-256 key, for tests.
class TestKeypair : public Keypair {
 public:
  // A fresh random key.
  TestKeypair();
  explicit TestKeypair(security::SecKey privateKey);

  using Keypair::signMessageECDSA_DER;
  using Keypair::signMessageECDSA_RAW;
  std::optional<security::SecKey> publicKey() const override;
  std::optional<std::vector<std::uint8_t>> publicKeyData() const override;
  std::vector<std::uint8_t> signMessageECDSA_DER(std::span<const std::uint8_t> message,
                                                 std::optional<Error>* error) const override;
  std::vector<std::uint8_t> signMessageECDSA_RAW(std::span<const std::uint8_t> message,
                                                 std::optional<Error>* error) const override;

 private:
  security::SecKey key_;
};

// A fabric made at test time: a root, an intermediate that signs node certificates, and a
// controller node with its keypair and operational certificate.
//
//   auto fabric = TestFabric::create();
//   auto controller = factory.createControllerOnNewFabric(fabric.startupParams());
struct TestFabric {
  static constexpr std::uint64_t kDefaultFabricID = 0x0000'0000'0000'0F0F;
  static constexpr std::uint64_t kDefaultControllerNodeID = 0x0000'0000'0001'B669;

  // Aborts when a certificate cannot be made: every test using it would fail anyway.
  static TestFabric create(std::uint64_t fabricID = kDefaultFabricID,
                           std::uint64_t controllerNodeID = kDefaultControllerNodeID);

  // Startup parameters for the controller node (vendor 0xFFF1), without an issuer.
  DeviceControllerStartupParams startupParams() const;

  std::uint64_t fabricID = 0;
  std::uint64_t controllerNodeID = 0;
  std::shared_ptr<TestKeypair> rootKeypair;
  std::shared_ptr<TestKeypair> intermediateKeypair;
  std::shared_ptr<TestKeypair> controllerKeypair;
  std::vector<std::uint8_t> rootCertificate;
  std::vector<std::uint8_t> intermediateCertificate;
  std::vector<std::uint8_t> controllerCertificate;
  std::vector<std::uint8_t> ipk;
};

// An issuer that signs each device's certificate with a TestFabric's intermediate, for the node
// id it is told; or fails with the error it is told. Thread-safe.
class TestCertificateIssuer : public OperationalCertificateIssuer {
 public:
  explicit TestCertificateIssuer(TestFabric fabric);

  // The node id the next certificate is issued for.
  void setNodeID(std::uint64_t nodeID);
  // Makes every later request fail with `error`.
  void failWith(Error error);
  void setSkipAttestationCertificateValidation(bool skip);
  int requestCount() const;

  bool shouldSkipAttestationCertificateValidation() const override;
  void issueOperationalCertificate(const OperationalCSRInfo& csrInfo,
                                   const DeviceAttestationInfo& attestationInfo,
                                   DeviceController& controller, Completion completion) override;

 private:
  const TestFabric fabric_;
  mutable std::mutex mutex_;
  std::uint64_t nodeID_ = 0;
  std::optional<Error> failure_;
  bool skipAttestation_ = false;
  int requests_ = 0;
};

// The factory's storage kept in a map, for tests. Thread-safe.
class InMemoryStorage : public Storage {
 public:
  std::optional<std::vector<std::uint8_t>> storageData(const std::string& key) override;
  bool setStorageData(const std::vector<std::uint8_t>& value, const std::string& key) override;
  bool removeStorageData(const std::string& key) override;

  std::map<std::string, std::vector<std::uint8_t>> values() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>> values_;
};

}  // namespace platform::matter
