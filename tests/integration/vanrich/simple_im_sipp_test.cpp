// Simple-IM chats through the chat manager against sipp on loopback, with
// a plain-socket MSRP end of the test for the media: sipp as the peer checks
// a one-to-one INVITE (headers, the text and the offer); as the conference
// focus it checks a group INVITE and takes REFERs for one and for two
// participants; as the caller it offers a chat (with Referred-By, or with
// a From without angle brackets) and waits for the delivered notification while its
// INVITE is pending. sipp's exit status is the peer's verdict. Each case has
// its own reserved loopback address and ports.
#define VANSTACK_SIPP VANRICH_SIPP
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "host_lines.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "IMSConfigMgr.h"
#include "RcsCpmImSvcMgr.h"
#include "RcsImSvcMgr.h"
#include "msrp_peer.h"
#include "rcs_init.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace {

using msrptest::MsrpPeer;
using siptest::Sipp;

constexpr const char* kTag = "+g.oma.sip-im";
const std::string kChat = "../../vanrich/scenarios/";

// What the host heard, shared with the test thread.
struct HostLog : vanrichtest::HostLines {
  void* incoming = nullptr;
  void* created = nullptr;
  RcsImSvcMgr* mgr = nullptr;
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
      if (info->iParticipantListLen == 1) Log(ud)->Add(std::string("from:") + info->pParticipantList[0].pURI);
      Log(ud)->Add("type:" + std::to_string(info->eSessionType));
      // The host takes the session's table at once, as the host program does.
      Log(ud)->mgr->AddSessionListener(info->pSessionHandle, &kSessionTable, ud);
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        Log(ud)->incoming = info->pSessionHandle;
      }
      Log(ud)->Add("incoming");
    },
    [](void* ud, void*, KRCS_SESSION_INFO*) { Log(ud)->Add("replaced"); },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char*, void*) {
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        if (handle) Log(ud)->created = handle;
      }
      Log(ud)->Add("handle:" + std::to_string(s));
    },
    nullptr,
};



class SimpleImChatSipp : public siptest::SipIntegrationTest {
 protected:
  void StartChat() {
    StartPlatform();
    OnTask([] {
      zuStackTestDisableRegistrationClient();
      IMSCdSvcMgrIf::SetProvider(nullptr);
      IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([] { zuStackTestServiceAvailable(0, 0, kTag); });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([this] {
      mgr_ = static_cast<RcsImSvcMgr*>(IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, RcsMakeImManager(kTag, 0)));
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
        IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 0, 0});
        IMSRcs::DeleteRcsObject();
        RcsInit::DeleteRcsInitObject();
      });
    }
    SipIntegrationTest::TearDown();
    IMSCdSvcMgrIf::SetProvider(nullptr);
  }
  std::vector<std::string> Keys(const std::vector<std::string>& pairs) const {
    std::vector<std::string> out = CoreKey();
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      out.push_back("-key");
      out.push_back(pairs[i]);
      out.push_back(pairs[i + 1]);
    }
    return out;
  }
  void* Handle() {
    std::lock_guard<std::mutex> lock(log_.mu);
    return log_.created;
  }

  RcsImSvcMgr* mgr_ = nullptr;
  HostLog log_;
};

// sipp as the one-to-one peer checks the INVITE's headers and parts.
TEST_F(SimpleImChatSipp, TheOneToOneInviteCarriesItsHeadersTheTextAndTheOffer) {
  StartChat();
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(addr_));
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "sim_uas_one_to_one.xml", addr_, sipp_port_, Remote(), true,
                         Keys({"msrp_port", std::to_string(msrp.Port())})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  std::string uri = "sip:peer@" + addr_ + ":" + std::to_string(sipp_port_) + ";transport=tcp";
  OnTask([this, uri] {
    KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    info.pParticipantList = &p;
    info.iParticipantListLen = 1;
    KRCS_CONTENT_INFO first{};
    first.pTextMsg = const_cast<char*>("hello sipp");
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, &first, nullptr, nullptr);
  });
  ASSERT_TRUE(log_.Wait("established", 10)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Has("handle:0"));
}

// sipp as the conference focus checks the group INVITE, then takes a REFER
// for one participant and one for two; each 202 is request 3 status 0.
TEST_F(SimpleImChatSipp, AGroupInviteAndItsRefersAreTakenByTheFocus) {
  StartChat();
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(addr_));
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "sim_uas_group_refer.xml", addr_, sipp_port_, Remote(), true,
                         Keys({"msrp_port", std::to_string(msrp.Port())})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  std::string factory = "sip:conf@" + addr_ + ":" + std::to_string(sipp_port_) + ";transport=tcp";
  OnTask([this, factory] {
    auto* im = static_cast<RCS_IM_CONFIG*>(IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
    __strlcpy(im->conf_fcty_uri, factory.c_str(), sizeof im->conf_fcty_uri);
    std::string bob = "sip:bob@example.org", carol = "sip:carol@example.org";
    KRCS_PARTICIPANT p[2] = {{bob.data(), nullptr, 0}, {carol.data(), nullptr, 0}};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
    info.pParticipantList = p;
    info.iParticipantListLen = 2;
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(log_.Wait("established", 10)) << log_.All();
  void* h = Handle();
  ASSERT_NE(nullptr, h);
  OnTask([this, h] {
    std::string dave = "sip:dave@example.org";
    KRCS_PARTICIPANT one{dave.data(), nullptr, 0};
    mgr_->AddParticipants(h, &one, 1, nullptr);
  });
  ASSERT_TRUE(log_.Wait("status:3:0", 10)) << log_.All();
  log_.Add("mark");
  OnTask([this, h] {
    std::string dave = "sip:dave@example.org", erin = "sip:erin@example.org";
    KRCS_PARTICIPANT two[2] = {{dave.data(), nullptr, 0}, {erin.data(), nullptr, 0}};
    mgr_->AddParticipants(h, two, 2, nullptr);
  });
  EXPECT_TRUE(log_.WaitAfter("mark", "status:3:0", 10)) << log_.All();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

// {From, the extra header line, the party the host is offered, the type}
struct PendingCase {
  const char* name;
  std::string from;
  std::string extra;
  std::string party;
  std::string type;
};
void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }
class SimpleImChatSippPending : public SimpleImChatSipp, public ::testing::WithParamInterface<PendingCase> {};

// sipp as the caller: the delivered notification of the INVITE's first text
// reaches it in the dialog while the INVITE is pending; then a 486.
TEST_P(SimpleImChatSippPending, TheDeliveredNotificationArrivesWhileTheInviteIsPending) {
  const PendingCase& c = GetParam();
  StartChat();
  OnTask([] { IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 1, 0}); });
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kChat + "sim_uac_pending_imdn.xml", addr_, sipp_port_, Remote(), false,
                         Keys({"from", c.from, "extra", c.extra})));
  ASSERT_TRUE(log_.Wait("incoming", 10)) << log_.All();
  EXPECT_TRUE(log_.Has("from:" + c.party) || c.type == "type:0") << log_.All();
  EXPECT_TRUE(log_.Has(c.type)) << log_.All();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    h = log_.incoming;
  }
  OnTask([this, h] { mgr_->RejectSession(h, nullptr); });
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(
    Callers, SimpleImChatSippPending,
    ::testing::Values(PendingCase{"ReferredBy", "\"Bob\" <sip:bob@example.org>", "Referred-By: <sip:carol@example.org>",
                                  "sip:carol@example.org", "type:0"},
                      PendingCase{"AddrSpecFrom", "sip:bob@example.org", "X-None: 1", "sip:bob@example.org",
                                  "type:1"}),
    [](const ::testing::TestParamInfo<PendingCase>& i) { return std::string(i.param.name); });

}  // namespace
