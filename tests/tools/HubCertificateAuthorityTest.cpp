/*
 * Tests the hub certificate authority both as a class and as a program. Phone-side keys and base64
 * certificate signing requests are made fresh, the authority signs them, and the simulated Matter
 * chain checks verify the results. The controller's certificate must sit directly under the root,
 * and the device-signer certificate must work as an intermediate that can sign device
 * certificates. Other cases feed bad fabric IDs and requests and expect the authority's error
 * codes, or a failing exit status with no output from the program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/SecKey.h"
#include "tests/platform/appgroup/ChildProcess.h"
#include "tests/support/Matchers.h"
#include "tools/HubCertificateAuthority.h"

namespace corvana::tools {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using platform::foundation::base64Decode;
using platform::foundation::base64Encode;
using platform::security::SecKey;

// A key of the phone's and its request, as the phone's request functions give it.
struct PhoneKey {
  SecKey key;
  std::string request;  // base64 of the DER PKCS#10 request
};

// Makes a random P-256 key and a request carrying its public key and signed by it, returned as
// base64 of the DER form the authority takes.
PhoneKey makePhoneKey() {
  auto key = SecKey::createRandomP256();
  EXPECT_THAT(key, IsOk());
  auto point = key->copyPublicKey().copyExternalRepresentation();
  auto der = platform::security::CertificateSigningRequestBuilder("Intermediate CA")
                 .derRequest(*point, *key);
  EXPECT_THAT(der, IsOk());
  return {*key, base64Encode(*der)};
}

std::vector<std::uint8_t> pointOf(const SecKey& key) {
  return *key.copyPublicKey().copyExternalRepresentation();
}

// Decodes a base64 JSON string, recording a test failure when the value is not a string, and
// returning no bytes when it is not base64.
std::vector<std::uint8_t> decoded(const nlohmann::json& value) {
  EXPECT_TRUE(value.is_string());
  auto bytes = base64Decode(value.get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Checks that `credentials` (the JSON object) put the phone on fabric 0x1F under one root: its
// controller key certified directly by the root, and its device-signer key able to sign a device's
// certificate that chains to the same root through the intermediate.
void expectCredentialsFitThePhone(const nlohmann::json& credentials, const PhoneKey& controller,
                                  const PhoneKey& deviceSigner) {
  namespace sim = platform::matter::sim;
  const auto rcac = decoded(credentials["rcac"]);
  const auto noc = decoded(credentials["controller_noc"]);
  const auto icac = decoded(credentials["controller_icac"]);

  // No intermediate is given, so the controller certificate must be signed by the root itself. Its
  // subject must carry fabric 0x1F, node 0x1B669 and the controller request's key.
  auto identity = sim::verifyOperationalChain(noc, std::nullopt, rcac);
  ASSERT_THAT(identity, IsOk());
  EXPECT_EQ(identity->fabricID, 0x1Fu);
  EXPECT_EQ(identity->nodeID, 0x1B669u);
  EXPECT_EQ(identity->publicKey, pointOf(controller.key));

  // The device signer's private key signs a certificate for a fresh device key under the issued
  // intermediate, for fabric 0x1F and node 0x2. It must verify through the intermediate to the
  // same root, which shows the intermediate holds the device signer's public key.
  platform::matter::TestKeypair signer(deviceSigner.key);
  auto device = SecKey::createRandomP256();
  ASSERT_THAT(device, IsOk());
  auto deviceNoc = platform::matter::Certificates::createOperationalCertificate(
      signer, icac, device->copyPublicKey(), 0x1F, 0x2);
  ASSERT_THAT(deviceNoc, IsOk());
  EXPECT_THAT(sim::verifyOperationalChain(*deviceNoc, icac, rcac), IsOk());

  EXPECT_EQ(decoded(credentials["ipk"]).size(), 16u);
  // The hub is node 1, and the phone's commissioner identity is node 0x1B669, the node in the
  // controller certificate.
  EXPECT_EQ(credentials["controller_node_id"], 1);
  EXPECT_EQ(credentials["commissioner_node_id"], 0x1B669);
}

TEST(HubCertificateAuthorityTest, IssuesCredentialsThatFitThePhonesKeys) {
  const PhoneKey controller = makePhoneKey();
  const PhoneKey deviceSigner = makePhoneKey();
  auto authority = HubCertificateAuthority::create(0x1F);
  ASSERT_THAT(authority, IsOk());

  auto credentials = authority->issueCredentials("0x1f", controller.request, deviceSigner.request);
  ASSERT_THAT(credentials, IsOk());
  const nlohmann::json object = credentials->toJson();
  EXPECT_EQ(object["fabric_id"], "0x1f");  // unchanged: the phone's keys are tagged by this text
  EXPECT_EQ(decoded(object["rcac"]), authority->rootCertificate());
  expectCredentialsFitThePhone(object, controller, deviceSigner);

  auto other = HubCertificateAuthority::create(0x1F);
  ASSERT_THAT(other, IsOk());
  // Each authority makes its own random root key, so two authorities for the same fabric issue
  // different roots.
  EXPECT_NE(other->rootCertificate(), authority->rootCertificate());
}

TEST(HubCertificateAuthorityTest, RefusesInputItCannotSign) {
  const PhoneKey good = makePhoneKey();
  std::vector<std::uint8_t> tampered = *base64Decode(good.request);
  tampered[tampered.size() - 3] ^= 0x01;  // inside the signature: the request no longer verifies

  struct Case {
    const char* name;
    std::string fabricId, controller, deviceSigner;
    std::int64_t code;
  };
  // The fabric ID is checked before either request, and the controller request before the
  // device-signer one, so each case fails for the reason it names. An empty request decodes to no
  // bytes and is refused like text that is not base64.
  const Case cases[] = {
      {"another fabric", "0x2E", good.request, good.request,
       HubCertificateAuthority::kInvalidFabricIdCode},
      {"fabric with a blank", "1F ", good.request, good.request,
       HubCertificateAuthority::kInvalidFabricIdCode},
      {"controller request not base64", "1F", "not base64!", good.request,
       HubCertificateAuthority::kInvalidRequestCode},
      {"empty device-signer request", "1F", good.request, "",
       HubCertificateAuthority::kInvalidRequestCode},
      {"device-signer request that does not verify", "1F", good.request, base64Encode(tampered),
       HubCertificateAuthority::kInvalidRequestCode},
  };
  auto authority = HubCertificateAuthority::create(0x1F);
  ASSERT_THAT(authority, IsOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(authority->issueCredentials(c.fabricId, c.controller, c.deviceSigner),
                HasError(HubCertificateAuthority::kErrorDomain, c.code));
  }
  EXPECT_THAT(HubCertificateAuthority::create(0),
              HasError(HubCertificateAuthority::kErrorDomain,
                       HubCertificateAuthority::kInvalidFabricIdCode));
}

TEST(HubCertificateAuthorityTest, ParsesFabricIdsAsTheAppTagsThem) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // Up to 16 hex digits are allowed, with an optional 0x or 0X prefix and either case. Seventeen
  // digits, a bare prefix, zero, a blank or a non-hex character give nullopt.
  const Case cases[] = {{"1F", 0x1F},
                        {"0x1f", 0x1F},
                        {"0X00000000000000FF", 0xFF},
                        {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF},
                        {"10000000000000000", std::nullopt},  // more than 64 bits
                        {"0x", std::nullopt},
                        {"", std::nullopt},
                        {"0", std::nullopt},
                        {" 1F", std::nullopt},
                        {"1G", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HubCertificateAuthority::parseFabricId(c.text), c.value);
  }
}

TEST(HubCertificateAuthorityProgramTest, WritesTheCredentialsObjectOnOneLine) {
  const PhoneKey controller = makePhoneKey();
  const PhoneKey deviceSigner = makePhoneKey();
  // Runs the built program with the fabric ID and both requests as arguments; it prints the
  // credentials as one JSON line and exits 0.
  auto program = corvana::testing::ChildProcess::start(
      HUB_CERTIFICATE_AUTHORITY_PATH, {"1F", controller.request, deviceSigner.request});
  ASSERT_NE(program, nullptr);
  auto line = program->readLine(std::chrono::seconds(20));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(program->waitForExit(std::chrono::seconds(20)), 0);

  const nlohmann::json credentials = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(credentials.is_object()) << *line;
  EXPECT_EQ(credentials["fabric_id"], "1F");
  expectCredentialsFitThePhone(credentials, controller, deviceSigner);
}

TEST(HubCertificateAuthorityProgramTest, FailsWithoutOutputOnBadInput) {
  const PhoneKey key = makePhoneKey();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  // Input the authority refuses gives exit status 1, while a missing argument gives 2.
  const Case cases[] = {{"not a fabric ID", {"xyz", key.request, key.request}, 1},
                        {"request not base64", {"1F", key.request, "%%%"}, 1},
                        {"a request missing", {"1F", key.request}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program =
        corvana::testing::ChildProcess::start(HUB_CERTIFICATE_AUTHORITY_PATH, c.arguments);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(20)), c.status);
    EXPECT_THAT(program->skipped(), ::testing::IsEmpty());  // nothing on standard output
  }
}

}  // namespace
}  // namespace corvana::tools
