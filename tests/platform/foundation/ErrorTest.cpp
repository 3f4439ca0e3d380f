/*
 * Checks that an Error made from a domain and code alone gets a generic description naming both,
 * that one given a description returns it unchanged, and that user-info entries expose a text
 * error code and a nested underlying error.
 */
#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include "tests/support/Matchers.h"

namespace platform {
namespace {

using corvana::testing::HasError;

TEST(ErrorTest, DescribesItselfFromUserInfoOrGenerically) {
  EXPECT_EQ(Error("MatterCommissioner", 4).localizedDescription(),
            "The operation couldn\u2019t be completed. (MatterCommissioner error 4.)");
  EXPECT_EQ(Error::withDescription("HubNetwork", 2, "Bad URL").localizedDescription(), "Bad URL");
}

TEST(ErrorTest, CarriesErrorCodeAndUnderlyingError) {
  Error inner("NSPOSIXErrorDomain", 2);
  Error outer = Error::withDescription(
      "DeviceNOCIssuer", 6, "needs option B",
      {{Error::kErrorCodeKey, std::string("OPTION_B_REQUIRED")},
       {Error::kUnderlyingErrorKey, nested(inner)}});
  EXPECT_EQ(outer.errorCode(), "OPTION_B_REQUIRED");
  ASSERT_NE(outer.underlying(), nullptr);
  EXPECT_THAT(*outer.underlying(), HasError("NSPOSIXErrorDomain", 2));
  // An error code stored as an integer instead of text reads as absent, so errorCode only returns
  // string entries.
  EXPECT_EQ(Error("x", 1, {{Error::kErrorCodeKey, std::int64_t{3}}}).errorCode(), std::nullopt);
}

}  // namespace
}  // namespace platform
