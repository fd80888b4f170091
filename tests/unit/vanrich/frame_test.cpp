// The task frame: the command table, the dispatcher, the host-side call
// patterns, start, status, alarm timers and stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KRCSAPI.h"
#include "KRCSCommonUtils.h"
#include "KSMRecords.h"
#include "rcs_init.h"
#include "rcs_task.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

// The synchronous ids and the word that receives their result (0: none).
const std::map<int, int> kSyncResultWords = {
    {2, 3},  {3, 3},  {5, 0},  {7, 0},  {9, 0},  {10, 6}, {11, 0}, {14, 0}, {16, 0}, {17, 6},
    {18, 6}, {19, 5}, {20, 5}, {21, 5}, {24, 5}, {25, 6}, {26, 6}, {27, 5}, {29, 7}, {30, 0},
    {32, 6}, {33, 5}, {37, 5}, {38, 5}, {44, 6}, {45, 6}, {46, 5}, {48, 7}, {49, 7}, {50, 0},
    {54, 6}, {55, 5}, {56, 5}, {57, 5}, {58, 5}, {59, 5}, {60, 6}, {61, 6}, {62, 5}, {63, 7},
    {64, 6}, {65, 7}, {66, 0}, {67, 4}, {68, 4}, {69, 4}, {70, 4}, {71, 4}, {72, 4}, {73, 4},
    {74, 4}, {75, 4}, {76, 4}, {77, 6}, {78, 5}, {79, 5}, {80, 0}, {81, 6}, {82, 6}, {83, 5},
    {88, 4}, {89, 6}, {90, 6}, {91, 5}, {97, 6}, {98, 6}, {99, 5}, {100, 7}, {101, 5}, {102, 5}};

const std::map<int, RcsRelease> kAsyncReleases = {
    {1, RCS_RELEASE_NONE},          {4, RCS_RELEASE_NONE},         {6, RCS_RELEASE_WORD3_STRING},
    {8, RCS_RELEASE_WORD3_STRING},  {12, RCS_RELEASE_NONE},        {13, RCS_RELEASE_WORD3_STRING},
    {15, RCS_RELEASE_NONE},         {22, RCS_RELEASE_WORD4_STRING}, {23, RCS_RELEASE_CONTACT_LIST},
    {28, RCS_RELEASE_BY_FUNCTION},  {31, RCS_RELEASE_NONE},        {34, RCS_RELEASE_NONE},
    {35, RCS_RELEASE_NONE},         {36, RCS_RELEASE_NONE},        {39, RCS_RELEASE_BY_FUNCTION},
    {40, RCS_RELEASE_BY_FUNCTION},  {41, RCS_RELEASE_BY_FUNCTION}, {42, RCS_RELEASE_NONE},
    {43, RCS_RELEASE_BY_FUNCTION},  {47, RCS_RELEASE_FUNCTION},    {51, RCS_RELEASE_WORD4_STRING},
    {52, RCS_RELEASE_NONE},         {53, RCS_RELEASE_NONE},        {84, RCS_RELEASE_FUNCTION},
    {85, RCS_RELEASE_WORD4_STRING}, {86, RCS_RELEASE_CONTACT_LIST}, {87, RCS_RELEASE_NONE},
    {92, RCS_RELEASE_FUNCTION},     {93, RCS_RELEASE_FUNCTION},    {94, RCS_RELEASE_NONE},
    {95, RCS_RELEASE_NONE},         {96, RCS_RELEASE_NONE}};

TEST(CommandTable, EveryIdHasItsNameKindResultWordAndRelease) {
  std::set<std::string> names;
  for (int id = 1; id <= RCSEVT_COUNT; ++id) {
    const RcsCommand* c = RcsCommandFor(id);
    ASSERT_NE(nullptr, c) << id;
    EXPECT_EQ(id, c->id);
    EXPECT_EQ(0u, std::string(c->name).rfind("RCSEVT_", 0)) << c->name;
    EXPECT_TRUE(names.insert(c->name).second) << "duplicate name " << c->name;
    bool sync = kSyncResultWords.count(id) == 1;
    ASSERT_NE(sync, kAsyncReleases.count(id) == 1) << "id " << id << " is in exactly one list";
    EXPECT_EQ(sync ? RCS_CMD_SYNC : RCS_CMD_ASYNC, c->kind) << c->name;
    if (sync) {
      EXPECT_EQ(kSyncResultWords.at(id), c->resultWord) << c->name;
      EXPECT_EQ(RCS_RELEASE_NONE, c->release) << c->name;
    } else {
      EXPECT_EQ(0, c->resultWord) << c->name;
      EXPECT_EQ(kAsyncReleases.at(id), c->release) << c->name;
    }
    EXPECT_EQ(id == 2 || id == 25 || id == 49, c->noHandler) << c->name;
  }
  EXPECT_STREQ("RCSEVT_CD_RequestCdInfo", RcsCommandName(22));
  EXPECT_EQ(nullptr, RcsCommandFor(0));
  EXPECT_EQ(nullptr, RcsCommandFor(103));
  for (int id : {1, 3, 12}) EXPECT_NE(nullptr, RcsCommandFor(id)->handler);
}

// A fresh threaded task for each test, with the test kit on.
class FrameTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {};
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    // A SIP core made by a test binds any free port, never a fixed one that
    // another run on the machine may hold.
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestSetExitHook([](int) {});
  }
  void TearDown() override {
    RcsInit::DeleteRcsInitObject();
    zuDplTestReset();
  }
  void StartBareTask() {
    ASSERT_EQ(0, zuDplInitialize(&app_));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }
  App app_;
};

// Holds the task inside one item until released, so a test can look at
// what is queued behind it.
class Gate {
 public:
  void Close() {
    ASSERT_EQ(1, zuDplSwitchToDplContext(&Gate::Hold, this));
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static void Hold(void* p) {
    auto* g = static_cast<Gate*>(p);
    std::unique_lock lock(g->mu_);
    g->cv_.wait(lock, [g] { return g->open_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(FrameTest, AsynchronousRecordsAndCopiesAreReleasedAfterTheHandler) {
  StartBareTask();
  long baseline = zuDplTestLiveBlocks();
  Gate gate;
  gate.Close();
  // Release kinds the dispatcher carries out itself, on commands whose
  // services are not part of this library (so no handler runs).
  RcsEvtData* tag = RcsAllocRecord(RCSEVT_CREATE_IM_SERVICE);
  RCS_EVT_WORD(tag, 3) = reinterpret_cast<uintptr_t>(__strdup("+g.oma.sip-im"));
  RcsEvtData* uri = RcsAllocRecord(RCSEVT_CD_RequestCdInfo);
  RCS_EVT_WORD(uri, 4) = reinterpret_cast<uintptr_t>(__strdup("sip:bob@example.net"));
  RcsEvtData* list = RcsAllocRecord(RCSEVT_CD_RequestGivenContactsCdInfo);
  auto** contacts = static_cast<char**>(__malloc(3 * sizeof(char*)));
  contacts[0] = __strdup("sip:a@x");
  contacts[1] = nullptr;
  contacts[2] = __strdup("");
  RCS_EVT_WORD(list, 4) = reinterpret_cast<uintptr_t>(contacts);
  RCS_EVT_WORD(list, 5) = 3;
  RcsEvtData* nullTag = RcsAllocRecord(RCSEVT_CREATE_SM_SERVICE);
  RcsEvtData* cancel = RcsAllocRecord(RCSEVT_IMS_CancelSession);
  // Releasers that free the record themselves: it must not be freed again.
  RcsEvtData* text = RcsAllocRecord(RCSEVT_IMS_SendTextMessage);
  RCS_EVT_WORD(text, 4) = reinterpret_cast<uintptr_t>(__strdup("hello"));
  RcsEvtData* notify = RcsAllocRecord(RCSEVT_SM_sendDisplayNotification);
  auto* n = static_cast<KRCS_SM_NOTIFICATION_MESSAGE_INFO*>(__malloc(sizeof(KRCS_SM_NOTIFICATION_MESSAGE_INFO)));
  __memset(n, 0, sizeof *n);
  RCS_EVT_WORD(notify, 4) = reinterpret_cast<uintptr_t>(n);
  // A file transfer's creation record and content, both deep copies.
  RcsEvtData* transfer = RcsAllocRecord(RCSEVT_FT_TransferFile);
  KRCS_PARTICIPANT peer{const_cast<char*>("sip:bob@example.net"), nullptr, 0};
  KRCS_SESSION_CREATION_INFO creation{};
  creation.eSessionType = 5;
  creation.pParticipantList = &peer;
  creation.iParticipantListLen = 1;
  KRCS_CONTENT_INFO content{};
  content.pTextMsg = const_cast<char*>("caption");
  RCS_EVT_WORD(transfer, 6) = reinterpret_cast<uintptr_t>(KRCS_CopySessionCreationInfo(&creation));
  RCS_EVT_WORD(transfer, 7) = reinterpret_cast<uintptr_t>(KRCS_CopyContentInfo(&content));
  ASSERT_NE(0u, RCS_EVT_WORD(transfer, 6));
  ASSERT_NE(0u, RCS_EVT_WORD(transfer, 7));
  for (RcsEvtData* r : {tag, uri, list, nullTag, cancel, text, notify, transfer})
    ASSERT_EQ(1, RcsPostAsync(r));
  EXPECT_EQ(1, KRcsAMTimerExpired(reinterpret_cast<void*>(0x1234)));
  EXPECT_GT(zuDplTestLiveBlocks(), baseline) << "still pending behind the gate";
  gate.Open();
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(baseline, zuDplTestLiveBlocks());
}

TEST_F(FrameTest, SynchronousCallReturnsTheHandlerResultOrItsPreset) {
  StartBareTask();
  // 25 calls nothing by design: the caller keeps its preset.
  RcsEvtData* r = RcsAllocRecord(RCSEVT_IM_GetVersion);
  RCS_EVT_WORD(r, 6) = 1;
  ASSERT_EQ(1, RcsRunSync(r, "IM"));
  EXPECT_EQ(1u, RCS_EVT_WORD(r, 6));
  __free(r);
  // 3 stores its handler's result as a byte (the exit step is replaced).
  r = RcsAllocRecord(RCSEVT_STOP_RCS);
  ASSERT_EQ(1, RcsRunSync(r, "RCS"));
  EXPECT_EQ(1u, RCS_EVT_WORD(r, 3));
  EXPECT_EQ(-1, zuDplTestLastExitStatus());
  __free(r);
}

TEST_F(FrameTest, ConcurrentSynchronousCallersEachGetTheirOwnAnswer) {
  StartBareTask();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        RcsEvtData* r = RcsAllocRecord(RCSEVT_IM_GetVersion);
        RCS_EVT_WORD(r, 6) = static_cast<uintptr_t>(t * 1000 + i);
        if (RcsRunSync(r, "IM") == 1 && RCS_EVT_WORD(r, 6) == static_cast<uintptr_t>(t * 1000 + i))
          ++ok;
        __free(r);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(400, ok.load());
}

TEST_F(FrameTest, RefusedPostsAndFailedAllocationsReturnFailureWithoutLeaking) {
  StartBareTask();
  long baseline = zuDplTestLiveBlocks();
  zuDplTestRefuseNextPosts(1);
  RcsEvtData* r = RcsAllocRecord(RCSEVT_CD_RemoveListener);
  EXPECT_EQ(0, RcsRunSync(r, "CD")) << "no wait on a refused post";
  __free(r);
  zuDplTestRefuseNextPosts(1);
  EXPECT_EQ(0, KRcsAMTimerExpired(reinterpret_cast<void*>(7)));
  zuDplTestFailAllocation(1);
  EXPECT_EQ(0, KRcsAMTimerExpired(reinterpret_cast<void*>(7)));
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, RcsAllocRecord(RCSEVT_CD_RemoveListener));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(baseline, zuDplTestLiveBlocks());
}

TEST_F(FrameTest, IdsOutsideTheTableCallNothingAndSignalNothing) {
  StartBareTask();
  for (uintptr_t id : {0u, 103u}) {
    RcsEvtData* r = RcsAllocRecord(static_cast<int>(id));
    RCS_EVT_WORD(r, 3) = 0xABCD;
    ASSERT_EQ(1, zuDplSwitchToDplContext(&rcs_running_in_dpl_cntxt, r));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    EXPECT_EQ(0, r->bDone);
    EXPECT_EQ(0xABCDu, RCS_EVT_WORD(r, 3));
    __free(r);
  }
}

TEST_F(FrameTest, SynchronousCallFromTheTaskIsRefusedInsteadOfWaitingForever) {
  StartBareTask();
  static std::atomic<int> result{-1};
  zuDplSwitchToDplContext(
      [](void*) {
        RcsEvtData* r = RcsAllocRecord(RCSEVT_CD_RemoveListener);
        result = RcsRunSync(r, "CD");
        __free(r);
      },
      nullptr);
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(0, result.load());
}

// Host side of the start: status callback, alarm functions.
std::mutex g_hostMu;
std::vector<unsigned> g_statuses;
std::vector<void*> g_started, g_stopped;
std::vector<std::pair<void*, void*>> g_fired;
std::atomic<int> g_firedOnTask{0};

void OnStatus(unsigned s) {
  std::lock_guard lock(g_hostMu);
  g_statuses.push_back(s);
}
int HostStart(unsigned, void* handle, void** slot) {
  std::lock_guard lock(g_hostMu);
  g_started.push_back(handle);
  *slot = reinterpret_cast<void*>(0x5150);  // the host's own reference
  return 0;
}
void HostStop(void* handle) {
  std::lock_guard lock(g_hostMu);
  g_stopped.push_back(handle);
}
void OnAlarm(void* handle, void* ud) {
  g_firedOnTask += zuDplIsInDplContext();
  std::lock_guard lock(g_hostMu);
  g_fired.emplace_back(handle, ud);
}

class StartTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    std::lock_guard lock(g_hostMu);
    g_statuses.clear();
    g_started.clear();
    g_stopped.clear();
    g_fired.clear();
    g_firedOnTask = 0;
  }
  void Start() {
    EXPECT_EQ(0, KRcsIsRCSServiceStarted());
    RcsStartParams params{&OnStatus, &timers_};
    EXPECT_EQ(1, KRcsStartRCSService(&params));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }
  JNI_AM_TIMER_ST timers_{&HostStart, &HostStop};
};

TEST_F(StartTest, StartPostsCommandOneAndTheStatusIsReadOnTheHostThread) {
  zuDplTestCaptureLog(1);
  Start();
  EXPECT_GE(zuDplTestLogFind("rcs_running_in_dpl_cntxt [1]"), 0);
  size_t started;
  {
    std::lock_guard lock(g_hostMu);
    // The root object's start succeeded; the platform's data connection may
    // already have reported the data service ready (3) after it.
    ASSERT_GE(g_statuses.size(), 1u);
    EXPECT_EQ(1u, g_statuses[0]);
    for (size_t i = 1; i < g_statuses.size(); ++i) EXPECT_EQ(3u, g_statuses[i]);
    started = g_statuses.size();
  }
  EXPECT_NE(0, KRcsIsRCSServiceStarted());
  RcsInit::RcsInit_StatusListener(3);
  EXPECT_EQ(3, KRcsIsRCSServiceStarted());
  RcsInit::RcsInit_StatusListener(2);
  EXPECT_EQ(2, KRcsIsRCSServiceStarted());
  rcs_init_status_listener(7);  // passed on, not recorded
  EXPECT_EQ(2, KRcsIsRCSServiceStarted());
  std::lock_guard lock(g_hostMu);
  EXPECT_EQ((std::vector<unsigned>{3, 2, 7}),
            std::vector<unsigned>(g_statuses.begin() + static_cast<long>(started), g_statuses.end()));
}

TEST_F(StartTest, AlarmTimerFiresItsCallbackOnceOnTheTask) {
  Start();
  int ud1 = 0, ud2 = 0;
  void* h1 = RcsStartTimer(1000, &ud1, &OnAlarm);
  void* h2 = RcsStartTimer(2000, &ud2, &OnAlarm);
  ASSERT_NE(nullptr, h1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h1) + 1, reinterpret_cast<uintptr_t>(h2));
  EXPECT_EQ(1, KRcsAMTimerExpired(h1));
  EXPECT_EQ(1, KRcsAMTimerExpired(h1)) << "a second expiry posts but calls nothing";
  RcsStopTimer(h2);
  EXPECT_EQ(1, KRcsAMTimerExpired(h2));
  RcsStopTimer(nullptr);
  EXPECT_EQ(1, KRcsAMTimerExpired(nullptr));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  std::lock_guard lock(g_hostMu);
  EXPECT_EQ((std::vector<void*>{h1, h2}), g_started);
  EXPECT_EQ((std::vector<void*>{h2}), g_stopped);
  ASSERT_EQ(1u, g_fired.size());
  EXPECT_EQ(h1, g_fired[0].first);
  EXPECT_EQ(&ud1, g_fired[0].second);
  EXPECT_EQ(1, g_firedOnTask.load());
}

TEST_F(StartTest, TimerWithoutMemoryIsNotStarted) {
  Start();
  long baseline = zuDplTestLiveBlocks();
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, RcsStartTimer(10, nullptr, &OnAlarm));
  EXPECT_EQ(baseline, zuDplTestLiveBlocks());
  std::lock_guard lock(g_hostMu);
  EXPECT_TRUE(g_started.empty());
}

TEST_F(StartTest, InitServiceModulesWithANonZeroArgumentStartsNothing) {
  zuDplTestCaptureLog(1);
  RcsInit* init = RcsInit::GetRcsInitObject();
  init->InitServiceModules(5);
  EXPECT_EQ(0, KRcsIsRCSServiceStarted());
  EXPECT_GE(zuDplTestLogFind("<RCS ALERT>InitServiceModules CB Fired, but the iParam is NON-ZERO [5]"), 0);
}

TEST_F(StartTest, StopWithTheExitStepReplacedReturnsToTheHost) {
  Start();
  EXPECT_EQ(1, KRcsStopRCSService());
  EXPECT_EQ(-1, zuDplTestLastExitStatus());
  EXPECT_EQ(nullptr, RcsInit::PeekRcsInitObject());
}

TEST(StopProcess, EndsTheProcessWithStatus255) {
  zuDplTestEnable();
  zuDplTestReset();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RcsStartParams params{nullptr, nullptr};
    KRcsStartRCSService(&params);
    while (KRcsIsRCSServiceStarted() == 0) usleep(1000);
    KRcsStopRCSService();
    _exit(0);  // not reached: the stop ends the process
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(255, WEXITSTATUS(status));
}

}  // namespace
