// Arbitrary large-mode message INVITEs through the messaging manager: the
// input's text up to the first empty line becomes extra header lines of an
// INVITE carrying the large-message tag, the rest its body (an SDP, or a
// multipart body of SDP and recipient list), and the INVITE goes through
// the SIP receive path to the manager, which checks the offer (the MSRP
// line, the file selector, its size and name) before the user hears of it.
// Every invitation offered is accepted into a scratch download directory
// every other time and rejected otherwise, and everything then settles.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "IMSMemTrack.h"
#include "KRCSServices_dplctx.h"
#include "RcsSmSvcMgr.h"
#include "invite_fuzz.h"

namespace {

constexpr const char* kSmTag =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";

struct World {
  fuzzinvite::App app;
  RcsSmSvcMgr* mgr = nullptr;
  fuzzinvite::ScratchDir dir{"vanrich_fuzz_sm"};
  World() {
    fuzzinvite::Start(app, kSmTag, dir.path);
    auto maker = RcsGetManagerMakers().pMakeSm;
    mgr = maker ? dynamic_cast<RcsSmSvcMgr*>(maker(kSmTag)) : nullptr;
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
      "Contact: <sip:bob@127.0.0.1:9>\r\n"
      "Accept-Contact: *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.largemsg\"\r\n" + c.extra;
  const uint32_t before = world.mgr->GetTransId();
  fuzzinvite::Deliver(stack, fuzzinvite::Invite(id, headers, c.body));
  for (uint32_t t = before + 1; t <= world.mgr->GetTransId(); ++t) {
    if (c.number % 2)
      world.mgr->RcsSmSvcMgr_AcceptInvite(t, nullptr);
    else
      world.mgr->RcsSmSvcMgr_RejectInvite(t, nullptr);
  }
  fuzzinvite::Settle();
  // What an accepted offer left waiting for its peer ends on its guard.
  zuDplTestAdvanceClock(121000);
  fuzzinvite::Settle();
  if (c.number % 256 == 0) world.dir.Empty();
  return 0;
}
