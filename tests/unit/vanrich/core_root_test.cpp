// The root object: its start against present and missing managers, the
// handle tables and lookups, the data-service status passed to the host,
// and the stop deleting the managers it holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "IMSDevEvent.h"
#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSFtEnabler.h"
#include "IMSImEnabler.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "KRCSAPI.h"
#include "KRCSAPI_dplctx.h"
#include "SipListenerStatus.h"
#include "core_doubles.h"
#include "rcs_init.h"

namespace {

std::vector<unsigned> g_statuses;
void OnStatus(unsigned s) { g_statuses.push_back(s); }

int g_presenceReleases = 0;
void CountPresenceRelease() { ++g_presenceReleases; }

void* H(uintptr_t v) { return reinterpret_cast<void*>(v); }

// A chat manager as the root holds it: through its IMSImEnabler interface,
// which is not its first base.
class FakeImMgr : public IMSEnablerBase, public IMSImEnabler {
 public:
  explicit FakeImMgr(bool* deleted) : IMSEnablerBase("+g.oma.sip-im"), m_pDeleted(deleted) {}
  ~FakeImMgr() override { *m_pDeleted = true; }
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  int AddListener(KRCS_IM_SERVICE_LISTENER*, void*) override { return 0; }
  int RemoveListener(KRCS_IM_SERVICE_LISTENER*) override { return 1; }
  int CreateSession(void*, KRCS_IM_SESSION_LISTENER*, void*, const KRCS_SESSION_CREATION_INFO*,
                    const KRCS_CONTENT_INFO*, void*, KRCS_PREVIOUS_IMSESSION_DATA*) override {
    return 1;
  }
  int GetActiveSessions(void*, void***, unsigned int*, const char*) override { return 1; }
  int FreeSessionList(void*, void**, unsigned int) override { return 1; }
  int AddSessionListener(void*, KRCS_IM_SESSION_LISTENER*, void*) override { return 1; }
  int RemoveSessionListener(void*, KRCS_IM_SESSION_LISTENER*) override { return 1; }
  int CloseSession(void*, void*) override { return 1; }
  int AcceptSession(void*, void*) override { return 1; }
  int RejectSession(void*, void*) override { return 1; }
  int CancelSession(void*, void*) override { return 1; }
  int GetSessionInfo(void*, KRCS_SESSION_INFO**) override { return 1; }
  int FreeSessionInfo(void*, KRCS_SESSION_INFO*) override { return 1; }
  int AddParticipants(void*, const KRCS_PARTICIPANT*, unsigned int, void*) override { return 1; }
  int SendTextMessage(void*, const char*, KRCS_DN_REQ, void*) override { return 1; }
  int SendMMMessage(void*, const KRCS_CONTENT_INFO*, void*) override { return 1; }
  int SetIsComposingStatus(void*, unsigned char, void*) override { return 1; }
  int SendDisplayStatus(void*, const char*, void*) override { return 1; }
  bool* m_pDeleted;
};

class FakeFtMgr : public IMSEnablerBase, public IMSFtEnabler {
 public:
  explicit FakeFtMgr(bool* deleted) : IMSEnablerBase("+g.3gpp.iari-ref"), m_pDeleted(deleted) {}
  ~FakeFtMgr() override { *m_pDeleted = true; }
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  void* GetSessionObjectBySessionHandle(void*) override { return nullptr; }
  int GetVersion(char*, unsigned int*) override { return 5; }
  int AddListener(KRCS_FT_SERVICE_LISTENER*, void*) override { return 0; }
  int RemoveListener(KRCS_FT_SERVICE_LISTENER*) override { return 1; }
  int TransferFile(KRCS_FT_SESSION_LISTENER*, void*, const KRCS_SESSION_CREATION_INFO*,
                   KRCS_CONTENT_INFO*, void*) override {
    return 1;
  }
  int GetActiveSessions(void***, unsigned int*, const char*) override { return 5; }
  int FreeSessionList(void**, unsigned int) override { return 5; }
  bool* m_pDeleted;
};

class RootTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_statuses.clear();
    g_presenceReleases = 0;
    IMSRcs::IMSRcs_SetPresenceRelease(&CountPresenceRelease);
  }
  void TearDown() override {
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
    IMSRcs::IMSRcs_SetPresenceRelease(nullptr);
    CoreTest::TearDown();
  }
  // The start as the host makes it: the start-up object's task posts
  // command 1, which makes and starts the root.
  IMSRcs* HostStart() {
    RcsInit::GetRcsInitObject()->RcsInit_StartService(&OnStatus);
    RunAll();
    return IMSRcs::PeekRcsObject();
  }
};

TEST_F(RootTest, StartReportsItsResultAccordingToTheManagersItFinds) {
  StartTask();
  struct Case {
    const char* name;
    bool netRefused;
    bool device, config, cd;
    int cdInit;
    std::vector<unsigned> statuses;
    bool tablesReady, cdHandle, listens;
    const char* log;
  } cases[] = {
      {"every manager", false, true, true, true, 1, {1}, true, true, true, "result [1]"},
      {"capability discovery fails", false, true, true, true, 0, {1}, true, false, true,
       "<RCS ALERT> Failed to Initialize the CD Service"},
      {"no capability discovery", false, true, true, false, 1, {1}, true, false, true,
       "capability-discovery manager not available"},
      {"no configuration manager", false, true, false, true, 1, {0}, false, false, false,
       "<RCS ALERT>Failed to Create Device OR ConfigMgr Singleton object"},
      {"no device manager", false, false, true, true, 1, {0}, false, false, false,
       "<RCS ALERT>Failed to Create Device OR ConfigMgr Singleton object"},
      {"network refused", true, true, true, true, 1, {}, false, false, false,
       "<RCS>Calling zuDplNetInitialize: IMSRcs["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_statuses.clear();
    if (c.netRefused) zuDplTestFailNext(ZU_KIT_OP_NET_INITIALIZE, 1);
    FakeDevice device;
    FakeConfig config;
    FakeCd cd;
    cd.initResult = c.cdInit;
    Doubles::device = c.device ? &device : nullptr;
    Doubles::config = c.config ? &config : nullptr;
    Doubles::cd = c.cd ? &cd : nullptr;
    zuDplTestCaptureLog(0);
    zuDplTestCaptureLog(1);
    IMSRcs* root = IMSRcs::GetRcsObject();
    ASSERT_NE(nullptr, root);
    root->IMSRcs_StartService(&OnStatus);
    EXPECT_EQ(c.statuses, g_statuses);
    EXPECT_EQ(c.statuses.empty() ? 0u : c.statuses[0], root->IMSRcs_IsServiceStarted());
    EXPECT_EQ(c.tablesReady, root->IMSRcs_GetHandleList(IMS_RCS_IM)->InxList_IsListInitialized() == 1);
    EXPECT_EQ(c.tablesReady, root->IMSRcs_GetHandleList(IMS_RCS_CONFIG)->InxList_IsListInitialized() == 1);
    EXPECT_EQ(c.tablesReady ? 1 : 0, config.initializes);
    EXPECT_EQ(c.tablesReady ? 1 : 0, device.initializes);
    EXPECT_EQ(c.listens, device.Has(root));
    if (c.cdHandle) {
      EXPECT_EQ(static_cast<IMSCdSvcMgrIf*>(&cd), root->IMSRcs_GetObject(IMS_RCS_CD, H(0x00006789)));
      EXPECT_EQ((std::vector<int>{0}), cd.indices);
    } else {
      EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_CD, H(0x00006789)));
      EXPECT_TRUE(cd.indices.empty());
    }
    EXPECT_GE(zuDplTestLogFind(c.log), 0);
    IMSRcs::DeleteRcsObject();
    EXPECT_FALSE(device.Has(root)) << "a deleted root is no longer a device listener";
  }
  EXPECT_EQ(0u, tymemlog_anomalies());
}

TEST_F(RootTest, WithoutAnyManagerTheHostHearsTheStartFailed) {
  Doubles::Uninstall();
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ((std::vector<unsigned>{0}), g_statuses);
  EXPECT_EQ(0u, root->IMSRcs_IsServiceStarted());
  EXPECT_EQ(1, KRcsIsRCSServiceStarted()) << "the task itself is up";
}

// No task will ever run the start: the host hears so at once.
TEST_F(RootTest, AStartThePlatformRefusesIsReportedAsFailedAtOnce) {
  ASSERT_EQ(0, zuDplSetSettingsFile("/nonexistent/vanrich-settings.toml"));
  RcsInit::GetRcsInitObject()->RcsInit_StartService(&OnStatus);
  EXPECT_EQ((std::vector<unsigned>{0}), g_statuses);
  EXPECT_EQ(0, KRcsIsRCSServiceStarted());
}

// A host whose SIP address is taken must not look started.
TEST_F(RootTest, ASipListenerThatCannotOpenFailsTheStartWithItsReason) {
  // The test holds a port and gives it to the library.
  int squatter = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, getsockname(squatter, reinterpret_cast<sockaddr*>(&a), &len));
  const std::string port = std::to_string(ntohs(a.sin_port));
  zuDplTestSetSetting("net.local_address", "127.0.0.1");
  zuDplTestSetSetting("sip.local_port", port.c_str());
  zuDplTestCaptureLog(1);
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ((std::vector<unsigned>{0}), g_statuses);
  EXPECT_EQ(0u, root->IMSRcs_IsServiceStarted());
  EXPECT_EQ(0, device_.initializes) << "nothing is set up behind a closed listener";
  char reason[128] = "";
  EXPECT_EQ(1, zuSipListenerFailure(reason, sizeof reason));
  EXPECT_EQ("127.0.0.1:" + port + ": Address already in use", std::string(reason));
  EXPECT_GE(zuDplTestLogFind("Address already in use"), 0);
  close(squatter);
}

TEST_F(RootTest, ATableThatCannotBeMadeEndsTheTableSetUpButNotTheStart) {
  StartTask();
  IMSRcs* root = IMSRcs::GetRcsObject();
  zuDplTestCaptureLog(1);
  zuDplTestFailAllocation(3);  // the slots of table 2
  root->IMSRcs_StartService(&OnStatus);
  EXPECT_EQ((std::vector<unsigned>{1}), g_statuses);
  EXPECT_GE(zuDplTestLogFind("<RCS>Failed to Init m_EnablerHandleList[2]"), 0);
  EXPECT_EQ(1, root->IMSRcs_GetHandleList(IMS_RCS_IS)->InxList_IsListInitialized());
  EXPECT_EQ(0, root->IMSRcs_GetHandleList(IMS_RCS_FT)->InxList_IsListInitialized());
  EXPECT_EQ(0, root->IMSRcs_GetHandleList(IMS_RCS_CD)->InxList_IsListInitialized());
  EXPECT_EQ(1, cd_.inits);
  EXPECT_TRUE(cd_.indices.empty()) << "no slot, so no index to hand over";
}

TEST_F(RootTest, LookupsByTypeServiceHandleAndSessionHandle) {
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  int chatA = 0, chatB = 0, ft = 0;
  IMSHandleInxListMgr* chat = root->IMSRcs_GetHandleList(IMS_RCS_IM);
  ASSERT_EQ(H(0x0000F000), chat->InxList_CreateHandle(&chatA, nullptr));
  ASSERT_EQ(H(0x0001F000), chat->InxList_CreateHandle(&chatB, nullptr));
  ASSERT_EQ(H(0x000000F0), root->IMSRcs_GetHandleList(IMS_RCS_FT)->InxList_CreateHandle(&ft, nullptr));

  EXPECT_EQ(&chatB, root->IMSRcs_GetObject(IMS_RCS_IM, H(0x0001F000)));
  EXPECT_EQ(&ft, root->IMSRcs_GetObject(IMS_RCS_FT, H(0x000000F0)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_FT, H(0x0000F000))) << "chat handle";
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_IM, H(0x000000F0))) << "file-transfer handle";
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_IM, H(0x000FF000))) << "index 15";
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(22, H(0x0000F000)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(-1, H(0x0000F000)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(15, H(0x00000001))) << "tables 15 to 21 hold nothing";
  EXPECT_EQ(nullptr, root->IMSRcs_GetHandleList(22));

  // A session handle names its manager's slot in its low byte.
  EXPECT_EQ(&chatA, root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, H(0x0003A700)));
  EXPECT_EQ(&chatB, root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, H(0x0000A701)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, H(0x0000A702)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, H(0x0000A70F)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, H(0x0000A7FF)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetServiceObjectBySessionHandle(22, H(0x0000A700)));
}

TEST_F(RootTest, DataServiceReadyAndClosedBecomeHostStatusThreeAndTwo) {
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  ASSERT_TRUE(device_.Has(root));
  ASSERT_EQ((std::vector<unsigned>{1}), g_statuses);
  struct Case {
    uint32_t id, value;
    std::vector<unsigned> added;
  } cases[] = {{7, 15, {3}}, {7, 14, {2}}, {7, 13, {}}, {8, 15, {}}, {5, 14, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << "/" << c.value);
    std::vector<unsigned> want = g_statuses;
    want.insert(want.end(), c.added.begin(), c.added.end());
    uint32_t value = c.value;
    ASSERT_EQ(1, IMSDevEvent::PostTo(root, IMS_DEVICE_EVT{c.id, &value}));
    RunAll();
    EXPECT_EQ(want, g_statuses);
  }
  EXPECT_EQ(2, KRcsIsRCSServiceStarted());
  IMSEvent noPayload(1, 7, nullptr);
  EXPECT_EQ(1, root->IMS_EventHandler(&noPayload));
  EXPECT_EQ(0, root->IMS_EventHandler(nullptr));
  EXPECT_EQ(nullptr, root->IMS_GetFeatureTagString());
}

TEST_F(RootTest, StopDeletesTheServiceManagersAndLeavesTheSingletons) {
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  unsigned baseCore = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
  unsigned baseIs = tymemlog_outstanding(TYMEMLOG_CAT_IS);

  bool imDeleted = false, im2Deleted = false, ftDeleted = false, isDeleted = false, smDeleted = false;
  auto* im = IMS_NEW(TYMEMLOG_CAT_CORE, FakeImMgr, &imDeleted);
  auto* im2 = IMS_NEW(TYMEMLOG_CAT_CORE, FakeImMgr, &im2Deleted);
  auto* ft = IMS_NEW(TYMEMLOG_CAT_CORE, FakeFtMgr, &ftDeleted);
  auto* is = IMS_NEW(TYMEMLOG_CAT_IS, RecordingEnabler, "+g.3gpp.iari-ref");
  auto* sm = IMS_NEW(TYMEMLOG_CAT_CORE, RecordingEnabler, "+g.oma.sip-im");
  is->deleted = &isDeleted;
  sm->deleted = &smDeleted;
  root->IMSRcs_GetHandleList(IMS_RCS_IM)->InxList_CreateHandle(static_cast<IMSImEnabler*>(im), nullptr);
  root->IMSRcs_GetHandleList(IMS_RCS_IM)->InxList_CreateHandle(static_cast<IMSImEnabler*>(im2), nullptr);
  root->IMSRcs_GetHandleList(IMS_RCS_FT)->InxList_CreateHandle(static_cast<IMSFtEnabler*>(ft), nullptr);
  root->IMSRcs_GetHandleList(IMS_RCS_IS)->InxList_CreateHandle(static_cast<IMSEnablerBase*>(is), nullptr);
  root->IMSRcs_GetHandleList(IMS_RCS_SM)->InxList_CreateHandle(static_cast<IMSEnablerBase*>(sm), nullptr);
  root->IMSRcs_GetHandleList(IMS_RCS_CONFIG)->InxList_CreateHandle(static_cast<IMSConfigMgrIf*>(&config_), nullptr);

  root->IMSRcs_StopService();
  EXPECT_TRUE(imDeleted && im2Deleted && ftDeleted && isDeleted && smDeleted);
  EXPECT_EQ(baseCore, tymemlog_outstanding(TYMEMLOG_CAT_CORE));
  EXPECT_EQ(baseIs, tymemlog_outstanding(TYMEMLOG_CAT_IS));
  EXPECT_EQ(0u, tymemlog_anomalies()) << "each removed under the address it was recorded with";
  EXPECT_EQ(1, g_presenceReleases);
  // Capability discovery and configuration stay; no slot names a deleted manager.
  EXPECT_EQ(static_cast<IMSCdSvcMgrIf*>(&cd_), root->IMSRcs_GetObject(IMS_RCS_CD, H(0x00006789)));
  EXPECT_EQ(static_cast<IMSConfigMgrIf*>(&config_), root->IMSRcs_GetObject(IMS_RCS_CONFIG, H(0x0000BCD0)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_IM, H(0x0000F000)));
  EXPECT_EQ(nullptr, root->IMSRcs_GetObject(IMS_RCS_FT, H(0x000000F0)));

  // The stop command then deletes the root and ends the process.
  int exitStatus = 0;
  static int* s_exit;
  s_exit = &exitStatus;
  zuDplTestSetExitHook([](int status) { *s_exit = status; });
  KRcsStopRCSService_dplctx();
  EXPECT_EQ(-1, exitStatus);
  EXPECT_EQ(nullptr, IMSRcs::PeekRcsObject());
  EXPECT_FALSE(device_.Has(root));
  EXPECT_EQ(2, g_presenceReleases);
}

// A session's deletion event posted just before the stop never runs: the
// stop ends the process first. It is freed before the exit writes its
// allocation report, and its queue entry, were it run, finds nothing.
class DeletionTarget : public IMSEventBase {
 public:
  int IMS_EventHandler(IMSEvent* e) override {
    if (e) ++handled;
    return 1;
  }
  int handled = 0;
};

struct ExitSeen {
  bool called = false;
  unsigned outstanding = ~0u;
  long liveBlocks = -1;
};
ExitSeen* g_exitSeen = nullptr;

TEST_F(RootTest, ADeletionEventQueuedAtTheStopIsFreedBeforeTheExitReport) {
  unsigned baseTotal = tymemlog_outstanding_total();
  long baseBlocks = zuDplTestLiveBlocks();
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  static ExitSeen seen;
  seen = ExitSeen{};
  g_exitSeen = &seen;
  zuDplTestSetExitHook([](int) {
    g_exitSeen->called = true;
    g_exitSeen->outstanding = tymemlog_outstanding_total();
    g_exitSeen->liveBlocks = zuDplTestLiveBlocks();
  });
  auto* target = new DeletionTarget;
  void* payload = __malloc(16);
  ASSERT_NE(nullptr, payload);
  auto* event = IMS_NEW(TYMEMLOG_CAT_CORE, IMSCdSessionEvent, eIMS_EVT_TYPE_CD_SESSION, 1, payload);
  ASSERT_NE(nullptr, event);
  ASSERT_EQ(1, IMSEventBase::IMS_PostEvent(target, event));
  EXPECT_GT(tymemlog_outstanding(TYMEMLOG_CAT_CORE), 0u);

  KRcsStopRCSService_dplctx();  // the stop command, run on the task
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(baseTotal, seen.outstanding) << "the queued event and its queue node are freed before the report";
  EXPECT_EQ(baseBlocks, seen.liveBlocks);
  EXPECT_EQ(0u, tymemlog_anomalies());
  RunAll();  // nothing left runs, nothing is touched twice
  EXPECT_EQ(0, target->handled);
  delete target;
}

TEST_F(RootTest, StopWithoutAPresenceEnablerSaysSo) {
  IMSRcs::IMSRcs_SetPresenceRelease(nullptr);
  IMSRcs* root = HostStart();
  ASSERT_NE(nullptr, root);
  zuDplTestCaptureLog(1);
  root->IMSRcs_StopService();
  EXPECT_GE(zuDplTestLogFind("presence enabler not available"), 0);
}

}  // namespace
