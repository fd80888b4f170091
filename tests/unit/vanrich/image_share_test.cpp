// The image-share manager on the real configuration, device and
// capability-discovery managers (direct mode, virtual clock): its processor
// and tag, availability, the image media it gives capability discovery, the
// call events it hands on, and the one answer to an offered share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IMSConfigMgrApi.h"
#include "IMSDevEvent.h"
#include "IMSMemTrack.h"
#include "KISService.h"
#include "KRCSServices_dplctx.h"
#include "RcsFtSession.h"
#include "RcsIsSvcMgr.h"
#include "cd_doubles.h"

namespace {

using cdtest::kIariIs;

// The listener slots are plain function pointers, so the lambdas capture nothing and reach the
// host through the user data. The address passed with the table must therefore be this object's
// own, or the cast in each slot reads the wrong memory. Every slot adds one line of text, so a
// test can compare the whole sequence of reports at once.
struct IsHost {
  IsHost() {
    table.pServiceCreatedFn = [](void* ud, const char*, KRCS_STATUSCODE, void*) {
      static_cast<IsHost*>(ud)->heard.push_back("created");
    };
    table.pServiceAvailableFn = [](void* ud, KRCS_STATUSCODE s) {
      static_cast<IsHost*>(ud)->heard.push_back("available " + std::to_string(s));
    };
    table.pServiceUnavailableFn = [](void* ud, KRCS_STATUSCODE s) {
      static_cast<IsHost*>(ud)->heard.push_back("unavailable " + std::to_string(s));
    };
  }
  // The braces zero the table first, so a slot the constructor does not fill stays null.
  KRCS_IS_LISTENER table{};
  std::vector<std::string> heard;
};

// A session in the table, recording the call events it is given.
class FakeShare : public RcsIsSession {
 public:
  // The vector is borrowed and must outlive every call event sent to the session. The remote
  // contact is copied, so the pointer GetRemoteContact returns stays good for the life of the
  // session.
  explicit FakeShare(std::vector<uint32_t>* calls, const char* remote = "sip:bob@example.org")
      : calls_(calls), remote_(remote) {}
  // Only the type is kept, which is enough to check which events pass the manager and in what
  // order.
  void HandleCallEvent(const IMS_DEV_CALL_CTRL_DATA* call) override { calls_->push_back(call->eCallbackType); }
  int RcsFtSession_AcceptSession(void*, char*) override { return 0; }
  int RcsFtSession_RejectSession(void*) override { return 0; }
  int CancelSession(void*) override { return 0; }
  void AddSessionListener(KRCS_FT_SESSION_LISTENER*, void*) override {}
  void RemoveSessionListener(KRCS_FT_SESSION_LISTENER*) override {}
  void AddImageShareListener(KRCS_IS_SESSION_LISTENER*, void*) override {}
  void RemoveImageShareListener(KRCS_IS_SESSION_LISTENER*) override {}
  // The information getters answer 1 and leave the caller's pointer unwritten.
  int GetSessionInfo(KRCS_SESSION_INFO**) override { return 1; }
  int FreeSessionInfo(KRCS_SESSION_INFO*) override { return 1; }
  int GetContentInfo(KRCS_CONTENT_INFO**) override { return 1; }
  int FreeContentInfo(KRCS_CONTENT_INFO*) override { return 1; }
  const char* GetSessionCallId() override { return "share-call"; }
  const char* GetRemoteContact() override { return remote_.c_str(); }
  unsigned int GetUserSessionState() override { return 1; }
  unsigned int GetFilesizeRemaining() override { return 0; }
  const char* GetFileName() override { return "pic.png"; }
  unsigned int GetFileLength() override { return 10; }
  const char* GetFileType() override { return "image/png"; }

 private:
  std::vector<uint32_t>* calls_;
  std::string remote_;
};

// SetUp starts the root and keeps its capability-discovery manager, but it makes no image-share
// manager. Each test calls Make for that, and TearDown deletes it before the memory count is
// compared.
class ImageShare : public cdtest::CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    // The count is read before the root starts and before a manager exists, so later checks are
    // differences from it: one more while an idle manager lives, and equal again once it is
    // deleted.
    baselineIs_ = tymemlog_outstanding(TYMEMLOG_CAT_IS);
    cd_ = StartRoot();
    ASSERT_NE(nullptr, cd_);
  }
  void TearDown() override {
    // The manager goes first and Run follows, so work the deletion leaves pending is done before
    // the objects are counted. The base class is torn down last because Run and the root belong to
    // it.
    Drop();
    Run();
    EXPECT_EQ(baselineIs_, tymemlog_outstanding(TYMEMLOG_CAT_IS)) << "image-share objects left";
    CdTest::TearDown();
  }
  // The manager as the image-share creation makes it, with the host table
  // added after it as the root adds it.
  RcsIsSvcMgr* Make(const char* tag) {
    // A test may call Make more than once, as the tag table does. Dropping the old manager first
    // keeps two of them from existing together.
    Drop();
    // ASSERT cannot be used in a function that returns a value, so a missing maker is recorded by
    // EXPECT and the null return lets the caller's ASSERT stop the test.
    auto maker = RcsGetManagerMakers().pMakeIs;
    EXPECT_NE(nullptr, maker) << "the image-share module installs its maker";
    if (!maker) return nullptr;
    // A maker that refuses the tag returns null, and dynamic_cast passes null through, so both
    // cases end at the next check.
    mgr_ = dynamic_cast<RcsIsSvcMgr*>(maker(tag));
    if (!mgr_) return nullptr;
    host_.heard.clear();
    EXPECT_EQ(1, mgr_->RcsIs_AddListener(&host_.table, &host_));
    EXPECT_TRUE(host_.heard.empty()) << "adding a listener calls no slot";
    // The availability report comes from these last steps: the host has heard nothing just before
    // them and holds "available 0" when Make returns to the registration test.
    mgr_->SetEnablerInstanceIndex(1);
    Run();
    return mgr_;
  }
  void Drop() {
    // Deleting null does nothing, and the pointer is cleared afterwards, so Make and TearDown can
    // both call this in any order.
    delete mgr_;
    mgr_ = nullptr;
  }
  // The body is fetched anew on each call, so a test sees a change in the registered media. A null
  // body becomes an empty string, because a std::string must not be built from null.
  std::string Body() const {
    const char* b = cd_->GetInCallBody().pBody;
    return b ? b : "";
  }
  // The event and its payload live on the stack, so they are valid only while IMS_EventHandler
  // runs. Without a payload the event keeps its type and code but carries null.
  void CallEvent(uint32_t type, bool payload = true) {
    // Static storage makes the bytes zero and keeps the data pointer non-null for every event.
    static unsigned char data[256];
    IMS_DEV_CALL_CTRL_DATA call{type, data};
    IMSEvent event(eIMS_EVT_TYPE_DEVICE, eIMS_DEVICE_EVT_CALL_CTRL, payload ? &call : nullptr);
    mgr_->IMS_EventHandler(&event);
  }

  RcsCdSvcMgr* cd_ = nullptr;
  RcsIsSvcMgr* mgr_ = nullptr;
  IsHost host_;
  sippeer::UdpPeer peer_{LocalAddress()};
  unsigned baselineIs_ = 0;
};

// The media is checked in the body capability discovery would send, not in the manager, so the
// test covers the hand-over between the two. Sizes are configured in KB and sent in bytes: 102400
// * 1024 = 104857600.
TEST_F(ImageShare, RegistrationMakesItAvailableAndGivesCapabilityDiscoveryTheImageMedia) {
  ASSERT_NE(nullptr, Make(kIariIs));
  EXPECT_TRUE(mgr_->isRegistered());
  EXPECT_EQ((std::vector<std::string>{"available 0"}), host_.heard);
  const std::string body = Body();
  EXPECT_NE(std::string::npos, body.find("m=message ")) << body;
  EXPECT_NE(std::string::npos, body.find("TCP/MSRP")) << body;
  EXPECT_NE(std::string::npos, body.find("a=accept-types:image/jpeg image/png image/bmp image/gif")) << body;
  // The default file-transfer maximum, 102400 KB.
  EXPECT_NE(std::string::npos, body.find("a=max-size:104857600")) << body;
  // A configured maximum of 100 KB gives 102400 bytes.
  IMSConfigMgr::PeekInstance()->GetAutoConfigStore()->Config_GetIM()->MaxSizeFileTr = 100;
  // The test registers the codec list again by hand so that the changed maximum is read from the
  // store and replaces the earlier size in the body.
  mgr_->RegisterCodecList();
  // The carriage return closes the match. Without it a longer number with the same first digits,
  // such as 1024000, would pass too.
  EXPECT_NE(std::string::npos, Body().find("a=max-size:102400\r")) << Body();
}

struct TagCase {
  const char* given;
  const char* type;  // what the application string's type holds
};

// The first row gives the bare IARI and the second the complete name="value" form. Both expect the
// same type, so wrapping must happen once for the first and not at all for the second.
TEST_F(ImageShare, ABareIariIsWrappedAndANamedTagStandsAsGiven) {
  const std::string port = std::to_string(sipPort_);
  for (const TagCase& c : {TagCase{kIariIs, "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\""},
                           TagCase{"+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\"",
                                   "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\""}}) {
    SCOPED_TRACE(c.given);
    ASSERT_NE(nullptr, Make(c.given));
    // The type value is quoted around a tag that has quotes of its own, and the inner ones are not
    // escaped. The port in front is the one the fixture's stack listens on.
    EXPECT_EQ("sip:" + port + ";type=\"" + c.type + "\"", std::string(mgr_->GetSetupUri()));
  }
  // A tag that would be cut opens nothing: no service.
  EXPECT_EQ(nullptr, RcsGetManagerMakers().pMakeIs(std::string(300, 'u').c_str()));
}

// Valid calls answer 0 even though no share is started and no session exists, while a null
// argument answers 5. The out parameters show that "no session" is a proper result and not an
// error.
TEST_F(ImageShare, ServiceCallsStartNothingAndFindNoSession) {
  ASSERT_NE(nullptr, Make(kIariIs));
  char version[8] = {};
  // The length goes in as 0 and comes back as 3, the characters of "1.0" without the terminator,
  // so it is not taken as the room in the buffer.
  unsigned length = 0;
  EXPECT_EQ(0, mgr_->GetVersion(version, &length));
  EXPECT_STREQ("1.0", version);
  EXPECT_EQ(3u, length);
  EXPECT_EQ(5, mgr_->GetVersion(nullptr, &length));
  // The answer alone would not show whether an offer went out, so the peer's socket is checked as
  // well.
  EXPECT_EQ(0, mgr_->RcsIsSvcMgr_TransferFile("a", "sip:bob@example.org", "b"));
  EXPECT_TRUE(peer_.ReceiveAll().empty()) << "no share is offered";
  // Both outputs start with values that cannot be results, so the null list and zero count below
  // must have been written by the call.
  void** list = reinterpret_cast<void**>(1);
  unsigned count = 9;
  EXPECT_EQ(0, mgr_->GetFileTransferSessionsForRemoteContact("sip:bob@example.org", &list, &count));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(5, mgr_->GetFileTransferSessionsForRemoteContact(nullptr, &list, &count));
  EXPECT_EQ(5, mgr_->FreeSessionList(nullptr, 0));
  // The handle is an invented number. It may only be compared with known handles, never followed
  // as a pointer.
  EXPECT_EQ(nullptr, mgr_->GetSessionObjectBySessionHandle(reinterpret_cast<void*>(0x12345)));
  // The first removal finds the table and answers 1. The second finds nothing and answers 0.
  EXPECT_EQ(1, mgr_->RcsIs_RemoveListener(&host_.table));
  EXPECT_EQ(0, mgr_->RcsIs_RemoveListener(&host_.table));
}

TEST_F(ImageShare, CallEventsReachTheSessionsAndTheDeleteEventEndsOne) {
  ASSERT_NE(nullptr, Make(kIariIs));
  std::vector<uint32_t> calls;
  // The session is allocated in the image-share category and the test never deletes it. Once
  // added, it belongs to the manager, and the count at the end shows that the delete event
  // released it.
  auto* share = IMS_NEW(TYMEMLOG_CAT_IS, FakeShare, &calls);
  void* handle = mgr_->AddSession(share);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(static_cast<IMSFtSessionIf*>(share), mgr_->GetSessionObjectBySessionHandle(handle));
  void** list = nullptr;
  unsigned count = 0;
  // The contact equals the default remote of FakeShare, which is why this one session is found.
  ASSERT_EQ(0, mgr_->GetFileTransferSessionsForRemoteContact("sip:bob@example.org", &list, &count));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(handle, list[0]);
  // The cast passes the address of the list variable, not the list itself. That is how the call
  // can both free the array and set the caller's pointer to null.
  EXPECT_EQ(0, mgr_->FreeSessionList(reinterpret_cast<void**>(&list), count));
  EXPECT_EQ(nullptr, list);
  // Eight types go in and five come out in the order sent. The last three, 5, 2 and 0, are dropped
  // by the manager.
  for (uint32_t type : {4u, 7u, 14u, 15u, 16u, 5u, 2u, 0u}) CallEvent(type);
  // Type 14 passed just above, so only the null payload can explain why it is not recorded a
  // second time.
  CallEvent(14, false);  // no payload: ignored
  EXPECT_EQ((std::vector<uint32_t>{4, 7, 14, 15, 16}), calls);
  // The payload of the delete event is the handle itself, not a pointer to a structure. After the
  // event the handle finds nothing, and the share must not be used again.
  IMSEvent gone(eIMS_EVT_TYPE_IS_SVC, RcsIsSvcMgr::kSessionDeleteEvent, handle);
  mgr_->IMS_EventHandler(&gone);
  EXPECT_EQ(nullptr, mgr_->GetSessionObjectBySessionHandle(handle));
  EXPECT_EQ(baselineIs_ + 1, tymemlog_outstanding(TYMEMLOG_CAT_IS)) << "only the manager's processor is left";
}

// The INVITE carries the same IARI the manager was made with, and its SDP is a full file offer of
// a type the manager itself advertises. The test fixes three things: one final answer, its source,
// and that no session remains.
TEST_F(ImageShare, AnOfferedShareGetsOne488AndNothingIsOpened) {
  ASSERT_NE(nullptr, Make(kIariIs));
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 " + std::string(LocalAddress()) + "\r\ns=-\r\nc=IN IP4 " + LocalAddress() +
      "\r\nt=0 0\r\nm=message 7777 TCP/MSRP *\r\na=accept-types:image/jpeg\r\na=file-selector:name:\"a.jpg\" "
      "type:image/jpeg size:10\r\na=path:msrp://" + LocalAddress() + ":7777/s1;tcp\r\na=setup:active\r\n";
  // Content-Length is taken from the SDP string, so the offer can be edited without counting by
  // hand.
  peer_.SendTo("INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n"
               "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-is1;rport\n"
               "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b1\nTo: <sip:alice@example.org>\n"
               "Call-ID: share-in-1\nCSeq: 1 INVITE\nContact: <sip:bob@" + peer_.hostport() + ">\n"
               "Accept-Contact: *;+g.3gpp.iari-ref=\"" + kIariIs + "\"\n"
               "Content-Type: application/sdp\nContent-Length: " + std::to_string(sdp.size()) + "\n\n" + sdp,
               LocalAddress(), sipPort_);
  Run();
  auto all = peer_.ReceiveAll();
  std::vector<int> finals;
  // Provisional answers below 200 are left out. The list is compared as a whole, so a second final
  // answer, even another 488, fails the test.
  for (auto& m : all)
    if (m->status() >= 200) finals.push_back(m->status());
  EXPECT_EQ((std::vector<int>{488}), finals);
  bool refusedHere = false;
  // The status does not tell who sent it, so the log is searched for the manager's own line. The
  // wording of that line is therefore part of what this test depends on.
  for (int i = 0; i < zuDplTestLogLineCount(); ++i)
    refusedHere = refusedHere || strstr(zuDplTestLogLine(i), "image-share offer is refused with 488");
  EXPECT_TRUE(refusedHere) << "the manager, not the platform, answered";
  EXPECT_EQ(baselineIs_ + 1, tymemlog_outstanding(TYMEMLOG_CAT_IS)) << "the processor alone: no session was made";
}

// A MESSAGE that belongs to no dialog is refused like an offer. It has its own branch, From tag
// and Call-ID, so it stands as a new transaction.
TEST_F(ImageShare, ARequestOutsideASessionGetsOne488) {
  ASSERT_NE(nullptr, Make(kIariIs));
  peer_.SendTo("MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n"
               "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-is2;rport\n"
               "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b2\nTo: <sip:alice@example.org>\n"
               "Call-ID: share-in-2\nCSeq: 1 MESSAGE\n"
               "Accept-Contact: *;+g.3gpp.iari-ref=\"" + kIariIs + "\"\n"
               "Content-Type: text/plain\nContent-Length: 2\n\nhi",
               LocalAddress(), sipPort_);
  Run();
  std::vector<int> finals;
  for (auto& m : peer_.ReceiveAll())
    if (m->status() >= 200) finals.push_back(m->status());
  EXPECT_EQ((std::vector<int>{488}), finals);
}

// Each cleanup reports once, even though the second finds the service already unavailable. The
// processor pointer must stay the same, since DoRegInit later opens that same object again.
TEST_F(ImageShare, UnregistrationAndCleanupReportUnavailableAndKeepTheProcessor) {
  ASSERT_NE(nullptr, Make(kIariIs));
  // This drops the "available 0" left by Make, so only the cleanup reports are compared.
  host_.heard.clear();
  RequestProcessor* processor = mgr_->GetRequestProcessor();
  EXPECT_EQ(1, mgr_->DoUnRegCleanup());
  EXPECT_EQ(1, mgr_->DoForceCleanup());
  EXPECT_EQ((std::vector<std::string>{"unavailable 1", "unavailable 1"}), host_.heard);
  EXPECT_EQ(processor, mgr_->GetRequestProcessor());
  host_.heard.clear();
  EXPECT_EQ(1, mgr_->DoRegInit()) << "the same processor opens again";
  EXPECT_EQ((std::vector<std::string>{"available 0"}), host_.heard);
}

// The transfer class in its image-share form (no manager makes one yet):
// it reports to the image-share table with the user data first, never
// through a file-transfer table, and a request status has no slot there.
TEST_F(ImageShare, AShareSessionReportsOnlyToItsImageShareTableInThatTablesOrder) {
  // The slots cannot capture, so all of them write to this object through the user data. One list
  // for both tables shows the order and also which table was called.
  struct Seen {
    std::vector<std::string> lines;
  } seen;
  // The handle is printed in decimal, so 0x10203 appears as 66051 in the expected lines.
  void* const handle = reinterpret_cast<void*>(0x10203);
  KRCS_IS_SESSION_LISTENER is{};
  // User data and handle are both void pointers, so the compiler would accept them in the wrong
  // order. Casting the first and printing the second makes a swap show up.
  is.pHandleSessionAbortedFn = [](void* ud, void* h) {
    static_cast<Seen*>(ud)->lines.push_back("aborted " + std::to_string(reinterpret_cast<uintptr_t>(h)));
  };
  is.pHandleTransferErrorFn = [](void* ud, void* h, KRCS_ERROR) {
    static_cast<Seen*>(ud)->lines.push_back("error " + std::to_string(reinterpret_cast<uintptr_t>(h)));
  };
  KRCS_FT_SESSION_LISTENER ft{};
  // In the file-transfer table the user data is the second argument, the reverse of the
  // image-share table.
  ft.pHandleSessionCanceledFn = [](void*, void* ud) { static_cast<Seen*>(ud)->lines.push_back("ft cancelled"); };
  ft.pHandleTransferErrorFn = [](void*, void* ud, KRCS_ERROR, unsigned) {
    static_cast<Seen*>(ud)->lines.push_back("ft error");
  };
  ft.pHandleSessionReqStatusFn = [](void*, void* ud, KRCS_REQ_STATUS*) {
    static_cast<Seen*>(ud)->lines.push_back("ft status");
  };
  // The session type given here decides which listener table the object accepts. There is no
  // manager behind it, so the test sets the handle itself.
  auto* share = IMS_NEW(TYMEMLOG_CAT_IS, RcsFtSession, nullptr, SESSION_TYPE_IMAGE_SHARE, nullptr);
  ASSERT_NE(nullptr, share);
  share->SetHandle(handle);
  share->AddSessionListener(&ft, &seen);  // not a share's table
  share->AddImageShareListener(&is, &seen);
  // The cancel gives the "aborted" line and the error call gives the "error" line. The local
  // cancel after them must add nothing, which is why two lines are expected from three calls.
  share->HandleIncomingSessionCancel();
  share->NotifySessionError(500);
  share->CancelSession(nullptr);  // no dialog: refused, and no slot tells it
  Run();
  const std::string h = std::to_string(reinterpret_cast<uintptr_t>(handle));
  EXPECT_EQ((std::vector<std::string>{"aborted " + h, "error " + h}), seen.lines);
  // No manager owns this session, so the test releases it, in the category it was allocated in.
  // Otherwise the count in TearDown would not match.
  IMS_TrackDelete(TYMEMLOG_CAT_IS, share);
  // A transfer takes no image-share table.
  seen.lines.clear();
  // The same class with the transfer type swaps the roles: the image-share table is ignored and
  // the file-transfer table gets the cancel. It uses the image-share memory category, so the
  // fixture's count covers it too.
  auto* transfer = IMS_NEW(TYMEMLOG_CAT_IS, RcsFtSession, nullptr, SESSION_TYPE_SIMPLE_IM_FT, nullptr);
  ASSERT_NE(nullptr, transfer);
  transfer->AddImageShareListener(&is, &seen);
  transfer->AddSessionListener(&ft, &seen);
  transfer->HandleIncomingSessionCancel();
  EXPECT_EQ((std::vector<std::string>{"ft cancelled"}), seen.lines);
  IMS_TrackDelete(TYMEMLOG_CAT_IS, transfer);
}

}  // namespace
