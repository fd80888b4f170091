// Arbitrary file-transfer offers through the CPM file-transfer manager: the
// input's text up to the first empty line becomes extra header lines of an
// INVITE, the rest its body (an SDP, or a multipart body of SDP, CPIM and
// icon parts), and the INVITE goes through the SIP receive path to the
// manager, which reads the ids, the parts, the file selector, the range and
// the name. Every offer that is seated is accepted into a scratch download
// directory (the name reduction, the partial check, the channel's file)
// and then cancelled, so the table never fills.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsFtCpmSvcMgr.h"
#include "SipStack.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

namespace {

constexpr const char* kFtTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

struct World {
  App app;
  RcsFtCpmSvcMgr* mgr = nullptr;
  std::string dir;
  World() {
    char tmpl[] = "/tmp/vanrich_fuzz_ft_XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    zuDplTestEnable();
    zuDplTestSetSetting("net.local_address", "127.0.0.1");
    zuDplTestSetSetting("sip.local_port", "0");  // any free port
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    if (!dir.empty()) zuDplTestSetSetting("fs.download_dir", dir.c_str());
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    zuDplInitialize(&app);
    zuStackTestDisableRegistrationClient();
    IMSCdSvcMgrIf::SetProvider(nullptr);
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    zuDplTestRunUntilIdle(100000);
    zuStackTestServiceAvailable(0, 0, kFtTag);
    zuDplTestRunUntilIdle(100000);
    mgr = static_cast<RcsFtCpmSvcMgr*>(RcsMakeFtManager(kFtTag, 1));
    if (!mgr) return;
    mgr->SetEnablerInstanceIndex(1);
    zuDplTestRunUntilIdle(100000);
  }
  ~World() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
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
                       "Contact: <sip:bob@127.0.0.1:9>\r\nContribution-ID: c" + id + "\r\nConversation-ID: v" + id +
                       "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  vanstack::SipPeer from;
  from.addr = *vanstack::SipAddr::Numeric("127.0.0.1", 9);
  from.transport = vanstack::SipTransport::kUdp;
  stack->Receive(invite, from);
  zuDplTestRunUntilIdle(100000);
  for (unsigned short i = 0; i < RcsFtSvcMgrBase::kMaxSessions; ++i) {
    RcsFtSession* s = world.mgr->SessionAt(i);
    if (!s) continue;
    s->RcsFtSession_AcceptSession(nullptr, nullptr);
    s->CancelSession(nullptr);
  }
  zuDplTestRunUntilIdle(100000);
  zuDplTestAdvanceClock(64 * 500 + 1);
  zuDplTestRunUntilIdle(100000);
  if (n % 256 == 0 && !world.dir.empty()) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(world.dir, ec)) std::filesystem::remove_all(e.path(), ec);
  }
  return 0;
}
