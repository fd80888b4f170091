#include <gtest/gtest.h>

#include <string>

#include "Globals.h"
#include "MafTimer.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

std::string g_deleted;

struct Singleton : ZuSingletonBaseClass {
  Singleton(char n, int peer) : name(n), peerSlot(peer) {}
  ~Singleton() override {
    // A destructor that asks for a singleton deleted before it gets NULL.
    Globals* g = zuDplTlsGet();
    sawPeer = g && peerSlot >= 0 && g->GetSingObj(peerSlot) != nullptr;
    g_deleted += name;
    g_deleted += sawPeer ? '+' : '-';
  }
  char name;
  int peerSlot;
  bool sawPeer = false;
};

struct App : ZuAppInit {
  bool registry = false;
  void InitServiceModules(int) override { registry = zuDplTlsGet() != nullptr; }
};

class StackCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(0, zuDplInitialize(&app));
    zuDplTestRunUntilIdle(10);
  }
  void TearDown() override { zuDplTestReset(); }
  App app;
};

TEST_F(StackCoreTest, EveryTaskHasARegistryBeforeItsFirstItem) {
  EXPECT_TRUE(app.registry);
  ASSERT_NE(nullptr, zuDplTlsGet());
}

TEST_F(StackCoreTest, SlotsHoldOneObjectEachAndAreCheckedForRange) {
  Globals* g = zuDplTlsGet();
  ASSERT_NE(nullptr, g);
  auto* a = new Singleton('a', -1);
  int asserts = zuDplTestAssertCount();
  EXPECT_EQ(1, g->RegisterSingObj(Globals::kSlotConfigMgr, a));
  EXPECT_EQ(a, g->GetSingObj(12));
  EXPECT_EQ(1, g->RegisterSingObj(12, a)) << "the same object again";
  Singleton other('x', -1);
  EXPECT_EQ(0, g->RegisterSingObj(12, &other)) << "a slot holding another object";
  EXPECT_EQ(0, g->RegisterSingObj(21, &other));
  EXPECT_EQ(0, g->RegisterSingObj(-1, &other));
  EXPECT_EQ(0, g->RegisterSingObj(3, nullptr));
  EXPECT_EQ(nullptr, g->GetSingObj(21));
  EXPECT_EQ(nullptr, g->GetSingObj(0));
  EXPECT_EQ(asserts + 5, zuDplTestAssertCount());
  g_deleted.clear();
  other.name = 'o';
}

TEST_F(StackCoreTest, EndOfTaskDeletesSlotsInDescendingOrder) {
  Globals* g = zuDplTlsGet();
  g_deleted.clear();
  // 16 looks at 3 (still there), 3 looks at 13 (already gone).
  g->RegisterSingObj(3, new Singleton('3', 13));
  g->RegisterSingObj(16, new Singleton('6', 3));
  g->RegisterSingObj(13, new Singleton('d', -1));
  zuDplTestReset();
  EXPECT_EQ("6+d-3-", g_deleted);
}

struct Expiry {
  int calls = 0;
  int module = -1;
  unsigned id = 0;
  void* data = nullptr;
};

void OnExpiry(int module, unsigned id, void* data) {
  auto* e = static_cast<Expiry*>(data);
  ++e->calls;
  e->module = module;
  e->id = id;
  e->data = data;
}

TEST_F(StackCoreTest, MafTimerCallsBackWithModuleIdAndData) {
  Expiry e;
  MafTimer t;
  t.SetMafTimerCallBackData(&OnExpiry, &e);
  t.SetTimerID(7);
  EXPECT_EQ(0, t.IsRunning());
  ASSERT_EQ(0, t.StartTimer(1000));
  EXPECT_EQ(1, t.IsRunning());
  zuDplTestAdvanceClock(999);
  EXPECT_EQ(0, e.calls);
  zuDplTestAdvanceClock(1);
  EXPECT_EQ(1, e.calls);
  EXPECT_EQ(0, e.module);
  EXPECT_EQ(7u, e.id);
  EXPECT_EQ(&e, e.data);
  EXPECT_EQ(0, t.IsRunning());
  t.StopTimer();  // harmless when not running
  ASSERT_EQ(0, t.StartTimer(500));
  t.StopTimer();
  zuDplTestAdvanceClock(1000);
  EXPECT_EQ(1, e.calls);
}

// An owner deleted from inside its own timer's expiry.
struct Owner : MafTimer {
  static int fired;
  void TimerEventCallback() override {
    ++fired;
    delete this;
  }
};
int Owner::fired = 0;

TEST_F(StackCoreTest, OwnerMayDeleteItselfInsideTheExpiry) {
  Owner::fired = 0;
  auto* o = new Owner;
  ASSERT_EQ(0, o->StartTimer(49u * 24 * 3600 * 1000));
  zuDplTestAdvanceClock(49ull * 24 * 3600 * 1000);
  EXPECT_EQ(1, Owner::fired);
}

TEST_F(StackCoreTest, DestroyedTimerNeverFires) {
  Expiry e;
  {
    MafTimer t;
    t.SetMafTimerCallBackData(&OnExpiry, &e);
    t.StartTimer(10);
  }
  zuDplTestAdvanceClock(100);
  EXPECT_EQ(0, e.calls);
}

TEST(StackCoreOffTask, StartOffTheTaskFails) {
  MafTimer t;
  EXPECT_NE(0, t.StartTimer(10));
  EXPECT_EQ(0, t.IsRunning());
  EXPECT_EQ(nullptr, zuDplTlsGet());
}

}  // namespace
