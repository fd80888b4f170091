// Arbitrary INVITE headers and bodies through the CPM chat manager: the
// input's text up to the first empty line becomes extra header lines of a
// CPM chat INVITE, the rest its body, and the INVITE goes through the SIP
// receive path to the manager, which reads its identifiers and its body
// (ProcessPendingState: SDP, multipart, a CPIM first message). Whatever is
// offered is refused afterwards, so the session table never fills.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IMSMemTrack.h"
#include "invite_fuzz.h"
#include "RcsCpmImSvcMgr.h"

namespace {

constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";

struct World {
  fuzzinvite::App app;
  RcsCpmImSvcMgr* mgr = nullptr;
  World() {
    fuzzinvite::Start(app, kCpmTag);
    mgr = static_cast<RcsCpmImSvcMgr*>(RcsMakeImManager(kCpmTag, 1));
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
  const std::string headers =
      "Accept-Contact: *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"\r\n" + c.extra;
  fuzzinvite::Deliver(stack, fuzzinvite::Invite(id, headers, c.body));
  // Whatever was offered is refused, and everything ends.
  for (unsigned short i = 0; i < RcsCpmImSvcMgr::kMaxSessions; ++i)
    if (RcsCpmImSession* s = world.mgr->SessionAt(i)) world.mgr->RejectSession(s->GetSessionHandle(), nullptr);
  fuzzinvite::Settle();
  return 0;
}
