// The host's capability-discovery calls end to end: exported functions on a
// host thread, the command records onto a threaded platform task, the real
// manager behind the root's table, and a scripted peer answering the OPTIONS
// that the host's queries send.
#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

#include "KRCSServices.h"
#include "cd_doubles.h"

namespace {

using cdtest::Answer;
using cdtest::HostListener;
using cdtest::UdpPeer;

class CdServiceTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    char pattern[] = "/tmp/vanrich-cdsvc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
    sipPort_ = sipPortHold_.Number();
    zuDplTestSetSetting("state_dir", stateDir_.c_str());
    zuDplTestSetSetting("net.local_address", address_.c_str());
    zuDplTestSetSetting("sip.local_port", std::to_string(sipPort_).c_str());
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", cdtest::kPassword);
    baselineCd_ = tymemlog_outstanding(TYMEMLOG_CAT_CD);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Idle();
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
  }

  void TearDown() override {
    OnTask([] { IMSRcs::DeleteRcsObject(); });
    zuDplTestReset();
    EXPECT_EQ(baselineCd_, tymemlog_outstanding(TYMEMLOG_CAT_CD)) << "manager and transactions all deleted";
    for (const char* k : {"state_dir", "net.local_address", "sip.local_port", "identity.public_user_id",
                          "identity.private_user_id", "identity.home_domain", "identity.password"})
      zuDplTestSetSetting(k, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }

  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  static void OnTask(std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    ASSERT_EQ(1, zuDplSwitchToDplContext(
                     [](void* p) {
                       auto* f = static_cast<std::function<void()>*>(p);
                       (*f)();
                       delete f;
                     },
                     held));
    Idle();
  }
  // The OPTIONS that reach the peer within a few seconds of real time.
  std::vector<std::unique_ptr<vanstack::SipMessage>> Await(size_t count) {
    std::vector<std::unique_ptr<vanstack::SipMessage>> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      for (auto& m : peer_.ReceiveAll())
        if (m->IsRequest()) got.push_back(std::move(m));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
  // Waits (bounded, real time) until the listener heard n updates.
  static void AwaitUpdates(const HostListener& l, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Idle();
      if (l.Updates().size() >= n || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // This test's own address and SIP port, which no other test takes.
  testnet::ReservedAddress address_;
  testnet::ReservedPort sipPortHold_{address_.Text()};
  App app_;
  std::string stateDir_;
  uint16_t sipPort_ = 0;
  unsigned baselineCd_ = 0;
  UdpPeer peer_{address_.c_str()};
  // Members, so that they outlive the manager's last callbacks at the end.
  HostListener creator_, host_;
};

TEST_F(CdServiceTest, TheHostsCallsReachTheManagerAndItsQueriesComeBackThroughTheListener) {
  HostListener& creator = creator_;
  HostListener& host = host_;
  ASSERT_EQ(0, KRCSCreateCDService(&creator.table, &creator));
  Idle();
  // The creation table joins the listeners too.
  ASSERT_EQ((std::vector<std::string>{"created", "available"}), creator.Slots());
  ASSERT_EQ(0, creator.All()[0].status);
  KRCS_CD_SERVICE_HANDLE h = creator.Handle();
  ASSERT_NE(nullptr, h);

  char version[16] = {};
  unsigned int length = sizeof version;
  EXPECT_EQ(0, KCDService_GetVersion(h, version, &length));
  EXPECT_STREQ("1.0", version);
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, KCDService_GetVersion(h, nullptr, &length));

  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KCDService_AddListener(h, nullptr, &host));
  ASSERT_EQ(0, KCDService_AddListener(h, &host.table, &host));
  EXPECT_EQ((std::vector<std::string>{"available"}), host.Slots()) << "heard before the call returned";

  KRCSCDINFO own{};
  own.Registered = 1;
  own.stCapabilities.bImSupported = 1;
  own.stCapabilities.bFtHttpSupported = 1;
  EXPECT_EQ(0, KCDService_SetMyCdInfo(h, &own));
  KRCSCDINFO* mine = nullptr;
  ASSERT_EQ(0, KCDService_GetMyCdInfo(h, &mine));
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(1, mine->Capable);
  EXPECT_EQ(1, mine->stCapabilities.bFtHttpSupported);
  EXPECT_EQ(0, KCDService_FreeCdInfo(h, mine));

  const std::string uri = "sip:bob@" + peer_.hostport();
  int ud = 0;
  ASSERT_EQ(0, KCDService_RequestCdInfo(h, const_cast<char*>(uri.c_str()), &ud));
  auto reqs = Await(1);
  ASSERT_EQ(1u, reqs.size());
  EXPECT_NE(std::string::npos, reqs[0]->Header("Accept-Contact")->find("rcs.fthttp"));
  peer_.SendTo(Answer(*reqs[0], 200,
                      "Contact: <sip:bob@" + peer_.hostport() + ">;+g.3gpp.iari-ref=\"" + cdtest::kIariFt + "\"\n"),
               address_.c_str(), sipPort_);
  AwaitUpdates(host, 1);
  auto updates = host.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(uri, updates[0].uri);
  EXPECT_EQ(200u, updates[0].sipCode);
  EXPECT_EQ(&ud, updates[0].requestUserData);
  EXPECT_EQ(1, updates[0].record.stCapabilities.bFtSupported);

  // The list is compacted on the host side: two queries, in order.
  const std::string second = "sip:carol@" + peer_.hostport();
  char empty[] = "";
  char* list[] = {const_cast<char*>(uri.c_str()), nullptr, empty, const_cast<char*>(second.c_str())};
  ASSERT_EQ(0, KCDService_RequestGivenContactsCdInfo(h, list, 4, &ud));
  reqs = Await(2);
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(uri, reqs[0]->request_uri());
  EXPECT_EQ(second, reqs[1]->request_uri());
  for (auto& r : reqs) peer_.SendTo(Answer(*r, 404), address_.c_str(), sipPort_);
  AwaitUpdates(host, 3);
  updates = host.Updates();
  ASSERT_EQ(3u, updates.size());
  EXPECT_EQ(404u, updates[1].sipCode);
  EXPECT_EQ(404u, updates[2].sipCode);

  EXPECT_EQ(KRCS_INVALID_ARGUMENT, KCDService_RequestCdInfo(h, empty, &ud));
  EXPECT_EQ(0, KCDService_RemoveListener(h, &host.table));
  EXPECT_EQ(KRCS_OBJECT_NOT_FOUND, KCDService_RemoveListener(h, &host.table));
  EXPECT_EQ(0, KCDService_RemoveListener(h, &creator.table));
  Idle();
  OnTask([] {
    RcsCdSvcMgr* mgr = RcsCdSvcMgr::PeekInstance();
    EXPECT_EQ(0u, mgr ? mgr->GetSessionCount() : 99u) << "every transaction deleted";
  });
}

}  // namespace
