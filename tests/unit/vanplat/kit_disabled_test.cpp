#include <gtest/gtest.h>

#include "vanplat_testkit.h"

// Production never enables the kit: until then every kit call is refused
// and changes nothing.
TEST(TestKit, RefusesEverythingUntilEnabled) {
  EXPECT_EQ(-1, zuDplTestReset());
  EXPECT_EQ(-1, zuDplTestSetManualLoop(1));
  EXPECT_EQ(-1, zuDplTestFailAllocation(1));
  EXPECT_EQ(-1, zuDplTestRefuseNextPosts(1));
  EXPECT_EQ(-1, zuDplTestSetSetting("log.level", "5"));
  EXPECT_EQ(nullptr, zuDplTestLogLine(0));
}
