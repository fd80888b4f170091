// Feeds arbitrary bytes through the MSRP receive parser, cut into slices
// whose sizes the fuzzer picks, and checks that the slicing never changes
// what is reported, that the event order holds and that bounds are kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "MsrpParser.h"

using vanstack::MsrpParser;
using vanstack::MsrpUri;

namespace {

MsrpParser::Limits SmallLimits() {
  MsrpParser::Limits l;
  l.maxLineLength = 256;
  l.maxHeaders = 8;
  l.maxHeaderBytes = 1024;
  l.maxChunkBody = 64;
  l.maxSkippedBody = 256;
  return l;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A compact account of everything reported, body pieces joined.
std::string Account(std::string_view stream, const std::vector<size_t>& sizes) {
  const MsrpParser::Limits limits = SmallLimits();
  MsrpParser p(limits);
  std::string log;
  bool inTxn = false;
  bool skipping = false;
  size_t pos = 0;
  size_t turn = 0;
  while (pos < stream.size()) {
    size_t n = sizes.empty() ? stream.size() : sizes[turn++ % sizes.size()];
    if (n > stream.size() - pos) n = stream.size() - pos;
    std::string slice(stream.substr(pos, n));
    pos += n;
    std::string_view in = slice;
    while (true) {
      MsrpParser::Event ev = p.Next(&in);
      switch (ev) {
        case MsrpParser::Event::kNeedMore:
          Check(in.empty());
          break;
        case MsrpParser::Event::kStart: {
          Check(!inTxn);
          inTxn = true;
          skipping = false;
          const auto& t = p.transaction();
          log += "S" + t.transactionId + "/" + t.methodName + std::to_string(t.statusCode) + "/" +
                 t.defect + "/";
          for (const MsrpUri& u : t.toPath) {
            Check(MsrpUri::Parse(u.ToString()).has_value());
          }
          break;
        }
        case MsrpParser::Event::kData:
          Check(inTxn && !skipping && !p.data().empty());
          Check(p.bodyBytes() <= limits.maxChunkBody);
          log += p.data();
          break;
        case MsrpParser::Event::kTooLarge:
          Check(inTxn && !skipping);
          skipping = true;
          log += "T";
          break;
        case MsrpParser::Event::kEnd:
          Check(inTxn);
          inTxn = false;
          log += "E";
          log += static_cast<char>(p.flag());
          break;
        case MsrpParser::Event::kError:
          log += "X";
          log += std::to_string(static_cast<int>(p.error()));
          return log;
      }
      if (ev == MsrpParser::Event::kNeedMore) break;
    }
  }
  log += p.Idle() ? "I" : "P";
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: how many slice sizes follow; then the sizes; then the stream.
  size_t count = data[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back(static_cast<size_t>(data[1 + i]) + 1);
  std::string_view stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  std::string whole = Account(stream, {});
  std::string sliced = Account(stream, sizes);
  std::string bytewise = Account(stream, {1});
  Check(whole == sliced);
  Check(whole == bytewise);
  return 0;
}
