/*
 * Checks how the shared controller factory starts and stops, how it creates controllers on new and
 * existing fabrics, and which errors it reports when it refuses. Each test starts the factory with
 * its own in-memory storage and no trust roots, then works with a TestFabric that supplies
 * consistent keys, certificates and startup parameters. A creation on a new fabric writes the
 * fabric to storage, which later creations on the existing fabric and factory restarts depend on.
 * Errors are checked by domain and code and by a phrase of their localized description.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/dispatch/Queue.h"
#include "platform/matter/Certificates.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/Errors.h"
#include "platform/matter/internal/CompressedFabricId.h"
#include "platform/matter/sim/CertificateChecks.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "platform/matter/testing/TestFabric.h"
#include "tests/support/Matchers.h"

namespace platform::matter {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using ::testing::HasSubstr;

// Lets assertions match a phrase of the error's localized text with HasSubstr.
std::string description(const Error& error) { return error.localizedDescription(); }

class DeviceControllerFactoryTest : public ::testing::Test {
 protected:
  // Startup takes the storage and an empty list of trust roots; each test begins with a running
  // factory.
  void SetUp() override { ASSERT_THAT(factory_.startControllerFactory({storage_, {}}), IsOk()); }

  dispatch::DeterministicExecutor executor_;
  ScopedMatterWorld world_;
  DeviceControllerFactory& factory_ = DeviceControllerFactory::sharedInstance();
  std::shared_ptr<InMemoryStorage> storage_ = std::make_shared<InMemoryStorage>();
  TestFabric fabric_ = TestFabric::create();
};

TEST_F(DeviceControllerFactoryTest, StartingTwiceSaysAlreadyStarted) {
  // A second start while running fails with kInvalidState and does not stop the factory.
  auto again = factory_.startControllerFactory({storage_, {}});
  ASSERT_THAT(again, HasError(kMTRErrorDomain, MTRErrorCode::kInvalidState));
  EXPECT_THAT(description(again.error()), HasSubstr("already started"));
}

TEST_F(DeviceControllerFactoryTest, RefusesToStartWithoutStorageOrWithABadTrustRoot) {
  // SetUp left the factory running, so it is stopped first; a null storage and a two-byte trust
  // root are each kInvalidArgument, and neither attempt leaves the factory running.
  factory_.stopControllerFactory();
  EXPECT_THAT(factory_.startControllerFactory({nullptr, {}}),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  EXPECT_THAT(factory_.startControllerFactory({storage_, {{0x30, 0x00}}}),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  EXPECT_FALSE(factory_.isRunning());
}

TEST_F(DeviceControllerFactoryTest, ExistingFabricIsNotFoundUntilANewFabricAddsIt) {
  // Before any new-fabric creation the storage holds no fabric, so the existing-fabric path
  // reports kInvalidState with "not found".
  auto existing = factory_.createControllerOnExistingFabric(fabric_.startupParams());
  ASSERT_THAT(existing, HasError(kMTRErrorDomain, MTRErrorCode::kInvalidState));
  EXPECT_THAT(description(existing.error()), HasSubstr("not found"));

  auto created = factory_.createControllerOnNewFabric(fabric_.startupParams());
  ASSERT_THAT(created, IsOk());
  (*created)->shutdown();

  // Once stored, the same fabric cannot be created again (kFabricExists), but it now opens as an
  // existing fabric; the earlier shutdown matters because a running controller would make that
  // call fail with kIncorrectState.
  EXPECT_THAT(factory_.createControllerOnNewFabric(fabric_.startupParams()),
              HasError(kMTRErrorDomain, MTRErrorCode::kFabricExists));
  EXPECT_THAT(factory_.createControllerOnExistingFabric(fabric_.startupParams()), IsOk());
}

TEST_F(DeviceControllerFactoryTest, StoredFabricOutlivesTheFactory) {
  ASSERT_THAT(factory_.createControllerOnNewFabric(fabric_.startupParams()), IsOk());
  // Passing the same storage object again is what carries the fabric across the stop and restart.
  factory_.stopControllerFactory();
  ASSERT_THAT(factory_.startControllerFactory({storage_, {}}), IsOk());
  EXPECT_THAT(factory_.createControllerOnExistingFabric(fabric_.startupParams()), IsOk());
}

TEST_F(DeviceControllerFactoryTest, ControllerTakesItsIdentityFromTheCertificate) {
  auto controller = factory_.createControllerOnNewFabric(fabric_.startupParams());
  ASSERT_THAT(controller, IsOk());
  EXPECT_TRUE((*controller)->isRunning());
  EXPECT_EQ((*controller)->fabricID(), TestFabric::kDefaultFabricID);
  auto rootKey = fabric_.rootKeypair->publicKeyData();
  // The compressed fabric ID is derived from the root public key and the fabric ID, so it is
  // computed the same way here and compared.
  EXPECT_EQ((*controller)->compressedFabricID(),
            internal::compressedFabricID(*rootKey, TestFabric::kDefaultFabricID));

  (*controller)->shutdown();
  EXPECT_FALSE((*controller)->isRunning());
  // After shutdown both identity values are cleared to nullopt instead of keeping stale values.
  EXPECT_EQ((*controller)->fabricID(), std::nullopt);
  EXPECT_EQ((*controller)->compressedFabricID(), std::nullopt);
}

TEST_F(DeviceControllerFactoryTest, AcceptsAControllerCertificateSignedByTheRootItself) {
  // A hub signs its controllers with the root; the intermediate it hands over signs devices only.
  auto rootSigned = Certificates::createOperationalCertificate(
      *fabric_.rootKeypair, fabric_.rootCertificate, *fabric_.controllerKeypair->publicKey(),
      fabric_.fabricID, fabric_.controllerNodeID);
  ASSERT_THAT(rootSigned, IsOk());
  // The order matters: the first pass creates the fabric, with the intermediate certificate, and
  // the second opens it as an existing fabric without one; each pass shuts its controller down so
  // the next creation does not hit a running controller.
  for (bool withIntermediate : {true, false}) {
    SCOPED_TRACE(withIntermediate ? "with the intermediate" : "without an intermediate");
    DeviceControllerStartupParams params = fabric_.startupParams();
    params.operationalCertificate = *rootSigned;
    if (!withIntermediate) params.intermediateCertificate.reset();
    auto controller = withIntermediate ? factory_.createControllerOnNewFabric(params)
                                       : factory_.createControllerOnExistingFabric(params);
    ASSERT_THAT(controller, IsOk());
    EXPECT_EQ((*controller)->fabricID(), TestFabric::kDefaultFabricID);
    (*controller)->shutdown();
  }
}

TEST_F(DeviceControllerFactoryTest, SecondControllerOnARunningFabricIsInIncorrectState) {
  auto first = factory_.createControllerOnNewFabric(fabric_.startupParams());
  ASSERT_THAT(first, IsOk());
  auto existing = factory_.createControllerOnExistingFabric(fabric_.startupParams());
  auto fresh = factory_.createControllerOnNewFabric(fabric_.startupParams());
  // While the first controller runs, both creation paths fail with kIncorrectState in the CHIP
  // domain, not the MTR domain, and a new-fabric request does not report kFabricExists.
  for (const auto* result : {&existing, &fresh}) {
    ASSERT_THAT(*result, HasError(kCHIPErrorDomain, CHIPErrorCode::kIncorrectState));
    EXPECT_THAT(description(result->error()), HasSubstr("Incorrect state"));
  }
}

TEST_F(DeviceControllerFactoryTest, RefusesStartupParametersThatDoNotFitTogether) {
  TestFabric other = TestFabric::create(0x22, 7);
  struct Case {
    const char* name;
    DeviceControllerStartupParams params;
  };
  std::vector<Case> cases;
  // Each case starts from valid startup parameters and changes one thing, so the refusal can only
  // come from that change.
  auto add = [&](const char* name, auto change) {
    DeviceControllerStartupParams params = fabric_.startupParams();
    change(params);
    cases.push_back({name, std::move(params)});
  };
  // Resizing to 15 and to 17 bytes tests both sides of the accepted IPK length.
  add("short IPK", [](auto& p) { p.ipk.resize(15); });
  add("long IPK", [](auto& p) { p.ipk.resize(17); });
  add("no keypair", [](auto& p) { p.operationalKeypair = nullptr; });
  add("keypair of another certificate",
      [&](auto& p) { p.operationalKeypair = other.controllerKeypair; });
  add("root of another fabric", [&](auto& p) { p.rootCertificate = other.rootCertificate; });
  add("missing intermediate", [](auto& p) { p.intermediateCertificate.reset(); });
  add("intermediate of another fabric",
      [&](auto& p) { p.intermediateCertificate = other.intermediateCertificate; });
  add("not a certificate", [](auto& p) { p.operationalCertificate = {1, 2, 3}; });
  // The root certificate is paired with its own keypair, so the key matches and only the
  // certificate's role is wrong.
  add("root as operational certificate", [&](auto& p) {
    p.operationalCertificate = fabric_.rootCertificate;
    p.operationalKeypair = fabric_.rootKeypair;
  });
  add("no vendor id on a new fabric", [](auto& p) { p.vendorID.reset(); });
  auto issuer = std::make_shared<TestCertificateIssuer>(fabric_);
  // The issuer is set but operationalCertificateIssuerQueue is left empty.
  add("issuer without queue", [&](auto& p) { p.operationalCertificateIssuer = issuer; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(factory_.createControllerOnNewFabric(c.params),
                HasError(kMTRErrorDomain, MTRErrorCode::kInvalidArgument));
  }
  // None of the refused cases may write anything to storage.
  EXPECT_TRUE(storage_->values().empty());
}

TEST_F(DeviceControllerFactoryTest, UnreadableFabricTableIsAnInvalidObjectState) {
  ASSERT_THAT(factory_.createControllerOnNewFabric(fabric_.startupParams()), IsOk());
  factory_.stopControllerFactory();
  // After a fabric has been stored, the value under this key is replaced with bytes that do not
  // parse; the restart makes the factory read storage again.
  storage_->setStorageData({'g', 'a', 'r', 'b', 'a', 'g', 'e'}, "f/1/fabric");
  // Startup still succeeds, so the bad data is found only when a controller is created.
  ASSERT_THAT(factory_.startControllerFactory({storage_, {}}), IsOk());
  for (bool newFabric : {false, true}) {
    auto created = newFabric ? factory_.createControllerOnNewFabric(fabric_.startupParams())
                             : factory_.createControllerOnExistingFabric(fabric_.startupParams());
    ASSERT_THAT(created, HasError(kMTRErrorDomain, MTRErrorCode::kInvalidState));
    EXPECT_THAT(description(created.error()), HasSubstr("Invalid object state"));
  }
}

TEST_F(DeviceControllerFactoryTest, StoppingShutsDownItsControllers) {
  auto controller = factory_.createControllerOnNewFabric(fabric_.startupParams());
  ASSERT_THAT(controller, IsOk());
  // Stopping shuts down the running controller, and after that the factory refuses creation with
  // kInvalidState.
  factory_.stopControllerFactory();
  EXPECT_FALSE((*controller)->isRunning());
  EXPECT_THAT(factory_.createControllerOnExistingFabric(fabric_.startupParams()),
              HasError(kMTRErrorDomain, MTRErrorCode::kInvalidState));
}

TEST_F(DeviceControllerFactoryTest, CreationNeverWaitsOnTheMainQueue) {
  // The bring-up runs on its own queue while the main queue waits for it; a creation that hopped
  // to the main queue would never finish (the executor aborts on such a wait).
  dispatch::Queue access("com.corvana.matter.controller.access");
  bool created = false;
  dispatch::Queue::main().async([&] {
    access.sync([&] {
      created = factory_.createControllerOnNewFabric(fabric_.startupParams()).has_value();
    });
  });
  // Runs the block posted to the main queue together with everything it waits on; created stays
  // false if the block never ran.
  executor_.runUntilIdle();
  EXPECT_TRUE(created);
}

}  // namespace
}  // namespace platform::matter
