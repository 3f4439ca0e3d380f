/*
 * Checks that currentRegion takes the region from the first of LC_ALL, LC_MESSAGES and LANG that
 * is set and not empty, strips codeset and modifier, upper-cases letters and accepts a numeric
 * area, and yields nothing for C, POSIX, a bare language or a malformed region.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/LocaleRegion.h"
#include "platform/foundation/testing/ScopedEnvironment.h"

namespace platform::foundation {
namespace {

TEST(LocaleRegionTest, ReadsRegionFromTheFirstLocaleVariableSet) {
  struct Case {
    const char* name;
    std::optional<std::string> lcAll, lcMessages, lang;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {"LANG with codeset", std::nullopt, std::nullopt, "en_US.UTF-8", "US"},
      {"modifier", std::nullopt, std::nullopt, "de_DE@euro", "DE"},
      {"lower-case region", std::nullopt, std::nullopt, "fr_ca", "CA"},
      {"numeric area", std::nullopt, std::nullopt, "es_419.UTF-8", "419"},
      {"LC_ALL wins", "fr_FR.UTF-8", "de_DE", "en_US", "FR"},
      {"LC_MESSAGES before LANG", std::nullopt, "de_AT", "en_US", "AT"},
      {"empty counts as unset", "", "", "en_GB", "GB"},
      {"LC_ALL C hides LANG", "C", std::nullopt, "en_US", std::nullopt},
      {"C.UTF-8", std::nullopt, std::nullopt, "C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt, std::nullopt, "POSIX", std::nullopt},
      {"language only", std::nullopt, std::nullopt, "en", std::nullopt},
      {"odd region", std::nullopt, std::nullopt, "en_U1", std::nullopt},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so each case starts with its own environment object and ends with it.
    testing::ScopedEnvironment env;
    auto apply = [&](const char* name, const std::optional<std::string>& value) {
      // A missing value unsets the variable, so a leftover from the process environment cannot
      // stand in for it.
      value ? env.set(name, *value) : env.unset(name);
    };
    apply("LC_ALL", c.lcAll);
    apply("LC_MESSAGES", c.lcMessages);
    apply("LANG", c.lang);
    // For LANG fr_ca the expected region is CA; for LC_ALL C the later LANG is not consulted and
    // the result is empty.
    EXPECT_EQ(currentRegion(), c.region);
  }
}

}  // namespace
}  // namespace platform::foundation
