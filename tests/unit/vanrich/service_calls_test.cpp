// The exported service creation, capability-discovery, presence and
// configuration calls, end to end through the task: argument refusals, the
// failures of the host side, stale handles, what reaches the manager and
// what comes back, and the withdrawal of a destroyed handle's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IMSCdHostIf.h"
#include "IMSConfigHostIf.h"
#include "IMSFtEnabler.h"
#include "IMSImEnabler.h"
#include "IMSIsEnabler.h"
#include "IMSSmEnabler.h"
#include "IMSPresenceEnablerIf.h"
#include "IMSRcs.h"
#include "KRCSAPI.h"
#include "KRCSServices.h"
#include "KRCSServices_dplctx.h"
#include "core_doubles.h"
#include "rcs_handler.h"
#include "rcs_init.h"
#include "zu_memlog.h"

namespace {

uintptr_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// What one manager operation received: its name, its words in argument
// order, and the texts it could read (copied at once: the task releases
// its copies right after the call).
struct Call {
  std::string op;
  std::vector<uintptr_t> words;
  std::vector<std::string> texts;
};

// The calls the doubles saw, and the result the next operation answers.
struct Recorder {
  std::mutex mu;
  std::vector<Call> calls;
  int result = 0;
  int Note(const char* op, std::vector<uintptr_t> words, std::vector<std::string> texts = {}) {
    std::lock_guard lock(mu);
    calls.push_back({op, std::move(words), std::move(texts)});
    return result;
  }
  std::vector<Call> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (auto& c : Take()) ops.push_back(c.op);
    return ops;
  }
};
Recorder g_rec;

std::vector<std::string> Texts(char** list, unsigned n) {
  std::vector<std::string> t;
  for (unsigned i = 0; i < n; ++i) t.emplace_back(list[i] ? list[i] : "(null)");
  return t;
}

class CdDouble : public FakeCd, public IMSCdHostIf {
 public:
  int RcsCd_GetVersion(char* v, unsigned int* l) override { return g_rec.Note("GetVersion", {W(v), W(l)}); }
  int RcsCd_AddListener(KRCS_CD_SERVICE_LISTENER* t, void* ud) override {
    return g_rec.Note("AddListener", {W(t), W(ud)});
  }
  int RcsCd_RemoveListener(KRCS_CD_SERVICE_LISTENER* t) override { return g_rec.Note("RemoveListener", {W(t)}); }
  int RcsCd_SetMyCdInfo(KRCSCDINFO* i) override { return g_rec.Note("SetMyCdInfo", {W(i)}); }
  int RcsCd_GetMyCdInfo(KRCSCDINFO** o) override { return g_rec.Note("GetMyCdInfo", {W(o)}); }
  int RcsCd_RequestCdInfo(const char* uri, void* ud) override {
    return g_rec.Note("RequestCdInfo", {W(ud)}, {uri});
  }
  int RcsCd_RequestGivenContactsCdInfo(char** list, unsigned int n, void* ud) override {
    return g_rec.Note("RequestGivenContactsCdInfo", {n, W(ud)}, Texts(list, n));
  }
  int RcsCd_FreeCdInfo(KRCSCDINFO* i) override { return g_rec.Note("FreeCdInfo", {W(i)}); }
};

class ConfigDouble : public FakeConfig, public IMSConfigHostIf {
 public:
  void SetEnablerInstanceIndex(unsigned char i) override { g_rec.Note("SetEnablerInstanceIndex", {i}); }
  int RcsConfig_SubscribeRcsConfigStatus() override { return g_rec.Note("Subscribe", {}); }
  int RcsConfig_GetVersion(char* v, unsigned int* l) override { return g_rec.Note("GetVersion", {W(v), W(l)}); }
  int RcsConfig_AddListener(KRCS_CONFIG_SERVICE_LISTENER* t, void* ud) override {
    return g_rec.Note("AddListener", {W(t), W(ud)});
  }
  int RcsConfig_RemoveListener(KRCS_CONFIG_SERVICE_LISTENER* t) override {
    return g_rec.Note("RemoveListener", {W(t)});
  }
  int RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* b, int n) override {
    return g_rec.Note("GetXMLConfigGroupValue", {static_cast<uintptr_t>(type), W(b), static_cast<uintptr_t>(n)});
  }
  int RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG c) override {
    return g_rec.Note("SetDispositionConfig", {c.bRequestDeliveryNotification, c.bRequestDisplayNotification,
                                               c.bSendDeliveryNotification, c.bSendDisplayNotification});
  }
  int RcsConfig_AcceptEvent(unsigned char a) override { return g_rec.Note("AcceptEvent", {a}); }
};

class PresDouble : public IMSPresenceEnablerIf {
 public:
  uint32_t GetPresenceEnablerState() override { return state; }
  int IMSPresenceEnablerInit() override {
    state = 2;
    return g_rec.Note("Init", {});
  }
  int GetVersion(char* v, unsigned int* l) override { return g_rec.Note("GetVersion", {W(v), W(l)}); }
  int AddListener(KRCS_PRES_LISTENER* t, void* ud) override { return g_rec.Note("AddListener", {W(t), W(ud)}); }
  int RemoveListener(KRCS_PRES_LISTENER* t) override { return g_rec.Note("RemoveListener", {W(t)}); }
  int PublishMyCap(const KRCS_PRES_CAP_INFO* i, void* ud) override {
    const KRCSCAPABILITIES& c = i->stCapabilities;
    std::vector<std::string> texts{i->pContactUri ? i->pContactUri : "(null)"};
    for (auto& t : Texts(c.ppExtensionList, c.uExtensionCount)) texts.push_back(t);
    return g_rec.Note("PublishMyCap", {i->uReserved, c.bImSupported, c.bFullSnFGroupChatSupported,
                                       c.uExtensionCount, W(ud)}, texts);
  }
  int GetContactCap(const char* uri, void* ud) override { return g_rec.Note("GetContactCap", {W(ud)}, {uri}); }
  int GetContactListCap(char** list, unsigned int n, void* ud) override {
    return g_rec.Note("GetContactListCap", {n, W(ud)}, Texts(list, n));
  }
  int SetNewFeatureTag(const char*, const KRCS_PRES_SERVICE_INFO*, void*) override { return 10; }
  int ReenableService() override { return g_rec.Note("ReenableService", {}); }
  uint32_t state = 1;
};

CdDouble* g_cd = nullptr;
ConfigDouble* g_config = nullptr;
PresDouble* g_pres = nullptr;

// Creation results heard through the listener tables, on the task.
struct Created {
  std::string family;
  void* userData;
  std::string tag;
  int status;
  void* handle;
};
std::mutex g_createdMu;
std::vector<Created> g_created;
void Hear(const char* family, void* ud, const char* tag, int status, void* handle) {
  std::lock_guard lock(g_createdMu);
  g_created.push_back({family, ud, tag ? tag : "(null)", status, handle});
}
std::vector<Created> TakeCreated() {
  std::lock_guard lock(g_createdMu);
  return std::exchange(g_created, {});
}

KRCS_CD_SERVICE_LISTENER MakeCdTable() {
  KRCS_CD_SERVICE_LISTENER t{};
  t.pServiceCreatedFn = [](void* ud, KRCS_STATUSCODE s, void* h) { Hear("CD", ud, nullptr, s, h); };
  return t;
}
KRCS_CONFIG_SERVICE_LISTENER MakeConfigTable() {
  KRCS_CONFIG_SERVICE_LISTENER t{};
  t.pServiceCreatedFn = [](void* ud, KRCS_STATUSCODE s, void* h) { Hear("CONFIG", ud, nullptr, s, h); };
  return t;
}

// Tables of the families whose layouts live with them: arrays of function
// pointers with the creation slot filled.
struct TaggedTable {
  KRCS_TAGGED_SERVICE_CREATED_FN slots[14] = {};
  explicit TaggedTable(unsigned creationSlot, const char* family) {
    slots[creationSlot] = creationSlot == 2 ? &HearSm : (std::strcmp(family, "IM") == 0 ? &HearIm : &HearFt);
  }
  static void HearIm(void* ud, const char* tag, KRCS_STATUSCODE s, void* h) { Hear("IM", ud, tag, s, h); }
  static void HearFt(void* ud, const char* tag, KRCS_STATUSCODE s, void* h) { Hear("FT", ud, tag, s, h); }
  static void HearSm(void* ud, const char* tag, KRCS_STATUSCODE s, void* h) { Hear("SM", ud, tag, s, h); }
  template <typename T>
  T* As() {
    return reinterpret_cast<T*>(slots);
  }
};

// Managers of the families made per service.
class ImMgr : public RecordingEnabler, public IMSImEnabler {
 public:
  using RecordingEnabler::RecordingEnabler;
  void SetEnablerInstanceIndex(unsigned char i) override { g_rec.Note("Im.SetEnablerInstanceIndex", {i}); }
  int AddListener(KRCS_IM_SERVICE_LISTENER* t, void* ud) override { return g_rec.Note("Im.AddListener", {W(t), W(ud)}); }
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
};

class FtMgr : public RecordingEnabler, public IMSFtEnabler {
 public:
  using RecordingEnabler::RecordingEnabler;
  void SetEnablerInstanceIndex(unsigned char i) override { g_rec.Note("Ft.SetEnablerInstanceIndex", {i}); }
  void* GetSessionObjectBySessionHandle(void*) override { return nullptr; }
  int GetVersion(char*, unsigned int*) override { return 5; }
  int AddListener(KRCS_FT_SERVICE_LISTENER* t, void* ud) override { return g_rec.Note("Ft.AddListener", {W(t), W(ud)}); }
  int RemoveListener(KRCS_FT_SERVICE_LISTENER*) override { return 1; }
  int TransferFile(KRCS_FT_SESSION_LISTENER*, void*, const KRCS_SESSION_CREATION_INFO*, KRCS_CONTENT_INFO*,
                   void*) override {
    return 1;
  }
  int GetActiveSessions(void***, unsigned int*, const char*) override { return 5; }
  int FreeSessionList(void**, unsigned int) override { return 5; }
};

class IsMgr : public RecordingEnabler, public IMSIsEnabler {
 public:
  using RecordingEnabler::RecordingEnabler;
  int GetVersion(char*, unsigned int*) override { return 5; }
  int RcsIs_AddListener(KRCS_IS_LISTENER* t, void* ud) override { return g_rec.Note("Is.AddListener", {W(t), W(ud)}); }
  int RcsIs_RemoveListener(KRCS_IS_LISTENER*) override { return 1; }
  int RcsIsSvcMgr_TransferFile(const char*, const char*, const char*) override { return 0; }
  int GetFileTransferSessionsForRemoteContact(const char*, void***, unsigned int*) override { return 5; }
  int FreeSessionList(void**, unsigned int) override { return 5; }
};

class SmMgr : public RecordingEnabler, public IMSSmEnabler {
 public:
  using RecordingEnabler::RecordingEnabler;
  int RcsSmSvcMgr_AddListener(KRCS_SM_SERVICE_LISTENER* t, void* ud) override {
    return g_rec.Note("Sm.AddListener", {W(t), W(ud)});
  }
  int RcsSmSvcMgr_RemoveListener(KRCS_SM_SERVICE_LISTENER*) override { return 1; }
  int RcsSmSvcMgr_SendStandaloneMessage(KRCS_SM_MESSAGE_INFO*, void*) override { return 1; }
  int RcsSmSvcMgr_SendDisplayNotification(KRCS_SM_NOTIFICATION_MESSAGE_INFO*, void*) override { return 1; }
  int RcsSmSvcMgr_AcceptInvite(unsigned int, void*) override { return 1; }
  int RcsSmSvcMgr_RejectInvite(unsigned int, void*) override { return 1; }
  int RcsSmSvcMgr_CancelInvite(unsigned int, void*) override { return 1; }
};

bool g_makersFail = false;
const RcsManagerMakers kMakers = {
    [](const char* tag, int cpm) -> IMSImEnabler* {
      g_rec.Note("MakeIm", {static_cast<uintptr_t>(cpm)}, {tag});
      return g_makersFail ? nullptr : new ImMgr(tag);
    },
    [](const char* tag, int cpm) -> IMSFtEnabler* {
      g_rec.Note("MakeFt", {static_cast<uintptr_t>(cpm)}, {tag});
      return g_makersFail ? nullptr : new FtMgr(tag);
    },
    [](const char* tag) -> IMSEnablerBase* {
      g_rec.Note("MakeIs", {}, {tag});
      return g_makersFail ? nullptr : new IsMgr(tag);
    },
    [](const char* tag) -> IMSEnablerBase* {
      g_rec.Note("MakeSm", {}, {tag ? tag : "(null)"});
      return g_makersFail ? nullptr : new SmMgr(tag);
    },
};

// A started library on a threaded task, with the managers' doubles in place.
class ServiceCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    // A start opens the SIP listener: any free port.
    zuDplTestSetSetting("sip.local_port", "0");
    g_cd = &cd_;
    g_config = &config_;
    g_pres = &pres_;
    Doubles::device = &device_;
    Doubles::config = &config_;
    Doubles::cd = &cd_;
    Doubles::Install();
    IMSPresenceEnablerIf::SetProvider([]() -> IMSPresenceEnablerIf* { return g_pres; });
    RcsSetManagerMakers(&kMakers);
    g_makersFail = false;
    RcsStartParams params{nullptr, nullptr};
    ASSERT_EQ(1, KRcsStartRCSService(&params));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    ASSERT_NE(nullptr, IMSRcs::PeekRcsObject());
    g_rec.Take();
    g_rec.result = 0;
    TakeCreated();
    liveBlocks_ = zuDplTestLiveBlocks();
    tracked_ = tymemlog_outstanding_total();
  }
  void TearDown() override {
    // The task is idle: the root goes while the tracker still knows it.
    IMSRcs::DeleteRcsObject();
    zuDplTestReset();
    RcsInit::DeleteRcsInitObject();
    RcsSetManagerMakers(nullptr);
    IMSPresenceEnablerIf::SetProvider(nullptr);
    Doubles::Uninstall();
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  // Every asynchronous command gave back its record and copies.
  void ExpectNothingHeld(const std::string& what) {
    Idle();
    EXPECT_EQ(liveBlocks_, zuDplTestLiveBlocks()) << what;
    EXPECT_EQ(tracked_, tymemlog_outstanding_total()) << what;
  }
  void* CreateCd(KRCS_CD_SERVICE_LISTENER* t, void* ud) {
    EXPECT_EQ(0, KRCSCreateCDService(t, ud));
    Idle();
    auto created = TakeCreated();
    return created.size() == 1 && created[0].status == 0 ? created[0].handle : nullptr;
  }
  void* CreateConfig(KRCS_CONFIG_SERVICE_LISTENER* t, void* ud) {
    EXPECT_EQ(0, KRCSCreateConfigService(t, ud));
    Idle();
    auto created = TakeCreated();
    return created.size() == 1 && created[0].status == 0 ? created[0].handle : nullptr;
  }

  FakeDevice device_;
  ConfigDouble config_;
  CdDouble cd_;
  PresDouble pres_;
  long liveBlocks_ = 0;
  unsigned tracked_ = 0;
};

// One exported call of a family: how to make it, what it must pass to the
// manager (operation, words after the handle, texts) and how the manager's
// result comes back.
struct FamilyCase {
  const char* name;
  bool async;
  std::function<int(void* handle)> call;
  const char* op;
  std::function<std::vector<uintptr_t>()> words;
  std::vector<std::string> texts;
  int managerResult;
  int expected;
};

// Nothing the calls made is still held: platform blocks and tracked objects.
struct Held {
  long blocks = zuDplTestLiveBlocks();
  unsigned tracked = tymemlog_outstanding_total();
  void ExpectSame(const std::string& what) const {
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    EXPECT_EQ(blocks, zuDplTestLiveBlocks()) << what;
    EXPECT_EQ(tracked, tymemlog_outstanding_total()) << what;
  }
};

// Walks every call of a family: the mapping of the manager's result and the
// words that reach it; a stale handle; no record; a refused post. After an
// asynchronous command, and after every refused one, nothing is held.
void WalkFamily(void* handle, void* stale, int noRecord, const std::vector<FamilyCase>& cases) {
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Held before;
    g_rec.result = c.managerResult;
    EXPECT_EQ(c.async ? 0 : c.expected, c.call(handle));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    auto calls = g_rec.Take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.op, calls[0].op);
    EXPECT_EQ(c.words(), calls[0].words);
    if (!c.texts.empty()) {
      EXPECT_EQ(c.texts, calls[0].texts);
    }
    if (c.async) before.ExpectSame("queued");
    // A registered table is held until it is removed or its handle destroyed.
    Held after;
    EXPECT_EQ(c.async ? 0 : KRCS_OBJECT_NOT_FOUND, c.call(stale)) << "stale handle";
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    EXPECT_TRUE(g_rec.Take().empty()) << "a stale handle reaches no manager";

    int failValue = c.async ? KRCS_OUT_OF_MEMORY : noRecord;
    zuDplTestFailAllocation(1);
    EXPECT_EQ(failValue, c.call(handle)) << "no record";
    zuDplTestFailAllocation(0);
    zuDplTestRefuseNextPosts(1);
    EXPECT_EQ(failValue, c.call(handle)) << "refused post";
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    EXPECT_TRUE(g_rec.Take().empty());
    after.ExpectSame("stale, no record, refused");
  }
}

// The host's strings and lists, freed right after each asynchronous call.
int WithHostString(const char* text, const std::function<int(char*)>& call) {
  char* s = strdup(text);
  int r = call(s);
  std::memset(s, 'X', std::strlen(s));
  free(s);
  return r;
}
int WithHostList(const std::function<int(char**)>& call) {
  char* list[4] = {strdup("sip:a@x"), nullptr, strdup(""), strdup("sip:b@x")};
  int r = call(list);
  for (char* s : list) free(s);
  return r;
}

char g_version[16];
unsigned g_length;
KRCSCDINFO g_info;
KRCSCDINFO* g_out;
KRCS_CD_SERVICE_LISTENER g_cdTable;
KRCS_PRES_LISTENER g_presTable;
KRCS_CONFIG_SERVICE_LISTENER g_configTable;
char g_group[64];
int g_ud;

TEST_F(ServiceCallTest, CapabilityDiscoveryCallsReachTheManagerAndMapItsResults) {
  KRCS_CD_SERVICE_LISTENER creator = MakeCdTable();
  void* h = CreateCd(&creator, &g_ud);
  ASSERT_NE(nullptr, h);
  void* stale = CreateCd(&creator, &g_ud);
  KRCSDestroyCDService(stale);
  g_rec.Take();
  using V = std::vector<uintptr_t>;
  auto cd = [](auto fn) { return [fn](void* handle) { return fn(handle); }; };
  std::vector<FamilyCase> cases = {
      {"GetVersion", false, cd([](void* x) { return KCDService_GetVersion(x, g_version, &g_length); }), "GetVersion",
       [] { return V{W(g_version), W(&g_length)}; }, {}, 5, 5},
      {"AddListener added", false, cd([](void* x) { return KCDService_AddListener(x, &g_cdTable, &g_ud); }),
       "AddListener", [] { return V{W(&g_cdTable), W(&g_ud)}; }, {}, 1, 0},
      {"AddListener refused", false, cd([](void* x) { return KCDService_AddListener(x, nullptr, &g_ud); }),
       "AddListener", [] { return V{0, W(&g_ud)}; }, {}, 0, 3},
      {"RemoveListener removed", false, cd([](void* x) { return KCDService_RemoveListener(x, &g_cdTable); }),
       "RemoveListener", [] { return V{W(&g_cdTable)}; }, {}, 1, 0},
      {"RemoveListener unknown", false, cd([](void* x) { return KCDService_RemoveListener(x, &g_cdTable); }),
       "RemoveListener", [] { return V{W(&g_cdTable)}; }, {}, 0, 3},
      {"SetMyCdInfo", false, cd([](void* x) { return KCDService_SetMyCdInfo(x, &g_info); }), "SetMyCdInfo",
       [] { return V{W(&g_info)}; }, {}, 14, 14},
      {"GetMyCdInfo", false, cd([](void* x) { return KCDService_GetMyCdInfo(x, &g_out); }), "GetMyCdInfo",
       [] { return V{W(&g_out)}; }, {}, 8, 8},
      {"FreeCdInfo", false, cd([](void* x) { return KCDService_FreeCdInfo(x, &g_info); }), "FreeCdInfo",
       [] { return V{W(&g_info)}; }, {}, 0, 0},
      {"RequestCdInfo", true,
       cd([](void* x) {
         return WithHostString("sip:bob@x", [x](char* s) { return KCDService_RequestCdInfo(x, s, &g_ud); });
       }),
       "RequestCdInfo", [] { return V{W(&g_ud)}; }, {"sip:bob@x"}, 12, 0},
      {"RequestGivenContactsCdInfo", true,
       cd([](void* x) {
         return WithHostList([x](char** l) { return KCDService_RequestGivenContactsCdInfo(x, l, 4, &g_ud); });
       }),
       "RequestGivenContactsCdInfo", [] { return V{2, W(&g_ud)}; }, {"sip:a@x", "sip:b@x"}, 0, 0},
  };
  WalkFamily(h, stale, KRCS_FAILURE, cases);
  KRCSDestroyCDService(h);
}

TEST_F(ServiceCallTest, PresenceCallsReachTheEnablerAndMapItsResults) {
  g_rec.result = 1;
  void* h = KRCSCreatePresService(&g_presTable, &g_ud);
  ASSERT_NE(nullptr, h);
  void* stale = KRCSCreatePresService(&g_presTable, &g_ud);
  KRCSDestroyPresService(stale);
  g_rec.Take();
  using V = std::vector<uintptr_t>;
  auto p = [](auto fn) { return [fn](void* handle) { return fn(handle); }; };
  std::vector<FamilyCase> cases = {
      {"GetVersion", false, p([](void* x) { return KPresService_GetVersion(x, g_version, &g_length); }),
       "GetVersion", [] { return V{W(g_version), W(&g_length)}; }, {}, 0, 0},
      {"AddListener added", false, p([](void* x) { return KPresService_AddListener(x, &g_presTable, &g_ud); }),
       "AddListener", [] { return V{W(&g_presTable), W(&g_ud)}; }, {}, 1, 0},
      {"AddListener refused", false, p([](void* x) { return KPresService_AddListener(x, &g_presTable, &g_ud); }),
       "AddListener", [] { return V{W(&g_presTable), W(&g_ud)}; }, {}, 0, 3},
      {"RemoveListener removed", false, p([](void* x) { return KPresService_RemoveListener(x, &g_presTable); }),
       "RemoveListener", [] { return V{W(&g_presTable)}; }, {}, 1, 0},
      {"RemoveListener unknown", false, p([](void* x) { return KPresService_RemoveListener(x, &g_presTable); }),
       "RemoveListener", [] { return V{W(&g_presTable)}; }, {}, 0, 3},
      {"ReenableService", false, p([](void* x) { return KPresService_ReenableService(x); }), "ReenableService",
       [] { return V{}; }, {}, 0, 0},
      {"PublishMyCap", true,
       p([](void* x) {
         // The host's record, URI and extension list are gone once the call
         // returns: the copy must not point into them.
         auto* ext = static_cast<char**>(malloc(2 * sizeof(char*)));
         ext[0] = strdup("+g.ext.one");
         ext[1] = strdup("+g.ext.two");
         auto* info = static_cast<KRCS_PRES_CAP_INFO*>(calloc(1, sizeof(KRCS_PRES_CAP_INFO)));
         info->pContactUri = strdup("sip:me@x");
         info->uReserved = 7;
         info->stCapabilities.bImSupported = 1;
         info->stCapabilities.bFullSnFGroupChatSupported = 1;
         info->stCapabilities.ppExtensionList = ext;
         info->stCapabilities.uExtensionCount = 2;
         int r = KPresService_PublishMyCap(x, info, &g_ud);
         free(ext[0]);
         free(ext[1]);
         free(ext);
         free(info->pContactUri);
         free(info);
         return r;
       }),
       "PublishMyCap", [] { return V{7, 1, 1, 2, W(&g_ud)}; }, {"sip:me@x", "+g.ext.one", "+g.ext.two"}, 14, 0},
      {"GetContactCap", true,
       p([](void* x) {
         return WithHostString("sip:bob@x", [x](char* s) { return KPresService_GetContactCap(x, s, &g_ud); });
       }),
       "GetContactCap", [] { return V{W(&g_ud)}; }, {"sip:bob@x"}, 1, 0},
      {"GetContactListCap", true,
       p([](void* x) {
         return WithHostList([x](char** l) { return KPresService_GetContactListCap(x, l, 4, &g_ud); });
       }),
       "GetContactListCap", [] { return V{2, W(&g_ud)}; }, {"sip:a@x", "sip:b@x"}, 0, 0},
  };
  WalkFamily(h, stale, KRCS_OUT_OF_MEMORY, cases);
  EXPECT_EQ(KRCS_NOT_SUPPORTED, KPresServic_SetNewFeatureTag(h, "+g.new", nullptr, &g_ud));
  Idle();
  EXPECT_TRUE(g_rec.Take().empty());
  KRCSDestroyPresService(h);
}

TEST_F(ServiceCallTest, ConfigurationCallsReachTheManagerAndMapItsResults) {
  KRCS_CONFIG_SERVICE_LISTENER creator = MakeConfigTable();
  void* h = CreateConfig(&creator, &g_ud);
  ASSERT_NE(nullptr, h);
  void* stale = CreateConfig(&creator, &g_ud);
  KRCSDestroyConfigService(stale);
  g_rec.Take();
  using V = std::vector<uintptr_t>;
  auto c = [](auto fn) { return [fn](void* handle) { return fn(handle); }; };
  std::vector<FamilyCase> cases = {
      {"GetVersion", false, c([](void* x) { return KConfigService_GetVersion(x, g_version, &g_length); }),
       "GetVersion", [] { return V{W(g_version), W(&g_length)}; }, {}, 5, 5},
      {"AddListener added", false, c([](void* x) { return KConfigService_AddListener(x, &g_configTable, &g_ud); }),
       "AddListener", [] { return V{W(&g_configTable), W(&g_ud)}; }, {}, 1, 0},
      {"AddListener no memory", false,
       c([](void* x) { return KConfigService_AddListener(x, &g_configTable, &g_ud); }), "AddListener",
       [] { return V{W(&g_configTable), W(&g_ud)}; }, {}, 0, 3},
      {"RemoveListener removed", false, c([](void* x) { return KConfigService_RemoveListener(x, &g_configTable); }),
       "RemoveListener", [] { return V{W(&g_configTable)}; }, {}, 1, 0},
      {"RemoveListener unknown", false, c([](void* x) { return KConfigService_RemoveListener(x, &g_configTable); }),
       "RemoveListener", [] { return V{W(&g_configTable)}; }, {}, 0, 3},
      {"GetXMLConfigGroupValue", false,
       c([](void* x) { return KConfigService_GetXMLConfigGroupValue(x, eAutoConfigCAPDISCOVERY, g_group, 24); }),
       "GetXMLConfigGroupValue", [] { return V{9, W(g_group), 24}; }, {}, 5, 5},
      {"SetDispositionConfig", false,
       c([](void* x) { return KConfigService_SetDispositionConfig(x, KRCS_DISPOSITION_CONFIG{1, 0, 1, 0}); }),
       "SetDispositionConfig", [] { return V{1, 0, 1, 0}; }, {}, 0, 0},
      {"AcceptEvent", false, c([](void* x) { return KConfigService_AcceptEvent(x, 0); }), "AcceptEvent",
       [] { return V{0}; }, {}, 0, 0},
  };
  WalkFamily(h, stale, KRCS_FAILURE, cases);
  KRCSDestroyConfigService(h);
}

TEST_F(ServiceCallTest, RefusedArgumentsAllocateAndPostNothing) {
  struct Refusal {
    const char* name;
    std::function<int()> call;
    int expected;
  };
  char empty[] = "";
  char* list[1] = {empty};
  void* h = reinterpret_cast<void*>(0x00006789);
  std::vector<Refusal> refusals = {
      {"CD request, NULL URI", [&] { return KCDService_RequestCdInfo(h, nullptr, nullptr); }, 5},
      {"CD request, empty URI", [&] { return KCDService_RequestCdInfo(h, empty, nullptr); }, 5},
      {"CD list, NULL", [&] { return KCDService_RequestGivenContactsCdInfo(h, nullptr, 1, nullptr); }, 5},
      {"CD list, count 0", [&] { return KCDService_RequestGivenContactsCdInfo(h, list, 0, nullptr); }, 5},
      {"presence publish, NULL", [&] { return KPresService_PublishMyCap(h, nullptr, nullptr); }, 5},
      {"presence contact, empty", [&] { return KPresService_GetContactCap(h, empty, nullptr); }, 5},
      {"presence list, count 0", [&] { return KPresService_GetContactListCap(h, list, 0, nullptr); }, 5},
      {"chat, NULL tag", [&] { return KRCSCreateIMService(nullptr, nullptr, nullptr); }, 1},
      {"chat, empty tag", [&] { return KRCSCreateIMService(empty, nullptr, nullptr); }, 1},
      {"chat, NULL table", [&] { return KRCSCreateIMService(const_cast<char*>("+g.oma.sip-im"), nullptr, nullptr); }, 1},
      {"file transfer, NULL tag", [&] { return KRCSCreateFTService(nullptr, nullptr, nullptr); }, 5},
      {"file transfer, NULL table", [&] { return KRCSCreateFTService(empty, nullptr, nullptr); }, 5},
      {"messaging, NULL table", [&] { return KRCSCreateSMService(nullptr, nullptr, nullptr); }, 5},
  };
  for (const Refusal& r : refusals) {
    long allocations = zuDplTestAllocationCount();
    EXPECT_EQ(r.expected, r.call()) << r.name;
    EXPECT_EQ(allocations, zuDplTestAllocationCount()) << r.name;
  }
  Idle();
  EXPECT_TRUE(g_rec.Take().empty());
  EXPECT_TRUE(TakeCreated().empty());
}

TEST_F(ServiceCallTest, ACopyThatCannotBeMadeLeavesNothingBehind) {
  void* h = reinterpret_cast<void*>(0x00006789);
  char uri[] = "sip:bob@x";
  char a[] = "sip:a@x", b[] = "sip:b@x";
  char* list[2] = {a, b};
  KRCS_PRES_CAP_INFO info{};
  char* ext[1] = {uri};
  info.pContactUri = uri;
  info.stCapabilities.ppExtensionList = ext;
  info.stCapabilities.uExtensionCount = 1;
  struct Failing {
    const char* name;
    std::function<int()> call;
    int nth;
    int expected;
  };
  std::vector<Failing> cases = {
      {"CD URI", [&] { return KCDService_RequestCdInfo(h, uri, nullptr); }, 2, 8},
      {"CD list array", [&] { return KCDService_RequestGivenContactsCdInfo(h, list, 2, nullptr); }, 1, 8},
      {"CD second contact", [&] { return KCDService_RequestGivenContactsCdInfo(h, list, 2, nullptr); }, 3, 1},
      {"CD list record", [&] { return KCDService_RequestGivenContactsCdInfo(h, list, 2, nullptr); }, 4, 8},
      {"presence URI", [&] { return KPresService_GetContactCap(h, uri, nullptr); }, 2, 8},
      {"presence record copy", [&] { return KPresService_PublishMyCap(h, &info, nullptr); }, 2, 8},
      {"presence URI copy", [&] { return KPresService_PublishMyCap(h, &info, nullptr); }, 3, 8},
      {"presence extension list", [&] { return KPresService_PublishMyCap(h, &info, nullptr); }, 4, 8},
      {"presence extension", [&] { return KPresService_PublishMyCap(h, &info, nullptr); }, 5, 8},
      {"presence contact", [&] { return KPresService_GetContactListCap(h, list, 2, nullptr); }, 2, 1},
      {"chat tag", [&] { return KRCSCreateIMService(uri, reinterpret_cast<KRCS_IM_SERVICE_LISTENER*>(list), nullptr); }, 2, 1},
      {"file-transfer tag", [&] { return KRCSCreateFTService(uri, reinterpret_cast<KRCS_FT_SERVICE_LISTENER*>(list), nullptr); }, 2, 8},
  };
  for (const Failing& c : cases) {
    zuDplTestFailAllocation(c.nth);
    EXPECT_EQ(c.expected, c.call()) << c.name;
    zuDplTestFailAllocation(0);
    ExpectNothingHeld(c.name);
  }
  EXPECT_TRUE(g_rec.Take().empty());
}

TEST_F(ServiceCallTest, CreationCallbacksBringTheirSlotStatusAndHandle) {
  TaggedTable im(0, "IM"), ft(0, "FT"), sm(2, "SM");
  KRCS_CD_SERVICE_LISTENER cdTable = MakeCdTable();
  KRCS_CONFIG_SERVICE_LISTENER configTable = MakeConfigTable();
  const std::string cpmChat = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
  const std::string cpmFt = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";
  struct Creation {
    const char* name;
    std::function<int()> call;
    bool makersFail;
    Created expected;
    std::vector<std::string> ops;  // what the managers heard, in order
  };
  auto tagged = [](std::string tag, const std::function<int(char*)>& fn) {
    return [tag, fn] { return WithHostString(tag.c_str(), fn); };
  };
  std::vector<Creation> cases = {
      {"chat, CPM", tagged(cpmChat, [&](char* t) { return KRCSCreateIMService(t, im.As<KRCS_IM_SERVICE_LISTENER>(), &g_ud); }),
       false, {"IM", &g_ud, cpmChat, 0, reinterpret_cast<void*>(0x0000F000)},
       {"MakeIm", "Im.SetEnablerInstanceIndex", "Im.AddListener"}},
      {"chat, no manager", tagged("+g.oma.sip-im", [&](char* t) { return KRCSCreateIMService(t, im.As<KRCS_IM_SERVICE_LISTENER>(), &g_ud); }),
       true, {"IM", &g_ud, "+g.oma.sip-im", 1, nullptr}, {"MakeIm"}},
      {"file transfer, CPM", tagged(cpmFt, [&](char* t) { return KRCSCreateFTService(t, ft.As<KRCS_FT_SERVICE_LISTENER>(), &g_ud); }),
       false, {"FT", &g_ud, cpmFt, 0, reinterpret_cast<void*>(0x000000F0)},
       {"MakeFt", "Ft.SetEnablerInstanceIndex", "Ft.AddListener"}},
      {"file transfer, other tag", tagged("", [&](char* t) { return KRCSCreateFTService(t, ft.As<KRCS_FT_SERVICE_LISTENER>(), &g_ud); }),
       false, {"FT", &g_ud, "", 1, nullptr}, {}},
      {"messaging, short code", [&] { return KRCSCreateSMService(nullptr, sm.As<KRCS_SM_SERVICE_LISTENER>(), &g_ud); },
       false, {"SM", &g_ud, "(null)", 0, reinterpret_cast<void*>(0x0000ABCD)}, {"MakeSm", "Sm.AddListener"}},
      {"messaging, other tag", tagged("+g.other", [&](char* t) { return KRCSCreateSMService(t, sm.As<KRCS_SM_SERVICE_LISTENER>(), &g_ud); }),
       false, {"SM", &g_ud, "+g.other", 1, nullptr}, {}},
      // Slot 0 of table 9 holds the handle of the start.
      {"capability discovery", [&] { return KRCSCreateCDService(&cdTable, &g_ud); }, false,
       {"CD", &g_ud, "(null)", 0, reinterpret_cast<void*>(0x00016789)}, {"AddListener"}},
      {"configuration", [&] { return KRCSCreateConfigService(&configTable, &g_ud); }, false,
       {"CONFIG", &g_ud, "(null)", 0, reinterpret_cast<void*>(0x0000BCD0)}, {"Subscribe", "AddListener"}},
  };
  for (const Creation& c : cases) {
    SCOPED_TRACE(c.name);
    g_makersFail = c.makersFail;
    g_rec.result = 1;
    EXPECT_EQ(0, c.call());
    Idle();
    auto created = TakeCreated();
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ(c.expected.family, created[0].family);
    EXPECT_EQ(c.expected.userData, created[0].userData);
    EXPECT_EQ(c.expected.tag, created[0].tag);
    EXPECT_EQ(c.expected.status, created[0].status);
    EXPECT_EQ(c.expected.handle, created[0].handle);
    EXPECT_EQ(c.ops, g_rec.Ops());
  }
  g_makersFail = false;
  KRCSDestroyIMService(reinterpret_cast<void*>(0x0000F000));
  KRCSDestroyFTService(reinterpret_cast<void*>(0x000000F0));
  KRCSDestroySMService(reinterpret_cast<void*>(0x0000ABCD));
  KRCSDestroyCDService(reinterpret_cast<void*>(0x00016789));
  KRCSDestroyConfigService(reinterpret_cast<void*>(0x0000BCD0));
  ExpectNothingHeld("every manager made per service is deleted with it");
}

TEST_F(ServiceCallTest, ImageShareAndPresenceCreationReturnTheirHandle) {
  char tag[] = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\"";
  void* is = KRCSCreateISService(tag, nullptr, &g_ud);
  EXPECT_EQ(reinterpret_cast<void*>(0x00000F00), is);
  EXPECT_EQ(nullptr, KRCSCreateISService(nullptr, nullptr, &g_ud)) << "no tag";
  g_makersFail = true;
  EXPECT_EQ(nullptr, KRCSCreateISService(tag, nullptr, &g_ud)) << "no manager";
  g_makersFail = false;
  EXPECT_EQ((std::vector<std::string>{"MakeIs", "Is.AddListener", "MakeIs"}), g_rec.Ops());

  g_rec.result = 1;
  void* p1 = KRCSCreatePresService(&g_presTable, &g_ud);
  void* p2 = KRCSCreatePresService(&g_presTable, &g_ud);
  EXPECT_EQ(reinterpret_cast<void*>(0x00005678), p1);
  EXPECT_EQ(reinterpret_cast<void*>(0x00015678), p2);
  EXPECT_EQ((std::vector<std::string>{"Init", "AddListener", "AddListener"}), g_rec.Ops()) << "initialised once";
  pres_.state = 1;
  g_rec.result = 0;
  EXPECT_EQ(nullptr, KRCSCreatePresService(&g_presTable, &g_ud)) << "initialisation failed";
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, KRCSCreatePresService(&g_presTable, &g_ud)) << "no record";
  zuDplTestRefuseNextPosts(1);
  EXPECT_EQ(nullptr, KRCSCreateISService(tag, nullptr, &g_ud)) << "refused post";
  g_rec.Take();
  g_rec.result = 1;
  KRCSDestroyISService(is);
  KRCSDestroyPresService(p1);
  KRCSDestroyPresService(p2);
  EXPECT_EQ(0u, RcsHandleListeners::Count());
  ExpectNothingHeld("destroyed");
}

TEST_F(ServiceCallTest, DestroyingAHandleWithdrawsOnlyTheTablesItAdded) {
  KRCS_CD_SERVICE_LISTENER first = MakeCdTable(), second = MakeCdTable(), extra{};
  g_rec.result = 1;
  void* h1 = CreateCd(&first, &g_ud);
  void* h2 = CreateCd(&second, &g_ud);
  ASSERT_NE(nullptr, h1);
  ASSERT_NE(h1, h2);
  EXPECT_EQ(0, KCDService_AddListener(h1, &extra, &g_ud));
  g_rec.Take();
  KRCSDestroyCDService(h1);
  auto calls = g_rec.Take();
  std::vector<uintptr_t> removed;
  for (auto& c : calls) {
    EXPECT_EQ("RemoveListener", c.op);
    removed.push_back(c.words[0]);
  }
  std::sort(removed.begin(), removed.end());
  std::vector<uintptr_t> want{W(&first), W(&extra)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, removed);
  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KCDService_GetVersion(h1, g_version, &g_length));
  g_rec.result = 0;
  EXPECT_EQ(0, KCDService_GetVersion(h2, g_version, &g_length)) << "the other handle still works";
  KRCSDestroyCDService(nullptr);
  KRCSDestroyCDService(reinterpret_cast<void*>(0x0000BCD0));
  g_rec.Take();
  KRCSDestroyCDService(h2);
  EXPECT_EQ((std::vector<std::string>{"RemoveListener"}), g_rec.Ops());

  // The same for presence and configuration.
  KRCS_PRES_LISTENER p{};
  g_rec.result = 1;
  void* ph = KRCSCreatePresService(&p, &g_ud);
  KRCS_CONFIG_SERVICE_LISTENER cfg = MakeConfigTable();
  void* ch = CreateConfig(&cfg, &g_ud);
  g_rec.Take();
  KRCSDestroyPresService(ph);
  KRCSDestroyConfigService(ch);
  calls = g_rec.Take();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ((std::vector<uintptr_t>{W(&p)}), calls[0].words);
  EXPECT_EQ((std::vector<uintptr_t>{W(&cfg)}), calls[1].words);
  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KPresService_ReenableService(ph));
  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KConfigService_AcceptEvent(ch, 1));
  EXPECT_EQ(0u, RcsHandleListeners::Count());
  ExpectNothingHeld("withdrawn");
}

TEST(ServiceCallsWithoutStart, FindNoServiceAndMakeNoRoot) {
  zuDplTestEnable();
  zuDplTestReset();
  struct App : ZuAppInit {};
  App app;
  ASSERT_EQ(0, zuDplInitialize(&app));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  char v[16];
  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KCDService_GetVersion(reinterpret_cast<void*>(0x6789), v, nullptr));
  EXPECT_EQ(nullptr, KRCSCreatePresService(nullptr, nullptr));
  EXPECT_EQ(nullptr, IMSRcs::PeekRcsObject());
  zuDplTestReset();
}

}  // namespace
