// The CPM chat manager and session on a live task (virtual clock, SIP on a
// loopback address, a scripted SIP peer): the SDP set-up roles, the error
// report, incoming INVITEs and their one answer, the host's requests and
// their statuses, the chat states of whole dialogs, the session table and
// the manager's registration, with the tracker at zero after stop.
#include <algorithm>
#include <map>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSRcs.h"
#include "IMSSdpRole.h"
#include "IMSCdSvcMgrIf.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "RcsChatMessage.h"
#include "RcsChatText.h"
#include "RcsCpmImSvcMgr.h"
#include "rcs_init.h"
#include "service_task_fixture.h"
#include "session_doubles.h"

namespace {

using namespace sesstest;

// The tag as this side registers it, with plain colons. kCpmAccept is the same tag as a caller
// writes it in Accept-Contact, with the colons percent-encoded as %3A, so an incoming INVITE
// reaches the manager only if the two spellings are matched as one tag.
constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
constexpr const char* kCpmAccept = "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"";

// ---------------------------------------------------------------------------
// The set-up roles alone

TEST(CpmChatSdpRole, TheAnswerFollowsTheOffer) {
  // The nat flag changes the answer in just one pair of rows: an actpass offer is answered passive
  // without it and active with it. An offer without a=setup is answered like an active one.
  // Holdconn and the unknown value 9 are refused with 0.
  const struct {
    uint8_t offer;
    int nat;
    int ok;
    uint8_t answer;
    uint32_t active;
  } rows[] = {
      {DMX_SDP_SETUP_ACTIVE, 0, 1, DMX_SDP_SETUP_PASSIVE, 0},  {DMX_SDP_SETUP_ACTIVE, 1, 1, DMX_SDP_SETUP_PASSIVE, 0},
      {DMX_SDP_SETUP_NOT_SET, 0, 1, DMX_SDP_SETUP_PASSIVE, 0}, {DMX_SDP_SETUP_PASSIVE, 0, 1, DMX_SDP_SETUP_ACTIVE, 1},
      {DMX_SDP_SETUP_PASSIVE, 1, 1, DMX_SDP_SETUP_ACTIVE, 1},  {DMX_SDP_SETUP_ACTPASS, 0, 1, DMX_SDP_SETUP_PASSIVE, 0},
      {DMX_SDP_SETUP_ACTPASS, 1, 1, DMX_SDP_SETUP_ACTIVE, 1},  {DMX_SDP_SETUP_HOLDCONN, 0, 0, 0, 0},
      {9, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // 77 is a marker that no row expects as an answer, so finding it still there after a refused
    // offer proves that the output was left alone.
    uint8_t answer = 77;
    uint32_t active = 77;
    EXPECT_EQ(r.ok, IMSSdpAnswerRole(r.offer, r.nat, &answer, &active)) << int(r.offer) << "/" << r.nat;
    if (r.ok) {
      EXPECT_EQ(r.answer, answer) << int(r.offer) << "/" << r.nat;
      EXPECT_EQ(r.active, active) << int(r.offer) << "/" << r.nat;
    } else {
      EXPECT_EQ(77, answer) << "nothing written for a refused offer";
    }
  }
}

TEST(CpmChatSdpRole, TheOfferorChecksTheAnswer) {
  // The last column is 1 when the offering side has to open the connection. An active offer
  // answered without a=setup counts as answered passive, so it gives 1. An actpass offer leaves
  // the choice to the answer: active gives 0, passive gives 1. Two equal fixed roles, such as
  // active against active, are refused because both sides or neither would connect.
  const struct {
    uint8_t offered, answered;
    int ok;
    uint32_t active;
  } rows[] = {
      {DMX_SDP_SETUP_ACTIVE, DMX_SDP_SETUP_PASSIVE, 1, 1},   {DMX_SDP_SETUP_ACTIVE, DMX_SDP_SETUP_NOT_SET, 1, 1},
      {DMX_SDP_SETUP_ACTIVE, DMX_SDP_SETUP_ACTIVE, 0, 0},    {DMX_SDP_SETUP_ACTIVE, DMX_SDP_SETUP_ACTPASS, 0, 0},
      {DMX_SDP_SETUP_ACTPASS, DMX_SDP_SETUP_ACTIVE, 1, 0},   {DMX_SDP_SETUP_ACTPASS, DMX_SDP_SETUP_PASSIVE, 1, 1},
      {DMX_SDP_SETUP_ACTPASS, DMX_SDP_SETUP_HOLDCONN, 0, 0}, {DMX_SDP_SETUP_PASSIVE, DMX_SDP_SETUP_ACTIVE, 1, 0},
      {DMX_SDP_SETUP_PASSIVE, DMX_SDP_SETUP_PASSIVE, 0, 0},  {DMX_SDP_SETUP_HOLDCONN, DMX_SDP_SETUP_PASSIVE, 0, 0},
  };
  for (const auto& r : rows) {
    uint32_t active = 77;
    EXPECT_EQ(r.ok, IMSSdpOfferorRole(r.offered, r.answered, &active)) << int(r.offered) << "/" << int(r.answered);
    // The role is compared for accepted pairs alone; this test sets no rule for what a refused
    // pair leaves in active.
    if (r.ok) {
      EXPECT_EQ(r.active, active) << int(r.offered) << "/" << int(r.answered);
    }
  }
}

// ---------------------------------------------------------------------------
// The host's tables: every callback becomes one line of the fixture's log.

struct HostLog {
  // Lines are kept in the order of the callbacks, so a test can check the order of two events as
  // well as their presence. Tests clear the vector before a step whose line could already be there
  // from an earlier one.
  std::vector<std::string> lines;
  std::vector<void*> handles;  // from slot 3 and slot 5
  // Code and text of the latest session error. Clearing lines does not reset these two, so a test
  // that reads them has to be sure that an error came in.
  unsigned lastCode = 0;
  std::string lastText;
  void Add(std::string s) { lines.push_back(std::move(s)); }
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  size_t Count(const std::string& s) const { return static_cast<size_t>(std::count(lines.begin(), lines.end(), s)); }
};

// Turns a listener's user data back into the log. The cast is unchecked: whoever registers one of
// the tables below must pass a HostLog that lives at least as long as the registration.
HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

// Callbacks are placed by position and counted from 0: 1 available, 2 unavailable, 3 incoming
// chat, 4 chat replaced, 5 result of CreateSession, 6 delivery status outside a chat. Moving an
// entry would connect a handler to another event. Each callback turns what it is given into a new
// string at once, so the log does not depend on how long the caller's records live.
KRCS_IM_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO* contact, const char* id, KRCS_CONTENT_INFO* c) {
      // This line is written before the details are looked at, so a test can count offered chats
      // even when the participant, contact or first message is absent.
      Log(ud)->Add("incoming");
      Log(ud)->handles.push_back(info->pSessionHandle);
      if (info->iParticipantListLen == 1) Log(ud)->Add(std::string("from:") + info->pParticipantList[0].pURI);
      if (contact && contact->pFrom) Log(ud)->Add("contact-from");
      // A first message is logged only when both its id and its text arrived, for example
      // "first:m1:hi there". An INVITE without a first text leaves no such line.
      if (id && c && c->pTextMsg) Log(ud)->Add(std::string("first:") + id + ":" + c->pTextMsg);
    },
    [](void* ud, void*, KRCS_SESSION_INFO*) { Log(ud)->Add("replaced"); },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char* id, void*) {
      // Logged for a refusal too: "handle:0" is a chat that was made and "handle:1" one that was
      // refused. A null handle is not stored, and Open relies on that to tell the two apart.
      Log(ud)->Add("handle:" + std::to_string(s));
      if (id) Log(ud)->Add(std::string("first-id:") + id);
      if (handle) Log(ud)->handles.push_back(handle);
    },
    [](void* ud, KRCS_DELIVERY_STATUS_INFO* st) {
      Log(ud)->Add(std::string("service-delivery:") + st->pMsgID + ":" + std::to_string(st->eMsgStatus));
    },
};

// Also filled by position, from 0: established, cancelled, closed, then message at 4, error at 5,
// delivery at 7, composing at 9 and request status at 11. The session handle in the first argument
// is ignored, so lines from two chats that share one log cannot be told apart.
KRCS_IM_SESSION_LISTENER kSessionTable = {
    [](void*, void* ud) { Log(ud)->Add("established"); },
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    nullptr,
    [](void*, void* ud, KRCS_INCOMING_MESSAGE* m) {
      Log(ud)->Add(std::string("message:") + m->pIMDNReqInfo->pMsgID + ":" + m->pContent->pTextMsg);
    },
    [](void*, void* ud, unsigned, unsigned code, const char* text) {
      Log(ud)->Add("error:" + std::to_string(code));
      Log(ud)->lastCode = code;
      // A null text becomes an empty string, because assigning a null char pointer to a
      // std::string is undefined.
      Log(ud)->lastText = text ? text : "";
    },
    nullptr,
    [](void*, void* ud, KRCS_DELIVERY_STATUS_INFO* st) {
      Log(ud)->Add(std::string("delivery:") + st->pMsgID + ":" + std::to_string(st->eMsgStatus));
    },
    nullptr,
    [](void*, void* ud, const char*, unsigned active) { Log(ud)->Add("composing:" + std::to_string(active)); },
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      // The line is "status:request:result". The tests below show the request numbers 0 accept, 1
      // reject, 2 cancel, 4 send text, 7 display notification and 8 close; result 0 means done or
      // under way and 1 refused.
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

// A stand-in manager for the session-only checks.
struct NoManager : RcsImSessionListener {
  int IMS_EventHandler(IMSEvent*) override { return 1; }
  int HandleSessionObjEvent(RCS_IM_EVENT_TYPE, void*) override { return 1; }
  char* GetSupportedFeatureTag() override { return nullptr; }
};

TEST(CpmChatErrors, CodesReachTheHostMapped) {
  // Without a SIP component the text is the code and "|".
  const struct {
    // Codes from 101 to 699 reach the host as 8, and the rows sit on both edges: 100 and 700 pass
    // unchanged, 101 and 699 do not. The small codes below that range pass as they are.
    unsigned code, host;
  } rows[] = {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {7, 7}, {12, 12}, {100, 100}, {101, 8},
              {404, 8}, {486, 8}, {678, 8}, {699, 8}, {700, 700}};
  for (const auto& r : rows) {
    // A new log for each row keeps one code from passing on the result of the row before. For code
    // 0 the number alone would prove nothing, since lastCode starts at 0; there the text "0|"
    // shows that the callback ran.
    NoManager m;
    HostLog log;
    RcsCpmImSession s(&m);
    s.AddSessionListener(&kSessionTable, &log);
    s.NotifySessionError(r.code);
    EXPECT_EQ(r.host, log.lastCode) << r.code;
    EXPECT_EQ(std::to_string(r.code) + "|", log.lastText) << r.code;
  }
  NoManager m;
  RcsCpmImSession s(&m);
  s.NotifySessionError(486);  // no listener: nothing to call, nothing breaks
}

// ---------------------------------------------------------------------------
// The manager on a live task

class CpmChat : public ServiceTaskTest {
 public:
  void Configure() override {
    zuDplTestSetSetting("identity.password", "secret");
    // This number comes back in the sip.instance value that CpmChatAnswerRole expects in the 200,
    // so the two have to be changed together.
    zuDplTestSetSetting("device.imei", "35123456789012");
  }
  // The order matters: the device is started first, then the manager is made and its listener
  // added, and the task runs last. With the listener in place before the registration completes,
  // the log holds both the early "unavailable:0" and the later "available:0", which the first
  // manager test looks for.
  void SetUp() override {
    SipTaskTest::SetUp();
    StartDevice(kCpmTag);
    IMSImEnabler* made = RcsMakeImManager(kCpmTag, 1);
    ASSERT_NE(nullptr, made);
    mgr_ = Adopt<RcsCpmImSvcMgr>(made, 3);
    ASSERT_EQ(0, mgr_->AddListener(&kServiceTable, &log_));
    Run();  // the device's welcome: registered, so the manager opens its processor
  }
  // The manager is released before the device it works with is stopped, the reverse of the order
  // in SetUp.
  void Stop() override {
    Release(mgr_);
    StopDevice();
  }
  void TearDown() override {
    SipTaskTest::TearDown();
    EndDevice({"identity.password", "device.imei"});
  }

  // Returns the live configuration group, not a copy: what a test writes here applies to the
  // manager's next check. The group hangs on a singleton, so tests put changed values back.
  RCS_IM_CONFIG* Im() {
    return static_cast<RCS_IM_CONFIG*>(IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  }
  // Takes what the peer has received since the last call and names each message by its method or
  // status code, in order of arrival. Reading empties the peer, so a second call shows just the
  // new messages. The newest message for each word is also kept in last_, which all peers of a
  // test share and which is not emptied between loop rows.
  std::vector<std::string> Words(UdpPeer& peer) {
    std::vector<std::string> out;
    for (auto& m : peer.Receive()) {
      out.push_back(Word(*m));
      last_[Word(*m)] = m;
    }
    return out;
  }
  // The word must have been seen by Words before, since at() throws otherwise. The reference holds
  // until Words stores another message under the same word; a test that needs the message for
  // longer keeps the shared_ptr, as OpenWatched does.
  const vanstack::SipMessage& Last(const std::string& w) { return *last_.at(w); }

  // The chat SDP a peer offers or answers.
  static std::string Sdp(const std::string& setup, const std::string& path = "msrp://127.0.0.201:9/peer1;tcp",
                         int port = 9) {
    // The text ends with a line end whichever optional lines are present, so callers can append an
    // attribute directly, as the tests with "a=max-size:400" do.
    std::string t = "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\nm=message " +
                    std::to_string(port) + " TCP/MSRP *\r\na=accept-types:message/CPIM\r\n";
    // An empty path or setup leaves its whole line out, which is different from sending it empty.
    // The NoPath and None cases are made this way.
    if (!path.empty()) t += "a=path:" + path + "\r\n";
    if (!setup.empty()) t += "a=setup:" + setup + "\r\n";
    return t;
  }
  // A CPM INVITE; headers named in drop are left out, extra lines added.
  std::string CpmInvite(UdpPeer& peer, const std::string& callId, const std::string& body,
                        const std::string& type = "application/sdp", const std::vector<std::string>& drop = {},
                        const std::string& extra = "") {
    // Looks for the exact header name. Only From, Contact, Contribution-ID and Conversation-ID ask
    // it, so another name in drop has no effect.
    auto keep = [&](const char* h) { return std::find(drop.begin(), drop.end(), h) == drop.end(); };
    std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    // The Via branch, like the contribution and conversation ids below, is derived from callId.
    // Two INVITEs in one test therefore need different ids, or the second would look like a
    // retransmission of the first.
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\n";
    t += "Max-Forwards: 70\n";
    if (keep("From")) t += "From: \"Bob\" <sip:bob@example.org>;tag=bob1\n";
    t += "To: <sip:alice@example.org>\nCall-ID: " + callId + "\nCSeq: 1 INVITE\n";
    if (keep("Contact")) t += "Contact: <sip:bob@" + peer.hostport() + ">\n";
    t += std::string("Accept-Contact: ") + kCpmAccept + "\n";
    if (keep("Contribution-ID")) t += "Contribution-ID: contrib-" + callId + "\n";
    if (keep("Conversation-ID")) t += "Conversation-ID: conv-" + callId + "\n";
    // Extra lines come in after the standard headers. To replace a header rather than add a second
    // one, name it in drop and give the new line here, as the IdOver255 case does.
    t += extra;
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    // The length is taken from the body as Crlf returns it, not as it was passed in, because
    // converting line ends changes the number of bytes.
    t += "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
    return t;
  }
  // Returns the newest handle the host was given, or nullptr when there is none. With several
  // chats open it is the last one, not a check that there is just one.
  void* OnlyHandle() { return log_.handles.empty() ? nullptr : log_.handles.back(); }
  // Looks the handle up in the manager's table, so nullptr is how the tests see that a chat has
  // ended and been deleted. The cast expects each session of this manager to be an
  // RcsCpmImSession.
  RcsCpmImSession* Session(void* handle) {
    return static_cast<RcsCpmImSession*>(mgr_->GetSessionObjectBySessionHandle(handle));
  }
  // An outgoing chat to the peer; the handle from slot 5.
  void* Open(UdpPeer& peer, const char* user = "bob") {
    // The URI carries the peer's own address and port, so the INVITE goes straight to the test's
    // socket. The participant record points into this string, which therefore has to stay alive
    // through the call.
    std::string uri = std::string("sip:") + user + "@" + peer.hostport();
    KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    info.pParticipantList = &p;
    info.iParticipantListLen = 1;
    // The handle arrives through a callback, not as a return value. Comparing the count before and
    // after tells a new handle from one of an earlier chat; a refusal adds none and gives nullptr.
    size_t before = log_.handles.size();
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
    Run();
    return log_.handles.size() > before ? log_.handles.back() : nullptr;
  }

  RcsCpmImSvcMgr* mgr_ = nullptr;
  HostLog log_;
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
};

TEST_F(CpmChat, TheServiceIsAvailableOnceRegisteredAndServesItsTag) {
  EXPECT_TRUE(log_.Has("unavailable:0")) << "told at once when the listener was added before registration";
  EXPECT_TRUE(log_.Has("available:0"));
  EXPECT_NE(nullptr, mgr_->GetRequestProcessor());
  // The set-up string is made of the local SIP port and the quoted tag, joined by ";type=".
  EXPECT_EQ("sip:" + std::to_string(IMSConfigMgr::GetInstance()->GetSipPort()) + ";type=\"" + kCpmTag + "\"",
            std::string(mgr_->GetSetupAppString()));
  HostLog other;
  // The same table is registered a second time with another log. A listener that joins after
  // registration is told the present state at once, without the earlier "unavailable".
  EXPECT_EQ(0, mgr_->AddListener(&kServiceTable, &other));
  EXPECT_EQ((std::vector<std::string>{"available:0"}), other.lines);
  // Removal goes by table, and SetUp added this table too, so two calls succeed and the third
  // finds nothing. Both nodes have to be gone before the local log goes out of scope, or a later
  // callback would write into a dead object.
  EXPECT_EQ(0, mgr_->RemoveListener(&kServiceTable));
  EXPECT_EQ(0, mgr_->RemoveListener(&kServiceTable));
  EXPECT_EQ(1, mgr_->RemoveListener(&kServiceTable)) << "each node removed once";
}

TEST_F(CpmChat, AFailedRegistrationIsNotFollowedByAnAvailableServiceWithoutProcessor) {
  IMSConfigMgr* cfg = IMSConfigMgr::GetInstance();
  // The mode belongs to the configuration singleton, so it is saved here and put back before the
  // second attempt.
  const uint32_t mode = cfg->m_eRegMode;
  // SetUp has already logged "available:0". Without clearing, the check after the second DoRegInit
  // would pass on that old line.
  log_.lines.clear();
  cfg->m_eRegMode = 7;  // refused by the processor
  EXPECT_EQ(0, mgr_->DoRegInit());
  EXPECT_EQ(nullptr, mgr_->GetRequestProcessor());
  EXPECT_TRUE(log_.Has("unavailable:1"));
  cfg->m_eRegMode = mode;
  EXPECT_EQ(1, mgr_->DoRegInit());
  ASSERT_NE(nullptr, mgr_->GetRequestProcessor()) << "a new processor serves the tag";
  EXPECT_TRUE(log_.Has("available:0"));
  UdpPeer peer(LocalAddress());
  // A pointer to a new processor does not prove that it is in use, so a real INVITE is sent
  // through it to the manager.
  Send(peer, CpmInvite(peer, "rereg-1", Sdp("active")));
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180"}), Words(peer)) << "the INVITE reaches the manager";
}

TEST_F(CpmChat, ASetupUriThatWouldBeCutIsRefused) {
  char out[RcsCpmImSvcMgr::kSetupUriSize];
  EXPECT_EQ(1, mgr_->rcsImSvcMgr_GenerateSetUpUri("sip:bob@example.org", out));
  EXPECT_NE(nullptr, strstr(out, "?sip:bob@example.org"));
  // The remote URI has 4 + 280 + 12 = 296 characters, and the local part still goes in front of it
  // in the same buffer. Cutting it would produce a different but plausible address, which is why
  // the function returns 0 instead.
  std::string remote = "sip:" + std::string(280, 'b') + "@example.org";
  EXPECT_EQ(0, mgr_->rcsImSvcMgr_GenerateSetUpUri(remote.c_str(), out));
  EXPECT_EQ(0, mgr_->rcsImSvcMgr_GenerateSetUpUri(nullptr, out));
  UdpPeer peer(LocalAddress());
  KRCS_PARTICIPANT p{const_cast<char*>(remote.c_str()), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = 1;
  info.pParticipantList = &p;
  info.iParticipantListLen = 1;
  // The same URI through the host's call: the refusal has to come back as "handle:1", and no
  // INVITE may go out to a shortened address.
  mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
  Run();
  EXPECT_TRUE(log_.Has("handle:1"));
  EXPECT_TRUE(Words(peer).empty());
}

// {name, dropped headers, body, type, the peer's responses, host offered}
struct IncomingCase {
  const char* name;
  std::vector<std::string> drop;
  std::string body;
  std::string type;
  std::string extra;
  // The exact list of answers in order, so one response too many fails the case as surely as a
  // wrong code.
  std::vector<std::string> words;
  bool offered;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.name; }

class CpmChatIncoming : public CpmChat, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(CpmChatIncoming, GetsOneAnswer) {
  const IncomingCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  // The case name is part of the Call-ID, which keeps the dialogs of different cases apart in a
  // trace.
  Send(peer, CpmInvite(peer, std::string("in-") + c.name, c.body, c.type, c.drop, c.extra));
  Run();
  // Before any retransmission of the final answer.
  std::vector<std::string> words = Words(peer);
  EXPECT_EQ(c.words, words);
  EXPECT_EQ(c.offered, log_.Has("incoming"));
  if (!c.offered) {
    // With the default SIP timers the wait for an ACK is 64 times 500 ms, or 32 seconds. 40000 ms
    // goes past that, so a transaction that is still open can no longer be the reason for a
    // session in the table.
    Advance(40000);  // retransmissions of the final answer end with the ACK-less timer
    EXPECT_EQ(nullptr, mgr_->SessionAt(0)) << "no session is kept";
  }
}

// One character more than the longest id that is accepted: the Id255 case takes 255, and IdOver255
// uses this one and expects 400.
const std::string kLongId(256, 'x');
// The delimiter b1 has to agree with the boundary parameter that the cases give in their
// Content-Type.
const std::string kMixedNoSdp = "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1--\r\n";
const std::string kMixedSdp = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + CpmChat::Sdp("active") + "\r\n--b1--\r\n";
// The SDP here is acceptable by itself. The resource-lists part is what turns the INVITE into a
// group offer, and that brings the 488.
const std::string kMixedList =
    "--b1\r\nContent-Type: application/sdp\r\n\r\n" + CpmChat::Sdp("active") +
    "\r\n--b1\r\nContent-Type: application/resource-lists+xml\r\n\r\n<resource-lists/>\r\n--b1--\r\n";
// The text comes before the SDP, so the reader cannot take the first part of the multipart for the
// session description.
const std::string kMixedCpim = "--b1\r\nContent-Type: message/CPIM\r\n\r\nFrom: <sip:anonymous@anonymous.invalid>\r\n"
                               "To: <sip:anonymous@anonymous.invalid>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                               "imdn.Message-ID: m1\r\n\r\nContent-Type: text/plain\r\n\r\nhi there\r\n--b1\r\n"
                               "Content-Type: application/sdp\r\n\r\n" +
                               CpmChat::Sdp("active") + "\r\n--b1--\r\n";

// The point at which a case fails shows in its answers. Missing or overlong ids and a missing
// Contact are turned down with 400 before any 180. A body that cannot be used is found after the
// 180 and gets 488, and an unknown Session-Replaces gets 481 at that same stage. A missing From is
// refused with 400 even without a 100. Id255 and IdOver255 mark the two sides of the length limit.
INSTANTIATE_TEST_SUITE_P(
    Answers, CpmChatIncoming,
    ::testing::Values(
        IncomingCase{"Offered", {}, CpmChat::Sdp("active"), "application/sdp", "", {"100", "180"}, true},
        IncomingCase{"NoContributionId", {"Contribution-ID"}, CpmChat::Sdp("active"), "application/sdp", "",
                     {"100", "400"}, false},
        IncomingCase{"NoConversationId", {"Conversation-ID"}, CpmChat::Sdp("active"), "application/sdp", "",
                     {"100", "400"}, false},
        IncomingCase{"NoContact", {"Contact"}, CpmChat::Sdp("active"), "application/sdp", "", {"100", "400"}, false},
        IncomingCase{"NoFrom", {"From"}, CpmChat::Sdp("active"), "application/sdp", "", {"400"}, false},
        IncomingCase{"IdOver255", {"Contribution-ID"}, CpmChat::Sdp("active"), "application/sdp",
                     "Contribution-ID: " + kLongId + "\n", {"100", "400"}, false},
        IncomingCase{"Id4KiB", {"Conversation-ID"}, CpmChat::Sdp("active"), "application/sdp",
                     "Conversation-ID: " + std::string(4096, 'v') + "\n", {"100", "400"}, false},
        IncomingCase{"NoMsrpLine", {}, "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\n"
                     "m=audio 9 RTP/AVP 0\r\n", "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"Id255", {"Contribution-ID"}, CpmChat::Sdp("active"), "application/sdp",
                     "Contribution-ID: " + std::string(255, 'x') + "\n", {"100", "180"}, true},
        IncomingCase{"BadSdp", {}, "v=0\r\nnonsense\r\n", "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"EmptyBody", {}, "", "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"NoPath", {}, CpmChat::Sdp("active", ""), "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"RelayPath", {}, CpmChat::Sdp("active", "msrp://10.0.0.1:9/r;tcp msrp://127.0.0.201:9/p;tcp"),
                     "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"PortZero", {}, CpmChat::Sdp("active", "msrp://127.0.0.201:9/peer1;tcp", 0), "application/sdp",
                     "", {"100", "180", "488"}, false},
        IncomingCase{"HoldConn", {}, CpmChat::Sdp("holdconn"), "application/sdp", "", {"100", "180", "488"}, false},
        IncomingCase{"OtherType", {}, "hello", "text/plain", "", {"100", "180", "488"}, false},
        IncomingCase{"MultipartWithoutSdp", {}, kMixedNoSdp, "multipart/mixed;boundary=b1", "",
                     {"100", "180", "488"}, false},
        IncomingCase{"MultipartWithSdp", {}, kMixedSdp, "multipart/mixed;boundary=b1", "", {"100", "180"}, true},
        IncomingCase{"GroupOfferNotTaken", {}, kMixedList, "multipart/mixed;boundary=b1", "", {"100", "180", "488"},
                     false},
        IncomingCase{"ReplacesUnknown", {}, CpmChat::Sdp("active"), "application/sdp", "Session-Replaces: gone\n",
                     {"100", "180", "481"}, false}),
    [](const ::testing::TestParamInfo<IncomingCase>& i) { return std::string(i.param.name); });

TEST_F(CpmChat, TheFirstMessageOfTheInviteReachesTheHost) {
  UdpPeer peer(LocalAddress());
  // The sender's message id has to come through along with the text, because later notifications
  // refer to it.
  Send(peer, CpmInvite(peer, "first-1", kMixedCpim, "multipart/mixed;boundary=b1"));
  Run();
  EXPECT_TRUE(log_.Has("first:m1:hi there")) << ::testing::PrintToString(log_.lines);
}

TEST_F(CpmChat, IncomingIdentityAndInformationAreTheSessionsOwnCopies) {
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, "info-1", Sdp("active"), "application/sdp", {},
                       "P-Asserted-Identity: <sip:mallory@example.org>\n"));
  Run();
  EXPECT_TRUE(log_.Has("from:sip:bob@example.org")) << "direct mode: the From names the party, not the PAI";
  // Handles from slot 3 are what the host passes back in its calls, so the records below are read
  // through the same entry a host would use.
  void* h = OnlyHandle();
  ASSERT_NE(nullptr, h);
  KRCS_SESSION_INFO* a = nullptr;
  KRCS_SESSION_INFO* b = nullptr;
  // Two records are requested while the session lives, so that one can be freed early and the
  // other kept until after the session's end. Each record from GetSessionInfo goes back through
  // FreeSessionInfo once.
  ASSERT_EQ(0, mgr_->GetSessionInfo(h, &a));
  ASSERT_EQ(0, mgr_->GetSessionInfo(h, &b));
  ASSERT_EQ(1u, a->iParticipantListLen);
  EXPECT_STREQ("sip:bob@example.org", a->pParticipantList[0].pURI);
  EXPECT_STREQ("Bob", a->pParticipantList[0].pDisplayName);
  EXPECT_NE(a->pParticipantList[0].pURI, b->pParticipantList[0].pURI) << "each record has its own strings";
  EXPECT_STREQ("contrib-info-1", a->sIDHeaderInfo.pContributionID);
  EXPECT_EQ(0u, a->bIsOutgoingSession);
  EXPECT_EQ(0, mgr_->FreeSessionInfo(h, a));
  // The session's own record is untouched by the free: a second read is whole.
  KRCS_SESSION_INFO* c = nullptr;
  ASSERT_EQ(0, mgr_->GetSessionInfo(h, &c));
  EXPECT_STREQ("sip:bob@example.org", c->pParticipantList[0].pURI);
  EXPECT_EQ(0, mgr_->FreeSessionInfo(h, c));
  // A record outlives its session and is still freed whole.
  mgr_->RejectSession(h, nullptr);
  Run();
  EXPECT_EQ(nullptr, Session(h));
  // The handle no longer names a session here, yet the record must still be accepted and released
  // with its strings.
  EXPECT_EQ(0, mgr_->FreeSessionInfo(h, b));
}

TEST_F(CpmChat, AFromWithoutAngleBracketsStillNamesTheParty) {
  UdpPeer peer(LocalAddress());
  // Without angle brackets, what follows the semicolon belongs to the header and not to the URI.
  // The tag must therefore not appear in the address the host is given.
  std::string invite = CpmInvite(peer, "bare-1", Sdp("active"), "application/sdp", {"From"},
                                 "From: sip:carol@example.org;tag=c1\n");
  Send(peer, invite);
  Run();
  EXPECT_TRUE(log_.Has("from:sip:carol@example.org")) << ::testing::PrintToString(log_.lines);
}

// The checks an outgoing chat passes before its INVITE, each reported to
// the host's error slot; the refused chat leaves its table entry free.
TEST_F(CpmChat, ConfigurationRefusalsAreReportedAndFreeTheEntry) {
  auto* services = static_cast<RCS_SERVICES_CONFIG*>(
      IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigSERVICES));
  RCS_IM_CONFIG* im = Im();
  // Whole copies of both groups are kept. They are written back before each row, so one setting
  // alone is changed at a time, and once more after the loop.
  const RCS_SERVICES_CONFIG savedServices = *services;
  const RCS_IM_CONFIG savedIm = *im;
  const struct {
    const char* name;
    std::function<void()> set;
    unsigned participants;
    // The code as the host sees it. 678 lies between 101 and 699 and so arrives as 8, while 6, 7
    // and 4 arrive unchanged.
    unsigned host;
  } rows[] = {
      {"chat not allowed", [&] { services->ChatAuth = 0; }, 1, 8},  // 678
      {"CPM switched off", [&] { im->imMsgTech = 0; }, 1, 6},
      {"first message required", [&] { im->firstMessageInvite = 1; }, 1, 7},
      {"too many participants", [&] { im->max_adhoc_group_size = 1; }, 2, 4},
  };
  UdpPeer peer(LocalAddress());
  std::string uri = "sip:bob@" + peer.hostport();
  // Both entries name the same peer; iParticipantListLen decides how many of them count. Only the
  // last row uses 2, which is above its group size limit of 1.
  KRCS_PARTICIPANT p[2] = {{const_cast<char*>(uri.c_str()), nullptr, 0}, {const_cast<char*>(uri.c_str()), nullptr, 0}};
  for (const auto& r : rows) {
    *services = savedServices;
    *im = savedIm;
    r.set();
    log_.lines.clear();
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    info.pParticipantList = p;
    info.iParticipantListLen = r.participants;
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
    Run();
    EXPECT_TRUE(log_.Has("error:" + std::to_string(r.host))) << r.name << " " << ::testing::PrintToString(log_.lines);
    EXPECT_TRUE(log_.Has("handle:1")) << r.name;
    // The freed entry also matters to the loop itself: a chat left behind would take up room in
    // the table for the rows that follow.
    EXPECT_EQ(nullptr, mgr_->SessionAt(0)) << r.name << ": the entry is free again";
  }
  *services = savedServices;
  *im = savedIm;
  EXPECT_TRUE(Words(peer).empty()) << "no INVITE left";
}

// A session whose own GRUU is known (as after a registration).
class GruuSession : public RcsCpmImSession {
 public:
  using RcsCpmImSession::RcsCpmImSession;
  // Hands over a heap copy that belongs to the session from then on, since nothing in this test
  // frees it.
  void SetGruu(const char* g) { m_pLocalPublicGruu = __strdup(g); }
};

TEST_F(CpmChat, AGruuBecomesTheContactUri) {
  NoManager m;
  GruuSession s(&m);
  s.SetGruu("sip:alice@example.org;gr=urn:uuid:f81d4fae");
  auto* service = IMS_NEW(TYMEMLOG_CAT_IM, SessionService, mgr_->GetRequestProcessor());
  // The service takes four parts in one string, separated by question marks: local identity,
  // domain, password and remote URI. A question mark inside a remote URI would shift these parts,
  // which is why such URIs are refused further down.
  ASSERT_EQ(0, service->Open("alice@example.org?example.org?pw?sip:bob@127.0.0.201:9"));
  ASSERT_EQ(0, service->InviteEx());
  s.UpdateContactHeader(service);
  // The GRUU has a parameter of its own, ";gr=". The angle brackets keep it inside the URI and
  // apart from the feature tag, which is a parameter of the Contact header.
  EXPECT_EQ("<sip:alice@example.org;gr=urn:uuid:f81d4fae>;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"",
            std::string(service->GetHeaderValue("Contact", 0, 0)));
  IMS_TrackDelete(TYMEMLOG_CAT_IM, service);
}

TEST_F(CpmChat, TheLocalDescriptionIsReplacedNotLeaked) {
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, "sdp-1", Sdp("active")));
  Run();
  RcsCpmImSession* s = Session(OnlyHandle());
  ASSERT_NE(nullptr, s);
  // The first call brings the session to its steady state, with one stored description. The
  // returned text is a separate block that the caller frees, so after this line further calls
  // should leave the number of live blocks as it is.
  __free(s->GenerateSdpBody(1));
  const long held = zuDplTestLiveBlocks();
  for (int i = 0; i < 3; ++i) __free(s->GenerateSdpBody(1));
  EXPECT_EQ(held, zuDplTestLiveBlocks()) << "each new description frees the one before";
  EXPECT_NE(nullptr, s->LocalSdp());
}

// {offer's a=setup, the 200's a=setup, this side connects}
struct RoleCase {
  const char* name;
  std::string offer;
  std::string answer;
  uint32_t active;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }
class CpmChatAnswerRole : public CpmChat, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(CpmChatAnswerRole, FollowsTheOffer) {
  const RoleCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, std::string("role-") + c.name, Sdp(c.offer)));
  Run();
  void* h = OnlyHandle();
  ASSERT_NE(nullptr, h);
  // An incoming chat starts without a session table, because the host learns of it through the
  // service listener. The table has to be added before the accept, or the status of that request
  // would go unheard.
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  EXPECT_EQ(0, mgr_->AcceptSession(h, nullptr));
  Run();
  Words(peer);
  ASSERT_TRUE(last_.count("200"));
  const vanstack::SipMessage& ok = Last("200");
  EXPECT_NE(std::string::npos, ok.body().find("a=setup:" + c.answer)) << ok.body();
  EXPECT_NE(std::string::npos, ok.body().find("a=accept-types:message/CPIM application/im-iscomposing+xml"));
  EXPECT_NE(std::string::npos, ok.body().find("a=accept-wrapped-types:text/plain message/imdn+xml"));
  EXPECT_NE(std::string::npos, ok.body().find("/peer1")) << "the answer's session id is the offer's";
  EXPECT_EQ("contrib-role-" + std::string(c.name), *ok.Header("Contribution-ID"));
  EXPECT_EQ("conv-role-" + std::string(c.name), *ok.Header("Conversation-ID"));
  ASSERT_NE(nullptr, ok.Header("Accept-Contact"));
  // The instance id is built from the IMEI that Configure sets.
  EXPECT_EQ("*;+sip.instance=\"<urn:gsma:imei:35123456789012>\";require;explicit", *ok.Header("Accept-Contact"));
  // An offer of passive makes this side connect, so the Passive case expects 1; the other cases
  // wait for the peer to connect and expect 0.
  EXPECT_EQ(c.active, Session(h)->IsMsrpActive());
  EXPECT_TRUE(log_.Has("status:0:0"));
}

// An offer without a=setup is handled like an active one, and actpass is answered passive. These
// are the rows of the role table with the nat flag at 0, here checked through a whole INVITE and
// its 200.
INSTANTIATE_TEST_SUITE_P(Roles, CpmChatAnswerRole,
                         ::testing::Values(RoleCase{"Active", "active", "passive", 0},
                                           RoleCase{"None", "", "passive", 0},
                                           RoleCase{"ActPass", "actpass", "passive", 0},
                                           RoleCase{"Passive", "passive", "active", 1}),
                         [](const ::testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

TEST_F(CpmChat, AnActiveAnswerToAnUnreachablePathReportsError2AndEnds) {
  UdpPeer peer(LocalAddress());
  // The offer is passive, so this side has to open the channel, and nothing is expected to listen
  // on port 1 of that address. The connection attempt then fails without any help from the
  // scripted peer.
  Send(peer, CpmInvite(peer, "dead-1", Sdp("passive", "msrp://127.0.0.201:1/peer1;tcp")));
  Run();
  void* h = OnlyHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  mgr_->AcceptSession(h, nullptr);
  Run();
  Words(peer);
  // The chat counts as established when the ACK arrives. The channel's failure is a separate and
  // later event, which is why both "established" and "error:2" are expected.
  Send(peer, InDialog(peer, Last("200"), "ACK", 1, "dead-ack"));
  Run();
  Advance(100);
  EXPECT_TRUE(log_.Has("established"));
  EXPECT_TRUE(log_.Has("error:2")) << ::testing::PrintToString(log_.lines);
  std::vector<std::string> words = Words(peer);
  // A dead channel does not end the SIP dialog by itself, so the session has to send a BYE for it.
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "BYE"));
}

// The host's requests in each state and the status each one reports.
TEST_F(CpmChat, RequestStatusesTellTheRealOutcome) {
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, "req-1", Sdp("active")));
  Run();
  void* h = OnlyHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  // The steps share one chat and depend on their order. The second accept and the reject get
  // result 1 just because the first accept has already sent the final answer.
  const struct {
    std::function<int()> call;
    std::string status;
  } steps[] = {
      {[&] { return mgr_->CancelSession(h, nullptr); }, "status:2:1"},  // the answering side cannot cancel
      {[&] { return mgr_->AcceptSession(h, nullptr); }, "status:0:0"},
      {[&] { return mgr_->AcceptSession(h, nullptr); }, "status:0:1"},  // answered already
      {[&] { return mgr_->RejectSession(h, nullptr); }, "status:1:1"},  // no second final answer
  };
  for (const auto& s : steps) {
    log_.lines.clear();
    s.call();
    Run();
    EXPECT_TRUE(log_.Has(s.status)) << s.status << " " << ::testing::PrintToString(log_.lines);
  }
  std::vector<std::string> words = Words(peer);
  // The log shows what the host was told, and this shows what went over the wire: one 200 and no
  // 486 after two accepts and a reject.
  EXPECT_EQ(1, std::count(words.begin(), words.end(), "200")) << ::testing::PrintToString(words);
  EXPECT_EQ(0, std::count(words.begin(), words.end(), "486"));
  Send(peer, InDialog(peer, Last("200"), "ACK", 1, "req-ack"));
  Run();
  log_.lines.clear();
  // Closing has two stages. The request is reported done when the BYE goes out, but "closed" and
  // the deletion wait for the peer's 200. A host must therefore not take status 0 as the end of
  // the chat.
  mgr_->CloseSession(h, nullptr);
  Run();
  EXPECT_TRUE(log_.Has("status:8:0"));
  EXPECT_FALSE(log_.Has("closed")) << "closed once the BYE is answered";
  words = Words(peer);
  ASSERT_NE(words.end(), std::find(words.begin(), words.end(), "BYE"));
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h)) << "deleted through its ended event";
  // A session that has ended must not stay in the list of ended ones after its event has been
  // handled.
  EXPECT_EQ(0u, mgr_->EndedCount());
}

TEST_F(CpmChat, AnIncomingChatTheHostRejectsGets486AndEnds) {
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, "rej-1", Sdp("active")));
  Run();
  void* h = OnlyHandle();
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  // Before the final answer a reject is possible and does the whole job: the peer gets the 486,
  // the host gets both the status and "closed", and the session is deleted.
  mgr_->RejectSession(h, nullptr);
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "486"}), Words(peer));
  EXPECT_TRUE(log_.Has("status:1:0"));
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(CpmChat, AnIncomingChatCancelledByTheCallerIsReported) {
  UdpPeer peer(LocalAddress());
  std::string invite = CpmInvite(peer, "can-1", Sdp("active"));
  Send(peer, invite);
  Run();
  void* h = OnlyHandle();
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  // A CANCEL has to repeat the request URI, Via branch, From, To and Call-ID of the INVITE it
  // stops, so it is cut out of that INVITE's own text. The first six characters, "INVITE", become
  // "CANCEL". CSeq precedes Contact in CpmInvite, so the second cut finds no Contact and leaves
  // the text whole. The new CSeq keeps the number 1 and changes the method.
  std::string cancel = invite.substr(0, invite.find("CSeq:"));
  cancel.replace(0, 6, "CANCEL");
  cancel = cancel.substr(0, cancel.find("Contact:")) + "CSeq: 1 CANCEL\nContent-Length: 0\n\n";
  Send(peer, cancel);
  Run();
  EXPECT_TRUE(log_.Has("cancelled"));
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

// Outgoing: the INVITE's headers and body, and the chat states of the call.
TEST_F(CpmChat, AnOutgoingChatCarriesItsHeadersAndGoesThroughItsStates) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("handle:0"));
  RcsCpmImSession* s = Session(h);
  // State 2 stands for a chat that waits for its answer. It is reached with the INVITE and does
  // not change when the 180 comes.
  EXPECT_EQ(2u, s->GetImSessionState());
  Words(peer);
  ASSERT_TRUE(last_.count("INVITE"));
  const vanstack::SipMessage& inv = Last("INVITE");
  EXPECT_EQ("application/sdp", *inv.Header("Content-Type"));
  EXPECT_EQ("CPM-client/OMA1.0", *inv.Header("User-Agent"));
  EXPECT_NE(nullptr, inv.Header("Contribution-ID"));
  EXPECT_NE(nullptr, inv.Header("Conversation-ID"));
  EXPECT_EQ("*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"", *inv.Header("Accept-Contact"));
  EXPECT_NE(std::string::npos, inv.Header("Contact")->find("+g.3gpp.icsi-ref="));
  bool gruu = false;
  // Supported may occur more than once, so the loop asks for one occurrence after another until
  // Header returns null.
  for (size_t i = 0; const std::string* v = inv.Header("Supported", i); ++i) gruu = gruu || *v == "gruu";
  EXPECT_TRUE(gruu);
  EXPECT_NE(std::string::npos, inv.body().find("a=setup:active"));
  // This side offers active, so it already counts as the connecting one. The passive answer below
  // confirms that role.
  EXPECT_EQ(1u, s->IsMsrpActive());
  Send(peer, Answer(inv, 180));
  Run();
  EXPECT_EQ(2u, s->GetImSessionState());
  // The peer answers passive on a path nobody serves: connected, then the
  // channel fails (error 2) and the chat ends with BYE.
  std::string ok = Answer(inv, 200, "Contact: <sip:bob@" + peer.hostport() + ">\nContent-Type: application/sdp\n",
                          Sdp("passive", "msrp://127.0.0.201:1/peer1;tcp"));
  Send(peer, ok);
  Run();
  // Gives the failed connection time to come back to the session as an event; the BYE and the
  // error both follow from it.
  Advance(100);
  EXPECT_TRUE(log_.Has("established")) << ::testing::PrintToString(log_.lines);
  EXPECT_TRUE(log_.Has("error:2"));
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "ACK"));
  ASSERT_NE(words.end(), std::find(words.begin(), words.end(), "BYE"));
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(CpmChat, AnAnswerWhoseRoleClashesEndsTheChat) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  Words(peer);
  const vanstack::SipMessage& inv = Last("INVITE");
  // The offer said active, and an active answer would leave no side to listen. The 200 still has
  // to be acknowledged under SIP, so the chat sends ACK first and then BYE, and the host does not
  // hear "established".
  Send(peer, Answer(inv, 200, "Contact: <sip:bob@" + peer.hostport() + ">\nContent-Type: application/sdp\n",
                    Sdp("active")));
  Run();
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "ACK"));
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "BYE"));
  EXPECT_FALSE(log_.Has("established"));
}

TEST_F(CpmChat, CancelBeforeAnyProvisionalAnswerClosesTheService) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  Words(peer);
  const vanstack::SipMessage& inv = Last("INVITE");
  // SIP does not let a CANCEL go out before a provisional response has arrived. The host is not
  // made to wait for one: the request succeeds, "closed" is reported and the session is deleted,
  // while the INVITE's transaction lives on below it.
  mgr_->CancelSession(h, nullptr);
  Run();
  EXPECT_TRUE(log_.Has("status:2:0"));
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
  // The platform sends the CANCEL once the peer's 180 arrives.
  Send(peer, Answer(inv, 180));
  Run();
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "CANCEL")) << ::testing::PrintToString(words);
}

TEST_F(CpmChat, CancelAfterTheProvisionalAnswerSendsCancel) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  Words(peer);
  const vanstack::SipMessage& inv = Last("INVITE");
  Send(peer, Answer(inv, 180));
  Run();
  // With the 180 already in, the CANCEL can leave at once, in contrast to the test above.
  mgr_->CancelSession(h, nullptr);
  Run();
  EXPECT_TRUE(log_.Has("status:2:0"));
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "CANCEL"));
}

TEST_F(CpmChat, ARefusedOutgoingChatReportsTheMappedError) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  Words(peer);
  Send(peer, Answer(Last("INVITE"), 486, "Warning: 399 peer \"busy\"\n"));
  Run();
  EXPECT_TRUE(log_.Has("error:8"));
  // The number given to the host is the mapped 8, but the text keeps the original status, then "|"
  // and the value of the peer's Warning header.
  EXPECT_EQ("486|399 peer \"busy\"", log_.lastText);
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(CpmChat, RemoteUrisThatCouldSplitTheRequestAreRefused) {
  UdpPeer peer(LocalAddress());
  // Each URI has a character that would end or split a field when the request is put together: the
  // question mark of the service's open string, brackets and quotes around addresses, a blank, a
  // tab or a control character. The empty URI has nobody to call.
  const std::string bad[] = {"sip:bob@x?y", "sip:<bob>@x", "sip:bob@x>", "sip:\"bob\"@x", "sip:b ob@x",
                             "sip:bob@x\t", std::string("sip:bob@x\x01"), "sip:'bob'@x", ""};
  for (const std::string& uri : bad) {
    log_.lines.clear();
    KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    info.pParticipantList = &p;
    info.iParticipantListLen = 1;
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
    Run();
    // The whole log is compared, so these refusals may not add an "error" line as the
    // configuration refusals do.
    EXPECT_EQ((std::vector<std::string>{"handle:1"}), log_.lines) << uri;
  }
  // A type this manager does not make is refused the same way.
  std::string uri = "sip:bob@" + peer.hostport();
  KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  // This refusal is checked without a Run, so "handle:1" has to be in the log by the time
  // CreateSession returns.
  info.eSessionType = 5;
  info.pParticipantList = &p;
  info.iParticipantListLen = 1;
  log_.lines.clear();
  mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"handle:1"}), log_.lines);
  EXPECT_TRUE(Words(peer).empty());
  EXPECT_EQ(nullptr, mgr_->SessionAt(0));
  // Session calls with handles the table never gave do nothing.
  void* forged = reinterpret_cast<void*>(0x00040303);
  EXPECT_EQ(1, mgr_->AcceptSession(forged, nullptr));
  EXPECT_EQ(1, mgr_->CloseSession(nullptr, nullptr));
  KRCS_SESSION_INFO* out = nullptr;
  EXPECT_EQ(1, mgr_->GetSessionInfo(forged, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(CpmChat, TheTableHoldsFiveSessionsAndListsThemAll) {
  UdpPeer peer(LocalAddress());
  std::vector<void*> handles;
  // Each chat goes to another user at the same peer, which makes them five different contacts for
  // the manager.
  for (int i = 0; i < 5; ++i) handles.push_back(Open(peer, ("u" + std::to_string(i)).c_str()));
  for (void* h : handles) EXPECT_NE(nullptr, h);
  log_.lines.clear();
  EXPECT_EQ(nullptr, Open(peer, "u5"));
  EXPECT_TRUE(log_.Has("handle:1")) << "a sixth chat is refused through slot 5";
  // And a sixth incoming one gets 488.
  Words(peer);
  Send(peer, CpmInvite(peer, "sixth-in", Sdp("active")));
  Run();
  // There is no 180 here: with the table full the chat is refused before the peer is told that it
  // rings.
  EXPECT_EQ((std::vector<std::string>{"100", "488"}), Words(peer));
  void** list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(0, mgr_->GetActiveSessions(nullptr, &list, &count, nullptr));
  EXPECT_EQ(5u, count) << "no filter lists every session";
  // The caller owns the array but not the sessions it lists, so freeing it must leave the five
  // handles usable, which the next loop checks.
  EXPECT_EQ(0, mgr_->FreeSessionList(nullptr, list, count));
  for (void* h : handles) EXPECT_NE(nullptr, Session(h)) << "freeing the list leaves the sessions";
  std::string u2 = "sip:u2@" + peer.hostport();
  // The filter is the remote URI as given to CreateSession, so it selects the third chat alone. A
  // filter that matches no chat returns 1, and the test then has no list to free.
  ASSERT_EQ(0, mgr_->GetActiveSessions(nullptr, &list, &count, u2.c_str()));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(handles[2], list[0]);
  EXPECT_EQ(0, mgr_->FreeSessionList(nullptr, list, count));
  EXPECT_EQ(1, mgr_->GetActiveSessions(nullptr, &list, &count, "sip:nobody@example.org"));
}

TEST_F(CpmChat, RemovingASessionListenerMatchesTheTable) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  // A copy holds the same functions at another address. It must not match, because listeners are
  // told apart by the address of their table.
  KRCS_IM_SESSION_LISTENER other = kSessionTable;
  EXPECT_EQ(1, mgr_->RemoveSessionListener(h, &other));
  EXPECT_EQ(&kSessionTable, Session(h)->GetSessionListener());
  EXPECT_EQ(0, mgr_->RemoveSessionListener(h, &kSessionTable));
  EXPECT_EQ(nullptr, Session(h)->GetSessionListener());
  // Without a listener the session still ends and is deleted.
  Words(peer);
  // The end of a session may not depend on a host that listens: the 603 still has to remove it
  // from the table, though nobody hears "closed".
  Send(peer, Answer(Last("INVITE"), 603));
  Run();
  EXPECT_EQ(nullptr, Session(h));
  EXPECT_FALSE(log_.Has("closed"));
}

TEST_F(CpmChat, TheChatStatesOfAnIncomingChat) {
  UdpPeer peer(LocalAddress());
  Send(peer, CpmInvite(peer, "st-1", Sdp("active")));
  Run();
  void* h = OnlyHandle();
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  EXPECT_EQ(2u, s->GetImSessionState());
  mgr_->AcceptSession(h, nullptr);
  Run();
  EXPECT_EQ(2u, s->GetImSessionState()) << "connected only with the ACK";
  Words(peer);
  const vanstack::SipMessage& ok = Last("200");
  EXPECT_NE(std::string::npos, ok.Header("Contact")->find("+g.3gpp.icsi-ref="));
  Send(peer, InDialog(peer, ok, "ACK", 1, "st-ack"));
  Run();
  EXPECT_EQ(3u, s->GetImSessionState());
  EXPECT_TRUE(log_.Has("established"));
  // The BYE uses CSeq 2, one above the INVITE's, since requests inside a dialog have to count
  // upwards. The ACK before it repeats the INVITE's 1.
  Send(peer, InDialog(peer, ok, "BYE", 2, "st-bye"));
  Run();
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

}  // namespace

// ---------------------------------------------------------------------------
// Messaging

// What a chat reads of a received message/cpim text: each bad form dropped.
TEST(CpmChatMessagingCpim, ReceivedCpimIsReadWholeOrDropped) {
  // Builds the three layers of a CPIM message: its own headers, a blank line, the headers of the
  // wrapped content, another blank line and the body. The caller's IMDN headers go in before
  // DateTime, so each has to end with its own line end.
  auto cpim = [](const std::string& imdnHeaders, const std::string& mime, const std::string& body) {
    return "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
           "NS: imdn <urn:ietf:params:imdn>\r\n" +
           imdnHeaders + "DateTime: 2024-01-01T00:00:00Z\r\n\r\n" + mime + "\r\n" + body;
  };
  // The text is 19 + 4000 = 4019 bytes long and has a lone CR after its first 8 characters. A
  // reader that stops at a CR or copies into a small buffer would return a shorter text and fail
  // the comparison.
  const std::string text = "line one\rline two\r\n" + std::string(4000, 'x');
  const std::string textMime = "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  const std::string id = "imdn.Message-ID: 42\r\n";
  // The rows for accepted kinds show what is read from the headers. The others change one thing
  // each, such as a missing Content-Type or Message-ID, and expect the whole message to be
  // dropped. The long body has 70000 bytes, above 64 KiB = 65536. A dropped message must also
  // report that no notification was asked for.
  const struct {
    const char* name;
    std::string message;
    int kind;
    uint32_t asked;
  } rows[] = {
      {"a text, whole past its first CR and 3583 characters", cpim(id, textMime, text), RCS_CHAT_CPIM_TEXT, 0},
      {"both notifications asked",
       cpim(id + "imdn.Disposition-Notification: positive-delivery, display\r\n", textMime, text),
       RCS_CHAT_CPIM_TEXT, KRCS_DN_REQ_DELIVERY_AND_DISPLAY},
      {"display asked", cpim(id + "imdn.Disposition-Notification: display\r\n", textMime, text), RCS_CHAT_CPIM_TEXT,
       KRCS_DN_REQ_DISPLAY},
      {"an IMDN", cpim(id, "Content-Type: message/imdn+xml\r\nContent-Disposition: notification\r\n", "<imdn/>"),
       RCS_CHAT_CPIM_IMDN, 0},
      {"an is-composing", cpim(id, "Content-Type: application/im-iscomposing+xml\r\n", "<isComposing/>"),
       RCS_CHAT_CPIM_ISCOMPOSING, 0},
      {"no Content-Type", cpim(id, "Content-Length: 2\r\n", "hi"), RCS_CHAT_CPIM_DROP, 0},
      {"no Message-ID", cpim("", textMime, text), RCS_CHAT_CPIM_DROP, 0},
      {"no body", cpim(id, "Content-Type: text/plain\r\n", ""), RCS_CHAT_CPIM_DROP, 0},
      {"multipart",
       cpim(id, "Content-Type: multipart/mixed;boundary=\"b\"\r\n",
            "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b--\r\n"),
       RCS_CHAT_CPIM_DROP, 0},
      {"another type", cpim(id, "Content-Type: image/png\r\n", "png"), RCS_CHAT_CPIM_DROP, 0},
      {"over 64 KiB", cpim(id, "Content-Type: text/plain\r\n", std::string(70000, 'y')), RCS_CHAT_CPIM_DROP, 0},
      {"six dispositions",
       cpim(id + "imdn.Disposition-Notification: positive-delivery, negative-delivery, display, processing, "
                 "delivered, display\r\n",
            textMime, text),
       RCS_CHAT_CPIM_DROP, 0},
      {"malformed header", "no colon here\r\n\r\nContent-Type: text/plain\r\n\r\nhi", RCS_CHAT_CPIM_DROP, 0},
  };
  for (const auto& r : rows) {
    CPIMParser parser;
    RcsChatCpimIn in;
    EXPECT_EQ(r.kind, RcsChatReadCpim(&parser, r.message.data(), static_cast<unsigned>(r.message.size()), &in))
        << r.name;
    EXPECT_EQ(r.asked, in.eDnReq) << r.name;
    if (r.kind == RCS_CHAT_CPIM_TEXT) {
      // The content is given as a pointer and a length, so the string is built from both and no
      // terminator is assumed.
      EXPECT_EQ(text, std::string(in.pContent, in.uLength)) << r.name;
      EXPECT_STREQ("42", in.pMessageId) << r.name;
    }
  }
}

// What the chat writes reads back as it was given, and the ids of two
// chats are 8 digits at most and do not start alike.
TEST(CpmChatMessagingCpim, WrittenCpimReadsBackAndIdsStayShort) {
  CPIMParser parser;
  RcsChatCpimOut out;
  // The text mixes two-byte UTF-8 characters with a line break: 10 characters but 12 bytes. The
  // length passed on is in bytes, so counting characters would cut the end off.
  const std::string text = "gr\xC3\xBC\xC3\x9F\r\nzwei";
  out.pFrom = out.pTo = kRcsChatAnonymousUri;
  out.pMessageId = "12345678";
  out.bRequestDelivery = out.bRequestDisplay = true;
  out.pImdnRoute = "<sip:route@example.org>";
  out.pContent = text.c_str();
  out.uLength = static_cast<unsigned>(text.size());
  unsigned length = 0;
  char* body = RcsChatBuildCpim(&parser, out, &length);
  ASSERT_NE(nullptr, body);
  // The built body is a heap block with a length of its own. It is copied and freed here, and the
  // reading below works on the copy, which has to outlive the pointers in the parsed result.
  std::string written(body, length);
  __free(body);
  EXPECT_NE(std::string::npos, written.find("imdn.IMDN-Route: <sip:route@example.org>")) << written;
  EXPECT_NE(std::string::npos, written.find("From: <sip:anonymous@anonymous.invalid>")) << written;
  RcsChatCpimIn in;
  ASSERT_EQ(RCS_CHAT_CPIM_TEXT, RcsChatReadCpim(&parser, written.data(), length, &in)) << written;
  EXPECT_EQ(text, std::string(in.pContent, in.uLength));
  EXPECT_EQ(uint32_t{KRCS_DN_REQ_DELIVERY_AND_DISPLAY}, in.eDnReq);
  out.pContent = "";
  out.uLength = 0;
  EXPECT_EQ(nullptr, RcsChatBuildCpim(&parser, out, &length)) << "an empty text is refused";

  RcsChatMessageIds a, b;
  char ia[RcsChatMessageIds::kIdSize], ib[RcsChatMessageIds::kIdSize];
  ASSERT_EQ(1, a.Next(ia, sizeof ia));
  ASSERT_EQ(1, b.Next(ib, sizeof ib));
  EXPECT_LE(strlen(ia), 8u);
  EXPECT_STRNE(ia, ib) << "two chats start from different ids";
  char next[RcsChatMessageIds::kIdSize];
  a.Next(next, sizeof next);
  // Within one chat the ids are decimal numbers that go up by one, while two chats begin at
  // different numbers, so the same id does not come up for the first message of both.
  EXPECT_EQ(std::stoul(ia) + 1, std::stoul(next));
  // Four bytes hold three digits and the terminator, too few for this id. The call returns 0, as a
  // cut id could equal that of another message.
  EXPECT_EQ(0, a.Next(next, 4)) << "a short buffer is refused";
}

class CpmChatMessaging : public CpmChat {
 public:
  // An outgoing chat with the host's session table, its INVITE read off
  // the peer into *invite.
  void* OpenWatched(UdpPeer& peer, std::shared_ptr<vanstack::SipMessage>* invite) {
    // Returns nullptr when the chat, its listener or its INVITE is missing, so one ASSERT in the
    // test covers all three. The shared_ptr keeps the INVITE usable after later reads.
    void* h = Open(peer);
    if (!h || mgr_->AddSessionListener(h, &kSessionTable, &log_) != 0) return nullptr;
    Words(peer);
    *invite = last_.count("INVITE") ? last_.at("INVITE") : nullptr;
    return *invite ? h : nullptr;
  }
  void SetDispositions(uint8_t reqDelivery, uint8_t reqDisplay, uint8_t sendDelivery) {
    KRCS_DISPOSITION_CONFIG d{reqDelivery, reqDisplay, sendDelivery, 0};
    IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig(d);
  }
  void TearDown() override {
    // The dispositions live in the configuration singleton, so they are switched off again before
    // the fixture ends the device; otherwise the next test would begin with them.
    SetDispositions(0, 0, 0);
    CpmChat::TearDown();
  }
};

// A text asks for the notifications the host names as far as the
// disposition settings allow; a one-to-one chat's messages name nobody.
TEST_F(CpmChatMessaging, TextsAskForWhatTheDispositionsAllow) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  // The two blanks after the colon are part of the text that the builder writes, and the search is
  // for exact bytes.
  const char* kBoth = "imdn.Disposition-Notification:  positive-delivery, display\r\n";
  const char* kDelivery = "imdn.Disposition-Notification:  positive-delivery\r\n";
  const char* kDisplay = "imdn.Disposition-Notification:  display\r\n";
  // The result is what both the caller asks for and the settings allow. With delivery allowed and
  // display not, a request for both leaves "positive-delivery" alone; with only display allowed, a
  // request for delivery leaves no header at all.
  const struct {
    uint8_t delivery, display;
    KRCS_DN_REQ asked;
    const char* line;  // nullptr: no Disposition-Notification
  } rows[] = {
      {1, 1, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, kBoth}, {1, 1, KRCS_DN_REQ_DELIVERY, kDelivery},
      {1, 1, KRCS_DN_REQ_DISPLAY, kDisplay},            {1, 1, KRCS_DN_REQ_NONE, nullptr},
      {1, 0, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, kDelivery}, {0, 1, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, kDisplay},
      {0, 0, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, nullptr}, {0, 1, KRCS_DN_REQ_DELIVERY, nullptr},
  };
  for (const auto& r : rows) {
    SetDispositions(r.delivery, r.display, 0);
    unsigned length = 0;
    // The body is built directly on the session, so the pending chat needs no channel. The number
    // 2 is the byte length of "hi", and the returned block is the caller's to free.
    char* body = s->CreateCPIMBody("hi", 2, "123", CONTENT_TYPE_TEXT_PLAIN, r.asked, &length);
    ASSERT_NE(nullptr, body);
    const std::string text(body, length);
    __free(body);
    const std::string where = std::to_string(r.delivery) + std::to_string(r.display) + "/" + std::to_string(r.asked);
    if (r.line)
      EXPECT_NE(std::string::npos, text.find(r.line)) << where << "\n" << text;
    else
      EXPECT_EQ(std::string::npos, text.find("Disposition-Notification")) << where << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("From: <sip:anonymous@anonymous.invalid>\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("To: <sip:anonymous@anonymous.invalid>\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("imdn.Message-ID: 123\r\n")) << text;
  }
  // A notification never asks for one.
  unsigned length = 0;
  // The settings from the last row still apply here and allow display, so it is the content type
  // that keeps the request out of the notification.
  char* imdn = s->CreateCPIMBody("<imdn/>", 7, "124", CONTENT_TYPE_IMDN_XML, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, &length);
  ASSERT_NE(nullptr, imdn);
  const std::string text(imdn, length);
  __free(imdn);
  EXPECT_EQ(std::string::npos, text.find("Disposition-Notification")) << text;
  EXPECT_NE(std::string::npos, text.find("Content-Disposition: notification")) << text;
  mgr_->CancelSession(h, nullptr);
  Run();
}

// The delivery notification of the INVITE's first text goes in the early
// dialog (an in-dialog MESSAGE) while the chat is pending, only when the
// sender asked for it and this side sends delivery notifications.
TEST_F(CpmChatMessaging, TheFirstTextsNotificationTakesTheEarlyDialog) {
  const struct {
    const char* name;
    const char* asked;
    uint8_t send;
    bool message;
  } rows[] = {{"asked_and_sent", "positive-delivery", 1, true},
              {"not_asked", nullptr, 1, false},
              {"display_only", "display", 1, false},
              {"this_side_sends_none", "positive-delivery", 0, false}};
  int n = 0;
  for (const auto& r : rows) {
    SetDispositions(0, 0, r.send);
    UdpPeer peer(LocalAddress());
    std::string dn = r.asked ? std::string("imdn.Disposition-Notification: ") + r.asked + "\r\n" : "";
    std::string body = "--b1\r\nContent-Type: message/CPIM\r\n\r\nFrom: <sip:anonymous@anonymous.invalid>\r\n"
                       "To: <sip:anonymous@anonymous.invalid>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                       "imdn.Message-ID: m7\r\n" + dn +
                       "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi\r\n--b1\r\n"
                       "Content-Type: application/sdp\r\n\r\n" + Sdp("active") + "\r\n--b1--\r\n";
    Send(peer, CpmInvite(peer, "early-" + std::to_string(++n), body, "multipart/mixed;boundary=b1"));
    Run();
    auto words = Words(peer);
    EXPECT_EQ(r.message, std::find(words.begin(), words.end(), "MESSAGE") != words.end()) << r.name;
    if (r.message) {
      const vanstack::SipMessage& m = Last("MESSAGE");
      EXPECT_EQ("message/CPIM", *m.Header("Content-Type")) << r.name;
      // A MESSAGE carries no Contact under SIP, even when it goes inside a dialog.
      EXPECT_EQ(nullptr, m.Header("Contact")) << r.name;
      EXPECT_NE(nullptr, m.Header("Contribution-ID")) << r.name;
      const std::string b(m.body());
      EXPECT_NE(std::string::npos, b.find("<message-id>m7</message-id>")) << b;
      EXPECT_NE(std::string::npos, b.find("<delivered/>")) << b;
    }
    // The chat has to end before the next row, because each row's INVITE comes from the same
    // contact and would otherwise replace a chat that is still pending.
    mgr_->RejectSession(OnlyHandle(), nullptr);
    Run();
    Words(peer);
  }
}

// Host requests that cannot be sent are refused with status 1: an empty
// text, one above MaxSize1to1.
TEST_F(CpmChatMessaging, EmptyAndOversizedTextsAreRefused) {
  UdpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  // The limit includes its own value: "ten chars!" has 10 characters and is taken, "eleven char"
  // has 11 and is refused.
  Im()->MaxSize1to1 = 10;
  log_.lines.clear();
  EXPECT_EQ(1, mgr_->SendTextMessage(h, "", KRCS_DN_REQ_NONE, nullptr));
  EXPECT_EQ(1, mgr_->SendTextMessage(h, "eleven char", KRCS_DN_REQ_NONE, nullptr));
  EXPECT_EQ(0, mgr_->SendTextMessage(h, "ten chars!", KRCS_DN_REQ_NONE, nullptr)) << "queued until connected";
  // Counted before the cancel below, because a chat that ends refuses its waiting texts with the
  // same status line.
  EXPECT_EQ(2u, log_.Count("status:4:1"));
  EXPECT_EQ(1, mgr_->SendTextMessage(nullptr, "x", KRCS_DN_REQ_NONE, nullptr));
  Im()->MaxSize1to1 = 10240;
  mgr_->CancelSession(h, nullptr);
  Run();
}

// Delivery notifications outside a chat: 200 and slot 6 when the sender is
// the notification's recipient, 403 unreported when not, 415 for anything
// but a CPIM-wrapped IMDN.
TEST_F(CpmChatMessaging, OutOfDialogNotificationsAreCheckedAgainstTheirSender) {
  auto imdn = [](const std::string& recipient) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
                      "<message-id>77</message-id><datetime>2024-01-01T00:00:00Z</datetime>"
                      "<recipient-uri>" + recipient + "</recipient-uri><original-recipient-uri>" + recipient +
                      "</original-recipient-uri><delivery-notification><status><delivered/></status>"
                      "</delivery-notification></imdn>";
    return "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
           "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: n1\r\n\r\nContent-Type: message/imdn+xml\r\n"
           "Content-Disposition: notification\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
  };
  const struct {
    const char* name;
    std::string type, body;
    const char* answer;
    bool reported;
  } rows[] = {{"from_its_recipient", "message/cpim", imdn("sip:bob@example.org"), "200", true},
              {"from_another_party", "message/cpim", imdn("sip:carol@example.org"), "403", false},
              {"plain_text", "text/plain", "hello", "415", false},
              {"cpim_text", "message/cpim",
               "From: <sip:a@b>\r\nTo: <sip:c@d>\r\nNS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: n2\r\n\r\n"
               "Content-Type: text/plain\r\n\r\nhi",
               "415", false}};
  int n = 0;
  for (const auto& r : rows) {
    UdpPeer peer(LocalAddress());
    log_.lines.clear();
    std::string t = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    // The counter goes up here, and the lines below use the new value, so the branch, the From tag
    // and the Call-ID of one request carry the same number and differ from the other rows.
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-ood" + std::to_string(++n) + ";rport\n";
    t += "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b" + std::to_string(n) +
         "\nTo: <sip:alice@example.org>\nCall-ID: ood-" + std::to_string(n) + "\nCSeq: 1 MESSAGE\n";
    t += std::string("Accept-Contact: ") + kCpmAccept + "\n";
    t += "Content-Type: " + r.type + "\nContent-Length: " + std::to_string(r.body.size()) + "\n\n" + r.body;
    peer.SendTo(t, LocalAddress(), sipPort_);
    // The request went out through the peer's own SendTo and not the fixture's Send, so the count
    // of what was sent to the stack is raised by hand.
    ++sentToCore_;
    Run();
    EXPECT_EQ(std::vector<std::string>{r.answer}, Words(peer)) << r.name;
    // 77 is the id inside the notification's XML, the message it reports on. The n1 in the CPIM
    // headers is the id of the notification itself and must not reach the host.
    EXPECT_EQ(r.reported, log_.Has("service-delivery:77:1")) << r.name;
  }
}

// The manager's rules for a second incoming chat: one pending chat per
// contact (the newer replaces the older, which gets 486, and the host hears
// of it as replaced); "MaxConcurrentSession" counts the chats in the table,
// refusing the one beyond it with one 486 and closing none.
TEST_F(CpmChatMessaging, ASecondIncomingChatFollowsTheRules) {
  // In the first row one chat is offered although two INVITEs come in, since the second is
  // announced as a replacement and not as a new chat. A limit of 0 does not restrict the number.
  // With limit 1 the older chat stays up and the newer one gets the 486.
  const struct {
    const char* name;
    uint32_t limit;
    bool sameContact;
    std::vector<std::string> first, second;
    size_t offered;
    bool replaced;
  } rows[] = {
      {"same_contact_replaces", 0, true, {"100", "180", "486"}, {"100", "180"}, 1, true},
      {"limit_1_refuses_the_new_one", 1, false, {"100", "180"}, {"100", "180", "486"}, 1, false},
      {"limit_2_takes_both", 2, false, {"100", "180"}, {"100", "180"}, 2, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    Im()->dwMaxConcurrentSession = r.limit;
    log_.lines.clear();
    UdpPeer one(LocalAddress()), two(LocalAddress());
    const std::string tag = std::to_string(++n);
    Send(one, CpmInvite(one, "rule-a" + tag, Sdp("active")));
    Run();
    // For a different contact the standard From is dropped and another one added; both INVITEs
    // would otherwise come from Bob and the replacement rule would apply before the limit.
    std::string from = r.sameContact ? "" : "From: <sip:carol@example.org>;tag=c" + tag + "\n";
    Send(two, CpmInvite(two, "rule-b" + tag, Sdp("active"), "application/sdp",
                        r.sameContact ? std::vector<std::string>{} : std::vector<std::string>{"From"}, from));
    Run();
    EXPECT_EQ(r.first, Words(one)) << r.name;
    EXPECT_EQ(r.second, Words(two)) << r.name;
    EXPECT_EQ(r.offered, log_.Count("incoming")) << r.name;
    EXPECT_EQ(r.replaced, log_.Has("replaced")) << r.name;
    // Every chat still up is refused, so the next row starts afresh.
    void** list = nullptr;
    unsigned count = 0;
    if (mgr_->GetActiveSessions(nullptr, &list, &count, nullptr) == 0) {
      for (unsigned i = 0; i < count; ++i) mgr_->RejectSession(list[i], nullptr);
      // Frees the array alone. The sessions in it belong to the manager and end through the
      // rejects above.
      __free(list);
    }
    log_.handles.clear();
    Run();
    Words(one);
    Words(two);
    // The limit counts the chats in the table, so one left over would make the next row refuse its
    // first INVITE. The loop stops here rather than go on with wrong numbers.
    ASSERT_EQ(0u, mgr_->LiveSessions()) << r.name;
  }
  Im()->dwMaxConcurrentSession = 0;
}

// Two INVITEs that cross: an incoming one from the contact our own pending
// chat goes to. Both sides keep the chat whose Call-ID sorts lower: ours
// when the incoming one's sorts higher (it gets 486), else the incoming one,
// which replaces ours (slot 4).
TEST_F(CpmChatMessaging, CrossingInvitesKeepTheLowerCallId) {
  // The first characters decide the order whatever Call-ID our own chat has drawn from letters and
  // digits: in ASCII "~" sorts after them and "!" before them.
  const struct {
    const char* name;
    const char* callId;
    std::vector<std::string> incoming;
    bool replaced;
  } rows[] = {{"ours_sorts_lower", "~high", {"100", "180", "486"}, false},
              {"theirs_sorts_lower", "!low", {"100", "180"}, true}};
  for (const auto& r : rows) {
    UdpPeer peer(LocalAddress());
    void* ours = Open(peer);
    ASSERT_NE(nullptr, ours) << r.name;
    Words(peer);
    log_.lines.clear();
    // Our chat names the peer with its port, so this From does too; the two INVITEs have to be
    // seen as going between the same contacts for the rule to apply.
    std::string from = "From: <sip:bob@" + peer.hostport() + ">;tag=x1\n";
    Send(peer, CpmInvite(peer, r.callId, Sdp("active"), "application/sdp", {"From"}, from));
    Run();
    auto words = Words(peer);
    std::vector<std::string> answers;
    // Our own requests to this peer are left out: the INVITE may be repeated while it waits, and a
    // CANCEL follows when our chat is given up. What remains are the answers to the peer's INVITE.
    for (const std::string& w : words)
      if (w != "INVITE" && w != "CANCEL") answers.push_back(w);
    EXPECT_EQ(r.incoming, answers) << r.name;
    EXPECT_EQ(r.replaced, log_.Has("replaced")) << r.name;
    void** list = nullptr;
    unsigned count = 0;
    if (mgr_->GetActiveSessions(nullptr, &list, &count, nullptr) == 0) {
      // Either kind of chat may be the one left. Both calls are made because an incoming chat ends
      // by the reject and our own by the cancel, and the answering side cannot cancel.
      for (unsigned i = 0; i < count; ++i) {
        mgr_->RejectSession(list[i], nullptr);
        mgr_->CancelSession(list[i], nullptr);
      }
      __free(list);
    }
    Run();
    Words(peer);
  }
}

// Without a registrar a chat we open names the peer with its port, one it
// opens names it by its identity, without: the same contact there, and
// only there.
TEST(CpmChatMessagingContacts, OneContactWithOrWithoutItsPortOnlyWithoutARegistrar) {
  // In direct mode a port that one side lacks is passed over, but two different ports mean two
  // peers. Scheme and host ignore case and the user part does not. With a registrar the missing
  // port makes a difference again. A URI without a host matches only as identical text, and a null
  // never matches.
  const struct {
    const char *a, *b;
    bool direct, same;
  } rows[] = {
      {"sip:bob@127.0.0.5:20010", "sip:bob@127.0.0.5", true, true},
      {"sip:bob@127.0.0.5:20010;transport=tcp", "sip:bob@127.0.0.5", true, true},
      {"sip:bob@[::1]:20010", "sip:bob@[::1]", true, true},
      {"SIP:bob@Example.ORG:5060", "sip:bob@example.org", true, true},
      {"sip:bob@127.0.0.5:20010", "sip:bob@127.0.0.5:20010;transport=tcp", true, true},
      {"sip:bob@127.0.0.5:20010", "sip:bob@127.0.0.5:20020", true, false},  // two peers on one address
      {"sip:bob@[::1]:20010", "sip:bob@[::1]:20020", true, false},
      {"sip:bob@127.0.0.5:20010", "sip:bob@127.0.0.5", false, false},
      {"sip:bob@example.org", "sip:bob@example.org", false, true},
      {"sip:bob@127.0.0.5:20010", "sip:carol@127.0.0.5", true, false},
      {"sip:bob@127.0.0.5:20010", "sip:bob@127.0.0.6", true, false},
      {"sip:Bob@127.0.0.5", "sip:bob@127.0.0.5", true, false},  // the user part keeps its case
      {"tel:+15550100", "sip:+15550100@example.org", true, false},
      {"sip:bob@", "sip:bob@", true, true},                       // the same text
      {"sip:bob@:1", "sip:bob@", true, false},                    // no host: nothing to compare
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.same, chattext::SameContact(r.a, r.b, r.direct)) << r.a << " / " << r.b << " direct " << r.direct;
  EXPECT_FALSE(chattext::SameContact(nullptr, "sip:bob@example.org", true));
}

// The answering side knows the peer's a=max-size from the offer: a text
// whose message would be larger is refused at once (status 1), a smaller
// one is taken.
TEST_F(CpmChatMessaging, ATextAboveThePeersMaxSizeIsRefused) {
  UdpPeer peer(LocalAddress());
  // The attribute follows the last line of the SDP and so belongs to its m=message section.
  Send(peer, CpmInvite(peer, "max-1", Sdp("active") + "a=max-size:400\r\n"));
  Run();
  void* h = OnlyHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  mgr_->AcceptSession(h, nullptr);
  Run();
  log_.lines.clear();
  // The peer's limit applies to the finished CPIM message, not to the text. 40 characters leave
  // room for its headers within 400 bytes; with 390 the headers would have to fit into 10.
  EXPECT_EQ(0, mgr_->SendTextMessage(h, std::string(40, 's').c_str(), KRCS_DN_REQ_NONE, nullptr));
  EXPECT_EQ(1, mgr_->SendTextMessage(h, std::string(390, 'b').c_str(), KRCS_DN_REQ_NONE, nullptr))
      << "390 characters are within MaxSize1to1, their message is not within 400 bytes";
  EXPECT_EQ(1u, log_.Count("status:4:1")) << ::testing::PrintToString(log_.lines);
  mgr_->RejectSession(h, nullptr);
  // The chat is already accepted, so the reject before this line is refused and it takes the close
  // to end it.
  mgr_->CloseSession(h, nullptr);
  Run();
}

// The calling side learns the peer's limit from the answer: texts sent
// before it wait; at the answer one above the limit is refused (status 1)
// and the others go on; when the chat ends unanswered each waiting text
// is refused.
TEST_F(CpmChatMessaging, TextsSentBeforeTheAnswerWaitForThePeersMaxSize) {
  {
    // The two halves use separate peers in their own blocks, so no message of the first chat is
    // read as part of the second.
    UdpPeer peer(LocalAddress());
    std::shared_ptr<vanstack::SipMessage> inv;
    void* h = OpenWatched(peer, &inv);
    ASSERT_NE(nullptr, h);
    log_.lines.clear();
    EXPECT_EQ(0, mgr_->SendTextMessage(h, std::string(40, 's').c_str(), KRCS_DN_REQ_NONE, nullptr));
    EXPECT_EQ(0, mgr_->SendTextMessage(h, std::string(390, 'b').c_str(), KRCS_DN_REQ_NONE, nullptr));
    EXPECT_EQ(0u, log_.Count("status:4:1")) << "nothing known yet";
    // The answer does two things at once: it brings the limit of 400, by which the waiting texts
    // are judged, and names a path nobody serves, so that the channel fails and the chat ends.
    Send(peer, Answer(*inv, 200, "Contact: <sip:bob@" + peer.hostport() + ">\nContent-Type: application/sdp\n",
                      Sdp("passive", "msrp://127.0.0.201:1/peer1;tcp") + "a=max-size:400\r\n"));
    Run();
    EXPECT_EQ(1u, log_.Count("status:4:1")) << ::testing::PrintToString(log_.lines);
    Advance(100);
    Words(peer);
    if (last_.count("BYE")) Send(peer, Answer(Last("BYE"), 200));
    Run();
    // The shorter text passed the size check and was handed on. The failure of the channel
    // afterwards must not report it as refused as well.
    EXPECT_EQ(1u, log_.Count("status:4:1")) << "nothing more refused " << ::testing::PrintToString(log_.lines);
  }
  {
    UdpPeer peer(LocalAddress());
    std::shared_ptr<vanstack::SipMessage> inv;
    void* h = OpenWatched(peer, &inv);
    ASSERT_NE(nullptr, h);
    log_.lines.clear();
    EXPECT_EQ(0, mgr_->SendTextMessage(h, "one", KRCS_DN_REQ_NONE, nullptr));
    EXPECT_EQ(0, mgr_->SendTextMessage(h, "two", KRCS_DN_REQ_NONE, nullptr));
    Send(peer, Answer(*inv, 486));
    Run();
    EXPECT_EQ(2u, log_.Count("status:4:1")) << ::testing::PrintToString(log_.lines);
    EXPECT_TRUE(log_.Has("closed"));
    // The search starts at "closed", so a refusal logged after it would be counted. The host may
    // drop its records on "closed", and a later status would refer to a chat it no longer knows.
    const auto closed = std::find(log_.lines.begin(), log_.lines.end(), "closed");
    EXPECT_EQ(0, std::count(closed, log_.lines.end(), "status:4:1")) << "refused before the host hears closed";
  }
}

// A received message larger than this side's a=max-size is dropped whole
// (never handed on cut); one within it reaches the host.
TEST_F(CpmChatMessaging, AReceivedMessageAboveOurMaxSizeIsDroppedWhole) {
  // Set before the chat is opened, because the INVITE already announces this limit in its
  // a=max-size.
  Im()->MaxSize1to1 = 400;
  UdpPeer peer(LocalAddress());
  std::shared_ptr<vanstack::SipMessage> inv;
  void* h = OpenWatched(peer, &inv);
  ASSERT_NE(nullptr, h);
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  EXPECT_NE(std::string::npos, inv->body().find("a=max-size:400")) << "the limit this side offers";
  auto cpim = [](const std::string& id, const std::string& text) {
    return "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
           "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: " + id +
           "\r\n\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  };
  // The limit is applied to the whole CPIM message. Its headers take 186 bytes for both ids here,
  // so "big" comes to 186 + 380 = 566 and is over 400, while "small" comes to 186 + 5 = 191. The
  // large one goes first, which also shows that a dropped message does not stop the next.
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"big", std::string(380, 'x')},
                                 std::pair<std::string, std::string>{"small", "hello"}}) {
    std::string body = cpim(id, text);
    // The chat has no channel yet, so the finished message is handed to the session as the media
    // side would do it. The data points into body, which stays alive until the call returns.
    RCS_MEDIA_DATA d{};
    d.nEventID = eRCS_MEDIA_EVT_BUFFER_RECV_DONE;
    d.eContentType = RCS_IM_CONTENT_CPIM;
    d.pData = body.data();
    d.nLength = static_cast<uint32_t>(body.size());
    s->HandleMediaEvent(&d);
  }
  EXPECT_TRUE(log_.Has("message:small:hello")) << ::testing::PrintToString(log_.lines);
  for (const std::string& l : log_.lines) EXPECT_NE(0u, l.find("message:big")) << "no part of it reached the host";
  Im()->MaxSize1to1 = 10240;
  mgr_->CancelSession(h, nullptr);
  Run();
}

// The calling side has no way for a notification while its INVITE is
// pending (no channel, and the early dialog is the answerer's to use): a
// text the answerer sends in the early dialog is taken (200) and reaches
// the host, its delivery notification and the host's display notification
// are dropped (the display request says so), nothing goes to the peer.
TEST_F(CpmChatMessaging, TheCallingSidesNotificationsWhilePendingAreDropped) {
  // Sending delivery notifications is switched on, so their absence below comes from the state of
  // the chat and not from the settings.
  SetDispositions(0, 0, 1);
  UdpPeer peer(LocalAddress());
  std::shared_ptr<vanstack::SipMessage> inv;
  void* h = OpenWatched(peer, &inv);
  ASSERT_NE(nullptr, h);
  Send(peer, Answer(*inv, 180));
  Run();
  const std::string text = "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
                           "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: e1\r\n"
                           "imdn.Disposition-Notification: positive-delivery, display\r\n\r\n"
                           "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nearly";
  std::string m = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
  m += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-early-m1;rport\nMax-Forwards: 70\n";
  // The peer speaks inside the dialog of our INVITE, so From and To change places. Our From header
  // already has its tag, the peer's side needs its own, and the Call-ID stays that of the INVITE;
  // together they lead the stack to the right chat. The CSeq starts at 1 because each side counts
  // its own requests.
  m += "From: " + *inv->Header("To") + ";tag=peer1\nTo: " + *inv->Header("From") + "\n";
  m += "Call-ID: " + *inv->Header("Call-ID") + "\nCSeq: 1 MESSAGE\nContent-Type: message/CPIM\n";
  m += "Content-Length: " + std::to_string(text.size()) + "\n\n" + text;
  log_.lines.clear();
  Send(peer, m);
  Run();
  EXPECT_TRUE(log_.Has("message:e1:early")) << ::testing::PrintToString(log_.lines);
  // The host asked for this notification itself, so it is told of the refusal with request 7 and
  // result 1. The automatic delivery notification has no request behind it and is dropped without
  // a status.
  EXPECT_EQ(1, mgr_->SendDisplayStatus(h, "e1", nullptr));
  EXPECT_TRUE(log_.Has("status:7:1")) << ::testing::PrintToString(log_.lines);
  Run();
  EXPECT_EQ(std::vector<std::string>{"200"}, Words(peer)) << "the MESSAGE answered, nothing sent";
  mgr_->CancelSession(h, nullptr);
  Run();
  Words(peer);
}
