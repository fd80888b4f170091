// The four XML body readers on arbitrary text; the first byte picks the
// reader. The listener touches every text and entry it is handed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RcsImConferenceInfo.h"
#include "RcsImImdnParser.h"
#include "RcsImIsComposing.h"
#include "RcsImResourceListParser.h"

namespace {

volatile size_t g_sink;

void Touch(const char* s) {
  if (s) g_sink = g_sink + std::strlen(s);
}

class Listener : public RcsImXmlParserListener {
 public:
  void IsComposingRemoteEvent(int active, const char* from) override {
    g_sink = g_sink + static_cast<size_t>(active);
    Touch(from);
  }
  void ImdnDeliveryStatus(char* id, char* dt, KRCS_DELIVERY_STATUS st, char* r) override {
    Touch(id);
    Touch(dt);
    Touch(r);
    g_sink = g_sink + static_cast<size_t>(st);
  }
  void OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char* name) override {
    Touch(name);
    for (unsigned short i = 0; i < count; ++i) {
      Touch(list[i].pContactURI);
      Touch(list[i].pDisplayName);
      g_sink = g_sink + list[i].eCopyControl;
    }
  }
  void OnConferenceInfoParsed(unsigned int type, void* users) override {
    auto* l = static_cast<RcsImConferenceInfoList*>(users);
    for (void* it = l->IteratorFirst(); it; it = l->IteratorMoveNext()) {
      Touch(static_cast<ConfInfo*>(it)->pURI);
      g_sink = g_sink + static_cast<ConfInfo*>(it)->uStatus;
    }
    g_sink = g_sink + type;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Listener listener;
  switch (data[0] % 4) {
    case 0: {
      RcsImImdnParser p(&listener);
      p.ParseImdnXml(text.c_str());
      break;
    }
    case 1: {
      RcsImResourceListParser p(&listener);
      p.ProcessResourceList(text.data());
      break;
    }
    case 2: {
      RcsImConferenceInfo p(&listener);
      p.ProcessConferenceInfo(text.c_str());
      break;
    }
    default: {
      RcsImIsComposing p(&listener);
      p.ProcessRemoteIsComposingState(text.c_str(), "sip:peer@x");
      break;
    }
  }
  return 0;
}
