// The reading of a presence NOTIFY on arbitrary bodies: the first byte picks
// the Content-Type and the Content-Encoding, the rest is the body. Every
// answer must be one the NOTIFY can be given, and a reported list goes out
// in batches whose records stay inside their texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "IMSPresenceNotify.h"
#include "IMSPresenceXmlParser.h"

namespace {

volatile size_t g_sink;

void Touch(const char* text) {
  if (text) g_sink = g_sink + strlen(text);
}

const char* const kTypes[] = {
    "application/pidf+xml",
    "multipart/related;type=\"application/rlmi+xml\";boundary=b0undary-x",
    "multipart/related;boundary=\"b\"",
    "application/rlmi+xml",
    "text/plain",
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static IMSPresenceXmlParser codec;
  const unsigned pick = data[0];
  const char* type = kTypes[pick % (sizeof kTypes / sizeof kTypes[0])];
  const char* encoding = (pick & 0x80) ? "gzip" : nullptr;
  const char* state = (pick & 0x40) ? "active;expires=60;reason=x" : nullptr;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  IMSPresNotifyResult r = imspDecodeNotify(codec, type, encoding, state, body);
  switch (r.answer) {
    case 200: case 202: case 400: case 415: case 480: break;
    default: __builtin_trap();
  }
  if (r.report != IMSPresNotifyResult::kNothing && r.answer != 200) __builtin_trap();
  size_t seen = 0;
  IMSPresListIndication::ForEachBatch(r, 1, [&](const KRCS_PRES_RLMI_INFO& rlmi, const KRCS_PRES_RES_INFO* res,
                                               unsigned n) {
    if (n == 0 || n > IMSPresListIndication::kBatch) __builtin_trap();
    Touch(rlmi.pListUri);
    Touch(rlmi.pListName);
    Touch(rlmi.pReason);
    for (unsigned i = 0; i < n; ++i) {
      Touch(res[i].pResourceUri);
      Touch(res[i].pPresentity);
      for (unsigned t = 0; t < res[i].uTupleCount; ++t) {
        Touch(res[i].pTuples[t].pFeatureTag);
        Touch(res[i].pTuples[t].pContact);
      }
    }
    seen += n;
  });
  if (seen != r.resources.size()) __builtin_trap();
  return 0;
}
