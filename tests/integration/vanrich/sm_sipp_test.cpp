// Pager-mode sending against sipp on loopback: the wire form of the MESSAGE
// (CPIM with its notification requests, the plain text of operator mode 6,
// the retry with credentials) and the one outcome the host hears of each
// answer. The task runs on its own thread on the real clock; each test has
// its own reserved 127.0.0.N, the core on any free port there and sipp on a
// reserved one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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
#include "reserve.h"
#include "sipp_runner.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::Sipp;

const char kCpmTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";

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
};

struct Case {
  const char* name;
  const char* scenario;
  unsigned mode;  // operator mode
  uint32_t dn;
  const char* text;
  const char* outcome;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SmPagerSipp : public ::testing::TestWithParam<Case> {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };
  void SetUp() override {
    addr_ = address_.Text();
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    char pattern[] = "/tmp/vanrich-smsipp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
    zuDplTestSetSetting("state_dir", stateDir_.c_str());
    zuDplTestSetSetting("net.local_address", addr_.c_str());
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", "sipp-secret");
    baselineSm_ = tymemlog_outstanding(TYMEMLOG_CAT_SM);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Idle();
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
  }
  void TearDown() override {
    OnTask([this] {
      delete mgr_;
      mgr_ = nullptr;
      IMSRcs::DeleteRcsObject();
    });
    zuDplTestReset();
    EXPECT_EQ(baselineSm_, tymemlog_outstanding(TYMEMLOG_CAT_SM)) << "messaging objects left";
    for (const char* k : {"state_dir", "net.local_address", "sip.local_port", "identity.public_user_id",
                          "identity.private_user_id", "identity.home_domain", "identity.password"})
      zuDplTestSetSetting(k, nullptr);
    std::error_code ignored;
    if (!stateDir_.empty()) std::filesystem::remove_all(stateDir_, ignored);
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  static void OnTask(std::function<void()> fn) { ASSERT_TRUE(vanrichtest::RunOnTask(std::move(fn))); }
  void AwaitHost(size_t n, int seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (host_.All().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Idle();
  }

  // One text to uri from the task, as the host's copy would carry it.
  void SendText(const std::string& uri, const std::string& text, uint32_t dn) {
    OnTask([&] {
      ASSERT_TRUE(mgr_->isRegistered());
      mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
      std::string to = uri;
      KRCS_RECIPIENT_INFO r{to.data(), nullptr, KRCS_COPY_CONTROL_TO};
      KRCS_CONTENT_INFO content{};
      content.eContentType = KRCS_CONTENT_TYPE_TEXT;
      content.pTextMsg = __strdup(text.c_str());
      KRCS_SM_MESSAGE_INFO m{};
      m.pRecipientList = &r;
      m.iRecipientCount = 1;
      m.pContent = &content;
      m.eDNReq = dn;
      mgr_->RcsSmSvcMgr_SendStandaloneMessage(&m, &host_);
      // What the task's copy of the host's record would release.
      __free(content.pTextMsg);
      if (content.pContent) {
        __free(content.pContent->pContentType);
        __free(content.pContent);
      }
      if (m.pIDHeaderInfo) {
        __free(m.pIDHeaderInfo->pConversationID);
        __free(m.pIDHeaderInfo->pContributionID);
        __free(m.pIDHeaderInfo);
      }
    });
  }

  // The manager for the CPM tag in operator mode `mode`.
  void MakeManager(unsigned mode) {
    OnTask([&] {
      IMSConfigMgr* cfg = IMSConfigMgr::PeekInstance();
      cfg->m_RcsCfg.eOperationMode = mode;
      cfg->GetAutoConfigStore()->Config_GetServices()->standaloneMsgAuth = 1;
      cfg->GetAutoConfigStore()->Config_GetCPM()->MaxSizeStandalone = 100000;
      mgr_ = dynamic_cast<RcsSmSvcMgr*>(RcsGetManagerMakers().pMakeSm(kCpmTag));
    });
  }

  testnet::ReservedAddress address_;
  testnet::ReservedPort sippPortHold_{address_.Text()};
  App app_;
  Host host_;
  RcsSmSvcMgr* mgr_ = nullptr;
  std::string addr_, stateDir_;
  unsigned baselineSm_ = 0;
};

TEST_P(SmPagerSipp, TheMessageOnTheWireAndItsOneOutcome) {
  const Case& c = GetParam();
  Sipp sipp;
  const int port = sippPortHold_.Number();
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, port, ""));
  ASSERT_TRUE(sipp.WaitBound(addr_, port));
  const std::string uri = "sip:bob@" + addr_ + ":" + std::to_string(port);
  MakeManager(c.mode);
  ASSERT_NE(nullptr, mgr_);
  SendText(uri, c.text, c.dn);
  AwaitHost(2);
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_EQ((std::vector<std::string>{"status 0", c.outcome}), host_.All());
}

INSTANTIATE_TEST_SUITE_P(
    Sm, SmPagerSipp,
    ::testing::Values(Case{"CpimDelivery200", "sm_uas_cpim_200.xml", 0, KRCS_DN_REQ_DELIVERY, "hello sipp", "sent"},
                      Case{"CpimBoth202", "sm_uas_cpim_dn4_202.xml", 0, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, "hi",
                           "sent"},
                      Case{"Mode6Plain486", "sm_uas_plain_486.xml", eIMS_OPRT_MODE_OTHER, KRCS_DN_REQ_NONE,
                           "hello sipp\nsecond line", "error 9"},
                      Case{"Challenge401Then200", "sm_uas_401_200.xml", 0, KRCS_DN_REQ_DELIVERY, "again", "sent"}),
    [](const auto& p) { return std::string(p.param.name); });

// Large mode against sipp: the INVITE and its offer are checked by the
// scenario; a 486 gives error 486, a 200 whose MSRP path leads nowhere gives
// one error 12 and a BYE. Never a success.
class SmLargeSipp : public SmPagerSipp {};

TEST_P(SmLargeSipp, TheInviteOnTheWireAndItsOneError) {
  const Case& c = GetParam();
  Sipp sipp;
  const int port = sippPortHold_.Number();
  // Reserved and never bound: a connection there is refused.
  testnet::ReservedPort dead(addr_);
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, port, "", "u1", {"-key", "msrp_port", std::to_string(dead.Number())}));
  ASSERT_TRUE(sipp.WaitBound(addr_, port));
  MakeManager(c.mode);
  ASSERT_NE(nullptr, mgr_);
  SendText("sip:bob@" + addr_ + ":" + std::to_string(port), std::string(2000, 'l'), c.dn);
  AwaitHost(2);
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_EQ((std::vector<std::string>{"status 0", c.outcome}), host_.All());
  OnTask([&] { EXPECT_EQ(0u, mgr_->LargeModeObjCount()); });
}

INSTANTIATE_TEST_SUITE_P(
    SmLarge, SmLargeSipp,
    ::testing::Values(Case{"Busy486", "sm_large_uas_486.xml", 0, KRCS_DN_REQ_DELIVERY, nullptr, "error 486"},
                      Case{"DeadMsrpPath", "sm_large_uas_dead_path.xml", 0, KRCS_DN_REQ_DELIVERY, nullptr, "error 12"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
