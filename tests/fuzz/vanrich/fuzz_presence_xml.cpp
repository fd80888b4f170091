// The presence document readers on arbitrary text; the first byte picks the
// reader. Every field of a returned record is touched, so a record that
// reads beyond its texts or links shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "IMSPresenceXmlParser.h"

namespace {

volatile size_t g_sink;

void Touch(const std::string& field) {
  // Each text is held whole and holds no terminator of its own.
  g_sink = g_sink + field.size();
  if (strlen(field.c_str()) != field.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static IMSPresenceXmlParser codec;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (zuRichPresenceNotifyIndvResource* r = codec.decodePidfXml(text.c_str())) {
        Touch(r->entity);
        for (const zuRichPresenceInfo& t : r->tuples) {
          Touch(t.timestamp);
          Touch(t.contact);
          Touch(t.description);
          Touch(t.version);
          Touch(t.serviceId);
          Touch(t.duplex);
          g_sink = g_sink + t.status + t.audio + t.video;
        }
        IMSPresenceXmlParser::freePresenceNotifyIndv(r);
      }
      break;
    case 1:
      if (zuRichPresenceNotifyList* l = codec.decodeRlmiXml(text.c_str())) {
        Touch(l->listUri);
        Touch(l->listName);
        uint32_t n = 0;
        for (const zuResourceInfo* r = l->pFirstResource; r; r = r->pNext, ++n) {
          Touch(r->uri);
          Touch(r->name);
          Touch(r->instanceId);
          Touch(r->reason);
          Touch(r->contentId);
          if (r->instanceState > 2) __builtin_trap();
        }
        if (n != l->resourceCount || n == 0) __builtin_trap();
        IMSPresenceXmlParser::freePresenceNotifyList(l);
      }
      break;
    default:
      g_sink = g_sink + static_cast<size_t>(codec.validateResListsXml(text.c_str()));
      break;
  }
  return 0;
}
