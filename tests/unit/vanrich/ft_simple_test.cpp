// The simple-IM (RCS-e) file-transfer manager on a live task (virtual
// clock, SIP on a loopback address, a scripted SIP peer): the tag it
// registers with the shared SIP service manager, listeners that hear
// nothing until the registration, a TransferFile that starts nothing,
// incoming offers without CPM ids (accepted, refused, busy), OPTIONS that
// get 488 while the transfer goes on, the Call-ID route that ends with its
// session, and the withdrawal of the tag; the tracker at zero after stop.
#include <algorithm>
#include <filesystem>

#include "IMSCdSvcMgrIf.h"
#include "IMSRcs.h"
#include "IMSSipSvcMgr.h"
#include "RcsFtSimpleSvcMgr.h"
#include "rcs_init.h"
#include "ft_fixture.h"
#include "service_task_fixture.h"
#include "session_doubles.h"

namespace {

using namespace sesstest;
namespace fs = std::filesystem;

// The manager registers this spelling, while offers carry the same IARI in kRcseAccept with its
// colons written as %3A. The tests depend on the two being matched as equal, so a change to one
// constant needs the same change in the others.
constexpr const char* kRcseTag = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";
constexpr const char* kRcseIari = "urn:urn-7:3gpp-application.ims.iari.rcse.ft";
constexpr const char* kRcseAccept = "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\"";

using fttest::HostLog;
using fttest::kServiceTable;
using fttest::kSessionTable;

// An SDP-only file offer (the peer sends, we listen: setup active).
std::string Offer(const std::string& name = "photo.jpg", unsigned size = 700) {
  // The direction and setup lines fix what the answer must say: an active, send-only offer is
  // expected to be answered with setup:passive and recvonly. The name goes between quotes
  // unescaped, so it must not contain a quote itself.
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\n"
         "m=message 9 TCP/MSRP *\r\na=accept-types:*\r\na=path:msrp://127.0.0.201:9/peer1;tcp\r\n"
         "a=setup:active\r\na=sendonly\r\na=file-selector:name:\"" + name + "\" type:image/jpeg size:" +
         std::to_string(size) + "\r\na=file-transfer-id:rcseft0123456789\r\n";
}

// The device runs before the manager is made, and the manager is released before the device stops,
// so the manager always has a running device under it. Tests reach a session through its handle,
// because the session can be deleted during any Run.
class FtSimple : public ServiceTaskTest {
 public:
  void Configure() override {
    zuDplTestSetSetting("identity.password", "secret");
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The path is known only after the call, which is why the setting
    // follows it.
    char tmpl[] = "/tmp/vanrich_ftsimple_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    zuDplTestSetSetting("fs.download_dir", root_.c_str());
    ReserveMsrpPorts();
  }
  // A base class version is named explicitly here and in TearDown, so an override placed in
  // ServiceTaskTest would not run for this fixture.
  void SetUp() override {
    SipTaskTest::SetUp();
    StartDevice(kRcseTag);
    mgr_ = Make(kRcseTag);
    ASSERT_NE(nullptr, mgr_);
    ASSERT_EQ(0, mgr_->AddListener(&kServiceTable, &heard_));
    // This check has to stand before Run. The first answer, "available:0", reaches the listener
    // during the Run below, and after that the test could no longer tell the two moments apart.
    EXPECT_TRUE(heard_.lines.empty()) << "adding a table calls no slot";
    Run();
  }
  RcsFtSimpleSvcMgr* Make(const char* tag) {
    IMSFtEnabler* made = RcsMakeFtManager(tag, 0);
    auto* mgr = dynamic_cast<RcsFtSimpleSvcMgr*>(made);
    // On a failed cast the object still belongs to this function and is deleted through its base
    // pointer; when the factory returned null, the delete does nothing. Only a manager of the
    // expected type is handed to Adopt.
    if (!mgr) {
      delete made;
      return nullptr;
    }
    return Adopt<RcsFtSimpleSvcMgr>(mgr, 2);
  }
  // Stop calls this as well, so in the test that drops the manager itself a second call must do no
  // harm.
  void Drop() { Release(mgr_); }
  void Stop() override {
    Drop();
    StopDevice();
  }
  void TearDown() override {
    SipTaskTest::TearDown();
    EndDevice({"identity.password", "fs.download_dir", "msrp.port_min", "msrp.port_max"});
    // The error_code overload keeps a failed removal from throwing out of the teardown; the result
    // is deliberately not checked.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string RcseInvite(UdpPeer& peer, const std::string& callId, const std::string& body = Offer(),
                         const std::string& type = "application/sdp") {
    return Invite(peer, callId, kRcseAccept, "", body, type);
  }
  // The caller passes From without a tag, since one is appended here. The To line has no tag, so
  // even a request that borrows a transfer's Call-ID is not a proper request inside that dialog.
  // The Call-ID is also part of the branch, which keeps the transactions of different rows apart.
  std::string Options(UdpPeer& peer, const std::string& callId, const std::string& from) {
    std::string t = "OPTIONS sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-opt-" + callId + ";rport\n";
    t += "Max-Forwards: 70\nFrom: " + from + ";tag=o1\nTo: <sip:alice@example.org>\n";
    t += "Call-ID: " + callId + "\nCSeq: 7 OPTIONS\n";
    t += std::string("Accept-Contact: ") + kRcseAccept + "\nContent-Length: 0\n\n";
    return t;
  }
  // The statuses the peer received, in order.
  std::vector<int> Statuses(UdpPeer& peer) {
    std::vector<int> out;
    for (auto& m : peer.Receive()) {
      // Requests from the library have no status and are left out, so a BYE does not disturb the
      // expected lists.
      if (m->status() == 0) continue;
      out.push_back(m->status());
      // A later message with the same status replaces the earlier one, and with it the one that a
      // test may still hold by reference.
      last_[m->status()] = m;
    }
    return out;
  }
  // The handle is looked up anew on each call and gives null once the session is gone. Tests wait
  // for a deletion this way, because a kept RcsFtSession pointer would dangle.
  RcsFtSession* Session(void* handle) {
    auto* s = static_cast<IMSFtSessionIf*>(mgr_->GetSessionObjectBySessionHandle(handle));
    return s ? dynamic_cast<RcsFtSession*>(s) : nullptr;
  }
  // An offer counts as shown only if the listener collected a new handle during Run; a refused or
  // busy one leaves the count unchanged and gives null. The session listener is attached here, so
  // status lines of a session appear only for offers made through this helper.
  void* Offered(UdpPeer& peer, const std::string& callId) {
    size_t before = heard_.handles.size();
    Send(peer, RcseInvite(peer, callId));
    Run();
    if (heard_.handles.size() == before) return nullptr;
    void* h = heard_.handles.back();
    if (RcsFtSession* s = Session(h)) s->AddSessionListener(&kSessionTable, &heard_);
    return h;
  }

  RcsFtSimpleSvcMgr* mgr_ = nullptr;
  HostLog heard_;
  fs::path root_;
  std::map<int, std::shared_ptr<vanstack::SipMessage>> last_;
};

TEST_F(FtSimple, TheRcseTagIsRegisteredOnceOnTheSharedServiceAndListenersHearOnlyTheRegistration) {
  EXPECT_EQ((std::vector<std::string>{"available:0"}), heard_.lines) << "no answer when the table was added";
  EXPECT_STREQ(kRcseTag, mgr_->GetRegisteredTag()) << "the full tag is not wrapped again";
  // The result is not a boolean: 0 means the tag is present, and -1, as the cleanup test expects,
  // means it is not.
  EXPECT_EQ(0, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kRcseTag, mgr_));
  EXPECT_EQ(IMS_RCS_FT, mgr_->GetEnablerType());
  char v[8] = {};
  unsigned n = 0;
  EXPECT_EQ(0, mgr_->GetVersion(v, &n));
  EXPECT_STREQ("1.0", v);
  // The length leaves out the terminator: "1.0" gives 3.
  EXPECT_EQ(3u, n);
  // A bare IARI is wrapped; a tag that names its parameter stands.
  const struct {
    const char* tag;
    const char* registered;
  } rows[] = {{kRcseIari, kRcseTag}, {"+g.oma.sip-im", "+g.oma.sip-im"}, {kRcseTag, kRcseTag}};
  for (const auto& r : rows) {
    RcsFtSimpleSvcMgr* other = Make(r.tag);
    ASSERT_NE(nullptr, other) << r.tag;
    EXPECT_STREQ(r.registered, other->GetRegisteredTag()) << r.tag;
    // Each extra manager is destroyed within the loop. The last two rows do not wrap their tag,
    // and the first and last end up with the very tag of mgr_, so the check after the loop proves
    // that their end did not withdraw it.
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, other);
  }
  EXPECT_EQ(nullptr, RcsMakeFtManager("", 0));
  EXPECT_EQ(0, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kRcseTag, mgr_)) << "the others left ours in place";
  KRCS_FT_SERVICE_LISTENER other{};
  // Tables are told apart by address: an unknown one gives 1, a known one gives 0 and is
  // forgotten, so removing it a second time gives 1 as well.
  EXPECT_EQ(1, mgr_->RemoveListener(&other));
  EXPECT_EQ(0, mgr_->RemoveListener(&kServiceTable));
  EXPECT_EQ(1, mgr_->RemoveListener(&kServiceTable));
}

TEST_F(FtSimple, TransferFileStartsNothingAndAnswersNothing) {
  UdpPeer peer(LocalAddress());
  KRCS_PARTICIPANT p{const_cast<char*>("sip:bob@example.org"), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_FT_SEND;
  info.pParticipantList = &p;
  info.iParticipantListLen = 1;
  KRCS_FILE file{};
  file.pFileName = const_cast<char*>("a.txt");
  file.pFilePath = const_cast<char*>("/tmp");
  KRCS_CONTENT_INFO content{};
  content.pFileInfo = &file;
  // SetUp left "available:0" in the log; without the clear, the emptiness check below would fail.
  heard_.lines.clear();
  // A complete request and one made of null pointers both return 0, so a caller can't conclude
  // from the result that a transfer began. The named file is never created, which matters to
  // neither call.
  EXPECT_EQ(0, mgr_->TransferFile(&kSessionTable, &heard_, &info, &content, nullptr));
  EXPECT_EQ(0, mgr_->TransferFile(nullptr, nullptr, nullptr, nullptr, nullptr));
  Run();
  EXPECT_TRUE(heard_.lines.empty());
  EXPECT_EQ(0u, mgr_->SessionCount());
  EXPECT_TRUE(peer.Receive().empty());
}

TEST_F(FtSimple, AnOfferWithoutCpmIdsIsOfferedAcceptedAndEndsWithItsRoute) {
  UdpPeer peer(LocalAddress());
  void* h = Offered(peer, "rcse-1");
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(heard_.Has("incoming"));
  EXPECT_EQ("photo.jpg", heard_.offeredName);
  EXPECT_EQ(700u, heard_.offeredSize);
  EXPECT_EQ((std::vector<int>{100, 180}), Statuses(peer));
  RcsFtSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  // The route holds the session as its IMSSessionBase part. The cast makes the comparison use that
  // subobject's address, which may differ from the address of the whole object.
  EXPECT_EQ(static_cast<IMSSessionBase*>(s), IMSSipSvcMgr::GetInstance()->FindSession("rcse-1"))
      << "the dialog is routed to its session";
  ASSERT_EQ(0, s->RcsFtSession_AcceptSession(nullptr, nullptr));
  Run();
  EXPECT_TRUE(heard_.Has("status:9:0"));
  std::vector<int> st = Statuses(peer);
  ASSERT_NE(st.end(), std::find(st.begin(), st.end(), 200));
  // This refers to the message held in last_, so it stays valid only as long as no later Statuses
  // call stores another 200.
  const vanstack::SipMessage& ok = *last_.at(200);
  EXPECT_EQ(nullptr, ok.Header("Contribution-ID"));
  EXPECT_EQ(nullptr, ok.Header("Conversation-ID"));
  EXPECT_NE(std::string::npos, ok.body().find("a=setup:passive")) << ok.body();
  EXPECT_NE(std::string::npos, ok.body().find("a=recvonly")) << ok.body();
  // The ACK repeats the INVITE's sequence number and the BYE takes the next one, as SIP demands
  // within a dialog. No MSRP connection is opened in this test, so CONNECTED follows from the
  // signalling alone.
  Send(peer, InDialog(peer, ok, "ACK", 1, "ack-1"));
  EXPECT_TRUE(RunUntil([&] { return s->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  Send(peer, InDialog(peer, ok, "BYE", 2, "bye-1"));
  // From the BYE on, only the handle is used; s may already point to a deleted session.
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
  EXPECT_EQ(nullptr, IMSSipSvcMgr::GetInstance()->FindSession("rcse-1")) << "no route outlives its session";
}

// What an RCS-e offer gets: one final answer each, or the offer to the host.
TEST_F(FtSimple, EachOfferGetsOneAnswer) {
  const std::string cpim = "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\n"
                           "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: rcsem1\r\n\r\n";
  const std::string related = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + Offer() +
                              "\r\n--b1\r\nContent-Type: message/CPIM\r\n\r\n" + cpim + "\r\n--b1--\r\n";
  const std::string cpimOnly = "--b1\r\nContent-Type: message/CPIM\r\n\r\n" + cpim + "\r\n--b1--\r\n";
  // The two refusals differ by what was found: without any SDP the answer is 480, while SDP that
  // lacks a file-selector gets 488. A CPIM part alone does not make an offer.
  const struct {
    const char* name;
    std::string body, type;
    int final;  // 0: offered (180), no final yet
  } rows[] = {
      {"sdp and cpim parts", related, "multipart/related;type=\"application/sdp\";boundary=b1", 0},
      {"no sdp part", cpimOnly, "multipart/related;type=\"message/CPIM\";boundary=b1", 480},
      {"plain text", "hello", "text/plain", 480},
      {"no body", "", "", 480},
      {"no file selector",
       "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\n"
       "m=message 9 TCP/MSRP *\r\na=accept-types:*\r\na=path:msrp://127.0.0.201:9/p;tcp\r\n",
       "application/sdp", 488},
  };
  int n = 0;
  for (const auto& r : rows) {
    UdpPeer peer(LocalAddress());
    heard_.lines.clear();
    // A new Call-ID for each row keeps a request from being taken for one that belongs to the
    // previous row's session.
    Send(peer, RcseInvite(peer, "rcse-row-" + std::to_string(++n), r.body, r.type));
    Run();
    std::vector<int> finals;
    // The provisional 100 and 180 are dropped, so an offer that is still waiting shows up as an
    // empty list.
    for (int s : Statuses(peer))
      if (s >= 200) finals.push_back(s);
    if (r.final == 0) {
      EXPECT_TRUE(finals.empty()) << r.name;
      EXPECT_TRUE(heard_.Has("incoming")) << r.name;
      // A pending offer would make the following row busy, and its 486 would hide the answer under
      // test.
      mgr_->DeleteAllSessions();
    } else {
      EXPECT_EQ((std::vector<int>{r.final}), finals) << r.name;
      EXPECT_FALSE(heard_.Has("incoming")) << r.name;
    }
    Run();
    EXPECT_EQ(0u, mgr_->SessionCount()) << r.name;
  }
  EXPECT_TRUE(fs::is_empty(root_)) << "nothing is written before an accept";
}

TEST_F(FtSimple, ASecondOfferWhileOneIsActiveIsBusyAndNotShown) {
  UdpPeer peer(LocalAddress());
  ASSERT_NE(nullptr, Offered(peer, "rcse-a"));
  Statuses(peer);
  heard_.lines.clear();
  UdpPeer second(LocalAddress());
  Send(second, RcseInvite(second, "rcse-b"));
  Run();
  // The second caller still hears 180 before the 486. Its own socket keeps these answers apart
  // from those of the first offer.
  EXPECT_EQ((std::vector<int>{100, 180, 486}), Statuses(second));
  EXPECT_FALSE(heard_.Has("incoming"));
}

// OPTIONS from the party of a pending transfer (by its Call-ID, by its
// From) and from anyone else: each gets 488, and the transfer can still be
// accepted.
TEST_F(FtSimple, OptionsGet488AndTheTransferGoesOn) {
  UdpPeer peer(LocalAddress());
  void* h = Offered(peer, "rcse-opt");
  ASSERT_NE(nullptr, h);
  Statuses(peer);
  const struct {
    const char* name;
    std::string callId, from;
  } rows[] = {{"the transfer's Call-ID", "rcse-opt", "<sip:bob@example.org>"},
              {"the party's From", "opt-2", "\"Bob\" <sip:bob@example.org>"},
              {"another party", "opt-3", "<sip:carol@example.org>"}};
  for (const auto& r : rows) {
    UdpPeer asker(LocalAddress());
    Send(asker, Options(asker, r.callId, r.from));
    Run();
    // The list is compared whole, so a provisional answer before the 488 would fail the row as
    // well.
    EXPECT_EQ((std::vector<int>{488}), Statuses(asker)) << r.name;
    // The state is read through this pointer on the next line, hence an assertion that stops the
    // test rather than an expectation.
    ASSERT_NE(nullptr, Session(h)) << r.name;
    EXPECT_EQ(static_cast<unsigned>(IMS_RCS_SESSION_PENDING), Session(h)->GetUserSessionState()) << r.name;
  }
  EXPECT_FALSE(heard_.Has("closed"));
  ASSERT_EQ(0, Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr));
  Run();
  EXPECT_TRUE(heard_.Has("status:9:0"));
  std::vector<int> st = Statuses(peer);
  EXPECT_NE(st.end(), std::find(st.begin(), st.end(), 200));
}

TEST_F(FtSimple, ACleanupWithdrawsTheTagAndTheNextRegistrationServesItAgain) {
  UdpPeer peer(LocalAddress());
  ASSERT_NE(nullptr, Offered(peer, "rcse-c1"));
  heard_.lines.clear();
  // Nothing runs between this call and the checks up to the late INVITE: the notice, the removal
  // of the sessions, the tag and the route are all expected by the time it returns.
  EXPECT_EQ(1, mgr_->DoForceCleanup());
  EXPECT_TRUE(heard_.Has("unavailable:1"));
  EXPECT_EQ(0u, mgr_->SessionCount());
  EXPECT_EQ(-1, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kRcseTag, mgr_));
  EXPECT_EQ(nullptr, IMSSipSvcMgr::GetInstance()->FindSession("rcse-c1"));
  UdpPeer late(LocalAddress());
  Send(late, RcseInvite(late, "rcse-c2"));
  Run();
  EXPECT_EQ((std::vector<int>{488}), Statuses(late)) << "nobody serves the tag";
  ASSERT_EQ(1, mgr_->DoRegInit());
  EXPECT_TRUE(heard_.Has("available:0"));
  UdpPeer again(LocalAddress());
  // A leftover of the first offer would make this one busy, and Offered would return null.
  EXPECT_NE(nullptr, Offered(again, "rcse-c3"));
}

TEST_F(FtSimple, ADestroyedServiceIsNoLongerReachedAndLeavesNoRoute) {
  UdpPeer peer(LocalAddress());
  ASSERT_NE(nullptr, Offered(peer, "rcse-d1"));
  Drop();
  Run();
  // The manager is gone, so the question is asked with null in its place and must still find no
  // one under the tag.
  EXPECT_EQ(-1, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kRcseTag, nullptr));
  EXPECT_EQ(nullptr, IMSSipSvcMgr::GetInstance()->FindSession("rcse-d1"));
  UdpPeer late(LocalAddress());
  Send(late, RcseInvite(late, "rcse-d2"));
  Send(late, Options(late, "rcse-d3", "<sip:bob@example.org>"));
  Run();
  EXPECT_EQ((std::vector<int>{488, 488}), Statuses(late));
}

}  // namespace
