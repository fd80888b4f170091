// Capability discovery against sipp on loopback: the wire form of the
// outgoing OPTIONS and of the 200 to an incoming one, and what the host
// hears of each outcome (200 with feature tags, 404, 480, no answer). The
// platform task runs on its own thread on the real clock; each test has its
// own reserved 127.0.0.N, the core on any free port there and sipp on a
// reserved one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IMSRcs.h"
#include "KCDService.h"
#include "RcsCdSvcMgr.h"
#include "reserve.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "sipp_runner.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::Sipp;

// What the host heard, guarded: callbacks run on the task's thread.
struct Host {
  Host() {
    table.pCdUpdateFn = [](void* ud, KRCS_STATUSCODE s, char* uri, KRCS_CD_UPDATE_INFO* info, void*) {
      auto* self = static_cast<Host*>(ud);
      std::lock_guard<std::mutex> lock(self->mu);
      self->statuses.push_back(s);
      self->uris.push_back(uri ? uri : "");
      self->codes.push_back(info ? info->uSipResponseCode : 0);
      self->records.push_back(info && info->pCdInfo ? *info->pCdInfo : KRCSCDINFO{});
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return codes.size();
  }
  KRCS_CD_SERVICE_LISTENER table{};
  std::mutex mu;
  std::vector<int> statuses;
  std::vector<std::string> uris;
  std::vector<unsigned> codes;
  std::vector<KRCSCDINFO> records;
};

class CdSippTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };

  void Start(const char* t1 = nullptr) {
    addr_ = address_.Text();
    sippPort_ = sippPortHold_.Number();
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    char pattern[] = "/tmp/vanrich-cdsipp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
    zuDplTestSetSetting("state_dir", stateDir_.c_str());
    zuDplTestSetSetting("net.local_address", addr_.c_str());
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestSetSetting("sip.t1_ms", t1);
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", "sipp-secret");
    baselineCd_ = tymemlog_outstanding(TYMEMLOG_CAT_CD);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Idle();
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
    OnTask([this] {
      RcsCdSvcMgr* mgr = RcsCdSvcMgr::PeekInstance();
      ASSERT_NE(nullptr, mgr);
      ASSERT_TRUE(mgr->isRegistered());
      ASSERT_EQ(1, mgr->RcsCd_AddListener(&host_.table, &host_));
      KRCSCDINFO own{};
      own.Registered = 1;
      own.stCapabilities.bImSupported = 1;
      own.stCapabilities.bFtSupported = 1;
      ASSERT_EQ(0, mgr->RcsCd_SetMyCdInfo(&own));
    });
    corePort_ = zuDplGetSipLocalPort();
    ASSERT_NE(0, corePort_) << "the SIP core did not open";
  }
  void TearDown() override {
    OnTask([] { IMSRcs::DeleteRcsObject(); });
    zuDplTestReset();
    EXPECT_EQ(baselineCd_, tymemlog_outstanding(TYMEMLOG_CAT_CD)) << "no transaction left";
    for (const char* k : {"state_dir", "net.local_address", "sip.local_port", "sip.t1_ms", "identity.public_user_id",
                          "identity.private_user_id", "identity.home_domain", "identity.password"})
      zuDplTestSetSetting(k, nullptr);
    std::error_code ignored;
    if (!stateDir_.empty()) std::filesystem::remove_all(stateDir_, ignored);
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  static void OnTask(std::function<void()> fn) { ASSERT_TRUE(vanrichtest::RunOnTask(std::move(fn))); }
  void AwaitHost(size_t n, int seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (host_.Count() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Idle();
  }
  unsigned Sessions() {
    unsigned n = 99;
    OnTask([&n] { n = RcsCdSvcMgr::PeekInstance()->GetSessionCount(); });
    return n;
  }
  void Query(const std::string& uri) {
    int result = -1;
    OnTask([&] { result = RcsCdSvcMgr::PeekInstance()->RcsCd_RequestCdInfo(uri.c_str(), nullptr); });
    ASSERT_EQ(0, result);
  }

  testnet::ReservedAddress address_;
  testnet::ReservedPort sippPortHold_{address_.Text()};
  App app_;
  Host host_;
  std::string addr_, stateDir_;
  int corePort_ = 0, sippPort_ = 0;
  unsigned baselineCd_ = 0;
};

struct UasCase {
  const char* name;
  const char* scenario;
  const char* t1;  // a short T1 makes the time-out come sooner
  unsigned code;
};
void PrintTo(const UasCase& c, std::ostream* os) { *os << c.name; }

class UasTable : public CdSippTest, public ::testing::WithParamInterface<UasCase> {};

TEST_P(UasTable, TheQueryCarriesTheOwnCapabilitiesAndTheOutcomeReachesTheHost) {
  const UasCase& c = GetParam();
  Start(c.t1);
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(c.scenario, addr_, sippPort_, ""));
  ASSERT_TRUE(sipp.WaitBound(addr_, sippPort_));
  const std::string uri = "sip:bob@" + addr_ + ":" + std::to_string(sippPort_);
  Query(uri);
  AwaitHost(1);
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  ASSERT_EQ(1u, host_.Count());
  EXPECT_EQ(c.code, host_.codes[0]);
  EXPECT_EQ(uri, host_.uris[0]);
  const KRCSCAPABILITIES& caps = host_.records[0].stCapabilities;
  if (c.code == 200) {
    EXPECT_EQ(1, host_.records[0].Registered);
    EXPECT_EQ(1, caps.bImSupported);
    EXPECT_EQ(1, caps.bFtHttpSupported);
    EXPECT_EQ(1, caps.bIPVoiceSupported);
    EXPECT_EQ(1, caps.bIPVideoSupported);
    EXPECT_EQ(0, caps.bFtSupported);
  } else {
    EXPECT_EQ(0, host_.records[0].Registered);
    EXPECT_EQ(0, caps.bImSupported);
  }
  EXPECT_EQ(0u, Sessions());
}

INSTANTIATE_TEST_SUITE_P(Cd, UasTable,
                         ::testing::Values(UasCase{"Answered", "uas_cd_200.xml", nullptr, 200},
                                           UasCase{"NotFound", "uas_cd_404.xml", nullptr, 404},
                                           UasCase{"Unavailable", "uas_cd_480.xml", nullptr, 480},
                                           UasCase{"NoAnswer", "uas_cd_silent.xml", "50", 408}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CdSippTest, AnIncomingQueryIsAnsweredWithTheOwnCapabilities) {
  Start();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uac_cd_options.xml", addr_, sippPort_, addr_ + ":" + std::to_string(corePort_)));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  AwaitHost(1, 5);
  ASSERT_EQ(1u, host_.Count());
  EXPECT_EQ(200u, host_.codes[0]);
  EXPECT_EQ("sip:bob@" + addr_ + ":" + std::to_string(sippPort_), host_.uris[0]);
  EXPECT_EQ(1, host_.records[0].stCapabilities.bFtSupported);
  EXPECT_EQ(0, host_.records[0].stCapabilities.bVsDuringCSSupported)
      << "video share during a call needs a call";
  EXPECT_EQ(0u, Sessions());
}

}  // namespace
