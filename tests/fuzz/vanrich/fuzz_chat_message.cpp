// What a chat receives on arbitrary bytes: a CPM chat session reads them as
// a message/cpim text from its channel or an in-dialog MESSAGE (text, IMDN,
// is-composing), and the chat manager as the body of an out-of-dialog
// notification. Nothing may be read past, kept or leaked.
#include <cstddef>
#include <cstdint>

#include "RcsCpmImSession.h"
#include "RcsCpmImSvcMgr.h"

namespace {

struct NoManager : RcsImSessionListener {
  int IMS_EventHandler(IMSEvent*) override { return 1; }
  int HandleSessionObjEvent(RCS_IM_EVENT_TYPE, void*) override { return 1; }
  char* GetSupportedFeatureTag() override { return nullptr; }
};

char kTag[] = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const auto length = static_cast<unsigned>(size);
  NoManager manager;
  {
    RcsCpmImSession session(&manager);
    session.ParseImMessage(text, length);
    session.ParseImMessage(text, length);  // the parser is reused, as in a chat
  }
  RcsCpmImSvcMgr mgr(kTag);
  mgr.HandleDeliveryNotifyOutSideSession(text, length, "sip:bob@example.org");
  return 0;
}
