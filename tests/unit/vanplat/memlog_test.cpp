#include <vector>

#include "kit_fixture.h"

namespace {

class TrackerTest : public KitTest {};

TEST_F(TrackerTest, BalancesPerCategoryAfterAScenario) {
  int objects[6];
  tymemlog_add(TYMEMLOG_CAT_CD, "cd.cpp", 1, &objects[0], 16);
  tymemlog_add(TYMEMLOG_CAT_CD, "cd.cpp", 2, &objects[1], 16);
  tymemlog_add(TYMEMLOG_CAT_XML, "xml.cpp", 3, &objects[2], 8);
  tymemlog_add(40, "other.cpp", 4, &objects[3], 4);
  tymemlog_add(TYMEMLOG_CAT_CORE, "core.cpp", 5, nullptr, 4);  // ignored
  EXPECT_EQ(2u, tymemlog_outstanding(TYMEMLOG_CAT_CD));
  EXPECT_EQ(1u, tymemlog_outstanding(TYMEMLOG_CAT_XML));
  EXPECT_EQ(1u, tymemlog_outstanding(TYMEMLOG_CAT_OTHER)) << "categories above 31 counted together";
  EXPECT_EQ(0u, tymemlog_outstanding(TYMEMLOG_CAT_CORE));
  EXPECT_EQ(4u, tymemlog_outstanding_total());
  tymemlog_remove(TYMEMLOG_CAT_CD, &objects[1]);
  tymemlog_remove(TYMEMLOG_CAT_CD, &objects[0]);
  tymemlog_remove(TYMEMLOG_CAT_XML, &objects[2]);
  tymemlog_remove(40, &objects[3]);
  tymemlog_remove(TYMEMLOG_CAT_CORE, nullptr);
  EXPECT_EQ(0u, tymemlog_outstanding_total());
  EXPECT_EQ(0u, tymemlog_anomalies());
}

struct Anomaly {
  const char* name;
  void (*run)(int* p);
  unsigned outstandingAfter;
  const char* logged;
};

void PrintTo(const Anomaly& c, std::ostream* os) { *os << c.name; }

class TrackerAnomalies : public TrackerTest, public ::testing::WithParamInterface<Anomaly> {};

TEST_P(TrackerAnomalies, AreCountedAndLogged) {
  zuDplTestCaptureLog(1);
  int object = 0;
  GetParam().run(&object);
  EXPECT_EQ(1u, tymemlog_anomalies());
  EXPECT_EQ(GetParam().outstandingAfter, tymemlog_outstanding_total());
  int line = zuDplTestLogFind(GetParam().logged);
  ASSERT_GE(line, 0);
  EXPECT_EQ(0, std::string(zuDplTestLogLine(line)).rfind("L4 ", 0));
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, TrackerAnomalies,
    ::testing::Values(
        Anomaly{"DoubleAdd",
                [](int* p) {
                  tymemlog_add(10, "a.cpp", 1, p, 4);
                  tymemlog_add(10, "a.cpp", 2, p, 4);
                },
                1, "added twice"},
        Anomaly{"UnknownRemove", [](int* p) { tymemlog_remove(10, p); }, 0, "unknown pointer"},
        Anomaly{"OtherCategory",
                [](int* p) {
                  tymemlog_add(10, "a.cpp", 1, p, 4);
                  tymemlog_remove(11, p);
                },
                0, "removed under category 11, added under 10"}),
    [](const auto& tp) { return std::string(tp.param.name); });

int g_exit = 0;

TEST_F(TrackerTest, ReportsOutstandingRecordsAtStopWhenAsked) {
  zuDplTestSetSetting("memlog.report_at_stop", "1");
  zuDplTestSetExitHook([](int s) { g_exit = s; });
  StartManual();
  int kept = 0, released = 0;
  tymemlog_add(TYMEMLOG_CAT_IM, "/src/sl/im/RcsImSession.cpp", 12, &kept, 64);
  tymemlog_add(TYMEMLOG_CAT_IM, "/src/sl/im/RcsImSession.cpp", 13, &released, 64);
  tymemlog_remove(TYMEMLOG_CAT_IM, &released);
  zuDplTestCaptureLog(1);
  zuDplSwitchToDplContext([](void*) { zuDplExitProcess(-1); }, nullptr);
  zuDplTestRunUntilIdle(10);
  EXPECT_GE(zuDplTestLogFind("tymemlog report (exit): 1 outstanding"), 0);
  EXPECT_GE(zuDplTestLogFind("category 10 at /src/sl/im/RcsImSession.cpp:12, 64 bytes"), 0);
  EXPECT_LT(zuDplTestLogFind("RcsImSession.cpp:13"), 0);
  tymemlog_remove(TYMEMLOG_CAT_IM, &kept);
}

// A scenario of the layer's allocations: every one of them can be made to
// fail, one at a time, and the scenario releases whatever it got.
int Scenario() {
  char* a = __strdup("first");
  void* b = __malloc(32);
  char* c = __strdup("third");
  void* d = __malloc(0);
  int failures = !a + !b + !c + !d;
  __free(a);
  __free(b);
  __free(c);
  __free(d);
  return failures;
}

TEST_F(TrackerTest, AllocationFailureSweepReachesEveryAllocation) {
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, Scenario());
  long allocations = zuDplTestAllocationCount() - before;
  ASSERT_EQ(4, allocations);
  for (int n = 1; n <= allocations; ++n) {
    long live = zuDplTestLiveBlocks();
    zuDplTestFailAllocation(n);
    EXPECT_EQ(1, Scenario()) << "failure " << n;
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
  zuDplTestFailAllocation(0);
  EXPECT_EQ(nullptr, __strdup(nullptr));
  void* zero = __malloc(0);
  void* zero2 = __malloc(0);
  EXPECT_NE(nullptr, zero);
  EXPECT_NE(zero, zero2);
  __free(zero);
  __free(zero2);
  __free(nullptr);
}

}  // namespace
