/*
 * Tests Certificates, which issues Matter root, intermediate and operational certificates, checks
 * and reads them, and converts X.509 DER to the Matter TLV form. TestKeypair signs with an
 * in-memory P-256 key and can be made to fail; makeChain uses two of them to build a root and an
 * intermediate under fixed ids. Issued certificates are checked by running the openssl command
 * line in a temporary directory, both to verify the chain and to read the printed fields. Other
 * tests cover arguments outside the operational profile, signer errors, matching keypairs to
 * certificates, reading keys from signed requests, and a field-by-field check of the TLV
 * conversion against openssl's view and the signature actually made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/Errors.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/SecKey.h"
#include "tests/platform/matter/TlvReader.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace platform::matter {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::readTlv;
using corvana::testing::runCommand;
using corvana::testing::shellQuote;
using corvana::testing::TlvElement;
using corvana::testing::writeFile;
using platform::foundation::testing::TemporaryDirectory;
using ::testing::HasSubstr;

// Fixed ids so that the subjects and issuers openssl prints can be matched as literal hex, for
// example kNodeId appears as DEDEDEDE00010001.
constexpr std::uint64_t kRcacId = 0xCACACACA00000001;
constexpr std::uint64_t kIcacId = 0xCACACACA00000003;
constexpr std::uint64_t kFabricId = 0xFAB000000000001D;
constexpr std::uint64_t kNodeId = 0xDEDEDEDE00010001;

// A keypair over an in-memory key that remembers the last DER signature it made.
class TestKeypair : public Keypair {
 public:
  using Keypair::signMessageECDSA_DER;
  using Keypair::signMessageECDSA_RAW;

  // Each TestKeypair has its own fresh random P-256 key, so two keypairs in a Chain never match
  // each other's certificates.
  TestKeypair() : key_(*security::SecKey::createRandomP256()) {}

  std::optional<security::SecKey> publicKey() const override { return key_.copyPublicKey(); }
  std::optional<std::vector<std::uint8_t>> publicKeyData() const override {
    // The public key's external representation, which the CSR test compares with what
    // publicKeyFromCSR returns.
    return *key_.copyPublicKey().copyExternalRepresentation();
  }
  // With failWith set, the error is reported through the out-parameter when one is given and an
  // empty signature is returned; otherwise the message is signed and the DER signature remembered.
  std::vector<std::uint8_t> signMessageECDSA_DER(std::span<const std::uint8_t> message,
                                                 std::optional<Error>* error) const override {
    if (failWith) {
      if (error != nullptr) *error = *failWith;
      return {};
    }
    lastSignature = *key_.createSignature(message);
    return lastSignature;
  }
  std::vector<std::uint8_t> signMessageECDSA_RAW(std::span<const std::uint8_t>,
                                                 std::optional<Error>*) const override {
    return {};
  }

  const security::SecKey& key() const { return key_; }
  // When set, every DER signing request fails with this error, which lets a test see how the
  // issuer wraps a signer's failure.
  std::optional<Error> failWith;
  // Mutable because signing is a const method; the conversion test reads it right after issuing a
  // certificate to compare with the TLV signature.
  mutable std::vector<std::uint8_t> lastSignature;

 private:
  security::SecKey key_;
};

// Two keypairs and the DER certificates made with them: rcac self-signed by rootKeypair, icac
// signed by rootKeypair over icacKeypair's public key.
struct Chain {
  TestKeypair rootKeypair, icacKeypair;
  std::vector<std::uint8_t> rcac, icac;
};

// The same fabric id goes into both certificates; the root is made first because the intermediate
// needs the root's certificate as its signer.
std::unique_ptr<Chain> makeChain(std::optional<std::uint64_t> fabricId = kFabricId) {
  auto chain = std::make_unique<Chain>();
  chain->rcac = *Certificates::createRootCertificate(chain->rootKeypair, kRcacId, fabricId);
  chain->icac = *Certificates::createIntermediateCertificate(
      chain->rootKeypair, chain->rcac, *chain->icacKeypair.publicKey(), kIcacId, fabricId);
  return chain;
}

// Writes the DER bytes and has openssl convert them to a PEM file beside it, since the later
// openssl commands read PEM; returns the PEM path.
std::string toPem(const TemporaryDirectory& directory, const std::string& name,
                  const std::vector<std::uint8_t>& der) {
  auto derPath = directory.path() / (name + ".der");
  auto pemPath = directory.path() / (name + ".pem");
  writeFile(derPath, der);
  runCommand("openssl x509 -inform DER -in " + shellQuote(derPath.string()) + " -out " +
             shellQuote(pemPath.string()));
  return pemPath.string();
}

// openssl's human-readable dump of a certificate, used to check fields by their printed text.
std::string text(const std::string& pem) {
  return runCommand("openssl x509 -noout -text -in " + shellQuote(pem)).output;
}

TEST(CertificatesTest, IssuesAChainThatOpensslVerifies) {
  TemporaryDirectory directory;
  auto chain = makeChain();
  auto device = security::SecKey::createRandomP256();
  ASSERT_THAT(device, IsOk());
  auto noc = Certificates::createOperationalCertificate(
      chain->icacKeypair, chain->icac, device->copyPublicKey(), kFabricId, kNodeId);
  ASSERT_THAT(noc, IsOk());

  auto rcacPem = toPem(directory, "rcac", chain->rcac);
  auto icacPem = toPem(directory, "icac", chain->icac);
  auto nocPem = toPem(directory, "noc", *noc);
  // The root is the only trust anchor and the intermediate is offered as untrusted, so success
  // means the whole chain links up, and -x509_strict also rejects encodings openssl would
  // otherwise let through.
  auto verified = runCommand("openssl verify -x509_strict -CAfile " + shellQuote(rcacPem) +
                             " -untrusted " + shellQuote(icacPem) + " " + shellQuote(nocPem));
  EXPECT_EQ(verified.exitCode, 0) << verified.output;

  std::string nocText = text(nocPem);
  // The subject and issuer are the Matter id attributes, printed as hex values, with the fabric id
  // after the node or certificate id.
  EXPECT_THAT(nocText, HasSubstr("Subject: 1.3.6.1.4.1.37244.1.1 = DEDEDEDE00010001, "
                                 "1.3.6.1.4.1.37244.1.5 = FAB000000000001D\n"));
  EXPECT_THAT(nocText, HasSubstr("Issuer: 1.3.6.1.4.1.37244.1.3 = CACACACA00000003, "
                                 "1.3.6.1.4.1.37244.1.5 = FAB000000000001D\n"));
  EXPECT_THAT(nocText, HasSubstr("Basic Constraints: critical\n                CA:FALSE"));
  EXPECT_THAT(nocText, HasSubstr("Key Usage: critical\n                Digital Signature\n"));
  EXPECT_THAT(nocText, HasSubstr("Extended Key Usage: critical\n                TLS Web Client "
                                 "Authentication, TLS Web Server Authentication\n"));
  // The expiry is the largest time X.509 allows, the value the conversion test later reads as no
  // expiration.
  EXPECT_THAT(nocText, HasSubstr("Not After : Dec 31 23:59:59 9999 GMT"));
  EXPECT_THAT(nocText, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  std::string rcacText = text(rcacPem);
  EXPECT_THAT(rcacText, HasSubstr("Subject: 1.3.6.1.4.1.37244.1.4 = CACACACA00000001, "
                                  "1.3.6.1.4.1.37244.1.5 = FAB000000000001D\n"));
  EXPECT_THAT(rcacText, HasSubstr("Basic Constraints: critical\n                CA:TRUE"));
  EXPECT_THAT(rcacText,
              HasSubstr("Key Usage: critical\n                Certificate Sign, CRL Sign"));
}

TEST(CertificatesTest, RefusesOperationalCertificatesOutsideTheProfile) {
  auto chain = makeChain();
  auto device = *security::SecKey::createRandomP256();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> signingCertificate;
    std::uint64_t fabricId, nodeId;
  };
  // Each case breaks one rule of the operational profile while keeping the rest valid, so the
  // error can only come from that rule.
  const Case cases[] = {
      {"another fabric than the signer's", chain->icac, kFabricId + 1, kNodeId},
      {"fabric 0", chain->icac, 0, kNodeId},
      {"node 0", chain->icac, kFabricId, 0},
      {"a group or temporary node id", chain->icac, kFabricId, 0xFFFFFFF000000000},
      {"signing certificate that does not parse", {0x30, 0x00}, kFabricId, kNodeId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is refused before signing, with kInvalidArgument.
    EXPECT_THAT(Certificates::createOperationalCertificate(chain->icacKeypair, c.signingCertificate,
                                                           device, c.fabricId, c.nodeId),
                HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  }
}

TEST(CertificatesTest, ASignerThatDoesNotSignFailsWithItsError) {
  auto chain = makeChain();
  // Makes the intermediate's signer fail, so issuance gets as far as signing and stops there.
  chain->icacKeypair.failWith = Error("SecKeyMTRKeypair", -1);
  auto noc = Certificates::createOperationalCertificate(
      chain->icacKeypair, chain->icac, *security::SecKey::createRandomP256(), kFabricId, kNodeId);
  // The signer's own error is not returned as is: it becomes the underlying error of a
  // kGeneralError.
  ASSERT_THAT(noc, HasError(kMTRErrorDomain, MTRErrorCode::kGeneralError));
  ASSERT_NE(noc.error().underlying(), nullptr);
  EXPECT_THAT(*noc.error().underlying(), HasError("SecKeyMTRKeypair", -1));
}

TEST(CertificatesTest, TellsWhetherAKeypairMatchesACertificate) {
  auto chain = makeChain();
  EXPECT_TRUE(Certificates::keypairMatchesCertificate(chain->icacKeypair, chain->icac));
  EXPECT_TRUE(Certificates::keypairMatchesCertificate(chain->rootKeypair, chain->rcac));
  EXPECT_FALSE(Certificates::keypairMatchesCertificate(chain->rootKeypair, chain->icac));
  // An empty certificate gives false rather than an error.
  EXPECT_FALSE(Certificates::keypairMatchesCertificate(chain->icacKeypair, {}));
}

TEST(CertificatesTest, ReadsTheKeyOfARequestOnlyWhenItsSignatureHolds) {
  auto key = *security::SecKey::createRandomP256();
  auto point = *key.copyPublicKey().copyExternalRepresentation();
  // Builds a real signed request over the key's own point, so a correct extraction must return
  // exactly that point.
  auto csr = *security::CertificateSigningRequestBuilder("CSR").derRequest(point, key);
  auto extracted = Certificates::publicKeyFromCSR(csr);
  ASSERT_THAT(extracted, IsOk());
  EXPECT_EQ(*extracted, point);

  auto tampered = csr;
  // Three bytes from the end falls inside the signature, so the request still parses but its
  // signature no longer holds.
  tampered[tampered.size() - 3] ^= 0x01;  // inside the signature
  auto badKey = csr;
  // Flip a bit of the key's X coordinate: the point leaves the curve or the signature breaks.
  badKey[badKey.size() - 80] ^= 0x01;
  auto trailing = csr;
  // A single byte after the DER structure must be refused as well, not ignored.
  trailing.push_back(0);
  // Each broken request, and an empty one, is refused with kInvalidArgument.
  for (const auto& bytes : {tampered, badKey, trailing, std::vector<std::uint8_t>{}}) {
    EXPECT_THAT(Certificates::publicKeyFromCSR(bytes),
                HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  }
  // Answers are kept by the request's exact bytes: the refusals leave the original's alone.
  EXPECT_EQ(Certificates::publicKeyFromCSR(csr).value_or(std::vector<std::uint8_t>{}), point);
}

// Returns r and s of a DER ECDSA signature, each left-padded to 32 bytes.
std::vector<std::uint8_t> rawOf(const std::vector<std::uint8_t>& der) {
  // Assumes short-form lengths throughout: the SEQUENCE header takes two bytes, then r and s each
  // take a tag, a length and the integer bytes.
  std::vector<std::uint8_t> raw;
  std::size_t pos = 2;
  for (int i = 0; i < 2; ++i) {
    std::size_t length = der[pos + 1];
    std::vector<std::uint8_t> number(der.begin() + pos + 2, der.begin() + pos + 2 + length);
    while (number.size() > 32) number.erase(number.begin());
    // Shorter integers are padded at the front: a 31-byte s gets one zero byte, so r and s each
    // fill exactly 32 of the 64 bytes.
    raw.insert(raw.end(), 32 - number.size(), 0);
    raw.insert(raw.end(), number.begin(), number.end());
    pos += 2 + length;
  }
  return raw;
}

// Parses the month-day-time-year GMT form openssl prints, reads it as UTC with timegm, then shifts
// from the Unix epoch to the Matter epoch by subtracting the fixed offset between them.
std::uint32_t matterEpochSecondsOf(const std::string& opensslDate) {
  std::tm parts{};
  strptime(opensslDate.c_str(), "%b %d %H:%M:%S %Y GMT", &parts);
  return static_cast<std::uint32_t>(timegm(&parts) - 946684800);
}

TEST(CertificatesTest, ConvertsAnOperationalCertificateToTheMatterForm) {
  TemporaryDirectory directory;
  auto chain = makeChain();
  auto device = *security::SecKey::createRandomP256();
  auto noc = *Certificates::createOperationalCertificate(
      chain->icacKeypair, chain->icac, device.copyPublicKey(), kFabricId, kNodeId);
  // Copied straight after issuing, because any later signing by this keypair would overwrite
  // lastSignature.
  auto nocSignature = chain->icacKeypair.lastSignature;
  auto matter = Certificates::convertX509Certificate(noc);
  ASSERT_THAT(matter, IsOk());
  std::size_t pos = 0;
  // readTlv advances pos past the element it reads; pos equal to the size afterwards means nothing
  // follows the root structure.
  auto root = readTlv(*matter, pos);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(pos, matter->size());
  EXPECT_EQ(root->kind, TlvElement::Kind::kStructure);
  // The outermost element is an anonymous structure.
  EXPECT_FALSE(root->tag.has_value());
  std::vector<int> tags;
  for (const auto& child : root->children) tags.push_back(*child.tag);
  // The eleven fields must appear in ascending tag order with none missing.
  EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  auto pem = toPem(directory, "noc", noc);
  auto serial = runCommand("openssl x509 -noout -serial -in " + shellQuote(pem)).output;
  std::string serialHex;
  // Formats the serial bytes as uppercase hex, two digits per byte, the form openssl's -serial
  // output uses, so leading zero bytes in the TLV would show as a mismatch.
  for (auto byte : root->child(1)->bytes) {
    const char* digits = "0123456789ABCDEF";
    serialHex += digits[byte >> 4];
    serialHex += digits[byte & 15];
  }
  EXPECT_EQ(serial, "serial=" + serialHex + "\n");
  EXPECT_EQ(root->child(2)->number, 1u);  // ecdsa-with-SHA256

  const TlvElement* issuer = root->child(3);
  ASSERT_EQ(issuer->children.size(), 2u);
  EXPECT_EQ(issuer->children[0].tag, 19);  // matter-icac-id
  EXPECT_EQ(issuer->children[0].number, kIcacId);
  EXPECT_EQ(issuer->children[1].tag, 21);  // matter-fabric-id
  EXPECT_EQ(issuer->children[1].number, kFabricId);

  auto start = runCommand("openssl x509 -noout -startdate -in " + shellQuote(pem)).output;
  // The start time must equal openssl's notBefore converted to Matter epoch seconds.
  EXPECT_EQ(root->child(4)->number, matterEpochSecondsOf(start.substr(start.find('=') + 1)));
  EXPECT_EQ(root->child(5)->number, 0u);  // no well-defined expiration
  // Zero is written in one byte, not in a wider fixed size.
  EXPECT_EQ(root->child(5)->width, 1);    // integers take the fewest bytes

  const TlvElement* subject = root->child(6);
  ASSERT_EQ(subject->children.size(), 2u);
  EXPECT_EQ(subject->children[0].tag, 17);  // matter-node-id
  EXPECT_EQ(subject->children[0].number, kNodeId);
  EXPECT_EQ(subject->children[1].tag, 21);
  EXPECT_EQ(subject->children[1].number, kFabricId);

  // Tags 7 and 8 both hold 1 in this certificate.
  EXPECT_EQ(root->child(7)->number, 1u);
  EXPECT_EQ(root->child(8)->number, 1u);
  // The TLV carries the device's public key point as the same raw bytes the key exports.
  EXPECT_EQ(root->child(9)->bytes, *device.copyPublicKey().copyExternalRepresentation());

  const TlvElement* extensions = root->child(10);
  // The extensions form a list whose five entries, tags 1 to 5, must come in that order.
  ASSERT_EQ(extensions->kind, TlvElement::Kind::kList);
  ASSERT_EQ(extensions->children.size(), 5u);
  const TlvElement& constraints = extensions->children[0];
  EXPECT_EQ(constraints.tag, 1);
  ASSERT_EQ(constraints.children.size(), 1u);
  EXPECT_EQ(constraints.children[0].kind, TlvElement::Kind::kBoolean);
  EXPECT_EQ(constraints.children[0].number, 0u);  // not a CA
  EXPECT_EQ(extensions->children[1].tag, 2);
  EXPECT_EQ(extensions->children[1].number, 0x0001u);  // digitalSignature
  const TlvElement& purposes = extensions->children[2];
  EXPECT_EQ(purposes.tag, 3);
  EXPECT_EQ(purposes.kind, TlvElement::Kind::kArray);
  ASSERT_EQ(purposes.children.size(), 2u);
  EXPECT_EQ(purposes.children[0].number, 2u);  // clientAuth
  EXPECT_EQ(purposes.children[1].number, 1u);  // serverAuth
  EXPECT_EQ(extensions->children[3].tag, 4);
  // The subject key identifier under tag 4 is 20 bytes long.
  EXPECT_EQ(extensions->children[3].bytes.size(), 20u);
  EXPECT_EQ(extensions->children[4].tag, 5);

  // The intermediate's subject key identifier is the device certificate's authority key id.
  auto icacTlv = *Certificates::convertX509Certificate(chain->icac);
  pos = 0;
  auto icac = readTlv(icacTlv, pos);
  ASSERT_TRUE(icac.has_value());
  const TlvElement* icacExtensions = icac->child(10);
  // The intermediate's basic constraints say it is a CA, the reverse of the device certificate.
  EXPECT_EQ(icacExtensions->children[0].children[0].number, 1u);  // a CA
  EXPECT_EQ(icacExtensions->children[1].number, 0x0060u);         // keyCertSign, cRLSign
  EXPECT_EQ(icacExtensions->child(4)->bytes, extensions->children[4].bytes);

  // The signature field is not DER: it must equal the raw 64-byte r-then-s form of the DER
  // signature the intermediate made.
  EXPECT_EQ(root->child(11)->bytes, rawOf(nocSignature));
}

TEST(CertificatesTest, RefusesToConvertWhatIsNotAMatterCertificate) {
  // A root from another profile: its subject is a common name and an organisation given as
  // PrintableString, which converts, but it carries an RSA key, which does not.
  TemporaryDirectory directory;
  // Builds a self-signed RSA root with openssl inside the temporary directory, writing its key
  // file k there too, so the DER parses as X.509 yet has a key the Matter form cannot hold.
  auto made = runCommand("cd " + shellQuote(directory.path().string()) +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k -subj /CN=x "
                         "-days 1 -outform DER -out rsa.der");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto rsa = corvana::testing::readFile(directory.path() / "rsa.der");
  EXPECT_THAT(Certificates::convertX509Certificate(rsa),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  // Three bytes that are not DER at all get the same refusal as a well-formed certificate of the
  // wrong kind.
  EXPECT_THAT(Certificates::convertX509Certificate(std::vector<std::uint8_t>{1, 2, 3}),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
}

}  // namespace
}  // namespace platform::matter
