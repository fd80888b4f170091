/*
 * Checks timers against the virtual clock, so hours pass without waiting. Callbacks append their
 * timer's letter to g_fired, which makes one string show both which timers expired and in what
 * order; tests that use it clear it first. A table of start, stop and advance steps covers the
 * ordering rules, and separate tests cover timers changed from inside callbacks and the threaded
 * loop.
 */
#include <string>
#include <vector>

#include "kit_fixture.h"

namespace {

// Expiries are recorded as the timer's name, in order.
std::string g_fired;

struct Named {
  char name;
  unsigned id = 0;
};

void Fire(void* ud) { g_fired += static_cast<Named*>(ud)->name; }

// kAdvance moves the clock by ms and ignores timer; kStop ignores ms.
struct Step {
  enum Op { kStart, kStop, kAdvance } op;
  char timer;  // 'A'..'D'
  unsigned ms;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  const char* fired;
  const char* running;  // timers still running at the end
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TimerTable : public KitTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TimerTable, ExpiryOrderAndRunningState) {
  StartManual();
  g_fired.clear();
  Named timers[4] = {{'A'}, {'B'}, {'C'}, {'D'}};
  // The platform gets the address of each array element as user data, so the array must outlive
  // the timers; they are destroyed before it goes out of scope.
  for (auto& t : timers) t.id = zuDplTimerCreate(&Fire, &t);
  for (const Step& s : GetParam().steps) {
    switch (s.op) {
      case Step::kStart:
        // The letter is the index: 'C' - 'A' is 2, the third timer.
        ASSERT_EQ(0, zuDplTimerStart(timers[s.timer - 'A'].id, s.ms));
        break;
      case Step::kStop:
        zuDplTimerStop(timers[s.timer - 'A'].id);
        break;
      case Step::kAdvance:
        zuDplTestAdvanceClock(s.ms);
        break;
    }
  }
  EXPECT_EQ(GetParam().fired, g_fired);
  std::string running;
  for (auto& t : timers)
    if (zuDplTimerIsRunning(t.id)) running += t.name;
  EXPECT_EQ(GetParam().running, running);
  for (auto& t : timers) zuDplTimerDestroy(t.id);
}

using S = Step;
// In RestartMovesTheDeadline, A's second start replaces its deadline of 100 with 300, so advancing
// to 250 fires B alone and leaves A running. In AdvancesAccumulate, B starts at 60 and is due at
// 90, before A at 100, which gives "BA".
INSTANTIATE_TEST_SUITE_P(
    Timers, TimerTable,
    ::testing::Values(
        Case{"DeadlineOrderTiesInStartOrder",
             {{S::kStart, 'A', 100}, {S::kStart, 'B', 50}, {S::kStart, 'C', 100}, {S::kAdvance, 0, 200}},
             "BAC", ""},
        Case{"RestartMovesTheDeadline",
             {{S::kStart, 'A', 100}, {S::kStart, 'B', 200}, {S::kStart, 'A', 300}, {S::kAdvance, 0, 250}},
             "B", "A"},
        Case{"StopBeforeExpiry",
             {{S::kStart, 'A', 100}, {S::kStop, 'A', 0}, {S::kAdvance, 0, 200}}, "", ""},
        Case{"StopOfAStoppedTimerIsHarmless",
             {{S::kStop, 'A', 0}, {S::kStart, 'B', 10}, {S::kAdvance, 0, 10}}, "B", ""},
        Case{"NotYetDue",
             {{S::kStart, 'A', 100}, {S::kAdvance, 0, 99}}, "", "A"},
        Case{"AdvancesAccumulate",
             {{S::kStart, 'A', 100}, {S::kAdvance, 0, 60}, {S::kStart, 'B', 30}, {S::kAdvance, 0, 40}},
             "BA", ""},
        Case{"ZeroExpiresOnTheNextPass",
             {{S::kStart, 'A', 0}, {S::kStart, 'B', 0}, {S::kAdvance, 0, 0}}, "AB", ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(KitTest, ZeroDurationNeverFiresInsideTheStart) {
  StartManual();
  g_fired.clear();
  Named a{'A'};
  a.id = zuDplTimerCreate(&Fire, &a);
  ASSERT_EQ(0, zuDplTimerStart(a.id, 0));
  EXPECT_EQ("", g_fired);
  // A zero-length timer counts as running until the loop's next pass delivers it.
  EXPECT_EQ(1, zuDplTimerIsRunning(a.id));
  zuDplTestRunUntilIdle(10);
  EXPECT_EQ("A", g_fired);
  zuDplTimerDestroy(a.id);
}

TEST_F(KitTest, OneHourTimerFiresAtOnceUnderTheVirtualClock) {
  StartManual();
  g_fired.clear();
  Named a{'A'};
  a.id = zuDplTimerCreate(&Fire, &a);
  unsigned long long wall = zuDplGetTimeInMilliSeconds();
  ASSERT_EQ(0, zuDplTimerStart(a.id, 3600000));
  zuDplTestAdvanceClock(3600000);
  EXPECT_EQ("A", g_fired);
  // Advancing moves the wall clock by the same amount as the timers.
  EXPECT_EQ(wall + 3600000, zuDplGetTimeInMilliSeconds());
  zuDplTimerDestroy(a.id);
}

struct SelfRestarting {
  unsigned id = 0;
  int fired = 0;
  int running = -1;
};

TEST_F(KitTest, TimerRestartedInsideItsOwnCallback) {
  StartManual();
  SelfRestarting s;
  s.id = zuDplTimerCreate(
      [](void* ud) {
        auto* self = static_cast<SelfRestarting*>(ud);
        self->running = zuDplTimerIsRunning(self->id);
        // Restarts twice, so expiries fall at 1000, 2000 and 3000. The single advance to 10000
        // must also deliver timers started during it.
        if (++self->fired < 3) zuDplTimerStart(self->id, 1000);
      },
      &s);
  zuDplTimerStart(s.id, 1000);
  zuDplTestAdvanceClock(10000);
  EXPECT_EQ(3, s.fired);
  EXPECT_EQ(0, s.running) << "not running while its callback runs";
  EXPECT_EQ(0, zuDplTimerIsRunning(s.id));
  zuDplTimerDestroy(s.id);
}

TEST_F(KitTest, TimerDestroyedInsideItsOwnCallbackAndQueuedExpiryDropped) {
  StartManual();
  g_fired.clear();
  // Static, so that the captureless callback can reach both ids by name.
  static Named a{'A'}, b{'B'};
  // A destroys itself and stops B, whose expiry is already queued.
  a.id = zuDplTimerCreate(
      [](void* ud) {
        // Records the letter before destroying the timer. B has the same deadline but started
        // later, so A runs first and can still cancel it.
        Fire(ud);
        zuDplTimerDestroy(a.id);
        zuDplTimerStop(b.id);
      },
      &a);
  b.id = zuDplTimerCreate(&Fire, &b);
  zuDplTimerStart(a.id, 100);
  zuDplTimerStart(b.id, 100);
  zuDplTestAdvanceClock(500);
  EXPECT_EQ("A", g_fired);
  EXPECT_EQ(0, zuDplTimerIsRunning(a.id));
  zuDplTimerDestroy(b.id);
}

TEST_F(KitTest, ThreadedLoopRunsVirtualTimers) {
  zuDplTestUseVirtualClock(0, 0);
  StartThreaded();
  static std::atomic<int> fired{0};
  static unsigned id;
  fired = 0;
  // Timers may be created only on the task, so the creation is posted to it.
  zuDplSwitchToDplContext(
      [](void*) {
        id = zuDplTimerCreate([](void*) { ++fired; }, nullptr);
        zuDplTimerStart(id, 60000);
      },
      nullptr);
  // A pending timer does not keep the loop busy: the wait succeeds with the timer still unexpired.
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(0, fired.load());
  zuDplTestAdvanceClock(60000);
  // Read with no further wait, so the advance must return only after the loop thread has run the
  // callback.
  EXPECT_EQ(1, fired.load());
}

}  // namespace
