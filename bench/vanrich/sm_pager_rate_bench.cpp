// Pager-mode messages per second between two processes on loopback: a
// receiver forked before either side starts (a messaging manager that
// answers, and sends delivery notifications when asked, plus a bare
// request processor that answers 200), and this sender, which keeps 16
// messages outstanding until 2000 have their outcome. Three runs in the
// same layout: the messaging manager without notifications, with delivery
// notifications (a message counts once its notification is back too), and
// bare InstantMessageService requests to the bare RequestHandler side with
// the same CPIM body. Prints messages per second and the ratios against
// the bare run; nothing is asserted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "InstantMessageService.h"
#include "KRCSServices_dplctx.h"
#include "KSMService.h"
#include "RcsSmSvcMgr.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "reserve.h"
#include "sm_bench_side.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

constexpr int kMessages = 2000;
constexpr int kOutstanding = 16;
const char kTag[] = "+g.oma.sip-im";
const char kBareTag[] = "+g.bench.bare";
const char kText[] = "a standalone message of a typical length, some forty-odd words long, sent again and again";

using smbench::OnTask;
using smbench::StartSide;

RcsSmSvcMgr* MakeManager(KRCS_SM_SERVICE_LISTENER* table, void* ud) {
  RcsSmSvcMgr* mgr = nullptr;
  OnTask([&] {
    IMSConfigMgr* cfg = IMSConfigMgr::PeekInstance();
    cfg->GetAutoConfigStore()->Config_GetServices()->standaloneMsgAuth = 1;
    cfg->GetAutoConfigStore()->Config_GetCPM()->MaxSizeStandalone = 100000;
    cfg->RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG{0, 0, 1, 0});
    mgr = dynamic_cast<RcsSmSvcMgr*>(RcsGetManagerMakers().pMakeSm(kTag));
    if (mgr && table) mgr->RcsSmSvcMgr_AddListener(table, ud);
  });
  return mgr;
}

// The receiver's bare side: every request answered 200.
struct BareAnswer : RequestListener {
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

[[noreturn]] void Receiver(const std::string& addr, int port, const std::string& stateDir, int ready, int stop) {
  if (!StartSide(addr, port, "bob", stateDir)) _exit(1);
  RcsSmSvcMgr* mgr = MakeManager(nullptr, nullptr);
  BareAnswer answer;
  RequestProcessor* bare = nullptr;
  OnTask([&] {
    bare = new RequestProcessor();
    bare->SetRequestListener(&answer);
    bare->Open(("sip:" + std::to_string(port) + ";type=\"" + kBareTag + "\"").c_str());
  });
  char c = mgr ? 1 : 0;
  (void)!write(ready, &c, 1);
  (void)!read(stop, &c, 1);  // until the sender closes its end
  OnTask([&] {
    delete bare;
    delete mgr;
    IMSRcs::DeleteRcsObject();
  });
  zuDplTestReset();
  _exit(0);
}

// Outcomes heard by the sender.
struct Counts {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, failed = 0, notified = 0;
  void Add(int* which) {
    std::lock_guard lock(mu);
    ++*which;
    cv.notify_all();
  }
} g_counts;

KRCS_SM_SERVICE_LISTENER SenderTable() {
  KRCS_SM_SERVICE_LISTENER t{};
  t.HandleSmResponseSuccess = [](void*, unsigned, KRCS_IMDN_REQ_INFO*) { g_counts.Add(&g_counts.done); };
  t.HandleSmError = [](void*, unsigned, KRCS_ERROR, const char*) {
    g_counts.Add(&g_counts.failed);
    g_counts.Add(&g_counts.done);
  };
  t.HandleDispositionStatus = [](void*, const KRCS_DELIVERY_STATUS_INFO*, unsigned n) {
    for (unsigned i = 0; i < n; ++i) g_counts.Add(&g_counts.notified);
  };
  return t;
}

// The bare sender's services: one per request, deleted at its answer.
struct BareOutcome : ResponseListener {
  void notifyResponse(CommonComponentsBase* c, zuErrorCodes) override {
    if (c->GetStatusCode(0) < 200 || c->GetStatusCode(0) >= 300) g_counts.Add(&g_counts.failed);
    if (auto* im = dynamic_cast<InstantMessageService*>(c)) im->Close();
    delete c;
    g_counts.Add(&g_counts.done);
  }
};

// Sends kMessages with send(), kOutstanding at a time; messages per second.
double Run(const std::function<void()>& send, bool notifications) {
  {
    std::lock_guard lock(g_counts.mu);
    g_counts.done = g_counts.failed = g_counts.notified = 0;
  }
  auto begin = std::chrono::steady_clock::now();
  int sent = 0;
  std::unique_lock lock(g_counts.mu);
  while (true) {
    const int settled = notifications ? std::min(g_counts.done, g_counts.notified) : g_counts.done;
    if (settled >= kMessages) break;
    if (sent < kMessages && sent - settled < kOutstanding) {
      lock.unlock();
      OnTask(send);
      ++sent;
      lock.lock();
      continue;
    }
    if (!g_counts.cv.wait_for(lock, std::chrono::seconds(20), [&] {
          const int s = notifications ? std::min(g_counts.done, g_counts.notified) : g_counts.done;
          return s >= kMessages || (sent < kMessages && sent - s < kOutstanding);
        })) {
      std::printf("sm_pager_rate_bench: stalled after %d of %d (%d failed)\n", g_counts.done, kMessages,
                  g_counts.failed);
      return 0;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (g_counts.failed) std::printf("  (%d failed)\n", g_counts.failed);
  return kMessages / seconds;
}

}  // namespace

int main() {
  testnet::ReservedAddress senderAddress, receiverAddress;
  testnet::ReservedPort senderPort(senderAddress.Text()), receiverPort(receiverAddress.Text());
  char pattern[] = "/tmp/vanrich-smbench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/sender");
  std::filesystem::create_directories(dir + "/receiver");
  int ready[2], stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
  // Forked before either side starts its threads.
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(stop[1]);
    Receiver(receiverAddress.Text(), receiverPort.Number(), dir + "/receiver", ready[1], stop[0]);
  }
  close(ready[1]);
  close(stop[0]);
  char ok = 0;
  if (child < 0 || read(ready[0], &ok, 1) != 1 || !ok) {
    std::printf("sm_pager_rate_bench: the receiver did not start\n");
    return 1;
  }
  if (!StartSide(senderAddress.Text(), senderPort.Number(), "alice", dir + "/sender")) {
    std::printf("sm_pager_rate_bench: the sender did not start\n");
    return 1;
  }
  KRCS_SM_SERVICE_LISTENER table = SenderTable();
  RcsSmSvcMgr* mgr = MakeManager(&table, nullptr);
  if (!mgr) {
    std::printf("sm_pager_rate_bench: no messaging service\n");
    return 1;
  }
  const std::string bob = "sip:bob@" + receiverAddress.Text() + ":" + std::to_string(receiverPort.Number());
  auto pager = [&](uint32_t dn) {
    return [&, dn] { smbench::SendText(mgr, bob, kText, dn); };
  };
  // The bare layout: the same CPIM text in one InstantMessageService each.
  RequestProcessor* source = nullptr;
  BareOutcome outcome;
  OnTask([&] {
    source = new RequestProcessor();
    source->Open("BenchSource");
  });
  const std::string cpim = "From: <sip:alice@example.org>\r\nTo: <" + bob +
                           ">\r\nDateTime: 2026-01-01T00:00:00Z\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                           "imdn.Message-ID: 1234567890\r\n\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(sizeof kText - 1) + "\r\n\r\n" + kText;
  const std::string setup = "sip:alice@" + senderAddress.Text() + "?sip:" + senderAddress.Text() + "??" + bob;
  auto bare = [&] {
    auto* svc = new InstantMessageService(source);
    svc->SetResponseListener(&outcome);
    if (svc->Open(setup.c_str()) != 0 || svc->InstantMessageEx() == 1) {
      delete svc;
      g_counts.Add(&g_counts.failed);
      g_counts.Add(&g_counts.done);
      return;
    }
    svc->AddHeader("Accept-Contact", (std::string("*;") + kBareTag).c_str(), 0);
    svc->SetHeader("Content-Type", "message/CPIM", 0);
    if (svc->InstantMessageExSend(cpim.data(), static_cast<unsigned>(cpim.size())) != 0) {
      svc->Close();
      delete svc;
      g_counts.Add(&g_counts.failed);
      g_counts.Add(&g_counts.done);
    }
  };

  const double base = Run(bare, false);
  const double plain = Run(pager(KRCS_DN_REQ_NONE), false);
  const double withImdn = Run(pager(KRCS_DN_REQ_DELIVERY), true);
  std::printf("sm_pager_rate_bench: %d messages, %d outstanding\n", kMessages, kOutstanding);
  std::printf("  bare InstantMessageService/RequestHandler: %.0f messages/s\n", base);
  std::printf("  pager mode, no notification:               %.0f messages/s\n", plain);
  std::printf("  pager mode, with delivery notification:    %.0f messages/s\n", withImdn);
  if (base > 0) {
    std::printf("  ratio pager/bare:                  %.2f\n", plain / base);
    std::printf("  ratio pager with notification/bare: %.2f\n", withImdn / base);
  }
  OnTask([&] {
    delete mgr;
    delete source;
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
