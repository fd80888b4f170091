// What a group chat reads from the network on arbitrary bytes: the
// recipient list of an incoming group INVITE (ParseResourceList) and the
// conference information of the focus's NOTIFYs
// (GetContactListFromNotifyContent), which together keep the participant
// list. The input is the list, a NUL byte, then the NOTIFY body (read
// twice, as the same codec reads every NOTIFY of a chat). Nothing may be
// read past, kept or leaked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RcsCpmImSession.h"

namespace {

struct NoManager : RcsImSessionListener {
  int IMS_EventHandler(IMSEvent*) override { return 1; }
  int HandleSessionObjEvent(RCS_IM_EVENT_TYPE, void*) override { return 1; }
  char* GetSupportedFeatureTag() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = memchr(data, 0, size);
  const size_t split = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::string list(text, split);
  std::string notify = split < size ? std::string(text + split + 1, size - split - 1) : std::string();
  NoManager manager;
  RcsCpmImSession session(&manager);
  session.ParseResourceList(list.data());
  session.GetContactListFromNotifyContent(notify.c_str());
  session.GetContactListFromNotifyContent(notify.c_str());
  return 0;
}
