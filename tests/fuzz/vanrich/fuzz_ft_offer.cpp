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

#include "IMSMemTrack.h"
#include "invite_fuzz.h"
#include "RcsFtCpmSvcMgr.h"

namespace {

constexpr const char* kFtTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";

struct World {
  fuzzinvite::App app;
  RcsFtCpmSvcMgr* mgr = nullptr;
  fuzzinvite::ScratchDir dir{"vanrich_fuzz_ft"};
  World() {
    fuzzinvite::Start(app, kFtTag, dir.path);
    mgr = static_cast<RcsFtCpmSvcMgr*>(RcsMakeFtManager(kFtTag, 1));
    if (!mgr) return;
    mgr->SetEnablerInstanceIndex(1);
    zuDplTestRunUntilIdle(100000);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  vanstack::SipStack* stack = vanstack::SipStack::Get();
  if (!stack || !world.mgr) return 0;
  const fuzzinvite::Case c = fuzzinvite::NextCase(data, size);
  const std::string& id = c.id;
  const std::string headers = "Contact: <sip:bob@127.0.0.1:9>\r\nContribution-ID: c" + id + "\r\nConversation-ID: v" +
                              id + "\r\n" + c.extra;
  fuzzinvite::Deliver(stack, fuzzinvite::Invite(id, headers, c.body));
  for (unsigned short i = 0; i < RcsFtSvcMgrBase::kMaxSessions; ++i) {
    RcsFtSession* s = world.mgr->SessionAt(i);
    if (!s) continue;
    s->RcsFtSession_AcceptSession(nullptr, nullptr);
    s->CancelSession(nullptr);
  }
  fuzzinvite::Settle();
  if (c.number % 256 == 0) world.dir.Empty();
  return 0;
}
