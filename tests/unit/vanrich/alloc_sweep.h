// A fixture for code that allocates through the platform: every test must
// give back what it took, and ExpectAllOrNothing fails each allocation of an
// operation in turn.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "vanplat_testkit.h"

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    start_ = zuDplTestLiveBlocks();
  }
  void TearDown() override {
    zuDplTestFailAllocation(0);
    EXPECT_EQ(start_, zuDplTestLiveBlocks()) << "a test leaked platform blocks";
  }

  // Makes attempt's n-th allocation fail for every allocation a successful
  // attempt makes: each failed attempt must answer failure and leave no block
  // behind. release undoes a successful attempt.
  static void ExpectAllOrNothing(const std::function<bool()>& attempt,
                                 const std::function<void()>& release) {
    long live = zuDplTestLiveBlocks();
    long before = zuDplTestAllocationCount();
    ASSERT_TRUE(attempt());
    long needed = zuDplTestAllocationCount() - before;
    release();
    ASSERT_EQ(live, zuDplTestLiveBlocks());
    ASSERT_GT(needed, 0);
    for (long n = 1; n <= needed; ++n) {
      zuDplTestFailAllocation(static_cast<int>(n));
      bool ok = attempt();
      zuDplTestFailAllocation(0);
      EXPECT_FALSE(ok) << "allocation " << n << " of " << needed << " failed, yet it succeeded";
      if (ok) release();
      EXPECT_EQ(live, zuDplTestLiveBlocks()) << "after failing allocation " << n;
    }
  }

  long start_ = 0;
};
