// Doubles of the chat, file-transfer, image-share and messaging managers and
// of a file-transfer session, installed in the root object's tables, and a
// fixture running a threaded platform task with a started root, for the
// exported service calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "IMSEnablerBase.h"
#include "IMSFtEnabler.h"
#include "IMSFtSessionIf.h"
#include "IMSImEnabler.h"
#include "IMSIsEnabler.h"
#include "IMSRcs.h"
#include "IMSSmEnabler.h"
#include "KFTService.h"
#include "KIMService.h"
#include "KISService.h"
#include "KSMService.h"
#include "core_doubles.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

template <typename T>
uintptr_t W(T v) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uintptr_t>(v);
}

inline void* H(uintptr_t v) { return reinterpret_cast<void*>(v); }

// One operation a double was asked for, with its arguments as words.
struct Call {
  std::string op;
  std::vector<uintptr_t> words;
};

// What every double shares: the calls it heard, the result it answers, and
// a hook run during each call (copies handed to a double are released once
// the call returns, so a test looks at them there). Task-only.
class Recorder {
 public:
  template <typename... A>
  int Record(const char* op, A... args) {
    calls.push_back({op, {W(args)...}});
    if (peek) peek(calls.back());
    return result;
  }
  std::vector<Call> calls;
  int result = 0;
  std::function<void(const Call&)> peek;
};

class FakeChat : public IMSEnablerBase, public IMSImEnabler, public Recorder {
 public:
  FakeChat() : IMSEnablerBase("+g.oma.sip-im") {}
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  int AddListener(KRCS_IM_SERVICE_LISTENER* t, void* ud) override { return Record("AddListener", t, ud); }
  int RemoveListener(KRCS_IM_SERVICE_LISTENER* t) override { return Record("RemoveListener", t); }
  int CreateSession(void* s, KRCS_IM_SESSION_LISTENER* t, void* ud, const KRCS_SESSION_CREATION_INFO* c,
                    const KRCS_CONTENT_INFO* f, void* rud, KRCS_PREVIOUS_IMSESSION_DATA* p) override {
    return Record("CreateSession", s, t, ud, c, f, rud, p);
  }
  int GetActiveSessions(void* s, void*** l, unsigned int* n, const char* c) override {
    return Record("GetActiveSessions", s, l, n, c);
  }
  int FreeSessionList(void* s, void** l, unsigned int n) override { return Record("FreeSessionList", s, l, n); }
  int AddSessionListener(void* s, KRCS_IM_SESSION_LISTENER* t, void* ud) override {
    return Record("AddSessionListener", s, t, ud);
  }
  int RemoveSessionListener(void* s, KRCS_IM_SESSION_LISTENER* t) override {
    return Record("RemoveSessionListener", s, t);
  }
  int CloseSession(void* s, void* rud) override { return Record("CloseSession", s, rud); }
  int AcceptSession(void* s, void* rud) override { return Record("AcceptSession", s, rud); }
  int RejectSession(void* s, void* rud) override { return Record("RejectSession", s, rud); }
  int CancelSession(void* s, void* rud) override { return Record("CancelSession", s, rud); }
  int GetSessionInfo(void* s, KRCS_SESSION_INFO** o) override { return Record("GetSessionInfo", s, o); }
  int FreeSessionInfo(void* s, KRCS_SESSION_INFO* i) override { return Record("FreeSessionInfo", s, i); }
  int AddParticipants(void* s, const KRCS_PARTICIPANT* l, unsigned int n, void* rud) override {
    return Record("AddParticipants", s, l, n, rud);
  }
  int SendTextMessage(void* s, const char* t, KRCS_DN_REQ d, void* rud) override {
    return Record("SendTextMessage", s, t, d, rud);
  }
  int SendMMMessage(void* s, const KRCS_CONTENT_INFO* c, void* rud) override {
    return Record("SendMMMessage", s, c, rud);
  }
  int SetIsComposingStatus(void* s, unsigned char f, void* rud) override {
    return Record("SetIsComposingStatus", s, f, rud);
  }
  int SendDisplayStatus(void* s, const char* id, void* rud) override {
    return Record("SendDisplayStatus", s, id, rud);
  }
};

class FakeFtSession : public IMSFtSessionIf, public Recorder {
 public:
  int RcsFtSession_AcceptSession(void* rud, char* path) override { return Record("Accept", rud, path); }
  int RcsFtSession_RejectSession(void* rud) override { return Record("Reject", rud); }
  int CancelSession(void* rud) override { return Record("Cancel", rud); }
  void AddSessionListener(KRCS_FT_SESSION_LISTENER* t, void* ud) override { Record("AddSessionListener", t, ud); }
  void RemoveSessionListener(KRCS_FT_SESSION_LISTENER* t) override { Record("RemoveSessionListener", t); }
  void AddImageShareListener(KRCS_IS_SESSION_LISTENER* t, void* ud) override {
    Record("AddImageShareListener", t, ud);
  }
  void RemoveImageShareListener(KRCS_IS_SESSION_LISTENER* t) override { Record("RemoveImageShareListener", t); }
  int GetSessionInfo(KRCS_SESSION_INFO** o) override { return Record("GetSessionInfo", o); }
  int FreeSessionInfo(KRCS_SESSION_INFO* i) override { return Record("FreeSessionInfo", i); }
  int GetContentInfo(KRCS_CONTENT_INFO** o) override { return Record("GetContentInfo", o); }
  int FreeContentInfo(KRCS_CONTENT_INFO* i) override { return Record("FreeContentInfo", i); }
  const char* GetSessionCallId() override { return callId; }
  const char* GetRemoteContact() override { return contact; }
  unsigned int GetUserSessionState() override { return state; }
  unsigned int GetFilesizeRemaining() override { return remaining; }
  const char* GetFileName() override { return fileName; }
  unsigned int GetFileLength() override { return length; }
  const char* GetFileType() override { return fileType; }

  const char* callId = "call-1@host";
  const char* contact = "sip:bob@example.net";
  unsigned state = 2;
  unsigned remaining = 700;
  const char* fileName = "cat.jpg";
  unsigned length = 1024;
  const char* fileType = "image/jpeg";
};

// Sessions by handle, as a manager's session table would give them.
class SessionTable {
 public:
  void* Find(void* handle) {
    auto it = sessions.find(W(handle));
    return it == sessions.end() ? nullptr : static_cast<IMSFtSessionIf*>(it->second);
  }
  std::map<uintptr_t, FakeFtSession*> sessions;
};

class FakeFt : public IMSEnablerBase, public IMSFtEnabler, public Recorder, public SessionTable {
 public:
  FakeFt() : IMSEnablerBase("+g.3gpp.iari-ref") {}
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  void* GetSessionObjectBySessionHandle(void* h) override { return Find(h); }
  int GetVersion(char* v, unsigned int* n) override { return Record("GetVersion", v, n); }
  int AddListener(KRCS_FT_SERVICE_LISTENER* t, void* ud) override { return Record("AddListener", t, ud); }
  int RemoveListener(KRCS_FT_SERVICE_LISTENER* t) override { return Record("RemoveListener", t); }
  int TransferFile(KRCS_FT_SESSION_LISTENER* t, void* ud, const KRCS_SESSION_CREATION_INFO* c,
                   KRCS_CONTENT_INFO* f, void* rud) override {
    return Record("TransferFile", t, ud, c, f, rud);
  }
  int GetActiveSessions(void*** l, unsigned int* n, const char* c) override {
    return Record("GetActiveSessions", l, n, c);
  }
  int FreeSessionList(void** l, unsigned int n) override { return Record("FreeSessionList", l, n); }
};

class FakeIs : public IMSEnablerBase, public IMSIsEnabler, public Recorder, public SessionTable {
 public:
  FakeIs() : IMSEnablerBase("+g.3gpp.iari-ref") {}
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  void* GetSessionObjectBySessionHandle(void* h) override { return Find(h); }
  int GetVersion(char* v, unsigned int* n) override { return Record("GetVersion", v, n); }
  int RcsIs_AddListener(KRCS_IS_LISTENER* t, void* ud) override { return Record("AddListener", t, ud); }
  int RcsIs_RemoveListener(KRCS_IS_LISTENER* t) override { return Record("RemoveListener", t); }
  int RcsIsSvcMgr_TransferFile(const char* a, const char* uri, const char* b) override {
    return Record("TransferFile", a, uri, b);
  }
  int GetFileTransferSessionsForRemoteContact(const char* c, void*** l, unsigned int* n) override {
    return Record("SessionsForContact", c, l, n);
  }
  int FreeSessionList(void** l, unsigned int n) override { return Record("FreeSessionList", l, n); }
};

class FakeSm : public IMSEnablerBase, public IMSSmEnabler, public Recorder {
 public:
  FakeSm() : IMSEnablerBase("+g.3gpp.icsi-ref") { result = 1; }
  int DoRegInit() override { return 1; }
  int DoUnRegCleanup() override { return 1; }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  int RcsSmSvcMgr_AddListener(KRCS_SM_SERVICE_LISTENER* l, void* ud) override { return Record("AddListener", l, ud); }
  int RcsSmSvcMgr_RemoveListener(KRCS_SM_SERVICE_LISTENER* l) override { return Record("RemoveListener", l); }
  int RcsSmSvcMgr_SendStandaloneMessage(KRCS_SM_MESSAGE_INFO* m, void* rud) override {
    return Record("SendStandaloneMessage", m, rud);
  }
  int RcsSmSvcMgr_SendDisplayNotification(KRCS_SM_NOTIFICATION_MESSAGE_INFO* n, void* rud) override {
    return Record("SendDisplayNotification", n, rud);
  }
  int RcsSmSvcMgr_AcceptInvite(unsigned int id, void* rud) override { return Record("AcceptInvite", id, rud); }
  int RcsSmSvcMgr_RejectInvite(unsigned int id, void* rud) override { return Record("RejectInvite", id, rud); }
  int RcsSmSvcMgr_CancelInvite(unsigned int id, void* rud) override { return Record("CancelInvite", id, rud); }
};

// A threaded task with a started root; the doubles are made, installed and
// deleted on the task, which owns them.
class ServiceTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {};

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    // A start opens the SIP listener: any free port.
    zuDplTestSetSetting("sip.local_port", "0");
    Doubles::device = &device_;
    Doubles::config = &config_;
    Doubles::Install();
    ASSERT_EQ(0, zuDplInitialize(&app_));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
  }

  void TearDown() override {
    OnTask([this] {
      IMSRcs::DeleteRcsObject();
      owned_.clear();
    });
    Doubles::Uninstall();
    zuDplTestReset();
  }

  // Runs fn on the task and waits until the task is idle again.
  static void OnTask(std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    ASSERT_EQ(1, zuDplSwitchToDplContext(
                     [](void* p) {
                       auto* f = static_cast<std::function<void()>*>(p);
                       (*f)();
                       delete f;
                     },
                     held));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }

  // Makes a double on the task, kept until the test ends.
  template <typename T>
  T* Make() {
    T* made = nullptr;
    OnTask([&] {
      auto owned = std::make_unique<T>();
      made = owned.get();
      owned_.push_back(Holder(owned.release()));
    });
    return made;
  }

  // Puts object (as the table holds it) into a table; its service handle,
  // with its slot in *slot.
  void* Install(int type, void* object, unsigned short* slot = nullptr) {
    void* handle = nullptr;
    OnTask([&] { handle = IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(type)->InxList_CreateHandle(object, slot); });
    return handle;
  }

  // A session handle of the manager in slot: its low byte names the slot.
  static void* SessionHandle(unsigned short slot, unsigned n = 1) { return H((0x5A00u + (n << 16)) | slot); }

  // Every block the calls allocated is back: records and copies alike.
  void ExpectNothingHeld(long baseline) {
    Idle();
    EXPECT_EQ(baseline, zuDplTestLiveBlocks());
    EXPECT_EQ(trackedBaseline_, tymemlog_outstanding_total());
    EXPECT_EQ(0u, tymemlog_anomalies());
  }
  void Baseline() {
    Idle();
    blocks_ = zuDplTestLiveBlocks();
    trackedBaseline_ = tymemlog_outstanding_total();
  }

  struct Holder {
    explicit Holder(IMSDeviceListener* p) : deviceListener(p) {}
    explicit Holder(IMSFtSessionIf* p) : session(p) {}
    std::unique_ptr<IMSDeviceListener> deviceListener;
    std::unique_ptr<IMSFtSessionIf> session;
  };

  App app_;
  FakeDevice device_;
  FakeConfig config_;
  std::vector<Holder> owned_;
  long blocks_ = 0;
  unsigned trackedBaseline_ = 0;
};
