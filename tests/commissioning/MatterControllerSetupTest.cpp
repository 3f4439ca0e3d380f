/*
 * Tests MatterControllerSetup::initializeController, which brings up a Matter device controller
 * from hub-issued credentials and fills in the caller's factory, controller and delegate fields.
 * It also tests the error builder and the fabric-ID helpers. The fixture points CORVANA_HOME at a
 * temporary directory, creates a commissioner and a setup rooted under that directory, and uses a
 * TestHub for fabric 0x1F to issue credentials whose keys are filed under the commissioner's
 * storage path. Two field sets let a test run a second bring-up against the first one's results.
 * Failures are expected as MatterCommissioner errors with code 4, and their descriptions are
 * checked word for word.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterControllerDelegate.h"
#include "commissioning/MatterControllerSetup.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "platform/security/Keychain.h"
#include "platform/security/testing/FaultInjectingKeychain.h"
#include "platform/security/testing/ScopedKeychain.h"
#include "tests/commissioning/LogLines.h"
#include "tests/controller/TestHub.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using platform::matter::DeviceController;
using platform::matter::DeviceControllerFactory;
using ::testing::Contains;
using ::testing::EndsWith;
using testing::HasError;
using ::testing::HasSubstr;
using testing::IsOk;
using ::testing::Not;

// 0x1F is 31 in decimal, which is how log lines and error descriptions print it.
constexpr std::uint64_t kFabricId = 0x1F;

// The commissioner's three controller fields, as bring-up reads and writes them.
struct ControllerFields {
  // Stays null until bring-up takes the shared factory; several failure tests check that it is
  // still null to show where bring-up stopped.
  DeviceControllerFactory* factory = nullptr;
  std::shared_ptr<DeviceController> controller;
  std::shared_ptr<MatterControllerDelegate> delegate;
};

class MatterControllerSetupTest : public ::testing::Test {
 protected:
  // CORVANA_HOME is set before the commissioner is created.
  MatterControllerSetupTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    commissioner_ = MatterCommissioner::create();
  }
  // Shuts down any controller left in either field set so that nothing keeps running after the
  // test; controllers made into local field sets are shut down by their tests.
  ~MatterControllerSetupTest() override {
    for (auto* fields : {&fields_, &second_}) {
      if (fields->controller) fields->controller->shutdown();
    }
  }

  std::filesystem::path storagePath() const { return commissioner_->storagePath(); }

  // A null credentials pointer makes bring-up read pi_credentials.json from storage; std::nullopt
  // fills the argument between the commissioner and the credentials.
  std::expected<void, platform::Error> bringUp(ControllerFields& fields,
                                               const nlohmann::json* credentials) {
    return setup_.initializeController(fields.factory, fields.controller, fields.delegate,
                                       commissioner_, std::nullopt, credentials);
  }
  std::expected<void, platform::Error> bringUp(const nlohmann::json& credentials) {
    return bringUp(fields_, &credentials);
  }

  platform::dispatch::DeterministicExecutor executor_;
  platform::matter::ScopedMatterWorld world_;
  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
  std::shared_ptr<MatterCommissioner> commissioner_;
  // home_ is declared before setup_, so its path exists when this initializer runs; the
  // StorageDirectory test blocks this same path with a file.
  MatterControllerSetup setup_{home_.path() / "Application Support" / "MatterController", 0xFFF1};
  // Declared after home_ and commissioner_, so the hub's fabric matches kFabricId while its
  // credentials are issued per test.
  testing::TestHub hub_{kFabricId};
  ControllerFields fields_;
  ControllerFields second_;
};

// A full bring-up must leave a running controller on fabric 31, with the shared factory, a
// delegate, and the commissioner itself as the controller's storage delegate.
TEST_F(MatterControllerSetupTest, HubCredentialsGiveARunningControllerOnTheHubFabric) {
  // The second argument is the fabric the phone-side keys are filed under; here it matches the
  // hub's certificate.
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  platform::log::testing::CaptureSink log;
  ASSERT_THAT(bringUp(credentials), IsOk());

  ASSERT_TRUE(fields_.controller);
  EXPECT_TRUE(fields_.controller->isRunning());
  EXPECT_EQ(fields_.controller->fabricID(), kFabricId);
  EXPECT_EQ(fields_.factory, &DeviceControllerFactory::sharedInstance());
  EXPECT_TRUE(fields_.delegate);
  EXPECT_EQ(fields_.controller->storageDelegate(),
            std::static_pointer_cast<platform::matter::StorageDelegate>(commissioner_));
  EXPECT_EQ(commissioner_->fabricIDForDiagnostics(), kFabricId);
  EXPECT_TRUE(std::filesystem::is_directory(storagePath()));

  const auto lines = testing::loggedLines(log);
  EXPECT_THAT(lines, Contains("✅ Controller created; hub fabric added to SDK storage (same "
                              "fabric ID as hub)"));
  EXPECT_THAT(lines, Contains("✅ Controller fabric verified: matches Pi fabric 31"));
  EXPECT_THAT(lines, Contains("Controller initialized successfully"));
  // Checks that the IPK value never shows up in any log line.
  const std::string ipk = credentials["ipk"];
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(ipk)));
}

// A second bring-up given the first one's factory and delegate must reuse both and find the fabric
// already in storage rather than add it again.
TEST_F(MatterControllerSetupTest, ASecondBringUpFindsTheFabricInStorageAndKeepsItsDelegate) {
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  ASSERT_THAT(bringUp(credentials), IsOk());
  // Shut down first, so the second bring-up does not meet a controller still running on the same
  // fabric.
  fields_.controller->shutdown();

  second_.factory = fields_.factory;
  second_.delegate = fields_.delegate;
  platform::log::testing::CaptureSink log;
  ASSERT_THAT(bringUp(second_, &credentials), IsOk());
  EXPECT_EQ(second_.delegate, fields_.delegate);
  const auto lines = testing::loggedLines(log);
  EXPECT_THAT(lines, Contains("Factory already initialized, using existing instance"));
  EXPECT_THAT(lines, Contains("✅ Controller created successfully on existing fabric"));
  EXPECT_THAT(lines, Contains("Delegate already registered"));
}

// If the fields already hold a controller, bring-up returns ok at once: even an empty credentials
// object is accepted, the pointer is unchanged and nothing is logged.
TEST_F(MatterControllerSetupTest, HeldControllerIsKeptWithoutTouchingAnything) {
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  ASSERT_THAT(bringUp(credentials), IsOk());
  auto running = fields_.controller;
  platform::log::testing::CaptureSink log;
  ASSERT_THAT(bringUp(nlohmann::json::object()), IsOk());
  EXPECT_EQ(fields_.controller, running);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(MatterControllerSetupTest, CredentialsFileIsReadWhenNoObjectIsGiven) {
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  std::filesystem::create_directories(storagePath());
  // The file holds the same JSON an object would, and the null pointer below makes bring-up read
  // it.
  std::ofstream(storagePath() / "pi_credentials.json") << credentials.dump();
  ASSERT_THAT(bringUp(fields_, nullptr), IsOk());
  EXPECT_EQ(fields_.controller->fabricID(), kFabricId);
}

// Each case breaks one thing in an otherwise good object; the good file on disk shows that a given
// object is used as it is and never filled in from the file.
TEST_F(MatterControllerSetupTest, EachCredentialsProblemEndsWithItsMessage) {
  const auto good = hub_.credentialsFor(storagePath(), "0x1F");
  // A complete file must not stand in for an incomplete object.
  std::filesystem::create_directories(storagePath());
  std::ofstream(storagePath() / "pi_credentials.json") << good.dump();

  // A null value erases the key; any other value replaces it, so with("controller_icac", "")
  // leaves the key present but empty.
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json changed = good;
    if (value.is_null()) {
      changed.erase(key);
    } else {
      changed[key] = std::move(value);
    }
    return changed;
  };
  struct Case {
    std::string name;
    nlohmann::json credentials;
    std::string description;
  };
  // Empty strings are treated differently: an empty ICAC counts as missing, while an empty NOC
  // fails at decoding. " 0xABC " passes the format check but fails parsing, and the 17-digit ID
  // passes the format check but overflows 64 bits.
  const Case cases[] = {
      {"empty object", nlohmann::json::object(),
       "Fabric does not exist on the controller. Please create a fabric."},
      {"no NOC", with("controller_noc", nullptr),
       "Controller NOC certificate is missing in the credentials passed to native. Ensure "
       "credentials from the app's secure credential store include controller_noc (run "
       "ensurePICredentialsReady() so the app completes the controller NOC CSR flow via "
       "/api/noc/issue), or that pi_credentials.json contains controller_noc."},
      {"no root", with("rcac", nullptr),
       "RCAC certificate is missing. Please ensure ensurePICredentialsReady() has completed the "
       "controller NOC issuance flow."},
      {"no IPK", with("ipk", nullptr),
       "IPK (Identity Protection Key) is missing. Please ensure ensurePICredentialsReady() has "
       "completed the controller NOC issuance flow."},
      {"empty ICAC", with("controller_icac", ""),
       "Device-signer ICAC (controller_icac) is missing. Option B device NOC signing requires "
       "it. Please run credential setup (ensurePICredentialsReady) before commissioning."},
      {"empty NOC", with("controller_noc", ""), "Failed to decode controller NOC"},
      {"PEM ICAC", with("controller_icac", "-----BEGIN CERTIFICATE-----\nMIIB\n"),
       "Failed to decode controller ICAC"},
      {"IPK not base64", with("ipk", "not base64!"), "Failed to parse IPK from base64 string"},
      {"fabric 0x", with("fabric_id", "0x"),
       "Invalid Fabric ID format: 0x. Expected hex format (e.g., 0x1234567890abcdef). This may "
       "indicate stale credentials from a deleted fabric. Please clear app data or reinstall the "
       "app."},
      {"fabric with blanks", with("fabric_id", " 0xABC "),
       "Failed to parse PI Fabric ID:  0xABC . PI-issued Fabric ID is required."},
      {"fabric above 64 bits", with("fabric_id", "0x1FFFFFFFFFFFFFFFF"),
       "Failed to parse PI Fabric ID: 0x1FFFFFFFFFFFFFFFF. PI-issued Fabric ID is required."},
  };
  // Each case gets fresh fields, so no case can see a controller left by an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFields fields;
    auto result = bringUp(fields, &c.credentials);
    ASSERT_THAT(result, HasError("MatterCommissioner", 4));
    EXPECT_EQ(result.error().localizedDescription(), c.description);
    EXPECT_FALSE(fields.controller);
  }
}

// The malformed ID must be refused before the keypair load can reach its clean-up; the other
// fabric's bring-up succeeding afterwards shows that its key is still there.
TEST_F(MatterControllerSetupTest, MalformedFabricNeverReachesOtherFabricsKeys) {
  // A key of another fabric that the keypair load's last-resort clean-up would delete.
  testing::TestHub other(0x2E);
  const auto otherCredentials = other.credentialsFor(storagePath(), "0x2E");
  auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  // "zz" fails the hex format check.
  credentials["fabric_id"] = "zz";
  ASSERT_THAT(bringUp(credentials), HasError("MatterCommissioner", 4));

  ControllerFields fields;
  // These fields are local, so this test shuts the controller down itself.
  EXPECT_THAT(bringUp(fields, &otherCredentials), IsOk()) << "the other fabric's key survived";
  if (fields.controller) fields.controller->shutdown();
}

TEST_F(MatterControllerSetupTest, MissingDeviceSignerKeyFailsBeforeAnyController) {
  // Credentials without the device-signer key must fail before the "Creating controller" step is
  // logged.
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F", /*withSigner=*/false);
  platform::log::testing::CaptureSink log;
  auto result = bringUp(credentials);
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_THAT(result.error().localizedDescription(),
              ::testing::StartsWith("Device-signer ICAC key not available for this fabric. Run "
                                    "credential setup (ensurePICredentialsReady) before "
                                    "commissioning. "));
  EXPECT_FALSE(fields_.controller);
  EXPECT_THAT(testing::loggedLines(log), Not(Contains(HasSubstr("Creating controller"))));
}

// The outer error has code 4; the underlying error has code 5 and names the expected fabric, 0x2F
// = 47, against the controller's actual one, 0x1F = 31.
TEST_F(MatterControllerSetupTest, ControllerOnAnotherFabricIsShutDownAndRefused) {
  // The phone's keys are filed under fabric 0x2F, but the hub's certificate names 0x1F.
  const auto credentials = hub_.credentialsFor(storagePath(), "0x2F");
  auto result = bringUp(credentials);
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_EQ(result.error().localizedDescription(),
            "Controller is on a different fabric. Clear app data and try again.");
  ASSERT_NE(result.error().underlying(), nullptr);
  EXPECT_THAT(*result.error().underlying(), HasError("MatterCommissioner", 5));
  EXPECT_EQ(result.error().underlying()->localizedDescription(),
            "Expected fabric ID: 47, controller fabric ID: 31");
  EXPECT_FALSE(fields_.controller);

  // Nothing still runs on fabric 0x1F: a controller for it can be made.
  second_.factory = fields_.factory;
  const auto right = hub_.credentialsFor(storagePath(), "0x1F");
  EXPECT_THAT(bringUp(second_, &right), IsOk());
}

TEST_F(MatterControllerSetupTest, KeychainFailureEndsWithTheKeypairMessage) {
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  // Wraps the default keychain so that only lookups fail, with the status given below;
  // ScopedKeychain installs it for the rest of this test.
  auto keychain = std::make_shared<platform::security::testing::FaultInjectingKeychain>(
      platform::security::defaultKeychain());
  keychain->failFind(-25308);  // the Keychain cannot be used right now
  platform::security::testing::ScopedKeychain installed(keychain);
  auto result = bringUp(credentials);
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_THAT(result.error().localizedDescription(),
              ::testing::StartsWith("Failed to load controller operational keypair. Ensure keypair "
                                    "was generated locally and CSR was signed by PI: "));
  EXPECT_FALSE(fields_.controller);
}

// A plain file at the storage path makes directory creation fail; the factory is still null, so
// the directory is made before the factory is taken.
TEST_F(MatterControllerSetupTest, StorageDirectoryThatCannotBeMadeEndsTheBringUp) {
  std::filesystem::create_directories(home_.path() / "Application Support");
  std::ofstream(home_.path() / "Application Support" / "MatterController") << "a file in the way";
  platform::log::testing::CaptureSink log;
  auto result = bringUp(nlohmann::json::object());
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_THAT(result.error().localizedDescription(),
              ::testing::StartsWith("Failed to create storage directory: "));
  EXPECT_THAT(testing::loggedLines(log),
              Contains(HasSubstr("   - ❌ Failed to create storage directory: ")));
  EXPECT_EQ(fields_.factory, nullptr);
}

// Starting the shared factory beforehand with separate storage only produces a warning; bring-up
// goes on and succeeds.
TEST_F(MatterControllerSetupTest, FactoryStartedElsewhereIsUsed) {
  ASSERT_THAT(DeviceControllerFactory::sharedInstance().startControllerFactory(
                  {.storage = std::make_shared<platform::matter::InMemoryStorage>(),
                   .productAttestationAuthorityCertificates = {}}),
              IsOk());
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  platform::log::testing::CaptureSink log;
  ASSERT_THAT(bringUp(credentials), IsOk());
  EXPECT_THAT(testing::loggedLines(log),
              Contains(HasSubstr("⚠️ Factory appears to already be started: ")));
}

// An empty resources directory has no dcl-paa-roots.pem, and bring-up stops before it takes the
// factory.
TEST_F(MatterControllerSetupTest, UnusableTrustRootsStopTheBringUp) {
  platform::foundation::testing::TemporaryDirectory emptyResources;
  environment_.set("CORVANA_RESOURCES", emptyResources.path().string());
  const auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  auto result = bringUp(credentials);
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_EQ(result.error().localizedDescription(),
            "PAA snapshot unusable: Missing dcl-paa-roots.pem in app bundle");
  EXPECT_EQ(fields_.factory, nullptr);
}

// An IPK of the wrong size gets through base64 parsing, but controller creation fails. Its error
// has no state wording, so no new-fabric attempt is made: there is no NewFabricError entry, no
// retry line, and only the short storage hint is added.
TEST_F(MatterControllerSetupTest, CreationFailureWithoutStateWordsMakesNoNewFabricAttempt) {
  auto credentials = hub_.credentialsFor(storagePath(), "0x1F");
  credentials["ipk"] = "AAEC";  // three bytes: the framework wants sixteen
  platform::log::testing::CaptureSink log;
  auto result = bringUp(credentials);
  ASSERT_THAT(result, HasError("MatterCommissioner", 4));
  EXPECT_THAT(result.error().localizedDescription(),
              ::testing::StartsWith("Failed to create controller on existing Pi fabric.\n"
                                    "Existing fabric error: "));
  EXPECT_THAT(result.error().localizedDescription(),
              EndsWith("\n\nThis may indicate corrupted storage or wrong fabric - try clearing "
                       "app data."));
  EXPECT_EQ(result.error().userInfo().count("NewFabricError"), 0u);
  EXPECT_THAT(testing::loggedLines(log), Not(Contains(HasSubstr("Retrying onNewFabric"))));
}

// When the first error's text matches the state check, the long hint is added. The second error
// adds its own line and a NewFabricError entry, and the first error becomes the underlying one.
TEST_F(MatterControllerSetupTest, CreationErrorNamesBothAttemptsAndTheHint) {
  using platform::Error;
  const Error existing = Error::withDescription("MTRErrorDomain", 6, "Invalid Object State");
  const Error added = Error::withDescription("MTRErrorDomain", 11, "Fabric exists");
  const Error both = setup_.controllerCreationError(existing, added, 1, 0xFFF1, "MIIB");
  EXPECT_THAT(both, HasError("MatterCommissioner", 4));
  EXPECT_EQ(both.localizedDescription(),
            "Failed to create controller on existing Pi fabric.\nExisting fabric error: Invalid "
            "Object State\nNew fabric (first-time) error: Fabric exists\n\n⚠️ 'Invalid object "
            "state' typically indicates:\n  1. Factory was started with different storage "
            "parameters\n  2. Storage is corrupted or inconsistent\n  3. Fabric credentials don't "
            "match stored fabric data\n  4. Controller operational keypair doesn't match the "
            "certificate\n\n💡 Solutions:\n  1. Ensure ensurePICredentialsReady() completed "
            "successfully\n  2. Clear app data and restart the app\n  3. Delete and reinstall "
            "the app\n  4. Verify controller operational keypair was properly generated and "
            "controller NOC was issued");
  ASSERT_NE(both.underlying(), nullptr);
  EXPECT_EQ(both.underlying()->localizedDescription(), "Invalid Object State");
  EXPECT_EQ(both.userInfo().count("NewFabricError"), 1u);

  // The lowercase "invalid state" also gets the hint, and with no second error there is no
  // NewFabricError entry.
  const Error stateOnly = setup_.controllerCreationError(
      Error::withDescription("X", 1, "invalid state"), std::nullopt, 1, 0xFFF1, "");
  EXPECT_THAT(stateOnly.localizedDescription(), HasSubstr("typically indicates"));
  EXPECT_EQ(stateOnly.userInfo().count("NewFabricError"), 0u);
}

// The format check and the parser are checked separately because they disagree. Surrounding
// whitespace and values above 64 bits pass the format check but do not parse. "1f" parses to 31
// without a prefix, and "0X00000000000000FF" parses to 255 despite its leading zeros. 33 hex
// letters fail the format check even though each character is hex.
TEST_F(MatterControllerSetupTest, FabricIdentifierFormatAndParse) {
  struct Case {
    std::string text;
    bool format;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0x1F", true, 0x1F},
      {"0X00000000000000FF", true, 255},
      {"1f", true, 0x1F},
      {" 0xABC ", true, std::nullopt},
      {"\t0xabc", true, std::nullopt},
      {"0x", false, std::nullopt},
      {"", false, std::nullopt},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0x10000000000000000", true, std::nullopt},
      {std::string(33, 'a'), false, std::nullopt},
      {"0x1G", false, std::nullopt},
      {"0x0x1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MatterControllerSetup::isValidFabricIdFormat(c.text), c.format);
    EXPECT_EQ(MatterControllerSetup::parseFabricId(c.text), c.value);
  }
}

}  // namespace
}  // namespace corvana
