// Pager-mode sending against real peers on loopback. sipp checks the wire
// form of the MESSAGE (CPIM with its notification requests, the plain text
// of operator mode 6, the retry with credentials, two recipients through the
// exploder, a short code, a file) and gives each answer, or none; baresip, a
// plain SIP client, prints the text it takes and refuses CPIM. The host hears
// one outcome of each. The task runs on its own thread on the real clock;
// each test has its own reserved 127.0.0.N, the core on any free port there
// and the peer on a reserved one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSRcs.h"
#include "KRCSServices_dplctx.h"
#include "KSMService.h"
#include "RcsSmSvcMgr.h"
#include "../../unit/vanrich/sm_message.h"
#include "reserve.h"
#include "sip_baresip.h"
#include "sipp_runner.h"
#include "task_fixture.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::Sipp;

const char kCpmTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";
const char kSipImTag[] = "+g.oma.sip-im";

// What the host heard, guarded: callbacks run on the task's thread.
struct Host {
  Host() {
    table.HandleServiceReqStatus = [](void* ud, unsigned, const KRCS_REQ_STATUS* s) {
      static_cast<Host*>(ud)->Add("status " + std::to_string(s ? s->eStatusCode : 99));
    };
    table.HandleSmResponseSuccess = [](void* ud, unsigned, KRCS_IMDN_REQ_INFO*) {
      static_cast<Host*>(ud)->Add("sent");
    };
    table.HandleSmError = [](void* ud, unsigned, KRCS_ERROR e, const char*) {
      static_cast<Host*>(ud)->Add("error " + std::to_string(e));
    };
    // Large-mode invitations (their transaction id is kept for the answer).
    table.HandleIncomingInvitation = [](void* ud, unsigned id, KRCS_SM_INCOMING_MSG_INFO* m) {
      auto* self = static_cast<Host*>(ud);
      const KRCS_CONTENT_INFO* c = m && m->pMsgInfo ? m->pMsgInfo->pContent : nullptr;
      self->invitation = id;
      self->Add(c && c->pFileInfo && c->pFileInfo->pFileName ? std::string("invitation file ") + c->pFileInfo->pFileName
                                                            : std::string("invitation"));
    };
    table.HandleInvitationCancelled = [](void* ud, unsigned) { static_cast<Host*>(ud)->Add("cancelled"); };
    table.HandleTransferStarted = [](void* ud, unsigned) { static_cast<Host*>(ud)->Add("started"); };
    table.HandleTransferTerminatedByRemote = [](void* ud, unsigned) { static_cast<Host*>(ud)->Add("terminated"); };
    table.HandleReceiveSuccess = [](void* ud, unsigned, KRCS_SM_INCOMING_MSG_INFO*) {
      static_cast<Host*>(ud)->Add("received");
    };
  }
  void Add(const std::string& h) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(h);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mu);
    return heard;
  }
  KRCS_SM_SERVICE_LISTENER table{};
  std::mutex mu;
  std::vector<std::string> heard;
  std::atomic<unsigned> invitation{0};
};

// The task with its core on the reserved address, a messaging manager made
// by the installed maker, and the host's table.
class SmPagerPeer : public vanrichtest::TaskTest {
 protected:
  void SetUp() override {
    addr_ = address_.Text();
    baselineSm_ = tymemlog_outstanding(TYMEMLOG_CAT_SM);
    std::vector<std::pair<std::string, std::string>> settings = {
        {"net.local_address", addr_},
        {"sip.local_port", "0"},
        {"identity.public_user_id", "sip:alice@example.org"},
        {"identity.private_user_id", "alice@example.org"},
        {"identity.home_domain", "example.org"},
        {"identity.password", "sipp-secret"}};
    // Timer F after 64 x 50 ms, for the case nobody answers.
    if (quickTimers_) settings.emplace_back("sip.t1_ms", "50");
    for (auto& kv : extraSettings_) settings.push_back(kv);
    StartTask(std::move(settings));
  }
  void TearDown() override {
    StopTask([this] {
      delete mgr_;
      mgr_ = nullptr;
    });
    EXPECT_EQ(baselineSm_, tymemlog_outstanding(TYMEMLOG_CAT_SM)) << "messaging objects left";
  }
  void AwaitHost(size_t n, int seconds = 15) {
    Await([&] { return host_.All().size() >= n; }, seconds);
    Idle();
  }

  // The manager for this tag (NULL: short code) in this operator mode.
  void Make(const char* tag, unsigned mode) {
    OnTask([&] {
      IMSConfigMgr* cfg = IMSConfigMgr::PeekInstance();
      cfg->m_RcsCfg.eOperationMode = mode;
      cfg->GetAutoConfigStore()->Config_GetServices()->standaloneMsgAuth = 1;
      cfg->GetAutoConfigStore()->Config_GetCPM()->MaxSizeStandalone = 100000;
      mgr_ = dynamic_cast<RcsSmSvcMgr*>(RcsGetManagerMakers().pMakeSm(tag));
    });
    ASSERT_NE(nullptr, mgr_);
    OnTask([&] {
      ASSERT_TRUE(mgr_->isRegistered());
      mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
    });
  }
  // Hands a message to the manager on the task, where the record (the
  // task's copy of the host's) is made and released.
  void Send(const std::function<std::unique_ptr<smtest::Message>()>& make) {
    OnTask([&] {
      std::unique_ptr<smtest::Message> m = make();
      mgr_->RcsSmSvcMgr_SendStandaloneMessage(&m->info, &host_);
    });
  }

  bool quickTimers_ = false;
  std::vector<std::pair<std::string, std::string>> extraSettings_;
  testnet::ReservedAddress address_;
  testnet::ReservedPort peerPortHold_{address_.Text()};
  Host host_;
  RcsSmSvcMgr* mgr_ = nullptr;
  std::string addr_;
  unsigned baselineSm_ = 0;
};

struct Case {
  const char* name;
  const char* scenario;
  unsigned mode;  // operator mode
  uint32_t dn;
  const char* text;
  const char* outcome;
  const char* tag = kCpmTag;  // NULL: short code
  // Two recipients, bob (To) and carol (Cc), through the exploder at sipp.
  bool twoRecipients = false;
  // The 1000-byte file with NULs instead of the text.
  bool file = false;
  const char* transport = "u1";  // above the UDP limit the request comes over TCP
  bool quickTimers = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SmPagerSipp : public SmPagerPeer, public ::testing::WithParamInterface<Case> {
 protected:
  SmPagerSipp() { quickTimers_ = GetParam().quickTimers; }
};

TEST_P(SmPagerSipp, TheMessageOnTheWireAndItsOneOutcome) {
  const Case& c = GetParam();
  Sipp sipp;
  const int port = peerPortHold_.Number();
  const bool tcp = std::string(c.transport) == "t1";
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, port, "", c.transport));
  ASSERT_TRUE(sipp.WaitBound(addr_, port, tcp)) << sipp.Errors();
  ASSERT_NO_FATAL_FAILURE(Make(c.tag, c.mode));
  std::vector<std::string> to = {"sip:bob@" + addr_ + ":" + std::to_string(port)};
  if (c.twoRecipients) {
    to = {"sip:bob@example.org", "sip:carol@example.org"};
    OnTask([&] {
      auto* im = IMSConfigMgr::PeekInstance()->GetAutoConfigStore()->Config_GetIM();
      const std::string exploder = "sip:exploder@" + addr_ + ":" + std::to_string(port);
      __strlcpy(im->exploder_uri, exploder.c_str(), sizeof im->exploder_uri);
      im->max_adhoc_group_size = 5;
    });
  }
  if (c.file) {
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
    std::ofstream(stateDir_ + "/pic.bin", std::ios::binary) << bytes;
  }
  Send([&] {
    auto m = std::make_unique<smtest::Message>(to, c.text, c.dn);
    if (c.twoRecipients) m->list[1].eCopyControl = KRCS_COPY_CONTROL_CC;
    if (c.file) {
      m->SetFile(stateDir_, "pic.bin", "image/png");
      // The host's copy types a file's content as text.
      m->content.pContent = static_cast<KRCS_CONTENT*>(__malloc(sizeof(KRCS_CONTENT)));
      memset(m->content.pContent, 0, sizeof(KRCS_CONTENT));
      m->content.pContent->pContentType = __strdup("text/plain");
    }
    return m;
  });
  AwaitHost(2, c.quickTimers ? 20 : 15);
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_EQ((std::vector<std::string>{"status 0", c.outcome}), host_.All());
}

// No instantiation prefix: the names start with the suite's.
INSTANTIATE_TEST_SUITE_P(
    , SmPagerSipp,
    ::testing::Values(Case{"CpimDelivery200", "sm_uas_cpim_200.xml", 0, KRCS_DN_REQ_DELIVERY, "hello sipp", "sent"},
                      Case{"CpimBoth202", "sm_uas_cpim_dn4_202.xml", 0, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, "hi",
                           "sent"},
                      Case{"Mode6Plain486", "sm_uas_plain_486.xml", eIMS_OPRT_MODE_OTHER, KRCS_DN_REQ_NONE,
                           "hello sipp\nsecond line", "error 9"},
                      Case{"Challenge401Then200", "sm_uas_401_200.xml", 0, KRCS_DN_REQ_DELIVERY, "again", "sent"},
                      Case{.name = "TwoRecipients200",
                           .scenario = "sm_uas_two_recipients_200.xml",
                           .mode = 0,
                           .dn = KRCS_DN_REQ_DELIVERY,
                           .text = "to both",
                           .outcome = "sent",
                           .twoRecipients = true,
                           .transport = "t1"},
                      Case{.name = "ShortCode200",
                           .scenario = "sm_uas_short_code_200.xml",
                           .mode = eIMS_OPRT_MODE_OTHER,
                           .dn = KRCS_DN_REQ_NONE,
                           .text = "STOP",
                           .outcome = "sent",
                           .tag = nullptr},
                      Case{.name = "FileWithNuls200",
                           .scenario = "sm_uas_file_200.xml",
                           .mode = eIMS_OPRT_MODE_OTHER,
                           .dn = KRCS_DN_REQ_DELIVERY,
                           .text = "",
                           .outcome = "sent",
                           .tag = kSipImTag,
                           .file = true,
                           .transport = "t1"},
                      Case{.name = "NoAnswer",
                           .scenario = "sm_uas_silent.xml",
                           .mode = 0,
                           .dn = KRCS_DN_REQ_DELIVERY,
                           .text = "anyone there",
                           .outcome = "error 9",
                           .quickTimers = true}),
    [](const auto& p) { return std::string(p.param.name); });

// baresip without registration on the reserved address and port, as bob.
class SmPagerBaresip : public SmPagerPeer {
 protected:
  void SetUp() override {
    if (!siptest::Baresip::Available()) GTEST_SKIP() << "baresip is not installed";
    SmPagerPeer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(baresip_.Start(addr_, peerPortHold_.Number(), {.aor = "sip:bob@" + addr_})) << baresip_.error();
  }
  std::string Bob() const { return "sip:bob@" + addr_ + ":" + std::to_string(peerPortHold_.Number()); }
  siptest::Baresip baresip_;
};

TEST_F(SmPagerBaresip, PrintsThePlainTextOfOperatorMode6) {
  ASSERT_NO_FATAL_FAILURE(Make(kCpmTag, eIMS_OPRT_MODE_OTHER));
  Send([&] { return std::make_unique<smtest::Message>(std::vector<std::string>{Bob()}, "hello baresip", KRCS_DN_REQ_NONE); });
  AwaitHost(2);
  EXPECT_EQ((std::vector<std::string>{"status 0", "sent"}), host_.All());
  EXPECT_TRUE(baresip_.WaitForLog("sip:alice@example.org: \"hello baresip", 5000)) << baresip_.Log();
}

TEST_F(SmPagerBaresip, RefusesCpimWith415WhichIsError9) {
  ASSERT_NO_FATAL_FAILURE(Make(kCpmTag, 0));
  Send([&] { return std::make_unique<smtest::Message>(std::vector<std::string>{Bob()}, "hello cpim", KRCS_DN_REQ_DELIVERY); });
  AwaitHost(2);
  EXPECT_EQ((std::vector<std::string>{"status 0", "error 9"}), host_.All());
  EXPECT_EQ(0, baresip_.CountInLog("hello cpim")) << baresip_.Log();
}

// Large mode against sipp: the INVITE and its offer are checked by the
// scenario; a 486 gives error 486, a 200 whose MSRP path leads nowhere gives
// one error 12 and a BYE. Never a success.
class SmLargeSipp : public SmPagerPeer, public ::testing::WithParamInterface<Case> {};

TEST_P(SmLargeSipp, TheInviteOnTheWireAndItsOneError) {
  const Case& c = GetParam();
  Sipp sipp;
  const int port = peerPortHold_.Number();
  // Reserved and never bound: a connection there is refused.
  testnet::ReservedPort dead(addr_);
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, port, "", "u1", {"-key", "msrp_port", std::to_string(dead.Number())}));
  ASSERT_TRUE(sipp.WaitBound(addr_, port)) << sipp.Errors();
  ASSERT_NO_FATAL_FAILURE(Make(c.tag, c.mode));
  const std::string to = "sip:bob@" + addr_ + ":" + std::to_string(port);
  Send([&] { return std::make_unique<smtest::Message>(std::vector<std::string>{to}, std::string(2000, 'l'), c.dn); });
  AwaitHost(2);
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  // A 200 connects the session before its MSRP path fails: whether the
  // connection is refused at once or a moment later decides whether the
  // host hears it started first.
  std::vector<std::string> heard = host_.All();
  heard.erase(std::remove(heard.begin(), heard.end(), std::string("started")), heard.end());
  EXPECT_EQ((std::vector<std::string>{"status 0", c.outcome}), heard);
  OnTask([&] { EXPECT_EQ(0u, mgr_->LargeModeObjCount()); });
}

INSTANTIATE_TEST_SUITE_P(
    SmLarge, SmLargeSipp,
    ::testing::Values(Case{"Busy486", "sm_large_uas_486.xml", 0, KRCS_DN_REQ_DELIVERY, "", "error 486"},
                      Case{"DeadMsrpPath", "sm_large_uas_dead_path.xml", 0, KRCS_DN_REQ_DELIVERY, "", "error 12"}),
    [](const auto& p) { return std::string(p.param.name); });

// Large mode receiving from a sipp UAC: the offer of a text, and of a file
// named "../../x" (set-up actpass, and passive on a path nobody listens
// on), accepted; the scenario checks the 200's answer. Each ends before any
// content: one early-end report, never a received message. A CANCEL after
// the ringing reaches the host once and sipp sees 487.
struct UacCase {
  const char* name;
  const char* scenario;
  const char* setup;
  bool accept;
  std::vector<std::string> heard;
};
void PrintTo(const UacCase& c, std::ostream* os) { *os << c.name; }

class SmLargeSippUac : public SmPagerPeer, public ::testing::WithParamInterface<UacCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vanrich-smlarge-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    downloads_ = pattern;
    extraSettings_ = {{"fs.download_dir", downloads_}};
    SmPagerPeer::SetUp();
  }
  void TearDown() override {
    SmPagerPeer::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(downloads_, ignored);
  }
  std::string downloads_;
};

TEST_P(SmLargeSippUac, AnOfferFromSippIsAnsweredAndItsEndReportedOnce) {
  const UacCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make(kCpmTag, 0));
  const std::string core = addr_ + ":" + std::to_string(zuDplGetSipLocalPort());
  testnet::ReservedPort dead(addr_);
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, peerPortHold_.Number(), core, "u1",
                         {"-key", "msrp_port", std::to_string(dead.Number()), "-key", "setup", c.setup}));
  AwaitHost(1);
  ASSERT_FALSE(host_.All().empty()) << sipp.Errors();
  if (c.accept) OnTask([&] { EXPECT_EQ(0, mgr_->RcsSmSvcMgr_AcceptInvite(host_.invitation, nullptr)); });
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  AwaitHost(c.heard.size());
  Await([&] {
    unsigned n = 1;
    OnTask([&] { n = mgr_->LargeModeObjCount(); });
    return n == 0;
  }, 10);
  EXPECT_EQ(c.heard, host_.All());
  OnTask([&] { EXPECT_EQ(0u, mgr_->LargeModeObjCount()); });
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::is_empty(downloads_, ignored)) << "nothing kept of a message that never came";
}

INSTANTIATE_TEST_SUITE_P(
    SmLarge, SmLargeSippUac,
    ::testing::Values(
        UacCase{"Text", "sm_large_uac_text.xml", "active", true, {"invitation", "started", "terminated"}},
        UacCase{"FileActpass", "sm_large_uac_file_actpass.xml", "actpass", true,
                {"invitation file x", "started", "terminated"}},
        UacCase{"FilePassive", "sm_large_uac_file_passive.xml", "passive", true,
                {"invitation file x", "started", "terminated"}},
        UacCase{"CancelEarly", "sm_large_uac_cancel.xml", "active", false, {"invitation", "cancelled"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
