/*
 * Tests DeviceNOCIssuer, which signs a device's operational certificate from the hub credentials a
 * MatterCommissioner holds. The fixture points CORVANA_HOME at a temporary directory, builds a hub
 * root, makes a device-signer keypair and CSR for fabric 0x1F, has the hub sign an intermediate
 * for that key, and gives the commissioner a node id. Each test hands credentials to the
 * commissioner and calls issue, which gathers every completion of the synchronous issuer. It then
 * checks the chain, the coded error or the captured log lines; expectVerifiesUnderTheHub verifies
 * a chain with the openssl command line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commissioning/DeviceNOCIssuer.h"
#include "commissioning/MatterCommissioner.h"
#include "controller/MatterKeyManagement.h"
#include "controller/SecKeyMTRKeypair.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/Certificates.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/Keychain.h"
#include "platform/security/testing/FaultInjectingKeychain.h"
#include "platform/security/testing/ScopedKeychain.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::runCommand;
using corvana::testing::shellQuote;
using corvana::testing::writeFile;
using platform::matter::Certificates;
using platform::matter::OperationalCertificateChain;
using platform::security::SecKey;
using ::testing::Contains;
using ::testing::HasSubstr;

using Result = std::expected<OperationalCertificateChain, platform::Error>;

// The fabric that the root and intermediates are made for. The fabric_id text in the credentials
// must name this same value, or the device-signer key is not found, as the 0x2F case shows.
constexpr std::uint64_t kFabricId = 0x1F;
// The node id the issued certificate must carry; expectVerifiesUnderTheHub expects it in the
// subject as the 16 hex digits 0000000000001234.
constexpr std::uint64_t kNodeId = 0x0000000000001234;

// The hub's side of the credentials, made at test time: a root, and an intermediate for the
// phone's device-signer key, signed from the phone's own request.
struct Hub {
  // Each Hub gets its own random P-256 root key. rcac and icac start empty and are filled in by
  // the fixture or by the test.
  std::shared_ptr<SecKeyMTRKeypair> rootKeypair =
      std::make_shared<SecKeyMTRKeypair>(*SecKey::createRandomP256());
  Bytes rcac, icac;
};

// Reads the public key out of the base64 request and has the hub's root sign an intermediate for
// that key, so the intermediate certifies whichever key made the request.
Bytes intermediateFor(const Hub& hub, const std::string& signerRequestBase64) {
  auto request = platform::foundation::base64Decode(signerRequestBase64);
  auto point = Certificates::publicKeyFromCSR(*request);
  auto icac = Certificates::createIntermediateCertificate(
      *hub.rootKeypair, hub.rcac, *SecKey::createPublicKey(*point), 0xCACACACA00000003, kFabricId);
  return *icac;
}

// Builds credentials in the shape the bridge sends: base64 root and intermediate, plus fabric_id
// as text that the tests vary to check how it is parsed.
nlohmann::json credentialsFor(const Hub& hub, const std::string& fabricID) {
  return {{"rcac", platform::foundation::base64Encode(hub.rcac)},
          {"controller_icac", platform::foundation::base64Encode(hub.icac)},
          {"fabric_id", fabricID}};
}

// Makes a fresh P-256 key and a CSR signed by it, as a device would send. The key itself is
// dropped because the issuer only needs the request.
platform::matter::OperationalCSRInfo deviceRequest() {
  SecKey device = *SecKey::createRandomP256();
  auto der = platform::security::CertificateSigningRequestBuilder("device").derRequest(
      *device.copyPublicKey().copyExternalRepresentation(), device);
  return {*der};
}

class DeviceNOCIssuerTest : public ::testing::Test {
 protected:
  DeviceNOCIssuerTest() {
    // Set first, so the signer key and any credentials file made below land in the temporary home.
    environment_.set("CORVANA_HOME", home_.path().string());
    hub_.rcac =
        *Certificates::createRootCertificate(*hub_.rootKeypair, 0xCACACACA00000001, kFabricId);
    // The issuer later loads this key by fabric id, and the hub signs its intermediate from the
    // CSR, so the pair must exist before hub_.icac can be made.
    auto signer = MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("0x1F");
    hub_.icac = intermediateFor(hub_, signer->csr);
    commissioner_ = MatterCommissioner::create();
    // Without a node id the issuer fails with code 2, as
    // WithoutNodeIdentifierFailsBeforeTouchingTheKeychain shows, so the fixture sets one for every
    // other test.
    commissioner_->setLastCommissionedNodeId(kNodeId);
  }

  // Issues for `csr` and returns every completion it got, in order.
  std::vector<Result> issue(DeviceNOCIssuer& issuer,
                            const platform::matter::OperationalCSRInfo& csr = deviceRequest()) {
    std::vector<Result> results;
    // The callback captures results by reference, which is sound only because the issuer answers
    // before the call returns.
    issuer.issueOperationalCertificate(
        csr, {}, [&](Result result) { results.push_back(std::move(result)); });
    return results;  // synchronous: whatever came, came before the call returned
  }

  void expectVerifiesUnderTheHub(const OperationalCertificateChain& chain) {
    // Writes a DER certificate into the temporary home and converts it to PEM with openssl,
    // returning the PEM path.
    auto pem = [&](const std::string& name, const Bytes& der) {
      auto derPath = home_.path() / (name + ".der");
      auto pemPath = home_.path() / (name + ".pem");
      writeFile(derPath, der);
      runCommand("openssl x509 -inform DER -in " + shellQuote(derPath.string()) + " -out " +
                 shellQuote(pemPath.string()));
      return pemPath.string();
    };
    auto rcac = pem("rcac", chain.rootCertificate);
    auto icac = pem("icac", *chain.intermediateCertificate);
    auto noc = pem("noc", chain.operationalCertificate);
    // The intermediate is passed as untrusted, so the root file is the only trust anchor and the
    // RCAC to ICAC to NOC chain must link under strict X.509 checks.
    auto verified = runCommand("openssl verify -x509_strict -CAfile " + shellQuote(rcac) +
                               " -untrusted " + shellQuote(icac) + " " + shellQuote(noc));
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    auto subject = runCommand("openssl x509 -noout -subject -in " + shellQuote(noc));
    // The subject must carry the node id and the fabric id as 16 hex digits each, matching kNodeId
    // and kFabricId.
    EXPECT_EQ(subject.output,
              "subject=1.3.6.1.4.1.37244.1.1 = 0000000000001234, "
              "1.3.6.1.4.1.37244.1.5 = 000000000000001F\n");
  }

  // Keeps the full messages, logger prefix and level mark included, so tests match them whole.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : log_.entries()) out.push_back(entry.message);
    return out;
  }

  // Declared first, so it is destroyed last, after every member that writes into it.
  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  Hub hub_;
  std::shared_ptr<MatterCommissioner> commissioner_;
};

TEST_F(DeviceNOCIssuerTest, IssuesADeviceCertificateThatVerifiesUnderTheHubsRoot) {
  commissioner_->setLastCredentialsFromBridge(credentialsFor(hub_, "0x1F"));
  DeviceNOCIssuer issuer(commissioner_);
  // With full credentials, the issuer does not ask for attestation certificate validation to be
  // skipped.
  EXPECT_FALSE(issuer.shouldSkipAttestationCertificateValidation());
  auto results = issue(issuer);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_THAT(results[0], IsOk());
  // The hub's own root and intermediate come back unchanged beside the new NOC, with no admin
  // subject.
  EXPECT_EQ(results[0]->rootCertificate, hub_.rcac);
  EXPECT_EQ(results[0]->intermediateCertificate, hub_.icac);
  EXPECT_EQ(results[0]->adminSubject, std::nullopt);
  expectVerifiesUnderTheHub(*results[0]);
  auto logged = lines();
  // The prefix includes the green info mark, so these lines only match if they were logged at info
  // level.
  const std::string info = "CorvanaMatter [MatterCommissioner] 🟢 DeviceNOCIssuer: Option B – ";
  EXPECT_THAT(logged, Contains(info + "signer keypair matches ICAC certificate: true"));
  EXPECT_THAT(logged, Contains(info + "signed device NOC locally (RCAC → ICAC → NOC)"));
  // The root identity line ends in a digest that differs on each run, so only its stable start is
  // matched.
  EXPECT_THAT(logged, Contains(HasSubstr("DeviceNOCIssuer: Option B – RCAC identity: subject='"
                                         "CACACACA00000001' is_self_signed_seq=true "
                                         "pubkey_sha256=")));
  EXPECT_THAT(logged, Contains(HasSubstr("DeviceNOCIssuer: Option B – NOC X509→Matter "
                                         "conversion OK (x509_len=")));
}

// The certificates' log lines are worked out once per certificate: the same hub logs the same
// lines each time, and a new hub's certificates are logged for what they are.
TEST_F(DeviceNOCIssuerTest, LogsEachHubsOwnCertificatesEveryTime) {
  // A second hub with a different root serial and an intermediate for a newly generated signer key
  // of the same fabric.
  Hub other;
  other.rcac =
      *Certificates::createRootCertificate(*other.rootKeypair, 0xCACACACA00000002, kFabricId);
  other.icac = intermediateFor(
      other, MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("0x1F")->csr);
  DeviceNOCIssuer issuer(commissioner_);
  auto rootLines = [&] {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find("RCAC identity: subject=") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  // All three issues go through one issuer, with hub_ twice and then other, so logging per
  // certificate is checked both on a repeat and on a change of root.
  for (const Hub* hub : {&hub_, &hub_, &other}) {
    commissioner_->setLastCredentialsFromBridge(credentialsFor(*hub, "0x1F"));
    auto results = issue(issuer);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_THAT(results[0], IsOk());
  }
  auto logged = rootLines();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_THAT(logged[0], HasSubstr("subject='CACACACA00000001' is_self_signed_seq=true"));
  // The same hub gives the same line byte for byte, digest included.
  EXPECT_EQ(logged[1], logged[0]);
  EXPECT_THAT(logged[2], HasSubstr("subject='CACACACA00000002' is_self_signed_seq=true"));
}

TEST_F(DeviceNOCIssuerTest, ReadsTheFabricIdentifierAsHexWithOrWithoutPrefix) {
  // Bare hex, a lower-case prefix, and an upper-case prefix with mixed-case digits must all read
  // as 0x1F.
  for (const char* fabricID : {"1F", "0x1F", "0X1f"}) {
    SCOPED_TRACE(fabricID);
    commissioner_->setLastCredentialsFromBridge(credentialsFor(hub_, fabricID));
    DeviceNOCIssuer issuer(commissioner_);
    auto results = issue(issuer);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_THAT(results[0], IsOk());
    expectVerifiesUnderTheHub(*results[0]);
  }
}

TEST_F(DeviceNOCIssuerTest, FallsBackToTheCredentialsFileUnlessTheBridgeObjectIsComplete) {
  auto incomplete = credentialsFor(hub_, "0x1F");
  // An empty intermediate makes the bridge object incomplete, so the issuer turns to the
  // credentials file instead.
  incomplete["controller_icac"] = "";
  commissioner_->setLastCredentialsFromBridge(incomplete);
  DeviceNOCIssuer issuer(commissioner_);

  auto withoutFile = issue(issuer);
  ASSERT_EQ(withoutFile.size(), 1u);
  // With no file either, the issuer fails with code 6 and the OPTION_B_REQUIRED code.
  ASSERT_THAT(withoutFile[0], HasError("DeviceNOCIssuer", 6));
  EXPECT_EQ(withoutFile[0].error().errorCode(), "OPTION_B_REQUIRED");
  EXPECT_EQ(withoutFile[0].error().localizedDescription(),
            "Device NOC requires Option B. Ensure the controller has device-signer ICAC "
            "provisioned and run credential setup (ensurePICredentialsReady) before "
            "commissioning.");

  // The file goes under the commissioner's credentials path in the temporary home, whose directory
  // may not exist yet. Its fabric_id is written without a prefix.
  std::filesystem::create_directories(commissioner_->credentialsFileURL().parent_path());
  writeFile(commissioner_->credentialsFileURL(), credentialsFor(hub_, "1F").dump());
  // The same issuer now succeeds, so the file is read when issuing and not when the issuer is
  // built.
  auto withFile = issue(issuer);
  ASSERT_EQ(withFile.size(), 1u);
  ASSERT_THAT(withFile[0], IsOk());
  expectVerifiesUnderTheHub(*withFile[0]);
}

TEST_F(DeviceNOCIssuerTest, ASignerKeyThatDoesNotMatchTheIntermediateStillGivesAChain) {
  Hub other;
  other.rcac = hub_.rcac;
  other.rootKeypair = hub_.rootKeypair;
  SecKey stranger = *SecKey::createRandomP256();
  // Same root as hub_, but the intermediate certifies a random key rather than the device signer,
  // so the signer key no longer matches it.
  other.icac = *Certificates::createIntermediateCertificate(*hub_.rootKeypair, hub_.rcac,
                                                            stranger.copyPublicKey(), 7, kFabricId);
  commissioner_->setLastCredentialsFromBridge(credentialsFor(other, "0x1F"));
  DeviceNOCIssuer issuer(commissioner_);
  auto results = issue(issuer);
  ASSERT_EQ(results.size(), 1u);
  // A mismatch is logged as an error, yet a chain is still returned; its signature is not verified
  // here.
  EXPECT_THAT(results[0], IsOk());
  EXPECT_THAT(lines(), Contains("CorvanaMatter [MatterCommissioner] 🔴 DeviceNOCIssuer: Option B – "
                                "signer keypair does not match ICAC certificate; generated NOC "
                                "signature would be invalid"));
}

TEST_F(DeviceNOCIssuerTest, RefusesWithItsCodedErrors) {
  commissioner_->setLastCredentialsFromBridge(credentialsFor(hub_, "0x1F"));
  auto tampered = deviceRequest();
  // Flips the low bit of a byte near the end of the DER request, which lies in its signature, so
  // the CSR no longer verifies.
  tampered.csr[tampered.csr.size() - 3] ^= 0x01;
  struct Case {
    const char* name;
    nlohmann::json credentials;
    platform::matter::OperationalCSRInfo csr;
    // Text that some captured log line must contain; empty means no log line is required.
    std::string warning;
  };
  const Case cases[] = {
      {"a CSR whose signature does not verify", credentialsFor(hub_, "0x1F"), tampered,
       "publicKeyFromCSR failed: "},
      {"no device-signer key for the fabric", credentialsFor(hub_, "0x2F"), deviceRequest(),
       "DeviceNOCIssuer: Option B credentials present but failed to load device-signer ICAC key "
       "for fabric_id 0x2F: "},
      {"a fabric identifier with blanks", credentialsFor(hub_, " 0x1F"), deviceRequest(), ""},
      {"a root that is not base64",
       [&] {
         auto c = credentialsFor(hub_, "0x1F");
         c["rcac"] = "not base64!";
         return c;
       }(),
       deviceRequest(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sink made for this case, so the warning is looked for among this case's lines.
    platform::log::testing::CaptureSink log;
    commissioner_->setLastCredentialsFromBridge(c.credentials);
    DeviceNOCIssuer issuer(commissioner_);
    auto results = issue(issuer, c.csr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_THAT(results[0], HasError("DeviceNOCIssuer", 6));
    // An empty warning counts as found at once; otherwise any entry containing the text sets
    // warned.
    bool warned = c.warning.empty();
    for (const auto& entry : log.entries())
      warned |= entry.message.find(c.warning) != std::string::npos;
    EXPECT_TRUE(warned);
  }
}

TEST_F(DeviceNOCIssuerTest, WithoutNodeIdentifierFailsBeforeTouchingTheKeychain) {
  commissioner_->setLastCredentialsFromBridge(credentialsFor(hub_, "0x1F"));
  commissioner_->setLastCommissionedNodeId(std::nullopt);
  // Wraps the default keychain so its calls are counted, and ScopedKeychain installs the wrapper
  // for the issuer to use.
  auto keychain = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::defaultKeychain());
  platform::security::testing::ScopedKeychain installed(keychain);
  DeviceNOCIssuer issuer(commissioner_);
  auto results = issue(issuer);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_THAT(results[0], HasError("DeviceNOCIssuer", 2));
  EXPECT_EQ(results[0].error().localizedDescription(),
            "No node ID assigned for this commissioning session");
  // No keychain calls at all: the node id is checked before any key is loaded.
  EXPECT_EQ(keychain->callCount(), 0);
  EXPECT_THAT(lines(), Contains("CorvanaMatter [MatterCommissioner] 🔴 DeviceNOCIssuer: "
                                "lastCommissionedNodeId is nil"));
}

TEST_F(DeviceNOCIssuerTest, WithoutCommissionerFailsWithCodeOne) {
  // An empty weak_ptr leaves no commissioner to reach, which gives code 1.
  DeviceNOCIssuer issuer(std::weak_ptr<MatterCommissioner>{});
  auto results = issue(issuer);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_THAT(results[0], HasError("DeviceNOCIssuer", 1));
  EXPECT_EQ(results[0].error().localizedDescription(), "Commissioner not available");
}

}  // namespace
}  // namespace corvana
