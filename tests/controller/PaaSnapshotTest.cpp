/*
 * Checks PaaSnapshot, which turns the text of dcl-paa-roots.pem into a list of DER byte vectors,
 * one per certificate block. parse needs a "# Roots: N" header whose N matches the number of
 * decoded blocks. It tolerates comments, blank lines, indentation and several line-break
 * characters. Every refusal is reported under domain "MatterCommissioner" code 2 with a "Malformed
 * dcl-paa-roots.pem: " message. load reads the file from the directory named by CORVANA_RESOURCES,
 * and the last test uses the app's own resource instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/PaaSnapshot.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/Locations.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/security/Certificate.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace corvana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana::testing::HasError;
using corvana::testing::IsOk;

// Two blocks whose base64 decodes to 00 01 02 and to FF FE.
const std::string kBlock1 = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
const std::string kBlock2 = "-----BEGIN CERTIFICATE-----\n//4=\n-----END CERTIFICATE-----\n";

TEST(PaaSnapshotTest, ParsesTheLayoutInAllItsAllowedForms) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Bytes> roots;
  };
  // Base64 lines inside a block are trimmed and joined, so "AA " and "  EC\t" become AAEC. The
  // header allows a plus sign and surrounding blanks. A header may follow the blocks, and the last
  // header counts. The final case mixes vertical tab, form feed, carriage return and multi-byte
  // UTF-8 separators, each ending a line as \n does.
  const Case cases[] = {
      {"header and two blocks", "# Roots: 2\n" + kBlock1 + kBlock2, {{0, 1, 2}, {0xFF, 0xFE}}},
      {"comments, blank lines, indented markers and trailing spaces",
       "# PAA snapshot\n\n# Roots:  +1 \n  \t-----BEGIN CERTIFICATE-----\nAA \n  EC\t\n"
       "   -----END CERTIFICATE-----  \n# the end\n",
       {{0, 1, 2}}},
      {"a later header replaces an earlier one",
       "# Roots: 5\n" + kBlock1 + "# Roots: 1\n",
       {{0, 1, 2}}},
      {"Windows line ends",
       "# Roots: 1\r\n-----BEGIN CERTIFICATE-----\r\nAAEC\r\n"
       "-----END CERTIFICATE-----\r\n",
       {{0, 1, 2}}},
      {"every other line break",
       "# Roots: 2\v-----BEGIN CERTIFICATE-----\fAA\rEC\xC2\x85"
       "-----END CERTIFICATE-----\xE2\x80\xA8-----BEGIN CERTIFICATE-----"
       "\xE2\x80\xA9//4=\n-----END CERTIFICATE-----",
       {{0, 1, 2}, {0xFF, 0xFE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto roots = PaaSnapshot::parse(c.text);
    ASSERT_THAT(roots, IsOk());
    EXPECT_EQ(*roots, c.roots);
  }
}

TEST(PaaSnapshotTest, RefusesEachMalformedCaseWithItsReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // The order of checks shows in the results. An empty file reports "no certificates" before any
  // header error, while a block without a header reports the header. "-1" is read as a number and
  // fails only the count comparison, but "two", "1x" and "1 0" are not numbers at all. Block
  // numbers in base64 errors start at 1, and an empty block counts as invalid base64.
  const Case cases[] = {
      {"empty", "", "no certificates"},
      {"only a header", "# Roots: 0\n", "no certificates"},
      {"count too high", "# Roots: 3\n" + kBlock1 + kBlock2,
       "header declares 3 roots but 2 decoded"},
      {"negative count", "# Roots: -1\n" + kBlock1, "header declares -1 roots but 1 decoded"},
      {"count is a word", "# Roots: two\n" + kBlock1 + kBlock2,
       "missing or invalid '# Roots: N' header"},
      {"no header", kBlock1, "missing or invalid '# Roots: N' header"},
      {"a later invalid header clears the count", "# Roots: 1\n" + kBlock1 + "# Roots: 1x\n",
       "missing or invalid '# Roots: N' header"},
      {"count with inner blank", "# Roots: 1 0\n" + kBlock1,
       "missing or invalid '# Roots: N' header"},
      {"BEGIN inside a block", "# Roots: 1\n-----BEGIN CERTIFICATE-----\n" + kBlock1,
       "BEGIN inside an open block"},
      {"END without BEGIN", "# Roots: 1\n-----END CERTIFICATE-----\n", "END without BEGIN"},
      {"block open at the end", "# Roots: 1\n" + kBlock1 + "-----BEGIN CERTIFICATE-----\nAAEC\n",
       "block open at end of file"},
      {"invalid base64 in the first block",
       "# Roots: 1\n-----BEGIN CERTIFICATE-----\nAA*C\n-----END CERTIFICATE-----\n",
       "block 1 is not valid base64"},
      {"empty second block",
       "# Roots: 2\n" + kBlock1 + "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
       "block 2 is not valid base64"},
      {"comment inside a block",
       "# Roots: 1\n-----BEGIN CERTIFICATE-----\n# c\nAAEC\n"
       "-----END CERTIFICATE-----\n",
       "comment inside a block"},
      {"a PEM label outside blocks", "# Roots: 1\nsubject=CN=Root\n" + kBlock1,
       "unexpected text outside a certificate block"},
      {"a marker with text after it",
       "# Roots: 1\n-----BEGIN CERTIFICATE----- x\nAAEC\n-----END CERTIFICATE-----\n",
       "unexpected text outside a certificate block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto roots = PaaSnapshot::parse(c.text);
    // All malformed cases share one domain and code, so only the message tells them apart.
    ASSERT_THAT(roots, HasError("MatterCommissioner", 2));
    EXPECT_EQ(roots.error().localizedDescription(), "Malformed dcl-paa-roots.pem: " + c.reason);
  }
}

class PaaSnapshotLoadTest : public ::testing::Test {
 protected:
  // Points the resource lookup at an empty temporary directory, so each test decides what
  // dcl-paa-roots.pem holds.
  PaaSnapshotLoadTest() { environment_.set("CORVANA_RESOURCES", resources_.path().string()); }

  platform::foundation::testing::TemporaryDirectory resources_;
  platform::foundation::testing::ScopedEnvironment environment_;
};

TEST_F(PaaSnapshotLoadTest, LoadsTheResourceOrSaysWhyNot) {
  // With the directory still empty, load reports the missing resource under code 1, distinct from
  // the parser's code 2.
  auto missing = PaaSnapshot::load();
  ASSERT_THAT(missing, HasError("MatterCommissioner", 1));
  EXPECT_EQ(missing.error().localizedDescription(), "Missing dcl-paa-roots.pem in app bundle");

  const auto path = resources_.path() / "dcl-paa-roots.pem";
  testing::writeFile(path, "# Roots: 1\n" + kBlock1);
  auto roots = PaaSnapshot::load();
  ASSERT_THAT(roots, IsOk());
  EXPECT_EQ(*roots, (std::vector<Bytes>{{0, 1, 2}}));

  // A stray 0xFF byte before the block makes reading the file as text fail, so the error comes
  // from the file domain instead of the parser.
  testing::writeFile(path, "# Roots: 1\n\xFF" + kBlock1);
  EXPECT_THAT(PaaSnapshot::load(), HasError(platform::foundation::kFileErrorDomain, 261));
}

// With CORVANA_RESOURCES unset, the snapshot shipped with the app must parse, and every root must
// be accepted as a certificate. The test is skipped when the app holds no such resource.
TEST(PaaSnapshotAppResourceTest, AcceptsTheAppsOwnResource) {
  platform::foundation::testing::ScopedEnvironment environment;
  environment.unset("CORVANA_RESOURCES");
  if (!platform::foundation::pathForResource("dcl-paa-roots", "pem")) {
    GTEST_SKIP() << "the app's resources hold no dcl-paa-roots.pem yet";
  }
  auto roots = PaaSnapshot::load();
  ASSERT_THAT(roots, IsOk());
  // A non-empty list keeps the certificate loop below from passing vacuously.
  ASSERT_FALSE(roots->empty());
  for (const Bytes& der : *roots) {
    EXPECT_THAT(platform::security::Certificate::createWithData(der), IsOk());
  }
}

}  // namespace
}  // namespace corvana
