// Arbitrary INVITE headers and bodies through the simple-IM chat manager on
// the shared SIP service manager: the input's text up to the first empty
// line becomes extra header lines of a simple-IM INVITE, the rest its body,
// and the INVITE goes through the SIP receive path to the session, which
// reads its party and identifiers and its body (ProcessPendingState: SDP,
// multipart, a CPIM first message, a recipient list). Whatever is offered
// is refused afterwards, so the session table never fills.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsCpmImSvcMgr.h"
#include "RcsImSvcMgr.h"
#include "SipStack.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

namespace {

constexpr const char* kTag = "+g.oma.sip-im";

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

struct World {
  App app;
  RcsImSvcMgr* mgr = nullptr;
  World() {
    zuDplTestEnable();
    zuDplTestSetSetting("net.local_address", "127.0.0.1");
    zuDplTestSetSetting("sip.local_port", "0");  // any free port
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    zuDplInitialize(&app);
    zuStackTestDisableRegistrationClient();
    IMSCdSvcMgrIf::SetProvider(nullptr);
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    zuDplTestRunUntilIdle(100000);
    zuStackTestServiceAvailable(0, 0, kTag);
    zuDplTestRunUntilIdle(100000);
    mgr = static_cast<RcsImSvcMgr*>(RcsMakeImManager(kTag, 0));
    if (!mgr) return;
    mgr->SetEnablerInstanceIndex(1);
    zuDplTestRunUntilIdle(100000);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  static unsigned long long n = 0;
  vanstack::SipStack* stack = vanstack::SipStack::Get();
  if (!stack || !world.mgr) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\n\n");
  std::string headers(input.substr(0, split));
  std::string body(split == std::string_view::npos ? std::string_view() : input.substr(split + 2));
  std::string extra;
  for (size_t pos = 0; pos < headers.size();) {
    size_t eol = headers.find('\n', pos);
    std::string line = headers.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) extra += line + "\r\n";
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  std::string id = std::to_string(++n);
  std::string invite = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-f" + id + ";rport\r\n"
                       "Max-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=f" + id + "\r\n"
                       "To: <sip:alice@example.org>\r\nCall-ID: fuzz-" + id + "\r\nCSeq: 1 INVITE\r\n"
                       "Contact: <sip:bob@127.0.0.1:9>\r\nAccept-Contact: *;+g.oma.sip-im\r\n"
                       "Contribution-ID: fuzz-" + id + "\r\n" +
                       extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  vanstack::SipPeer from;
  from.addr = *vanstack::SipAddr::Numeric("127.0.0.1", 9);
  from.transport = vanstack::SipTransport::kUdp;
  stack->Receive(invite, from);
  zuDplTestRunUntilIdle(100000);
  // Whatever was offered is refused, and everything ends.
  for (unsigned short i = 0; i < RcsImSvcMgr::kMaxSessions; ++i)
    if (RcsImSession* s = world.mgr->SessionAt(i)) world.mgr->RejectSession(s->GetSessionHandle(), nullptr);
  zuDplTestRunUntilIdle(100000);
  zuDplTestAdvanceClock(64 * 500 + 1);
  zuDplTestRunUntilIdle(100000);
  return 0;
}
