/*
 * Tests MatterKeyManagement's key tags, certificate signing requests and ICAC key bring-up against
 * a keychain under a temporary CORVANA_HOME. The fixture gives each test a fresh home and storage
 * folder, and the same home is passed to a child process so a key it creates is seen here.
 * Requests are checked with the openssl command line and a helper that reads their point.
 * ScopedKeychain swaps in a fault-injecting or one-key keychain to reach failure and edge paths,
 * and bring-up tests look at which tags remain, whether a certificate copy is written, and the log
 * lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/MatterKeyManagement.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/Certificates.h"
#include "platform/security/CertificateSigningRequestBuilder.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityError.h"
#include "platform/security/testing/FaultInjectingKeychain.h"
#include "platform/security/testing/ScopedKeychain.h"
#include "tests/platform/security/OpenSslTool.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::readFile;
using corvana::testing::runCommand;
using corvana::testing::shellQuote;
using corvana::testing::writeFile;
using platform::security::errSecIO;
using platform::security::errSecItemNotFound;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Tag prefixes for the controller's ICAC key and the device signer's key. A normalised fabric
// identifier is appended after a dot, and nothing is appended when there is none.
constexpr const char* kControllerPrefix = "com.corvana.matter.icac.privatekey";
constexpr const char* kSignerPrefix = "com.corvana.matter.device_signer_icac.privatekey";

// Two lowercase hex digits per byte, high nibble first, so 0xAB becomes "ab"; this matches the hex
// point that openssl and the child process print.
std::string hex(const Bytes& bytes) {
  std::string text;
  for (auto byte : bytes) {
    const char* digits = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

class MatterKeyManagementTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so home_ already exists; storagePath_ is declared
  // after home_ and so can be derived from it.
  MatterKeyManagementTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    // Created up front, so the code under test finds the storage folder already there.
    std::filesystem::create_directories(storagePath_);
  }

  // Lists the tag of every private key in whatever keychain is currently the default, including
  // one installed by ScopedKeychain; a failed listing gives an empty list.
  std::vector<std::string> storedTags() {
    std::vector<std::string> tags;
    auto all = platform::security::defaultKeychain()->allPrivateKeys();
    if (all) {
      for (const auto& attributes : *all) tags.push_back(attributes.applicationTag);
    }
    return tags;
  }

  // Returns the public point of the key under tag, or empty bytes when no key is found, so a
  // comparison with a missing key fails instead of dereferencing nothing.
  Bytes pointOf(const std::string& tag) {
    auto key = platform::security::defaultKeychain()->findPrivateKey(tag);
    return key ? *key->copyPublicKey().copyExternalRepresentation() : Bytes{};
  }

  // Creates a key under `tag` in another process, as an earlier run of the app would have.
  std::string createKeyInAnotherProcess(const std::string& tag) {
    // The child gets the same CORVANA_HOME, so the key it creates is in the store this test reads.
    // Its output is returned for the caller to use as the key's point in hex.
    auto child = runCommand("CORVANA_HOME=" + shellQuote(home_.path().string()) + " " +
                            shellQuote(KEYCHAIN_CHILD_PATH) + " " + shellQuote(tag));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    return child.output;
  }

  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    for (const auto& entry : log_.entries()) lines.push_back(entry.message);
    return lines;
  }

  platform::foundation::testing::TemporaryDirectory home_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::log::testing::CaptureSink log_;
  const std::filesystem::path storagePath_ = home_.path() / "MatterController";
  // Fixed bytes handed over as the certificate; the tests only compare them with what is written
  // to storage.
  const Bytes certificate_ = {0x30, 0x03, 0x02, 0x01, 0x07};
};

TEST_F(MatterKeyManagementTest, TagsCarryTheNormalisedFabricIdentifier) {
  struct Case {
    std::optional<std::string> fabricID;
    std::string controllerTag;
  };
  // Normalising trims blanks and tabs, removes one "0x" or "0X" and lowercases, so " 0xAB12 "
  // gives ".ab12" and "\t0x0x1\t" keeps its second "0x" as ".0x1". Anything empty after this, or
  // no identifier at all, gives the bare prefix with no dot.
  const Case cases[] = {{" 0xAB12 ", std::string(kControllerPrefix) + ".ab12"},
                        {"AB12", std::string(kControllerPrefix) + ".ab12"},
                        {"0XAB12", std::string(kControllerPrefix) + ".ab12"},
                        {"\t0x0x1\t", std::string(kControllerPrefix) + ".0x1"},
                        {"0x", kControllerPrefix},
                        {"", kControllerPrefix},
                        {" \t", kControllerPrefix},
                        {std::nullopt, kControllerPrefix}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fabricID.value_or("(none)"));
    EXPECT_EQ(MatterKeyManagement::controllerKeyTag(c.fabricID), c.controllerTag);
  }
  // The signer tag follows the same rule under its own prefix.
  EXPECT_EQ(MatterKeyManagement::deviceSignerKeyTag(" 0xAB12"),
            std::string(kSignerPrefix) + ".ab12");
  EXPECT_EQ(MatterKeyManagement::deviceSignerKeyTag(std::nullopt), kSignerPrefix);
}

TEST_F(MatterKeyManagementTest, BothRequestsVerifyAndCarryTheSubjectAndTheKey) {
  // "0xAB12" normalises to "ab12", matching the tags in the cases below.
  auto controller = MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "0xAB12", false);
  auto signer = MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("0xAB12");
  ASSERT_THAT(controller, IsOk());
  ASSERT_THAT(signer, IsOk());
  struct Case {
    const char* name;
    const MatterKeyManagement::KeypairAndCSR* result;
    std::string tag;
  };
  const Case cases[] = {{"controller", &*controller, std::string(kControllerPrefix) + ".ab12"},
                        {"device signer", &*signer, std::string(kSignerPrefix) + ".ab12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is handed out as one base64 string, with no line breaks or spaces.
    EXPECT_EQ(c.result->csr.find_first_of("\r\n "), std::string::npos);
    auto der = platform::foundation::base64Decode(c.result->csr);
    ASSERT_TRUE(der.has_value());
    auto path = home_.path() / (std::string(c.name) + ".der");
    writeFile(path, *der);
    // openssl checks the request's self-signature and prints its subject in RFC 2253 form.
    auto verified = runCommand("openssl req -inform DER -in " + shellQuote(path.string()) +
                               " -verify -noout -subject -nameopt RFC2253");
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_THAT(verified.output, HasSubstr("verify OK"));
    EXPECT_THAT(verified.output, HasSubstr("subject=CN=Intermediate CA\n"));
    // The point inside the request, the point of the key stored under the tag and the keypair's
    // public data must all agree.
    EXPECT_EQ(corvana::testing::opensslRequestPointHex(path), hex(pointOf(c.tag)));
    EXPECT_EQ(c.result->keypair->publicKeyData(), pointOf(c.tag));
  }
  EXPECT_THAT(logLines(),
              Contains("CorvanaMatter [MatterCommissioner] 🟢 Created ICAC private key "
                       "in Keychain with tag: com.corvana.matter.icac.privatekey.ab12"));
}

TEST_F(MatterKeyManagementTest, ASecondRequestReusesTheKey) {
  auto first = MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "ab12", false);
  // " 0XAB12" normalises to the same tag as "ab12", so the second call finds the first call's key
  // instead of making another.
  auto second = MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, " 0XAB12", true);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(first->csr, second->csr);  // signatures are randomised
  EXPECT_EQ(first->keypair->publicKeyData(), second->keypair->publicKeyData());
  EXPECT_EQ(storedTags().size(), 1u);
  EXPECT_THAT(
      logLines(),
      Contains("CorvanaMatter [MatterCommissioner] 🟢 ✅ Loaded existing ICAC private key "
               "from Keychain"));
}

// A Keychain that answers every lookup with one given key.
class OneKeyKeychain : public platform::security::Keychain {
 public:
  explicit OneKeyKeychain(platform::security::SecKey key) : key_(std::move(key)) {}
  std::expected<platform::security::SecKey, platform::security::OSStatus> findPrivateKey(
      std::string_view) override {
    return key_;
  }
  // Creation always fails as a duplicate, so code under test can only use the key findPrivateKey
  // returns.
  std::expected<platform::security::SecKey, platform::Error> createPrivateKey(
      std::string_view) override {
    return std::unexpected(platform::security::statusError(
        platform::security::errSecDuplicateItem, "A key with this application tag already exists"));
  }
  std::expected<std::vector<platform::security::KeyAttributes>, platform::security::OSStatus>
  allPrivateKeys() override {
    // Listing and deletion both report not found, so nothing is ever removed from this keychain.
    return std::unexpected(errSecItemNotFound);
  }
  platform::security::OSStatus deletePrivateKeys(std::string_view) override {
    return errSecItemNotFound;
  }

 private:
  platform::security::SecKey key_;
};

// Returns whether a base64 line of `pem` (not an armour line) contains "BEGIN" or "END".
bool hasArmourWordInBase64(const std::string& pem) {
  // Walks pem line by line. For a last line without '\n', find returns npos and min clips the end
  // to pem.size(), which also ends the loop.
  std::size_t start = 0;
  while (start < pem.size()) {
    std::size_t end = std::min(pem.find('\n', start), pem.size());
    std::string_view line = std::string_view(pem).substr(start, end - start);
    // Lines starting with "-----" are the armour and are skipped; any other line holding either
    // word counts.
    if (!line.starts_with("-----") && (line.find("END") != std::string_view::npos ||
                                       line.find("BEGIN") != std::string_view::npos)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// A base64 line of the builder's text may contain the letters "BEGIN" or "END"; the request
// handed out must still be the whole request. The public key sits at a fixed place in the
// request, so a key whose line holds such a word keeps it whatever the signature.
TEST_F(MatterKeyManagementTest, ARequestWhoseBase64ContainsArmourWordsStaysWhole) {
  platform::security::CertificateSigningRequestBuilder builder("Intermediate CA");
  std::optional<platform::security::SecKey> chosen;
  // Draws random keys until one's request has such a word in its base64. The cap keeps the loop
  // bounded, and the assert below fails if no key was found.
  for (int attempt = 0; attempt < 200000 && !chosen; ++attempt) {
    auto key = platform::security::SecKey::createRandomP256();
    ASSERT_THAT(key, IsOk());
    auto point = *key->copyPublicKey().copyExternalRepresentation();
    auto pem = builder.pemRequest(point, *key);
    ASSERT_THAT(pem, IsOk());
    if (hasArmourWordInBase64(*pem)) chosen = *key;
  }
  ASSERT_TRUE(chosen.has_value());
  // Installed as the default keychain for the rest of the test, so the generator below finds
  // chosen.
  platform::security::testing::ScopedKeychain installed(std::make_shared<OneKeyKeychain>(*chosen));

  auto result = MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("1");
  ASSERT_THAT(result, IsOk());
  auto der = platform::foundation::base64Decode(result->csr);
  ASSERT_TRUE(der.has_value());
  // Reading the point back from the decoded request shows that the whole request came through, not
  // a piece of it.
  auto point = platform::matter::Certificates::publicKeyFromCSR(*der);
  ASSERT_THAT(point, IsOk());
  EXPECT_EQ(*point, *chosen->copyPublicKey().copyExternalRepresentation());
}

TEST_F(MatterKeyManagementTest, OnlyANotFoundLookupCreatesAKey) {
  auto faulty = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::makeFileKeychain(home_.path() / "Keychain"));
  platform::security::testing::ScopedKeychain installed(faulty);
  // Every lookup now fails with an I/O error rather than not-found, and both generators must then
  // report the keychain error instead of making a key.
  faulty->failFind(errSecIO);
  EXPECT_THAT(
      MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "ab12", false),
      HasError(MatterKeyManagement::kKeyGenErrorDomain, MatterKeyManagement::kKeychainErrorCode));
  EXPECT_THAT(
      MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("ab12"),
      HasError(MatterKeyManagement::kKeyGenErrorDomain, MatterKeyManagement::kKeychainErrorCode));
  // The fault is cleared so the listing below sees the real store, in which no key was created.
  faulty->failFind(std::nullopt);
  EXPECT_TRUE(storedTags().empty());
}

TEST_F(MatterKeyManagementTest, DeviceSignerKeyIsLoadedButNeverCreated) {
  auto missing = MatterKeyManagement::loadDeviceSignerICACKeypair("ab12");
  ASSERT_THAT(missing, HasError(MatterKeyManagement::kKeyGenErrorDomain,
                                MatterKeyManagement::kKeychainErrorCode));
  // The underlying keychain status is kept in the error's user info under kStatusKey.
  EXPECT_EQ(std::get<std::int64_t>(missing.error().userInfo().at(MatterKeyManagement::kStatusKey)),
            errSecItemNotFound);
  // A failed load creates nothing.
  EXPECT_TRUE(storedTags().empty());
  auto made = MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR("0xAB12");
  ASSERT_THAT(made, IsOk());
  // The key was made under "0xAB12" and is loaded under "ab12"; both normalise alike, so the same
  // key comes back.
  auto loaded = MatterKeyManagement::loadDeviceSignerICACKeypair("ab12");
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ((*loaded)->publicKeyData(), made->keypair->publicKeyData());
}

TEST_F(MatterKeyManagementTest, BringUpKeepsTheFirstCertificateBesideTheKey) {
  auto made = MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "ab12", false);
  ASSERT_THAT(made, IsOk());
  // The key exists, so the certificate is copied into storage as icac_certificate.
  auto loaded =
      MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, "0xAB12");
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ((*loaded)->publicKeyData(), made->keypair->publicKeyData());
  EXPECT_EQ(readFile(storagePath_ / "icac_certificate"), certificate_);

  const Bytes other = {0x30, 0x00};
  // A second bring-up with different bytes keeps the key and leaves the first copy in place.
  auto again = MatterKeyManagement::loadICACKeypairFromPICertificate(other, storagePath_, "0xAB12");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)->publicKeyData(), made->keypair->publicKeyData());
  EXPECT_EQ(readFile(storagePath_ / "icac_certificate"), certificate_);
}

TEST_F(MatterKeyManagementTest, TheCertificateCopyReplacesALinkWithoutWritingThroughIt) {
  auto made = MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "ab12", false);
  ASSERT_THAT(made, IsOk());
  // A dangling link where the copy goes: written in place, the copy would land at its target.
  const std::filesystem::path outside = storagePath_.parent_path() / "outside";
  std::filesystem::create_symlink(outside, storagePath_ / "icac_certificate");
  auto loaded =
      MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, "0xAB12");
  ASSERT_THAT(loaded, IsOk());
  // The link's target is never created, and a regular file now stands where the link was.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside)));
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(storagePath_ / "icac_certificate")));
  EXPECT_EQ(readFile(storagePath_ / "icac_certificate"), certificate_);
}

TEST_F(MatterKeyManagementTest, BringUpFindsAKeyOfAnotherProcessUnderTheTagVariants) {
  // The child stores the key under the tag with "0xAB12" as given, not under the normalised
  // ".ab12".
  const std::string point = createKeyInAnotherProcess(std::string(kControllerPrefix) + ".0xAB12");
  // 130 hex digits, so 65 bytes of point.
  ASSERT_EQ(point.size(), 130u);
  for (const char* fabricID : {"0xAB12", "AB12"}) {  // as given, then with "0x" put in front
    SCOPED_TRACE(fabricID);
    auto loaded =
        MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, fabricID);
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(hex(*(*loaded)->publicKeyData()), point);
  }
  // Neither lookup creates a key, and no certificate copy is written when the key is found under a
  // variant tag.
  EXPECT_THAT(storedTags(), UnorderedElementsAre(std::string(kControllerPrefix) + ".0xAB12"));
  EXPECT_FALSE(std::filesystem::exists(storagePath_ / "icac_certificate"));
  EXPECT_THAT(
      logLines(),
      Contains("CorvanaMatter [MatterCommissioner] 🟢 ✅ Found key with 0x prefix variation!"));
}

TEST_F(MatterKeyManagementTest, BringUpWithoutAnyKeyCleansUpOtherFabricsAndRegenerates) {
  // Two other fabrics each get a controller key and a signer key before the bring-up for "0xAB12",
  // which has none.
  for (const char* id : {"1111", "2222"}) {
    ASSERT_THAT(MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, id, false), IsOk());
    ASSERT_THAT(MatterKeyManagement::generateDeviceSignerICACKeypairAndCSR(id), IsOk());
  }
  auto loaded =
      MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, "0xAB12");
  ASSERT_THAT(loaded, IsOk());
  const std::string normalizedTag = std::string(kControllerPrefix) + ".ab12";
  // Both other controller keys are removed and one key is made under the normalised tag, while the
  // signer keys of the other fabrics are left alone.
  EXPECT_THAT(storedTags(),
              UnorderedElementsAre(normalizedTag, std::string(kSignerPrefix) + ".1111",
                                   std::string(kSignerPrefix) + ".2222"));
  EXPECT_EQ((*loaded)->publicKeyData(), pointOf(normalizedTag));
  // No certificate copy is written beside the newly made key.
  EXPECT_FALSE(std::filesystem::exists(storagePath_ / "icac_certificate"));
  auto lines = logLines();
  EXPECT_THAT(lines,
              Contains("CorvanaMatter [MatterCommissioner] 🟢 ✅ Cleaned up 2 old ICAC key(s)"));
  EXPECT_THAT(lines, Contains("CorvanaMatter [MatterCommissioner] 🟡 ⚠️ IMPORTANT: The ICAC "
                              "certificate must be regenerated to match the new keypair. Please "
                              "call ensurePICredentialsReady() to get a new ICAC certificate."));
}

TEST_F(MatterKeyManagementTest, BringUpWithoutFabricIdentifierKeepsOnlyTheBarePrefixKey) {
  ASSERT_THAT(MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "1111", false), IsOk());
  // With no identifier the key goes under the bare prefix, ".1111" is removed as another fabric's
  // key, and the search under other formats is skipped.
  auto loaded = MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_,
                                                                      std::nullopt);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_THAT(storedTags(), UnorderedElementsAre(kControllerPrefix));
  EXPECT_THAT(logLines(), Not(Contains(HasSubstr("alternative fabric ID formats"))));
}

TEST_F(MatterKeyManagementTest, BringUpStopsOnAKeychainFailureBeforeDeletingAnything) {
  ASSERT_THAT(MatterKeyManagement::generateICACKeypairAndCSR(storagePath_, "1111", false), IsOk());
  auto faulty = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::makeFileKeychain(home_.path() / "Keychain"));
  platform::security::testing::ScopedKeychain installed(faulty);
  // The lookup fails with an I/O error, so bring-up stops with the keychain error before any
  // clean-up.
  faulty->failFind(errSecIO);
  EXPECT_THAT(
      MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, "ab12"),
      HasError(MatterKeyManagement::kKeyGenErrorDomain, MatterKeyManagement::kKeychainErrorCode));
  faulty->failFind(std::nullopt);
  // The ".1111" key survives the failed bring-up.
  EXPECT_THAT(storedTags(), UnorderedElementsAre(std::string(kControllerPrefix) + ".1111"));
}

TEST_F(MatterKeyManagementTest, FailedRegenerationIsCodeOneWithTheCause) {
  auto faulty = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::makeFileKeychain(home_.path() / "Keychain"));
  platform::security::testing::ScopedKeychain installed(faulty);
  // The store is empty, so the lookup finds no key and bring-up tries to regenerate; creation is
  // the step made to fail.
  faulty->failCreate(errSecIO);
  auto loaded =
      MatterKeyManagement::loadICACKeypairFromPICertificate(certificate_, storagePath_, "ab12");
  ASSERT_THAT(loaded, HasError("MatterKeyManagement", 1));
  EXPECT_EQ(loaded.error().localizedDescription(),
            "Failed to load ICAC private key and regeneration failed: Injected key creation "
            "failure. Please ensure ensurePICredentialsReady() is called to generate a new ICAC "
            "keypair and certificate.");
  // The keychain's own error is kept as the underlying cause, with its OSStatus domain and code.
  ASSERT_NE(loaded.error().underlying(), nullptr);
  EXPECT_THAT(*loaded.error().underlying(),
              HasError(platform::security::kOSStatusErrorDomain, errSecIO));
}

}  // namespace
}  // namespace corvana
