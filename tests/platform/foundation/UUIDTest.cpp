/*
 * Tests UUID: parse accepts only the 36-character hyphenated hex form in either case, bytes()
 * holds the values in text order, uuidString prints upper case, and random produces version 4
 * identifiers that parse back to themselves.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/foundation/UUID.h"

namespace platform::foundation {
namespace {

TEST(UUIDTest, ParsesEitherCaseAndPrintsUpperCase) {
  auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The first two hex digits give byte 0 and the last two give byte 15.
  EXPECT_EQ(parsed->bytes()[0], 0xE6);
  EXPECT_EQ(parsed->bytes()[15], 0x5F);
  EXPECT_EQ(UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), parsed);
  EXPECT_EQ(UUID::parse("E621e1f8-C36C-495a-93FC-0c247A3E6E5F"), parsed);
}

TEST(UUIDTest, RefusesAnythingButTheHyphenatedForm) {
  // Rejects empty text, missing hyphens, braces, surrounding spaces, one digit too few or too
  // many, a wrong separator, a misplaced hyphen, a non-hex letter and a sign.
  const char* bad[] = {
      "",
      "E621E1F8C36C495A93FC0C247A3E6E5F",
      "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
      "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
      "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
      "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UUID::parse(text), std::nullopt);
  }
}

TEST(UUIDTest, RandomIdentifiersAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    UUID id = UUID::random();
    std::string text = id.uuidString();
    // Index 14 is the first digit of the third group (the version), and index 19 the first of the
    // fourth, whose variant bits allow only 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(UUID::parse(text), id);
    seen.insert(text);
  }
  // All 100 strings must differ.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace platform::foundation
