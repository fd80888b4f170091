// Helpers for the capability-discovery tests: a fresh platform task run by
// hand on the virtual clock with the real configuration, device and
// capability-discovery managers (direct mode, SIP on a loopback address), a
// scripted SIP peer on a loopback UDP socket, and a host listener table that
// records every callback with copies of what it was given.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IMSCdUtil.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSRcs.h"
#include "KCDService.h"
#include "RcsCdSvcMgr.h"
#include "SipMessage.h"
#include "sip_udp_peer.h"
#include "rcs_init.h"
#include "reserve.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace cdtest {

using namespace sippeer;

inline constexpr const char* kIariIm = "urn:urn-7:3gpp-application.ims.iari.rcse.im";
inline constexpr const char* kIariFt = "urn:urn-7:3gpp-application.ims.iari.rcse.ft";
inline constexpr const char* kIariIs = "urn:urn-7:3gpp-application.ims.iari.rcse.is";
inline constexpr const char* kIariVs = "urn:urn-7:3gpp-application.ims.iari.gsma-vs";
inline constexpr const char* kIariDp = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";
inline constexpr const char* kIcsiMmtel = "urn:urn-7:3gpp-service.ims.icsi.mmtel";
inline constexpr const char* kPassword = "pw-Secret-77";

// What one host callback was given, copied while it was valid.
struct Heard {
  Heard() = default;
  Heard(std::string s, void* ud, int st) : slot(std::move(s)), userData(ud), status(st) {}
  std::string slot;
  void* userData = nullptr;
  int status = -1;
  std::string uri;
  unsigned sipCode = 0;
  bool hadRecord = false;
  KRCSCDINFO record{};
  std::string body;
  bool hadBody = false;
  void* requestUserData = nullptr;
};

// The host's table; the user data is the recorder itself.
struct HostListener {
  HostListener() {
    table.pServiceCreatedFn = [](void* ud, KRCS_STATUSCODE s, KRCS_CD_SERVICE_HANDLE h) {
      auto* self = static_cast<HostListener*>(ud);
      {
        std::lock_guard<std::mutex> lock(self->mu);
        self->handle = h;
      }
      self->Add(Heard("created", ud, s));
    };
    table.pServiceAvailableFn = [](void* ud, KRCS_STATUSCODE s) {
      static_cast<HostListener*>(ud)->Add(Heard("available", ud, s));
    };
    table.pServiceUnavailableFn = [](void* ud, KRCS_STATUSCODE s) {
      static_cast<HostListener*>(ud)->Add(Heard("unavailable", ud, s));
    };
    table.pCdUpdateFn = [](void* ud, KRCS_STATUSCODE s, char* uri, KRCS_CD_UPDATE_INFO* info, void* rud) {
      Heard h("update", ud, s);
      h.uri = uri ? uri : "(null)";
      h.requestUserData = rud;
      if (info) {
        h.sipCode = info->uSipResponseCode;
        if (info->pCdInfo) {
          h.hadRecord = true;
          h.record = *info->pCdInfo;
        }
        if (info->pSdpBody) {
          h.hadBody = true;
          h.body = info->pSdpBody;
        }
      }
      static_cast<HostListener*>(ud)->Add(h);
    };
  }
  HostListener(const HostListener&) = delete;
  HostListener& operator=(const HostListener&) = delete;

  // The callbacks run on the task, which is another thread when the task
  // is threaded: every access is guarded.
  void Add(const Heard& h) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(h);
  }
  std::vector<Heard> All() const {
    std::lock_guard<std::mutex> lock(mu);
    return heard;
  }
  KRCS_CD_SERVICE_HANDLE Handle() const {
    std::lock_guard<std::mutex> lock(mu);
    return handle;
  }
  std::vector<Heard> Updates() const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Heard> out;
    for (const Heard& h : heard)
      if (h.slot == "update") out.push_back(h);
    return out;
  }
  std::vector<std::string> Slots() const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const Heard& h : heard) out.push_back(h.slot);
    return out;
  }

  KRCS_CD_SERVICE_LISTENER table{};
  KRCS_CD_SERVICE_HANDLE handle = nullptr;
  mutable std::mutex mu;
  std::vector<Heard> heard;
};

// The task in manual-loop mode on the virtual clock, with the root started
// as the host starts it: the real managers behind every interface.
class CdTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };

  // The loopback address of this test: reserved, so that no other test
  // process sends to or binds on it meanwhile.
  virtual const char* LocalAddress() const { return address_.c_str(); }
  // Settings beyond the base, before the start.
  virtual void Configure() {}

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    char pattern[] = "/tmp/vanrich-cd-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
    sipPortHold_.emplace(LocalAddress());
    sipPort_ = sipPortHold_->Number();
    zuDplTestSetSetting("state_dir", stateDir_.c_str());
    zuDplTestSetSetting("net.local_address", LocalAddress());
    zuDplTestSetSetting("sip.local_port", std::to_string(sipPort_).c_str());
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", kPassword);
    // VoLTE off unless a test switches it on, so the own capabilities are
    // only what each test gives.
    zuDplTestSetSetting("ip_call.volte_disabled", "1");
    Configure();
    baselineBlocks_ = zuDplTestLiveBlocks();
    baselineCd_ = tymemlog_outstanding(TYMEMLOG_CAT_CD);
    baselineCore_ = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    zuDplTestCaptureLog(1);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Run();
  }

  void TearDown() override {
    // The password and the set-up string are never logged.
    for (int i = 0; i < zuDplTestLogLineCount(); ++i) {
      const char* line = zuDplTestLogLine(i);
      ASSERT_EQ(nullptr, strstr(line ? line : "", kPassword)) << line;
    }
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
    zuDplTestReset();
    EXPECT_EQ(baselineCd_, tymemlog_outstanding(TYMEMLOG_CAT_CD)) << "capability-discovery objects left";
    EXPECT_EQ(baselineCore_, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "core objects left";
    EXPECT_EQ(baselineBlocks_, zuDplTestLiveBlocks()) << "platform blocks left";
    for (const char* k : {"state_dir", "net.local_address", "sip.local_port", "identity.public_user_id",
                          "identity.private_user_id", "identity.home_domain", "identity.password", "sip.registrar",
                          "sip.outbound_proxy", "ip_call.volte_disabled"})
      zuDplTestSetSetting(k, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }

  // The host's start on the task: the root makes the configuration, device
  // and capability-discovery managers; direct mode registers at once.
  RcsCdSvcMgr* StartRoot() {
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    Run();
    return RcsCdSvcMgr::PeekInstance();
  }

  // Runs queued items and socket events until idle.
  static void Run() {
    for (int i = 0; i < 4; ++i) zuDplTestRunUntilIdle(100000);
  }
  static void Advance(unsigned long long ms) {
    zuDplTestAdvanceClock(ms);
    Run();
  }

  // Made with the fixture, before the members of the tests that use
  // LocalAddress().
  testnet::ReservedAddress address_;
  App app_;
  std::string stateDir_;
  std::optional<testnet::ReservedPort> sipPortHold_;
  uint16_t sipPort_ = 0;
  long baselineBlocks_ = 0;
  unsigned baselineCd_ = 0, baselineCore_ = 0;
};

}  // namespace cdtest
