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
#include "zu_memlog.h"

namespace {

// sipp as a peer in its own process group, stopped by pid when the test ends.
class Sipp {
 public:
  ~Sipp() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool Start(const std::string& scenario, const std::string& addr, int port, const std::string& remote) {
    char tmpl[] = "/tmp/vanrich-sipp-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::vector<std::string> args = {VANRICH_SIPP};
    if (!remote.empty()) args.push_back(remote);
    for (const char* a : {"-sf"}) args.push_back(a);
    args.push_back(std::string(VANRICH_SCENARIOS) + "/" + scenario);
    for (const std::string& a : {std::string("-i"), addr, std::string("-p"), std::to_string(port), std::string("-t"),
                                 std::string("u1"), std::string("-m"), std::string("1"), std::string("-nostdin"),
                                 std::string("-nd"), std::string("-timeout"), std::string("30s"),
                                 std::string("-timeout_error"), std::string("-trace_err"), std::string("-trace_msg")})
      args.push_back(a);
    // sipp's control socket would take 8888 and up on every address, where
    // several sipp of parallel runs would meet: a reserved port instead.
    control_.emplace("127.0.0.1");
    args.push_back("-cp");
    args.push_back(std::to_string(control_->Number()));
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (!std::freopen("sipp.out", "w", stdout) || !std::freopen("sipp.err", "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    return true;
  }
  // sipp's exit status (its own -timeout bounds the wait), -1 otherwise.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool WaitBound(const std::string& addr, int port) {
    in_addr a{};
    inet_pton(AF_INET, addr.c_str(), &a);
    char want[32];
    std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in("/proc/net/udp");
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local;
        f >> slot >> local;
        if (local == want) return true;
      }
      poll(nullptr, 0, 5);  // readiness of another process
    }
    return false;
  }
  std::string Errors() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      out += "== " + e.path().filename().string() + "\n" + s.str().substr(0, 4000);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::optional<testnet::ReservedPort> control_;
};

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
