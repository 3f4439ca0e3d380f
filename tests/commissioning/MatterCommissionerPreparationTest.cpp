/*
 * Tests the commissioner's preparation helpers against a throwaway home directory: fingerprinting
 * a base64 root certificate, reading the fabric ID and root fingerprint back from
 * `pi_credentials.json`, and clearing the Matter storage folder. The fixture points `CORVANA_HOME`
 * at a temporary directory, creates the storage folder under it and only then creates the
 * commissioner. Each test then writes files into that folder and checks what the commissioner
 * reads, deletes or logs. Log output is collected with a `CaptureSink` made just before the call
 * under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commissioning/MatterCommissioner.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/log/testing/CaptureSink.h"
#include "tests/commissioning/LogLines.h"

namespace corvana {
namespace {

using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// Truncates any existing file, so a second write in the same test replaces the content instead of
// appending to it; binary mode writes the bytes unchanged.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lists only the top level, not recursively, and in no fixed order, which is why callers compare
// the result with `UnorderedElementsAre`.
std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class MatterCommissionerPreparationTest : public ::testing::Test {
 protected:
  MatterCommissionerPreparationTest() {
    environment_.set("CORVANA_HOME", home_.path().string());
    std::filesystem::create_directories(storagePath_);
    commissioner_ = MatterCommissioner::create();  // after CORVANA_HOME points at the test's home
  }

  platform::foundation::testing::ScopedEnvironment environment_;
  platform::foundation::testing::TemporaryDirectory home_;
  // Built from `home_.path()`, so it must stay declared after `home_`: members are initialised in
  // declaration order, before the constructor body runs.
  const std::filesystem::path storagePath_ =
      home_.path() / "Application Support" / "MatterController";
  std::shared_ptr<MatterCommissioner> commissioner_;
};

TEST_F(MatterCommissionerPreparationTest, RootFingerprintCoversTheWholeCertificate) {
  // Two roots of one size share their leading DER bytes; only the rest tells them apart.
  std::vector<std::uint8_t> first = {0x30, 0x82, 0x01, 0x2A, 0x30, 0x81, 0xD0, 0xA0, 0x01};
  // Same length as `first`, and differs from it only in the final byte.
  std::vector<std::uint8_t> second = first;
  second.back() = 0x02;
  const auto a = MatterCommissioner::rcacFingerprint(platform::foundation::base64Encode(first));
  const auto b = MatterCommissioner::rcacFingerprint(platform::foundation::base64Encode(second));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Sixteen lowercase hex characters; calling again on the same input returns an equal value, so
  // the fingerprint is deterministic.
  EXPECT_THAT(*a, MatchesRegex("[0-9a-f]{16}"));
  EXPECT_EQ(MatterCommissioner::rcacFingerprint(platform::foundation::base64Encode(first)), a);

  // A PEM header line, a seven-byte input and an empty string all give no fingerprint, while the
  // nine-byte inputs above do.
  EXPECT_EQ(MatterCommissioner::rcacFingerprint("-----BEGIN CERTIFICATE-----"), std::nullopt);
  EXPECT_EQ(MatterCommissioner::rcacFingerprint(
                platform::foundation::base64Encode(std::vector<std::uint8_t>(7, 0x30))),
            std::nullopt);
  EXPECT_EQ(MatterCommissioner::rcacFingerprint(""), std::nullopt);
}

TEST_F(MatterCommissionerPreparationTest, CredentialsFileGivesFabricAndRootWhenUsable) {
  // The fixture creates an empty storage folder, so at this point no credentials file exists yet.
  EXPECT_EQ(commissioner_->fabricIdFromCredentialsFile(), std::nullopt) << "no file";

  const std::string rcac =
      platform::foundation::base64Encode(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  // The root value is written as base64 text, and the getter below must fingerprint it exactly as
  // `rcacFingerprint` does.
  writeText(storagePath_ / "pi_credentials.json",
            R"({"fabric_id": "0x1A", "rcac": ")" + rcac + R"("})");
  EXPECT_EQ(commissioner_->fabricIdFromCredentialsFile(), "0x1A");
  EXPECT_EQ(commissioner_->rcacFingerprintFromCredentialsFile(),
            MatterCommissioner::rcacFingerprint(rcac));

  // Each entry fails in its own way: a JSON array instead of an object, empty values, a camelCase
  // key with a non-base64 root, and malformed JSON. Both getters must return nullopt for every one
  // of them.
  const std::string unusable[] = {R"(["fabric_id", "0x1A"])", R"({"fabric_id": "", "rcac": ""})",
                                  R"({"fabricId": "0x1A", "rcac": "not base64!"})", "{broken"};
  for (const std::string& content : unusable) {
    // Tags any failure inside the loop with the content that caused it.
    SCOPED_TRACE(content);
    writeText(storagePath_ / "pi_credentials.json", content);
    EXPECT_EQ(commissioner_->fabricIdFromCredentialsFile(), std::nullopt);
    EXPECT_EQ(commissioner_->rcacFingerprintFromCredentialsFile(), std::nullopt);
  }
}

TEST_F(MatterCommissionerPreparationTest, ClearingKeepsOnlyTheFourFilesAndNeverLeavesTheFolder) {
  // The first four names are the files that must survive. The rest are nested paths and `key_`
  // files that clearing must remove; "f/1/n" makes a subdirectory `f`.
  for (const char* name : {"pi_credentials.json", "icac_certificate", "next_node_id", "ipk",
                           "f/1/n", "g/lkgt", "key_ctrl_0_0", "key_a/b_1_3"}) {
    std::filesystem::create_directories((storagePath_ / name).parent_path());
    writeText(storagePath_ / name, "x");
  }
  const std::filesystem::path outside = home_.path() / "outside";
  std::filesystem::create_directories(outside);
  writeText(outside / "keep-me", "x");
  // A link inside the storage folder that points outside it. Clearing must drop the link entry
  // without reaching into its target.
  std::filesystem::create_directory_symlink(outside, storagePath_ / "link");

  // Created before the call so it captures every line the clearing logs.
  platform::log::testing::CaptureSink log;
  commissioner_->clearSimpleMatterStorage();

  // Only the four kept files remain; the link, both subdirectories and the `key_` files are gone.
  EXPECT_THAT(entries(storagePath_), UnorderedElementsAre("pi_credentials.json", "icac_certificate",
                                                          "next_node_id", "ipk"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep-me"));
  EXPECT_THAT(testing::loggedLines(log),
              Contains("🗑️ Cleared stale Matter SDK storage file: key_ctrl_0_0"));
  // The log names the top-level entry `f`, not the nested file `f/1/n`.
  EXPECT_THAT(testing::loggedLines(log),
              Contains("🗑️ Cleared stale Matter SDK storage file: f"));
}

TEST_F(MatterCommissionerPreparationTest, ClearingAMissingFolderDoesNothing) {
  std::filesystem::remove_all(storagePath_);
  platform::log::testing::CaptureSink log;
  commissioner_->clearSimpleMatterStorage();
  // A missing folder produces no log entry at all, not even an error line.
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace corvana
