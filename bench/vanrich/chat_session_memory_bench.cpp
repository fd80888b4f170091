// Heap held per connected CPM chat (manager session, SIP dialog, MSRP
// channel), next to the heap held per bare MSRP connection of the platform
// stack, measured in the same run: five chats (the table's capacity) to
// five sipp processes, each answering with a passive MSRP path to a
// plain-socket MSRP end of this program, then five bare connections to
// five such ends. Prints both and their ratio; nothing is asserted.
#include <cerrno>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsCpmImSvcMgr.h"
#include "ZUMSRPRequestProcessor.h"
#include "ZuMsrpSessionManager.h"
#include "msrp_peer.h"
#include "rcs_init.h"
#include "reserve.h"
#include "run_on_task.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

namespace {

constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
constexpr int kChats = RcsCpmImSvcMgr::kMaxSessions;
// A loopback address no test or other run holds meanwhile.
testnet::ReservedAddress g_address;
const std::string& kAddr = g_address.Text();

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

void OnTask(std::function<void()> fn) { testnet::RunOnTask(std::move(fn)); }


// One sipp process answering one chat; stopped by its pid.
struct SippPeer {
  pid_t pid = -1;
  uint16_t port = 0;
  std::unique_ptr<testnet::ReservedPort> hold;  // the port sipp binds, held until it is done
  bool Start(uint16_t msrpPort) {
    hold = std::make_unique<testnet::ReservedPort>(kAddr);
    port = static_cast<uint16_t>(hold->Number());
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      if (chdir("/tmp") != 0) _exit(127);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::string scenario = std::string(BENCH_SCENARIOS) + "/chat_uas_answer.xml";
      std::string p = std::to_string(port), m = std::to_string(msrpPort);
      execlp(BENCH_SIPP, BENCH_SIPP, "-sf", scenario.c_str(), "-i", kAddr.c_str(), "-p", p.c_str(), "-t", "u1", "-m",
             "1", "-nostdin", "-nd", "-timeout", "60s", "-timeout_error", "-key", "msrp_port", m.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    return WaitBound();
  }
  // A request sent before sipp holds its port meets an ICMP unreachable and
  // fails at once: wait until the port is taken (at most 5 s).
  bool WaitBound() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, kAddr.c_str(), &a.sin_addr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
      close(fd);
      if (taken) return true;
      // Nothing to wait on for another process's bind: a short pause between probes.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  int established = 0, closed = 0, available = 0;
  bool WaitFor(int* counter, int n, int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return *counter >= n; });
  }
  void Bump(int* counter) {
    std::lock_guard<std::mutex> lock(mu);
    ++*counter;
    cv.notify_all();
  }
};
Events g_events;

KRCS_IM_SESSION_LISTENER SessionTable() {
  KRCS_IM_SESSION_LISTENER t{};
  t.pHandleSessionEstablishFn = [](void*, void*) { g_events.Bump(&g_events.established); };
  t.pHandleSessionClosed = [](void*, void*) { g_events.Bump(&g_events.closed); };
  return t;
}
KRCS_IM_SERVICE_LISTENER ServiceTable() {
  KRCS_IM_SERVICE_LISTENER t{};
  t.pServiceAvailableFn = [](void*, KRCS_STATUSCODE) { g_events.Bump(&g_events.available); };
  return t;
}
KRCS_IM_SESSION_LISTENER kSessionTable = SessionTable();
KRCS_IM_SERVICE_LISTENER kServiceTable = ServiceTable();

// Counts the bare connections that came up.
struct BareListener : ZUMsrpSessionListener {
  void update(EventObject& ev) override {
    auto* e = dynamic_cast<ZuMsrpSessionEvent*>(&ev);
    if (e && e->GetEvent() == ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV) g_events.Bump(&g_events.established);
  }
};

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

int main() {
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestSetSetting("net.local_address", kAddr.c_str());
  zuDplTestSetSetting("sip.local_port", "0");  // any free port
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  App app;
  if (zuDplInitialize(&app) != 0 || zuDplTestWaitIdle(5000) != 0) {
    std::printf("chat_session_memory_bench: the platform did not start\n");
    return 1;
  }
  OnTask([] {
    zuStackTestDisableRegistrationClient();
    IMSCdSvcMgrIf::SetProvider(nullptr);
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
  });
  zuDplTestWaitIdle(5000);
  OnTask([] { zuStackTestServiceAvailable(0, 0, kCpmTag); });
  zuDplTestWaitIdle(5000);
  RcsCpmImSvcMgr* mgr = nullptr;
  OnTask([&mgr] {
    mgr = static_cast<RcsCpmImSvcMgr*>(RcsMakeImManager(kCpmTag, 1));
    if (!mgr) return;
    mgr->SetEnablerInstanceIndex(1);
    mgr->AddListener(&kServiceTable, nullptr);
  });
  if (!mgr || !g_events.WaitFor(&g_events.available, 1, 5)) {
    std::printf("chat_session_memory_bench: no chat service\n");
    return 1;
  }

  // Five chats, each to its own sipp process and MSRP end.
  std::vector<std::unique_ptr<msrptest::MsrpPeer>> ends;
  std::vector<SippPeer> peers(kChats);
  for (int i = 0; i < kChats; ++i) {
    ends.push_back(std::make_unique<msrptest::MsrpPeer>());
    ends.back()->Listen(kAddr, 0, "bench" + std::to_string(i));
    if (!peers[i].Start(ends.back()->Port())) std::fprintf(stderr, "sipp peer %d did not take its port\n", i);
  }
  // An INVITE that reaches a sipp still starting is sent again (UDP).
  zuDplTestWaitIdle(5000);
  const size_t before = HeapInUse();
  for (int i = 0; i < kChats; ++i) {
    std::string uri = "sip:peer@" + kAddr + ":" + std::to_string(peers[i].port);
    OnTask([&] {
      KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
      KRCS_SESSION_CREATION_INFO info{};
      info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
      info.pParticipantList = &p;
      info.iParticipantListLen = 1;
      mgr->CreateSession(nullptr, &kSessionTable, nullptr, &info, nullptr, nullptr, nullptr);
    });
  }
  bool up = g_events.WaitFor(&g_events.established, kChats, 20);
  for (auto& e : ends) up = up && e->WaitSends(1, 10000);
  zuDplTestWaitIdle(5000);
  const size_t chats = HeapInUse();
  // The chats end: BYE to every sipp.
  OnTask([mgr] {
    for (unsigned short i = 0; i < RcsCpmImSvcMgr::kMaxSessions; ++i)
      if (RcsCpmImSession* s = mgr->SessionAt(i)) mgr->CloseSession(s->GetSessionHandle(), nullptr);
  });
  g_events.WaitFor(&g_events.closed, kChats, 10);
  for (auto& p : peers) p.Stop();
  for (auto& e : ends) e->Stop();
  ends.clear();

  // Five bare connections of the stack to five MSRP ends.
  std::vector<std::unique_ptr<msrptest::MsrpPeer>> bareEnds;
  for (int i = 0; i < kChats; ++i) {
    bareEnds.push_back(std::make_unique<msrptest::MsrpPeer>());
    bareEnds.back()->Listen(kAddr, 0, "bare" + std::to_string(i));
  }
  zuDplTestWaitIdle(5000);
  BareListener listener;
  std::vector<ZUMSRPRequestProcessor*> bare(kChats, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_events.mu);
    g_events.established = 0;
  }
  const size_t bareBefore = HeapInUse();
  OnTask([&] {
    ZuMsrpSessionManager* msrp = ZuMsrpSessionManager::GetInstance();
    for (int i = 0; i < kChats && msrp; ++i) {
      // The active end listens on nothing: the local URL only names it.
      std::string local = "msrp://" + kAddr + ":9/b" + std::to_string(i);
      std::string remote = bareEnds[i]->Url();
      ZUMsrpSessionContents c{};
      c.pLocalAdd = local.data();
      c.pRemoteAdd = remote.data();
      c.iIsActiveEP = 1;
      c.m_IsIMSession = 1;
      if (msrp->open(&c, &bare[i], 0, nullptr) == 0 && bare[i]) bare[i]->AddListener(&listener);
    }
  });
  bool bareUp = g_events.WaitFor(&g_events.established, kChats, 20);
  zuDplTestWaitIdle(5000);
  const size_t bareAfter = HeapInUse();
  OnTask([&] {
    for (ZUMSRPRequestProcessor* p : bare) {
      if (!p) continue;
      p->RemoveListener(&listener);
      p->FreeObject();
    }
    delete static_cast<IMSImEnabler*>(mgr);
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
  });
  for (auto& e : bareEnds) e->Stop();
  zuDplTestReset();

  const double perChat = chats > before ? static_cast<double>(chats - before) / kChats : 0.0;
  const double perBare = bareAfter > bareBefore ? static_cast<double>(bareAfter - bareBefore) / kChats : 0.0;
  std::printf("chat_session_memory_bench: %d chats %s, %d bare connections %s\n", kChats, up ? "connected" : "NOT all up",
              kChats, bareUp ? "connected" : "NOT all up");
  // A figure of sessions that never came up would compare nothing.
  if (!up || !bareUp) {
    std::printf("no ratio: not every chat and bare connection came up\n");
    return 1;
  }
  std::printf("heap per connected chat: %.0f bytes; per bare MSRP connection: %.0f bytes; ratio chat/bare: %.2f\n",
              perChat, perBare, perBare > 0 ? perChat / perBare : 0.0);
  return 0;
}
