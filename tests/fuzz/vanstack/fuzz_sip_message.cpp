// Arbitrary bytes through the SIP message layer: parse and validate as a
// datagram, frame as a TCP stream in uneven pieces, and split any
// multipart body, writing back whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SipMessage.h"
#include "SipMultipart.h"
#include "SipStreamFramer.h"
#include "SipValidator.h"

using namespace vanstack;

namespace {

void ReadOne(std::string_view text, SipTransport transport) {
  auto m = SipMessage::Parse(text);
  if (!m) return;
  SipVerdict v = ValidateSipMessage(*m, transport);
  (void)v;
  (void)m->headers().Values("Contact");
  (void)m->headers().Values("Require");
  uint32_t n = 0;
  std::string method;
  (void)m->CSeq(&n, &method);
  (void)m->FromTag();
  (void)m->TopViaBranch();
  if (const std::string* ct = m->Header("Content-Type")) {
    if (auto b = SipMultipartBoundary(*ct)) {
      std::vector<SipBodyPart> parts;
      (void)SplitSipMultipart(m->body(), *b, parts);
    }
  }
  std::string out;
  if (m->Serialize(out)) {
    // What the writer emits must read back.
    auto again = SipMessage::Parse(out);
    if (out.size() <= kSipMaxMessageSize && !again) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadOne(text, SipTransport::kUdp);

  SipStreamFramer framer;
  size_t step = size > 0 ? 1 + data[0] % 97 : 1;
  std::string message;
  for (size_t i = 0; i < size; i += step) {
    if (!framer.Feed(text.substr(i, step))) break;
    SipStreamFramer::Result r;
    while ((r = framer.Next(&message)) == SipStreamFramer::Result::kMessage) {
      ReadOne(message, SipTransport::kTcp);
    }
    if (r == SipStreamFramer::Result::kError) break;
  }
  return 0;
}
