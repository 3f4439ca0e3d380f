/*
 * Exercises the file-backed keychain from makeFileKeychain on a fresh temporary home: creating,
 * finding, listing and deleting private keys by application tag, and how the store folder and its
 * files look on disk. The fixture builds the keychain on home_/Keychain, so each test starts with
 * an empty store. Several tests then change the folder directly, through its mode, a link,
 * leftover files or swapped files, and check how the keychain responds. Others reach the same
 * store through a child process, or through defaultKeychain with CORVANA_HOME pointing at the
 * home.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/security/Keychain.h"
#include "platform/security/testing/FaultInjectingKeychain.h"
#include "platform/security/testing/ScopedKeychain.h"
#include "tests/platform/security/ProcessTools.h"
#include "tests/support/Matchers.h"

namespace platform::security {
namespace {

using corvana::testing::HasError;
using corvana::testing::IsOk;
using corvana::testing::runCommand;
using corvana::testing::shellQuote;
using platform::foundation::testing::TemporaryDirectory;
using ::testing::UnorderedElementsAre;

// Returns lowercase hex with two digits per byte, as KeychainChild prints it, so a 65-byte point
// becomes 130 characters and points from both processes compare as strings.
std::string pointHex(const SecKey& key) {
  auto point = key.copyPublicKey().copyExternalRepresentation();
  std::string text;
  for (auto byte : *point) {
    const char* digits = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Returns the mode bits masked with 07777, so setuid, setgid and sticky bits are included. lstat
// reads a link itself rather than its target, and if lstat fails, the zero-initialised info gives
// 0.
int permissions(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return static_cast<int>(info.st_mode & 07777);
}

class KeychainTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so home_ exists before storePath_ is derived
  // from it and before keychain_ is built on that path.
  KeychainTest() : storePath_(home_.path() / "Keychain"), keychain_(makeFileKeychain(storePath_)) {}

  TemporaryDirectory home_;
  std::filesystem::path storePath_;
  std::shared_ptr<Keychain> keychain_;
};

TEST_F(KeychainTest, FindsTheKeyCreatedUnderATagAndNeverReplacesIt) {
  EXPECT_EQ(keychain_->findPrivateKey("com.corvana.test").error(), errSecItemNotFound);
  auto created = keychain_->createPrivateKey("com.corvana.test");
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(created->keyClass(), SecKey::KeyClass::kPrivate);

  auto found = keychain_->findPrivateKey("com.corvana.test");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->hasSamePublicKey(*created));
  EXPECT_EQ(keychain_->findPrivateKey("com.corvana.test.other").error(), errSecItemNotFound);

  // Creating under a tag already in use fails with errSecDuplicateItem. The find that follows
  // shows the first key was kept and not replaced.
  EXPECT_THAT(keychain_->createPrivateKey("com.corvana.test"),
              HasError(kOSStatusErrorDomain, errSecDuplicateItem));
  auto again = keychain_->findPrivateKey("com.corvana.test");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->hasSamePublicKey(*created));
}

// Keys read from the store may be kept in memory; a key deleted and made again under the same
// tag must be the one found.
TEST_F(KeychainTest, AKeyDeletedAndCreatedAgainUnderItsTagIsTheNewOne) {
  auto first = keychain_->createPrivateKey("com.corvana.test");
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(keychain_->findPrivateKey("com.corvana.test").has_value());

  EXPECT_EQ(keychain_->deletePrivateKeys("com.corvana.test"), errSecSuccess);
  EXPECT_EQ(keychain_->findPrivateKey("com.corvana.test").error(), errSecItemNotFound);

  auto second = keychain_->createPrivateKey("com.corvana.test");
  ASSERT_THAT(second, IsOk());
  auto found = keychain_->findPrivateKey("com.corvana.test");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(pointHex(*found), pointHex(*second));
  // The second key is random, so its point differs from the first. Finding the first point here
  // would mean the keychain returned the key it read before the delete.
  EXPECT_NE(pointHex(*found), pointHex(*first));
}

TEST_F(KeychainTest, AWiderKeyFolderIsMadeOwnerOnlyOnLookupAndALinkIsRefused) {
  ASSERT_THAT(keychain_->createPrivateKey("com.corvana.test"), IsOk());
  // Before each lookup the folder is widened to 0755, and each one must narrow it back to 0700.
  // Find, list and create are all expected to check the folder's mode.
  for (auto lookUp : std::initializer_list<std::function<void()>>{
           [&] { EXPECT_TRUE(keychain_->findPrivateKey("com.corvana.test").has_value()); },
           [&] { EXPECT_TRUE(keychain_->allPrivateKeys().has_value()); },
           [&] { EXPECT_THAT(keychain_->createPrivateKey("com.corvana.other"), IsOk()); }}) {
    ::chmod(storePath_.c_str(), 0755);
    lookUp();
    EXPECT_EQ(permissions(storePath_), 0700);
  }

  // A key folder that is a link to another folder is no key folder.
  const std::filesystem::path linked = home_.path() / "Linked";
  std::filesystem::create_directory_symlink(storePath_, linked);
  auto throughLink = makeFileKeychain(linked);
  // Through the link every operation fails: find and list fail with errSecIO, and create returns
  // no key.
  EXPECT_EQ(throughLink->findPrivateKey("com.corvana.test").error(), errSecIO);
  EXPECT_EQ(throughLink->allPrivateKeys().error(), errSecIO);
  EXPECT_FALSE(throughLink->createPrivateKey("com.corvana.third").has_value());
}

TEST_F(KeychainTest, AKeyFileACrashLeftUnpublishedIsRemovedWhenTheFolderIsNextOpened) {
  TemporaryDirectory home;
  const std::filesystem::path store = home.path() / "Keychain";
  ASSERT_TRUE(std::filesystem::create_directory(store));
  // Both leftover names start with ".new-", but only the first, which is shaped like a keychain
  // item, is expected to be removed. Opening the folder must not delete every such file.
  std::ofstream(store / ".new-Ab12Cd") << "Corvana-Keychain-Item: 1\n(a private key)";
  std::ofstream(store / ".new-other-name") << "not ours";
  // No key was ever published, so the find reports errSecItemNotFound once the leftover is gone.
  EXPECT_EQ(makeFileKeychain(store)->findPrivateKey("com.corvana.test").error(),
            errSecItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(store / ".new-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(store / ".new-other-name"));
}

TEST_F(KeychainTest, EnumeratesAndDeletesByTag) {
  // An empty store lists as errSecItemNotFound, not as an empty vector.
  EXPECT_EQ(keychain_->allPrivateKeys().error(), errSecItemNotFound);
  for (const char* tag : {"first", "second", "third"}) {
    ASSERT_THAT(keychain_->createPrivateKey(tag), IsOk());
  }
  auto all = keychain_->allPrivateKeys();
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> tags;
  for (const auto& attributes : *all) tags.push_back(attributes.applicationTag);
  EXPECT_THAT(tags, UnorderedElementsAre("first", "second", "third"));

  EXPECT_EQ(keychain_->deletePrivateKeys("second"), errSecSuccess);
  // A second delete of the same tag finds nothing to remove and reports errSecItemNotFound instead
  // of success.
  EXPECT_EQ(keychain_->deletePrivateKeys("second"), errSecItemNotFound);
  EXPECT_EQ(keychain_->findPrivateKey("second").error(), errSecItemNotFound);
  EXPECT_EQ(keychain_->allPrivateKeys()->size(), 2u);
}

TEST_F(KeychainTest, TagsNeverBecomePaths) {
  // These tags contain separators, dot names, an empty string and a newline. Each must be stored
  // as a file inside the store folder and never turned into a path of its own.
  const std::vector<std::string> tags = {"../x", "a/b", "/etc/passwd", "..", ".", "", "x\n../y"};
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag);
    ASSERT_THAT(keychain_->createPrivateKey(tag), IsOk());
    EXPECT_TRUE(keychain_->findPrivateKey(tag).has_value());
  }
  // Only the store folder sits in the home, and it holds one flat file per key.
  std::vector<std::string> homeEntries;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
    homeEntries.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(homeEntries, UnorderedElementsAre("Keychain"));
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(storePath_)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(entry.is_regular_file());
    EXPECT_EQ(entry.path().parent_path(), storePath_);
    // Every file is named with 64 hex digits and ".key", so no character of a tag reaches a file
    // name. The tags listed later must come from the files' contents.
    EXPECT_THAT(entry.path().filename().string(), ::testing::MatchesRegex("[0-9a-f]{64}\\.key"));
    EXPECT_EQ(permissions(entry.path()), 0600);
    ++files;
  }
  // There is one file per tag, so no two of these tags, "" and "." included, end up in the same
  // file.
  EXPECT_EQ(files, static_cast<int>(tags.size()));
  EXPECT_EQ(permissions(storePath_), 0700);
  auto all = keychain_->allPrivateKeys();
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> listed;
  for (const auto& attributes : *all) listed.push_back(attributes.applicationTag);
  std::vector<std::string> expected = tags;
  // The listing order is not fixed, so both sides are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(KeychainTest, AKeyFileMovedToAnotherTagIsRefused) {
  ASSERT_THAT(keychain_->createPrivateKey("original"), IsOk());
  ASSERT_THAT(keychain_->createPrivateKey("victim"), IsOk());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(storePath_)) files.push_back(entry);
  ASSERT_EQ(files.size(), 2u);
  // Swap the two files' contents: each name now holds the other tag's key.
  std::filesystem::path temporary = home_.path() / "swap";
  std::filesystem::rename(files[0], temporary);
  std::filesystem::rename(files[1], files[0]);
  std::filesystem::rename(temporary, files[1]);
  // After the swap, each file holds a key for a different tag than the one it is found under. The
  // keychain reports errSecDecode instead of handing out the other tag's key.
  EXPECT_EQ(keychain_->findPrivateKey("original").error(), errSecDecode);
  EXPECT_EQ(keychain_->findPrivateKey("victim").error(), errSecDecode);
}

TEST_F(KeychainTest, KeyCreatedInAnotherProcessIsFoundByItsTag) {
  const std::string tag = "com.corvana.matter.icac.privatekey.ab12";
  // The child runs with CORVANA_HOME set to this fixture's home, so its default keychain writes
  // into the same store that keychain_ reads.
  auto child = runCommand("CORVANA_HOME=" + shellQuote(home_.path().string()) + " " +
                          shellQuote(KEYCHAIN_CHILD_PATH) + " " + shellQuote(tag));
  ASSERT_EQ(child.exitCode, 0) << child.output;
  // The output is 130 characters: two hex digits for each of the 65 point bytes, with no newline,
  // since the child prints none.
  ASSERT_EQ(child.output.size(), 130u) << child.output;

  auto found = keychain_->findPrivateKey(tag);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(pointHex(*found), child.output);

  // And a second process cannot replace it.
  auto second = runCommand("CORVANA_HOME=" + shellQuote(home_.path().string()) + " " +
                           shellQuote(KEYCHAIN_CHILD_PATH) + " " + shellQuote(tag));
  // The child exits with 1 and prints "error <code>" when createPrivateKey fails. This checks both
  // the refusal and its code, and the line after confirms the first key is unchanged.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_THAT(second.output, ::testing::HasSubstr("error -25299"));
  EXPECT_EQ(pointHex(*keychain_->findPrivateKey(tag)), child.output);
}

TEST_F(KeychainTest, DefaultKeychainLivesUnderTheHomeUnlessATestInstallsAnother) {
  foundation::testing::ScopedEnvironment environment;
  // With CORVANA_HOME set to this home, a key created through defaultKeychain lands in the store
  // that keychain_ reads.
  environment.set("CORVANA_HOME", home_.path().string());
  ASSERT_THAT(defaultKeychain()->createPrivateKey("from-default"), IsOk());
  EXPECT_TRUE(keychain_->findPrivateKey("from-default").has_value());
  {
    TemporaryDirectory otherHome;
    auto faulty =
        std::make_shared<testing::FaultInjectingKeychain>(makeFileKeychain(otherHome.path()));
    // While installed is alive, defaultKeychain returns faulty. After the block the home's file
    // keychain is back, as the last line checks.
    testing::ScopedKeychain installed(faulty);
    // failFind(errSecIO) makes finds fail with that code. failFind(std::nullopt) passes them on to
    // the wrapped keychain in otherHome, which lacks the key and so gives errSecItemNotFound.
    faulty->failFind(errSecIO);
    EXPECT_EQ(defaultKeychain()->findPrivateKey("from-default").error(), errSecIO);
    faulty->failFind(std::nullopt);
    EXPECT_EQ(defaultKeychain()->findPrivateKey("from-default").error(), errSecItemNotFound);
    // Both finds reach faulty, the one forced to fail and the one passed through, so it counts two
    // calls.
    EXPECT_EQ(faulty->callCount(), 2);
  }
  EXPECT_TRUE(defaultKeychain()->findPrivateKey("from-default").has_value());
}

}  // namespace
}  // namespace platform::security
