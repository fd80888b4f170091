// Large-mode messages against pager-mode messages between two processes on
// loopback, in the same run: a receiver forked before either side starts (a
// messaging manager that accepts every large-message invitation at once),
// and this sender, which sends 200 texts of 2000 bytes in large mode (an
// INVITE session with an MSRP connection each), one at a time, then 200
// short texts as pager messages, one at a time. Prints the time of each
// run, their ratio, and what one open large-mode session holds on the
// sender (heap bytes and tracked allocations, read when the session is
// connected, against the idle sender); nothing is asserted.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "KRCSServices_dplctx.h"
#include "KSMService.h"
#include "RcsSmSvcMgr.h"
#include "reserve.h"
#include "sm_bench_side.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

constexpr int kMessages = 200;
constexpr size_t kLargeSize = 2000;
const char kTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";
const char kShort[] = "a standalone message of a typical length, some forty-odd words long, sent again and again";

using smbench::OnTask;

RcsSmSvcMgr* g_mgr = nullptr;

RcsSmSvcMgr* MakeManager(KRCS_SM_SERVICE_LISTENER* table) {
  RcsSmSvcMgr* mgr = nullptr;
  OnTask([&] {
    IMSConfigMgr* cfg = IMSConfigMgr::PeekInstance();
    cfg->GetAutoConfigStore()->Config_GetServices()->standaloneMsgAuth = 1;
    cfg->GetAutoConfigStore()->Config_GetCPM()->MaxSizeStandalone = 100000;
    mgr = dynamic_cast<RcsSmSvcMgr*>(RcsGetManagerMakers().pMakeSm(kTag));
    if (mgr && table) mgr->RcsSmSvcMgr_AddListener(table, nullptr);
  });
  return mgr;
}

[[noreturn]] void Receiver(const std::string& addr, int port, int msrpPort, const std::string& stateDir, int ready,
                           int stop) {
  if (!smbench::StartSide(addr, port, "bob", stateDir, msrpPort)) _exit(1);
  static KRCS_SM_SERVICE_LISTENER table{};
  // Called on the task: the manager is answered there directly.
  table.HandleIncomingInvitation = [](void*, unsigned id, KRCS_SM_INCOMING_MSG_INFO*) {
    g_mgr->RcsSmSvcMgr_AcceptInvite(id, nullptr);
  };
  g_mgr = MakeManager(&table);
  char c = g_mgr ? 1 : 0;
  (void)!write(ready, &c, 1);
  (void)!read(stop, &c, 1);  // until the sender closes its end
  OnTask([&] {
    delete g_mgr;
    IMSRcs::DeleteRcsObject();
  });
  zuDplTestReset();
  _exit(0);
}

struct Counts {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, failed = 0, opened = 0;
  long long heapOpen = 0, trackedOpen = 0;  // sums over the connected sessions
} g_counts;

size_t HeapInUse() { return mallinfo2().uordblks; }
long long g_heapIdle = 0, g_trackedIdle = 0;

KRCS_SM_SERVICE_LISTENER SenderTable() {
  KRCS_SM_SERVICE_LISTENER t{};
  auto finish = [](bool ok) {
    std::lock_guard lock(g_counts.mu);
    ++g_counts.done;
    if (!ok) ++g_counts.failed;
    g_counts.cv.notify_all();
  };
  static auto s_finish = finish;
  t.HandleSmResponseSuccess = [](void*, unsigned, KRCS_IMDN_REQ_INFO*) { s_finish(true); };
  t.HandleSmError = [](void*, unsigned, KRCS_ERROR, const char*) { s_finish(false); };
  // The one session of a large send is connected: what it holds now.
  t.HandleTransferStarted = [](void*, unsigned) {
    const long long heap = static_cast<long long>(HeapInUse());
    const long long tracked = tymemlog_outstanding_total();
    std::lock_guard lock(g_counts.mu);
    ++g_counts.opened;
    g_counts.heapOpen += heap - g_heapIdle;
    g_counts.trackedOpen += tracked - g_trackedIdle;
  };
  return t;
}

// Sends kMessages one at a time; the seconds it took, or a negative value
// when it stalled.
double Run(const std::function<void()>& send) {
  {
    std::lock_guard lock(g_counts.mu);
    g_counts.done = g_counts.failed = g_counts.opened = 0;
    g_counts.heapOpen = g_counts.trackedOpen = 0;
  }
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    OnTask(send);
    std::unique_lock lock(g_counts.mu);
    if (!g_counts.cv.wait_for(lock, std::chrono::seconds(20), [&] { return g_counts.done > i; })) {
      std::printf("sm_large_bench: stalled after %d of %d (%d failed)\n", g_counts.done, kMessages, g_counts.failed);
      return -1;
    }
  }
  if (g_counts.failed) std::printf("  (%d failed)\n", g_counts.failed);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Waits until the sender's large-mode objects of the last run are gone.
void Settle() {
  for (int i = 0; i < 200; ++i) {
    unsigned n = 0;
    OnTask([&] { n = g_mgr->LargeModeObjCount(); });
    if (n == 0) return;
    zuDplTestWaitIdle(10);
    usleep(5000);
  }
}

}  // namespace

int main() {
  testnet::ReservedAddress senderAddress, receiverAddress;
  testnet::ReservedPort senderPort(senderAddress.Text()), receiverPort(receiverAddress.Text());
  testnet::ReservedPort senderMsrp(senderAddress.Text(), 20), receiverMsrp(receiverAddress.Text(), 20);
  char pattern[] = "/tmp/vanrich-smlargebench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/sender");
  std::filesystem::create_directories(dir + "/receiver");
  int ready[2], stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(stop[1]);
    Receiver(receiverAddress.Text(), receiverPort.Number(), receiverMsrp.Number(), dir + "/receiver", ready[1],
             stop[0]);
  }
  close(ready[1]);
  close(stop[0]);
  char ok = 0;
  if (child < 0 || read(ready[0], &ok, 1) != 1 || !ok) {
    std::printf("sm_large_bench: the receiver did not start\n");
    return 1;
  }
  if (!smbench::StartSide(senderAddress.Text(), senderPort.Number(), "alice", dir + "/sender", senderMsrp.Number())) {
    std::printf("sm_large_bench: the sender did not start\n");
    return 1;
  }
  KRCS_SM_SERVICE_LISTENER table = SenderTable();
  g_mgr = MakeManager(&table);
  if (!g_mgr) {
    std::printf("sm_large_bench: no messaging service\n");
    return 1;
  }
  const std::string bob = "sip:bob@" + receiverAddress.Text() + ":" + std::to_string(receiverPort.Number());
  std::string large;
  for (size_t i = 0; large.size() < kLargeSize; ++i) large += (i % 60 == 59) ? '\n' : static_cast<char>('a' + i % 26);
  auto send = [&](const std::string& text) {
    return [&bob, text] { smbench::SendText(g_mgr, bob, text.c_str(), KRCS_DN_REQ_NONE); };
  };
  // One pager message first, so that the runs see warm caches.
  OnTask(send(kShort));
  {
    std::unique_lock lock(g_counts.mu);
    g_counts.cv.wait_for(lock, std::chrono::seconds(20), [] { return g_counts.done > 0; });
  }
  zuDplTestWaitIdle(1000);
  g_heapIdle = static_cast<long long>(HeapInUse());
  g_trackedIdle = tymemlog_outstanding_total();

  const double largeSeconds = Run(send(large));
  const int opened = g_counts.opened;
  const double heapPer = opened ? static_cast<double>(g_counts.heapOpen) / opened : 0;
  const double trackedPer = opened ? static_cast<double>(g_counts.trackedOpen) / opened : 0;
  Settle();
  const double pagerSeconds = Run(send(kShort));
  std::printf("sm_large_bench: %d messages each, one at a time\n", kMessages);
  std::printf("  large mode, %zu-byte texts: %.3f s (%.0f messages/s)\n", kLargeSize, largeSeconds,
              largeSeconds > 0 ? kMessages / largeSeconds : 0);
  std::printf("  pager mode, short texts:    %.3f s (%.0f messages/s)\n", pagerSeconds,
              pagerSeconds > 0 ? kMessages / pagerSeconds : 0);
  if (largeSeconds > 0 && pagerSeconds > 0) std::printf("  ratio time large/pager: %.2f\n", largeSeconds / pagerSeconds);
  std::printf("  per open large-mode session (sender, %d sessions): %.0f heap bytes, %.1f tracked allocations\n",
              opened, heapPer, trackedPer);
  OnTask([&] {
    delete g_mgr;
    IMSRcs::DeleteRcsObject();
  });
  close(stop[1]);
  int status = 0;
  waitpid(child, &status, 0);
  zuDplTestReset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
