// CPM chats through the chat manager against sipp on loopback, with a
// plain-socket MSRP end of the test for the media: an outgoing chat whose
// INVITE sipp checks and answers with a passive path to the test's channel
// (the empty SEND arrives, sipp's BYE closes), an answer whose path leads
// nowhere (error 2), incoming offers of each set-up role (the answer's role
// and the connection checked), offers missing a required header or with a
// bad SDP (exactly one final answer), and a CANCEL after the 180. sipp's
// exit status is the peer's verdict. Each case binds its own 127.0.0.N
// (210 and up).
#define VANSTACK_SIPP VANRICH_SIPP
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsCpmImSvcMgr.h"
#include "msrp_peer.h"
#include "rcs_init.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace {

using msrptest::MsrpPeer;
using siptest::Sipp;

constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
const std::string kChat = "../../vanrich/scenarios/";

// What the host heard, shared with the test thread.
struct HostLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void* incoming = nullptr;
  RcsCpmImSvcMgr* mgr = nullptr;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(s);
    cv.notify_all();
  }
  bool Wait(const std::string& s, int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds),
                       [&] { return std::find(lines.begin(), lines.end(), s) != lines.end(); });
  }
  bool Has(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mu);
    std::string out;
    for (auto& l : lines) out += l + " ";
    return out;
  }
};
HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

KRCS_IM_SESSION_LISTENER kSessionTable = {
    [](void*, void* ud) { Log(ud)->Add("established"); },
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    nullptr,
    nullptr,
    [](void*, void* ud, unsigned, unsigned code, const char*) { Log(ud)->Add("error:" + std::to_string(code)); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

KRCS_IM_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO*, const char*, KRCS_CONTENT_INFO*) {
      // The host takes the session's table at once, as the host program does.
      Log(ud)->mgr->AddSessionListener(info->pSessionHandle, &kSessionTable, ud);
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        Log(ud)->incoming = info->pSessionHandle;
      }
      Log(ud)->Add("incoming");
    },
    [](void* ud, void*, KRCS_SESSION_INFO*) { Log(ud)->Add("replaced"); },
    [](void* ud, KRCS_STATUSCODE s, void*, const char*, void*) { Log(ud)->Add("handle:" + std::to_string(s)); },
    nullptr,
};

// A loopback port nothing listens on (bound, read back, closed).
uint16_t DeadPort(const std::string& addr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class ChatSipp : public siptest::SipIntegrationTest {
 protected:
  void StartChat(const std::string& addr) {
    StartPlatform(addr);
    OnTask([] {
      zuStackTestDisableRegistrationClient();
      IMSCdSvcMgrIf::SetProvider(nullptr);
      IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([] { zuStackTestServiceAvailable(0, 0, kCpmTag); });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([this] {
      mgr_ = static_cast<RcsCpmImSvcMgr*>(IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, RcsMakeImManager(kCpmTag, 1)));
      ASSERT_NE(nullptr, mgr_);
      log_.mgr = mgr_;
      mgr_->SetEnablerInstanceIndex(2);
      mgr_->AddListener(&kServiceTable, &log_);
    });
    ASSERT_TRUE(log_.Wait("available:0", 5)) << log_.All();
  }
  void TearDown() override {
    if (mgr_) {
      OnTask([this] {
        IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
        mgr_ = nullptr;
        EXPECT_EQ(0u, tymemlog_outstanding(TYMEMLOG_CAT_IM)) << "every chat object went with the manager";
        IMSRcs::DeleteRcsObject();
        RcsInit::DeleteRcsInitObject();
      });
    }
    SipIntegrationTest::TearDown();
    IMSCdSvcMgrIf::SetProvider(nullptr);
  }
  void OpenTo(const std::string& uri) {
    OnTask([this, uri] {
      KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
      KRCS_SESSION_CREATION_INFO info{};
      info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
      info.pParticipantList = &p;
      info.iParticipantListLen = 1;
      mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
    });
  }
  // Sessions still in the manager's table (read on the task).
  int Live() {
    int n = 0;
    OnTask([this, &n] {
      for (unsigned short i = 0; i < RcsCpmImSvcMgr::kMaxSessions; ++i) n += mgr_->SessionAt(i) ? 1 : 0;
    });
    return n;
  }
  // Waits (bounded) until the manager holds no session, also none ended.
  bool WaitGone(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      size_t held = 0;
      OnTask([this, &held] { held = mgr_->EndedCount(); });
      if (Live() == 0 && held == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  RcsCpmImSvcMgr* mgr_ = nullptr;
  HostLog log_;
};

TEST_F(ChatSipp, OutgoingChatReachesThePassiveChannelAndThePeersByeClosesIt) {
  StartChat("127.0.0.210");
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(addr_));
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uas_msrp.xml", addr_, 5070, "", false,
                         {"-key", "msrp_port", std::to_string(msrp.Port())}));
  ASSERT_TRUE(sipp.WaitListening(addr_, 5070, false));
  OpenTo("sip:peer@" + addr_ + ":5070");
  ASSERT_TRUE(log_.Wait("established", 10)) << log_.All();
  ASSERT_TRUE(msrp.WaitSends(1, 10000)) << "the active end's empty SEND";
  std::vector<msrptest::MsrpSend> sends = msrp.Sends();
  EXPECT_TRUE(sends[0].body.empty());
  EXPECT_EQ("msrp://" + addr_ + ":" + std::to_string(msrp.Port()) + "/sipp1;tcp", sends[0].toPath);
  EXPECT_EQ(0u, sends[0].fromPath.find("msrp://" + addr_ + ":"));
  EXPECT_FALSE(log_.Has("closed")) << "the channel came up before the peer hung up";
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(msrp.WaitClosed(5000)) << "the channel went with the chat";
  EXPECT_TRUE(WaitGone(5));
  EXPECT_TRUE(log_.Has("handle:0"));
  EXPECT_FALSE(log_.Has("error:2"));
}

TEST_F(ChatSipp, AnAnswerWhosePathLeadsNowhereGivesError2) {
  StartChat("127.0.0.211");
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uas_answer.xml", addr_, 5070, "", false,
                         {"-key", "msrp_port", std::to_string(DeadPort(addr_))}));
  ASSERT_TRUE(sipp.WaitListening(addr_, 5070, false));
  OpenTo("sip:peer@" + addr_ + ":5070");
  EXPECT_TRUE(log_.Wait("error:2", 40)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(5));
}

// {offer's role, the answer's role, this side connects}
struct RoleCase {
  const char* name;
  const char* addr;
  const char* offer;
  const char* answer;
  bool weConnect;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class ChatSippRole : public ChatSipp, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(ChatSippRole, TheAnswerTakesTheOtherRoleAndTheChannelComesUp) {
  const RoleCase& c = GetParam();
  StartChat(c.addr);
  MsrpPeer msrp;
  uint16_t port = 0;
  if (c.weConnect) {
    ASSERT_TRUE(msrp.Listen(addr_, 0, "sipp2"));
    port = msrp.Port();
  } else {
    port = DeadPort(addr_);  // only named in the offer: the library listens, the test connects
  }
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_offer.xml", addr_, 5070, addr_ + ":5060", false,
                         {"-key", "setup", c.offer, "-key", "msrp_port", std::to_string(port)}));
  ASSERT_TRUE(log_.Wait("incoming", 10)) << log_.All();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    h = log_.incoming;
  }
  OnTask([this, h] { mgr_->AcceptSession(h, nullptr); });
  ASSERT_TRUE(log_.Wait("status:0:0", 5)) << log_.All();
  ASSERT_TRUE(log_.Wait("established", 10)) << log_.All();
  uint32_t active = 2;
  int role = -1;
  char local[RcsCpmImSession::kTextSize] = {};
  OnTask([this, h, &active, &role, &local] {
    auto* s = static_cast<RcsCpmImSession*>(mgr_->GetSessionObjectBySessionHandle(h));
    ASSERT_NE(nullptr, s);
    active = s->IsMsrpActive();
    role = s->LocalSdp()->mlines.media_array[0].setup.role;
    s->ConstructMsrpUrl(local, 1);
  });
  EXPECT_EQ(c.weConnect ? 1u : 0u, active);
  EXPECT_EQ(std::string(c.answer) == "active" ? DMX_SDP_SETUP_ACTIVE : DMX_SDP_SETUP_PASSIVE, role)
      << "the answer sent a=setup:" << c.answer;
  if (c.weConnect) {
    ASSERT_TRUE(msrp.WaitSends(1, 10000)) << "the library's empty SEND";
    EXPECT_EQ(std::string(local) + ";tcp", msrp.Sends()[0].fromPath);
  } else {
    ASSERT_TRUE(msrp.Connect("msrp://" + addr_ + ":" + std::to_string(port) + "/sipp2;tcp", local));
    EXPECT_TRUE(msrp.WaitResponses(1, 10000)) << "the library's passive end answers the first SEND";
  }
  EXPECT_TRUE(log_.Wait("closed", 15)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(5));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, ChatSippRole,
    ::testing::Values(RoleCase{"ActPass", "127.0.0.212", "actpass", "passive", false},
                      RoleCase{"Active", "127.0.0.213", "active", "passive", false},
                      RoleCase{"Passive", "127.0.0.214", "passive", "active", true}),
    [](const ::testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

// {the header names (X-Unused drops one), the m= line, the one final answer}
struct RefusedCase {
  const char* name;
  const char* addr;
  const char* contrib;
  const char* conv;
  const char* contact;
  const char* media;
  const char* final;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ChatSippRefused : public ChatSipp, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ChatSippRefused, GetsExactlyOneFinalAnswer) {
  const RefusedCase& c = GetParam();
  StartChat(c.addr);
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_refused_" + c.final + ".xml", addr_, 5070, addr_ + ":5060", false,
                         {"-key", "contrib", c.contrib, "-key", "conv", c.conv, "-key", "contact", c.contact, "-key",
                          "sdp_m", c.media}));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_FALSE(log_.Has("incoming")) << "the host is offered nothing";
  EXPECT_TRUE(WaitGone(5));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ChatSippRefused,
    ::testing::Values(
        RefusedCase{"NoContributionId", "127.0.0.215", "X-Unused", "Conversation-ID", "Contact",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"NoConversationId", "127.0.0.216", "Contribution-ID", "X-Unused", "Contact",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"NoContact", "127.0.0.217", "Contribution-ID", "Conversation-ID", "X-Unused",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"BadSdp", "127.0.0.218", "Contribution-ID", "Conversation-ID", "Contact", "m=audio 9 RTP/AVP 0",
                    "488"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(ChatSipp, ACallerCancellingAfterTheRingingIsReported) {
  StartChat("127.0.0.219");
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_cancel.xml", addr_, 5070, addr_ + ":5060", false));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Wait("cancelled", 5)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 5)) << log_.All();
  EXPECT_TRUE(WaitGone(5));
}

}  // namespace
