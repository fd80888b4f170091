// CPM chats through the chat manager against sipp on loopback, with a
// plain-socket MSRP end of the test for the media: an outgoing chat whose
// INVITE sipp checks and answers with a passive path to the test's channel
// (the empty SEND arrives, sipp's BYE closes), an answer whose path leads
// nowhere (error 2), incoming offers of each set-up role (the answer's role
// and the connection checked), offers missing a required header or with a
// bad SDP (exactly one final answer), and a CANCEL after the 180. sipp's
// exit status is the peer's verdict. Each case has its own reserved
// loopback address and ports. The messaging cases: the first text of an
// offered chat confirmed in the early dialog, a Session-Replaces naming no
// chat, two chats from one contact, notifications outside any chat, and
// the first text of an outgoing chat carried in its INVITE.
#define VANSTACK_SIPP VANRICH_SIPP
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "host_lines.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "KRCSConfigTypes.h"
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
struct HostLog : vanrichtest::HostLines {
  void* incoming = nullptr;
  void* replacing = nullptr;
  RcsCpmImSvcMgr* mgr = nullptr;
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
    [](void*, void* ud, KRCS_DELIVERY_STATUS_INFO* st) {
      Log(ud)->Add(std::string("delivery:") + (st->pMsgID ? st->pMsgID : "") + ":" + std::to_string(st->eMsgStatus));
    },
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
    [](void* ud, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO*, const char* firstId, KRCS_CONTENT_INFO* first) {
      if (firstId && first && first->pTextMsg)
        Log(ud)->Add(std::string("first:") + firstId + ":" + std::string(first->pTextMsg, first->iTotalSize));
      // The host takes the session's table at once, as the host program does.
      Log(ud)->mgr->AddSessionListener(info->pSessionHandle, &kSessionTable, ud);
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        Log(ud)->incoming = info->pSessionHandle;
      }
      Log(ud)->Add("incoming");
    },
    [](void* ud, void*, KRCS_SESSION_INFO* info) {
      Log(ud)->mgr->AddSessionListener(info->pSessionHandle, &kSessionTable, ud);
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        Log(ud)->replacing = info->pSessionHandle;
      }
      Log(ud)->Add("replaced");
    },
    [](void* ud, KRCS_STATUSCODE s, void*, const char* id, void*) {
      Log(ud)->Add("handle:" + std::to_string(s));
      if (id) Log(ud)->Add(std::string("first-id:") + id);
    },
    [](void* ud, KRCS_DELIVERY_STATUS_INFO* st) {
      Log(ud)->Add(std::string("service-delivery:") + (st->pMsgID ? st->pMsgID : "") + ":" +
                   std::to_string(st->eMsgStatus));
    },
};


class ChatSipp : public siptest::SipIntegrationTest {
 protected:
  void StartChat() {
    StartPlatform();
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
  // -key arguments from name, value pairs, with the core's port.
  std::vector<std::string> Keys(const std::vector<std::string>& pairs) const {
    std::vector<std::string> out = CoreKey();
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      out.push_back("-key");
      out.push_back(pairs[i]);
      out.push_back(pairs[i + 1]);
    }
    return out;
  }
  // An outgoing one-to-one chat, with its first text when one is given.
  void OpenTo(const std::string& uri, const std::string& firstText = "") {
    OnTask([this, uri, firstText] {
      KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
      KRCS_SESSION_CREATION_INFO info{};
      info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
      info.pParticipantList = &p;
      info.iParticipantListLen = 1;
      KRCS_CONTENT_INFO first{};
      first.eContentType = KRCS_CONTENT_TYPE_TEXT;
      first.pTextMsg = const_cast<char*>(firstText.c_str());
      first.iTotalSize = static_cast<uint32_t>(firstText.size());
      mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, firstText.empty() ? nullptr : &first, nullptr,
                          nullptr);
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
  StartChat();
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(addr_));
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uas_msrp.xml", addr_, sipp_port_, "", false,
                         Keys({"msrp_port", std::to_string(msrp.Port())})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, false));
  OpenTo("sip:peer@" + addr_ + ":" + std::to_string(sipp_port_));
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
  StartChat();
  testnet::ReservedPort dead(addr_);  // held, never listened on
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uas_answer.xml", addr_, sipp_port_, "", false,
                         Keys({"msrp_port", std::to_string(dead.Number())})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, false));
  OpenTo("sip:peer@" + addr_ + ":" + std::to_string(sipp_port_));
  EXPECT_TRUE(log_.Wait("error:2", 40)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(5));
}

// {offer's role, the answer's role, this side connects}
struct RoleCase {
  const char* name;
  const char* offer;
  const char* answer;
  bool weConnect;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class ChatSippRole : public ChatSipp, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(ChatSippRole, TheAnswerTakesTheOtherRoleAndTheChannelComesUp) {
  const RoleCase& c = GetParam();
  StartChat();
  MsrpPeer msrp;
  // Only named in the offer when the library listens and the test connects.
  testnet::ReservedPort named(addr_);
  uint16_t port = static_cast<uint16_t>(named.Number());
  if (c.weConnect) {
    ASSERT_TRUE(msrp.Listen(addr_, 0, "sipp2"));
    port = msrp.Port();
  }
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_offer.xml", addr_, sipp_port_, Remote(), false,
                         Keys({"setup", c.offer, "msrp_port", std::to_string(port)})));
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
    ::testing::Values(RoleCase{"ActPass", "actpass", "passive", false},
                      RoleCase{"Active", "active", "passive", false},
                      RoleCase{"Passive", "passive", "active", true}),
    [](const ::testing::TestParamInfo<RoleCase>& i) { return std::string(i.param.name); });

// {the header names (X-Unused drops one), the m= line, the one final answer}
struct RefusedCase {
  const char* name;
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
  StartChat();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_refused_" + c.final + ".xml", addr_, sipp_port_, Remote(), false,
                         Keys({"contrib", c.contrib, "conv", c.conv, "contact", c.contact, "sdp_m", c.media})));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_FALSE(log_.Has("incoming")) << "the host is offered nothing";
  EXPECT_TRUE(WaitGone(5));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ChatSippRefused,
    ::testing::Values(
        RefusedCase{"NoContributionId", "X-Unused", "Conversation-ID", "Contact",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"NoConversationId", "Contribution-ID", "X-Unused", "Contact",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"NoContact", "Contribution-ID", "Conversation-ID", "X-Unused",
                    "m=message 9 TCP/MSRP *", "400"},
        RefusedCase{"BadSdp", "Contribution-ID", "Conversation-ID", "Contact", "m=audio 9 RTP/AVP 0",
                    "488"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(ChatSipp, ACallerCancellingAfterTheRingingIsReported) {
  StartChat();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_cancel.xml", addr_, sipp_port_, Remote(), false, CoreKey()));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Wait("cancelled", 5)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 5)) << log_.All();
  EXPECT_TRUE(WaitGone(5));
}

// ---------------------------------------------------------------------------
// Messaging against sipp

class CpmChatMessagingSipp : public ChatSipp {
 protected:
  void TearDown() override {
    if (mgr_) {
      OnTask([] {
        IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 0, 0});
        Im()->firstMessageInvite = 0;
      });
    }
    ChatSipp::TearDown();
  }
  static RCS_IM_CONFIG* Im() {
    return static_cast<RCS_IM_CONFIG*>(IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  }
  void* Incoming() {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.incoming;
  }
  void* Replacing() {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.replacing;
  }
};

// sipp offers a chat whose INVITE carries the first text asking for a
// delivery notification: the host is offered the text with the chat, and
// the notification reaches sipp in the early dialog while its INVITE is
// pending (sipp checks it and answers 200); the host then rejects (486).
TEST_F(CpmChatMessagingSipp, TheFirstTextsNotificationReachesTheCallerWhileItsInviteIsPending) {
  StartChat();
  OnTask([] { IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 1, 0}); });
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_first_message.xml", addr_, sipp_port_, Remote(), false, CoreKey()));
  ASSERT_TRUE(log_.Wait("incoming", 10)) << log_.All();
  EXPECT_TRUE(log_.Has("first:sipp-m1:hello test")) << log_.All();
  void* h = Incoming();
  OnTask([this, h] { mgr_->RejectSession(h, nullptr); });
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_TRUE(WaitGone(5));
}

// A chat that replaces a contribution id no chat has: one 481, and the
// host is offered nothing.
TEST_F(CpmChatMessagingSipp, ASessionReplacesNamingNoChatGets481) {
  StartChat();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_refused_481.xml", addr_, sipp_port_, Remote(), false,
                         Keys({"contrib", "Contribution-ID", "conv", "Conversation-ID", "contact", "Contact",
                               "sdp_m", "m=message 9 TCP/MSRP *"})));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_FALSE(log_.Has("incoming")) << log_.All();
  EXPECT_FALSE(log_.Has("replaced")) << log_.All();
  EXPECT_TRUE(WaitGone(5));
}

// Two chats offered by one contact, one after the other: the newer one
// takes the older one's place (the older gets 486, the host hears of the
// newer through the replaced slot, not as a second incoming chat); the
// host then rejects the newer one (486).
TEST_F(CpmChatMessagingSipp, ASecondChatFromTheSameContactReplacesThePendingOne) {
  StartChat();
  Sipp first;
  ASSERT_TRUE(first.Start(kChat + "chat_uac_pending_486.xml", addr_, sipp_port_, Remote(), false,
                          Keys({"extra", "X-Call: first"})));
  ASSERT_TRUE(log_.Wait("incoming", 10)) << log_.All();
  testnet::ReservedPort secondPort(addr_);
  Sipp second;
  ASSERT_TRUE(second.Start(kChat + "chat_uac_pending_486.xml", addr_, secondPort.Number(), Remote(), false,
                           Keys({"extra", "X-Call: second"})));
  ASSERT_TRUE(log_.Wait("replaced", 10)) << log_.All();
  EXPECT_EQ(0, first.Wait()) << "the replaced chat's one 486: " << first.Errors();
  EXPECT_EQ(1u, log_.Count("incoming")) << log_.All();
  void* h = Replacing();
  ASSERT_NE(nullptr, h);
  EXPECT_NE(Incoming(), h);
  OnTask([this, h] { mgr_->RejectSession(h, nullptr); });
  EXPECT_EQ(0, second.Wait()) << second.Errors();
  EXPECT_TRUE(WaitGone(5));
}

// Notifications outside any chat, each with its one answer (sipp checks
// 200, 403, 415): only the one from the party it names as recipient
// reaches the host.
TEST_F(CpmChatMessagingSipp, NotificationsOutsideAChatAreAnsweredByWhoSentThem) {
  StartChat();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uac_ood_imdn.xml", addr_, sipp_port_, Remote(), false, CoreKey()));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_EQ(1u, log_.Count("service-delivery:sipp-n1:" + std::to_string(KRCS_DS_DELIVERED))) << log_.All();
  EXPECT_FALSE(log_.Has("incoming"));
}

// With firstMessageInvite 1 the first text goes in the INVITE (sipp checks
// the Subject and the two parts in order) and never again over the
// channel once it is up.
TEST_F(CpmChatMessagingSipp, WithFirstMessageInviteTheFirstTextTravelsInTheInviteOnly) {
  StartChat();
  OnTask([] { Im()->firstMessageInvite = 1; });
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(addr_));
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "chat_uas_first_message.xml", addr_, sipp_port_, Remote(), true,
                         Keys({"msrp_port", std::to_string(msrp.Port())})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  OpenTo("sip:peer@" + addr_ + ":" + std::to_string(sipp_port_) + ";transport=tcp", "hello\nsipp");
  ASSERT_TRUE(log_.Wait("established", 10)) << log_.All();
  ASSERT_TRUE(msrp.WaitSends(1, 10000)) << "the active end's empty SEND";
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(msrp.WaitClosed(5000));
  for (const msrptest::MsrpSend& send : msrp.Sends())
    EXPECT_EQ(std::string::npos, send.body.find("sipp")) << "the first text went over the channel too:\n" << send.body;
  EXPECT_TRUE(WaitGone(5));
}

}  // namespace
