/*
 * Checks the controller refresh rule on all eight combinations of having a controller, being stale
 * and being in use. It also checks the short word logName gives each decision for log lines.
 */
#include <gtest/gtest.h>

#include "controller/MatterControllerRefreshPolicy.h"

namespace corvana {
namespace {

using Decision = MatterControllerRefreshPolicy::Decision;

TEST(MatterControllerRefreshPolicyTest, RebuildsOnlyAStaleControllerAndDefersWhileInUse) {
  struct Case {
    bool hasController, stale, inUse;
    Decision decision;
  };
  // Only a row with a controller that is also stale leads anywhere but keep: recreate when idle,
  // deferWhileInUse when in use. Without a controller, even a stale, busy one is kept.
  const Case cases[] = {
      {false, false, false, Decision::keep},   {false, false, true, Decision::keep},
      {false, true, false, Decision::keep},    {false, true, true, Decision::keep},
      {true, false, false, Decision::keep},    {true, false, true, Decision::keep},
      {true, true, false, Decision::recreate}, {true, true, true, Decision::deferWhileInUse},
  };
  for (const Case& c : cases) {
    // The trace names the flags of the row being checked, since all eight rows share one test and
    // a failure would otherwise not say which.
    SCOPED_TRACE(testing::Message() << "controller=" << c.hasController << " stale=" << c.stale
                                    << " inUse=" << c.inUse);
    EXPECT_EQ(MatterControllerRefreshPolicy::decide(c.hasController, c.stale, c.inUse), c.decision);
  }
}

TEST(MatterControllerRefreshPolicyTest, NamesDecisionsWithTheirLogWords) {
  EXPECT_EQ(MatterControllerRefreshPolicy::logName(Decision::keep), "keep");
  EXPECT_EQ(MatterControllerRefreshPolicy::logName(Decision::recreate), "recreate");
  EXPECT_EQ(MatterControllerRefreshPolicy::logName(Decision::deferWhileInUse), "defer");
}

}  // namespace
}  // namespace corvana
