// A 100-resource list NOTIFY (one RLMI part and 100 PIDF parts) through the
// NOTIFY path (multipart split, RLMI and PIDF reading, Content-ID matching,
// the host records of the indication), against the XML library alone
// parsing the same 101 documents. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IMSPresenceNotify.h"
#include "IMSPresenceXmlParser.h"
#include "presence_notify_bodies.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLUnMarshaller.h"

namespace {

using namespace presnotify;

struct Fixture {
  std::string body;
  std::vector<std::string> documents;
  Fixture() {
    std::vector<std::pair<std::string, std::string>> resources, parts;
    for (int i = 0; i < 100; ++i) resources.push_back({"sip:u" + std::to_string(i) + "@x.net", "c" + std::to_string(i)});
    documents.push_back(Rlmi("sip:alice@x.net", resources));
    parts.push_back({"Content-Type: application/rlmi+xml\r\n", documents.back()});
    for (int i = 0; i < 100; ++i) {
      documents.push_back(Pidf(resources[i].first, {{kDpId, "1.0", false}, {kMmtelId, "1.0", true}, {kFtId, "2.0", false}}));
      parts.push_back({"Content-ID: <c" + std::to_string(i) + ">\r\n", documents.back()});
    }
    body = Multipart(parts);
  }
};

const Fixture& Data() {
  static Fixture f;
  return f;
}

size_t NotifyPath(IMSPresenceXmlParser& codec) {
  IMSPresNotifyResult r = imspDecodeNotify(codec, MultipartType().c_str(), nullptr, "active;expires=30", Data().body);
  size_t n = 0;
  IMSPresListIndication::ForEachBatch(r, 1, [&](const KRCS_PRES_RLMI_INFO&, const KRCS_PRES_RES_INFO*, unsigned k) {
    n += k;
  });
  return n;
}

// The XML library's own reading of the 101 documents (RLMI schema 17,
// PIDF schema 15), each in a context of its own as the codec uses them.
size_t XmlOnly() {
  size_t n = 0;
  bool first = true;
  for (const std::string& d : Data().documents) {
    XMLContext* ctx = XMLFactory::newInstance(first ? 17 : 15);
    first = false;
    if (!ctx) continue;
    if (XMLUnMarshaller* u = ctx->GetUnMarshaller(); u && u->UnMarshall(d.c_str())) ++n;
    XMLFactory::deleteContext(ctx);
  }
  return n;
}

void BM_NotifyPath(benchmark::State& state) {
  IMSPresenceXmlParser codec;
  for (auto _ : state) benchmark::DoNotOptimize(NotifyPath(codec));
}
BENCHMARK(BM_NotifyPath);

void BM_XmlParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(XmlOnly());
}
BENCHMARK(BM_XmlParseOnly);

// Both in the same run, the same number of times, for the ratio.
template <typename Fn>
double Seconds(Fn fn, int rounds) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(fn());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  IMSPresenceXmlParser codec;
  if (NotifyPath(codec) != 100) {
    std::printf("presence_notify: the NOTIFY path did not report 100 resources; no ratio\n");
    return 1;
  }
  const int rounds = 50;
  const double path = Seconds([&] { return NotifyPath(codec); }, rounds);
  const double xml = Seconds([] { return XmlOnly(); }, rounds);
  std::printf("presence_notify: NOTIFY path %.3f ms, XML parse only %.3f ms, ratio %.2f\n", path * 1000 / rounds,
              xml * 1000 / rounds, xml > 0 ? path / xml : 0.0);
  benchmark::Shutdown();
  return 0;
}
