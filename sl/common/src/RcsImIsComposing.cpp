#include "RcsImIsComposing.h"

#include "IsComposingDataBinder.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_string.h"
#include "zu_time.h"

namespace {

constexpr int kModule = 6070;
constexpr size_t kLastActiveSize = 30;

// A context of one schema and the document parsed or built in it, both
// recorded with the allocation tracker while they live.
class TrackedXml {
 public:
  explicit TrackedXml(int schema) : m_pContext(XMLFactory::newInstance(schema)) {
    if (m_pContext) tymemlog_add(TYMEMLOG_CAT_XML, __FILE__, __LINE__, m_pContext, sizeof(XMLContext));
  }
  ~TrackedXml() {
    if (m_pDocument) tymemlog_remove(TYMEMLOG_CAT_XML, m_pDocument);
    if (m_pContext) {
      tymemlog_remove(TYMEMLOG_CAT_XML, m_pContext);
      XMLFactory::deleteContext(m_pContext);
    }
  }
  TrackedXml(const TrackedXml&) = delete;
  TrackedXml& operator=(const TrackedXml&) = delete;
  XMLContext* Context() const { return m_pContext; }
  template <typename T>
  T* Document(T* root) {
    if (root && !m_pDocument) {
      m_pDocument = root;
      tymemlog_add(TYMEMLOG_CAT_XML, __FILE__, __LINE__, root, sizeof(T));
    }
    return root;
  }

 private:
  XMLContext* m_pContext;
  void* m_pDocument = nullptr;
};

// The device's local date-time text: 2024-03-05T09:07:02+05:30.
bool LocalDateTime(char* out, size_t size) {
  ZuJulianTime t;
  if (!out || zuDplGetJulianTime(&t) != 0) return false;
  char num[16];
  auto two = [&num](int v) -> const char* {
    num[0] = static_cast<char>('0' + (v / 10) % 10);
    num[1] = static_cast<char>('0' + v % 10);
    num[2] = '\0';
    return num;
  };
  out[0] = '\0';
  __strlcat(out, __itoaL(t.iYear + 1900L, num, 10, sizeof num) ? num : "", size);
  __strlcat(out, "-", size);
  __strlcat(out, two(t.iMonth + 1), size);
  __strlcat(out, "-", size);
  __strlcat(out, two(t.iDay), size);
  __strlcat(out, "T", size);
  __strlcat(out, two(t.iHour), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iMinute), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iSecond), size);
  __strlcat(out, t.iZoneSign == 1 ? "+" : "-", size);
  __strlcat(out, two(t.iZoneHours), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iZoneMinutes), size);
  return true;
}

}  // namespace

RcsImIsComposing::RcsImIsComposing(RcsImXmlParserListener* listener)
    : m_pListener(listener), m_pLastActive(static_cast<char*>(__malloc(kLastActiveSize))) {
  if (m_pLastActive) m_pLastActive[0] = '\0';
}

RcsImIsComposing::~RcsImIsComposing() { __free(m_pLastActive); }

void RcsImIsComposing::IsComposingActive(int active) {
  TrackedXml xml(0);
  XMLContext* ctx = xml.Context();
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  auto* binder = ctx ? dynamic_cast<IsComposingDataBinder*>(ctx->GetDataBinder()) : nullptr;
  zu_isComposing* root = binder && marshaller ? xml.Document(binder->CreateRootElement()) : nullptr;
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> no is-composing context");
    return;
  }
  if (!root->setContenttypeValue("text/plain")) return;
  if (active == 1) {
    if (m_pLastActive && !LocalDateTime(m_pLastActive, kLastActiveSize)) m_pLastActive[0] = '\0';
    if (!root->setRefreshValue(kRefreshSeconds) || !root->setStateValue("active")) return;
  } else {
    if (!root->setLastactiveValue(m_pLastActive ? m_pLastActive : "") || !root->setStateValue("idle")) return;
  }
  const char* text = marshaller->Marshall(root);
  if (!text) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> marshalling failed: %s",
                           marshaller->GetLastError());
    return;
  }
  if (m_pListener) m_pListener->IsComposingLocalEvent(text);
}

void RcsImIsComposing::ProcessRemoteIsComposingState(const char* text, const char* from) {
  if (!text) return;
  TrackedXml xml(0);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* unmarshaller = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!unmarshaller) return;
  auto* root = xml.Document(dynamic_cast<zu_isComposing*>(unmarshaller->UnMarshall(text)));
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> document refused: %s",
                           unmarshaller->GetLastError());
    return;
  }
  const char* state = root->getStateValue();
  const int isActive = state && __strcmp(state, "active") == 0 ? 1 : 0;
  if (m_pListener) m_pListener->IsComposingRemoteEvent(isActive, from);
}
