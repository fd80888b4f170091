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

#include "IMSMemTrack.h"
#include "invite_fuzz.h"
#include "RcsCpmImSvcMgr.h"
#include "RcsImSvcMgr.h"

namespace {

constexpr const char* kTag = "+g.oma.sip-im";

struct World {
  fuzzinvite::App app;
  RcsImSvcMgr* mgr = nullptr;
  World() {
    fuzzinvite::Start(app, kTag);
    mgr = static_cast<RcsImSvcMgr*>(RcsMakeImManager(kTag, 0));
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
      "Contact: <sip:bob@127.0.0.1:9>\r\nAccept-Contact: *;+g.oma.sip-im\r\nContribution-ID: fuzz-" + id + "\r\n" +
      c.extra;
  fuzzinvite::Deliver(stack, fuzzinvite::Invite(id, headers, c.body));
  // Whatever was offered is refused, and everything ends.
  for (unsigned short i = 0; i < RcsImSvcMgr::kMaxSessions; ++i)
    if (RcsImSession* s = world.mgr->SessionAt(i)) world.mgr->RejectSession(s->GetSessionHandle(), nullptr);
  fuzzinvite::Settle();
  return 0;
}
