#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "platform/matter/Certificates.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/SecKey.h"
#include "tests/support/Matchers.h"

namespace platform::matter::sim {
namespace {

using corvana::testing::IsOk;

constexpr std::uint64_t kNodeID = 0x2;

std::vector<std::uint8_t> nocSignedBy(const TestFabric& fabric, const Keypair& signer,
                                      const std::vector<std::uint8_t>& signerCertificate) {
  auto device = security::SecKey::createRandomP256();
  EXPECT_THAT(device, IsOk());
  auto noc = Certificates::createOperationalCertificate(
      signer, signerCertificate, device->copyPublicKey(), fabric.fabricID, kNodeID);
  EXPECT_THAT(noc, IsOk());
  return noc.value_or(std::vector<std::uint8_t>{});
}

// A device takes a certificate only when each link of its chain was signed by the key of the
// certificate above it. The stranger fabric has the same id, so its certificates carry the very
// same names as this fabric's: only the key identifiers and the signatures tell them apart.
TEST(CertificateChecksTest, OperationalChainHoldsOnlyWhenEachLinkIsSignedByTheOneAbove) {
  const TestFabric fabric = TestFabric::create();
  const TestFabric stranger = TestFabric::create(fabric.fabricID);
  const auto byIntermediate =
      nocSignedBy(fabric, *fabric.intermediateKeypair, fabric.intermediateCertificate);
  const auto byRoot = nocSignedBy(fabric, *fabric.rootKeypair, fabric.rootCertificate);
  const auto byStranger =
      nocSignedBy(stranger, *stranger.intermediateKeypair, stranger.intermediateCertificate);
  auto forged = byIntermediate;
  forged[forged.size() - 5] ^= 0x01;  // inside the signature's s
  // The signed part changed under its signature: the serial number's last byte. SEQUENCE (long
  // form, 2 length bytes) { SEQUENCE (same) { [0] { INTEGER 2 }, INTEGER (8 bytes) ...
  auto reserialized = byIntermediate;
  ASSERT_GT(reserialized.size(), 23u);
  ASSERT_EQ(reserialized[8], 0xA0);
  ASSERT_EQ(reserialized[13], 0x02);
  reserialized[14 + reserialized[14]] ^= 0x01;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> noc;
    std::optional<std::vector<std::uint8_t>> intermediate;
    std::vector<std::uint8_t> root;
    bool holds;
  };
  const Case cases[] = {
      {"through the intermediate", byIntermediate, fabric.intermediateCertificate,
       fabric.rootCertificate, true},
      {"by the root", byRoot, std::nullopt, fabric.rootCertificate, true},
      {"by the root, intermediate given too", byRoot, fabric.intermediateCertificate,
       fabric.rootCertificate, true},
      {"intermediate missing", byIntermediate, std::nullopt, fabric.rootCertificate, false},
      {"signature changed", forged, fabric.intermediateCertificate, fabric.rootCertificate, false},
      {"signed part changed", reserialized, fabric.intermediateCertificate, fabric.rootCertificate,
       false},
      {"the stranger's intermediate signed", byStranger, fabric.intermediateCertificate,
       fabric.rootCertificate, false},
      {"the stranger's root", byIntermediate, fabric.intermediateCertificate,
       stranger.rootCertificate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::span<const std::uint8_t>> intermediate;
    if (c.intermediate) intermediate = *c.intermediate;
    auto identity = verifyOperationalChain(c.noc, intermediate, c.root);
    EXPECT_EQ(identity.has_value(), c.holds);
    if (identity) {
      EXPECT_EQ(identity->nodeID, kNodeID);
      EXPECT_EQ(identity->fabricID, fabric.fabricID);
    }
  }
}

}  // namespace
}  // namespace platform::matter::sim
