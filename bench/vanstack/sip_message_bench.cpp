// Parsing and writing a typical INVITE with SDP and a MESSAGE through the
// SIP message layer, next to bare osip2 parsing and writing of the same
// text: both sides start from the same bytes and end with a parsed message
// (parse) or the full message text (write). After the run, prints what each
// side does and each layer/osip2 ratio of CPU time.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstdio>
#include <map>
#include <string>

#include "SipMessage.h"

namespace {

const std::string kInvite =
    "INVITE sip:+15551230002@ims.example.net;user=phone SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.20.30.40:5060;branch=z9hG4bK-524287-1---e6a5b7c1d2f3;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Route: <sip:pcscf.ims.example.net:5060;lr>\r\n"
    "Contact: <sip:+15551230001@10.20.30.40:5060;transport=tcp>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\";+sip.instance=\"<urn:gsma:imei:35209900-176148-0>\"\r\n"
    "To: <sip:+15551230002@ims.example.net;user=phone>\r\n"
    "From: \"Alice\" <sip:+15551230001@ims.example.net>;tag=9a8b7c6d\r\n"
    "Call-ID: 4f1c2b3a-9d8e-4c7b-a6f5-0e1d2c3b4a59\r\n"
    "CSeq: 1 INVITE\r\n"
    "Accept-Contact: *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"\r\n"
    "P-Preferred-Identity: <sip:+15551230001@ims.example.net>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, UPDATE, PRACK, MESSAGE, OPTIONS, NOTIFY, REFER\r\n"
    "Supported: timer, 100rel, gruu\r\n"
    "Session-Expires: 1800\r\n"
    "User-Agent: bench/1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 235\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 3917425623 3917425623 IN IP4 10.20.30.40\r\n"
    "s=-\r\n"
    "c=IN IP4 10.20.30.40\r\n"
    "t=0 0\r\n"
    "m=message 9 TCP/MSRP *\r\n"
    "a=accept-types:message/cpim\r\n"
    "a=path:msrp://10.20.30.40:9/abcdef0123;tcp\r\n"
    "a=setup:active\r\n"
    "a=sendrecv\r\n"
    "a=accept-wrapped-types:*\r\n";

const std::string kMessage =
    "MESSAGE sip:+15551230002@ims.example.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bK-77aa;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:+15551230002@ims.example.net>\r\n"
    "From: <sip:+15551230001@ims.example.net>;tag=77bb\r\n"
    "Call-ID: 77cc@10.20.30.40\r\n"
    "CSeq: 2 MESSAGE\r\n"
    "Content-Type: text/plain;charset=UTF-8\r\n"
    "Content-Length: 11\r\n"
    "\r\n"
    "hello world";

void NoTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

struct OsipInit {
  OsipInit() {
    osip_trace_initialize_func(TRACE_LEVEL0, &NoTrace);
    parser_init();
  }
};

void LayerParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto m = vanstack::SipMessage::Parse(text);
    benchmark::DoNotOptimize(m.get());
  }
}

void OsipParse(benchmark::State& state, const std::string& text) {
  static OsipInit init;
  for (auto _ : state) {
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    int rc = osip_message_parse(m, text.data(), text.size());
    benchmark::DoNotOptimize(rc);
    osip_message_free(m);
  }
}

void LayerWrite(benchmark::State& state, const std::string& text) {
  auto m = vanstack::SipMessage::Parse(text);
  std::string out;
  for (auto _ : state) {
    bool ok = m->Serialize(out);
    benchmark::DoNotOptimize(ok);
  }
}

void OsipWrite(benchmark::State& state, const std::string& text) {
  static OsipInit init;
  osip_message_t* m = nullptr;
  osip_message_init(&m);
  osip_message_parse(m, text.data(), text.size());
  for (auto _ : state) {
    osip_message_force_update(m);  // otherwise osip2 returns its cached text
    char* out = nullptr;
    size_t len = 0;
    osip_message_to_str(m, &out, &len);
    benchmark::DoNotOptimize(out);
    osip_free(out);
  }
  osip_message_free(m);
}

BENCHMARK_CAPTURE(LayerParse, invite, kInvite);
BENCHMARK_CAPTURE(OsipParse, invite, kInvite);
BENCHMARK_CAPTURE(LayerParse, message, kMessage);
BENCHMARK_CAPTURE(OsipParse, message, kMessage);
BENCHMARK_CAPTURE(LayerWrite, invite, kInvite);
BENCHMARK_CAPTURE(OsipWrite, invite, kInvite);
BENCHMARK_CAPTURE(LayerWrite, message, kMessage);
BENCHMARK_CAPTURE(OsipWrite, message, kMessage);

// Remembers each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf(
        "parse, layer: start line and header split with its own validation (names, values, Content-Length), "
        "the body kept apart, then osip2 on the header block; osip2: osip_message_parse of the whole message, "
        "body included\n"
        "write, layer: checks every name and value, then writes start line, headers and a Content-Length of "
        "its own; osip2: osip_message_to_str after osip_message_force_update (else osip2 returns its cached "
        "text), no checks\n");
    for (const char* op : {"Parse", "Write"}) {
      for (const char* msg : {"invite", "message"}) {
        auto a = times_.find(std::string("Layer") + op + "/" + msg);
        auto b = times_.find(std::string("Osip") + op + "/" + msg);
        if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
        std::printf("ratio %s/%s layer/osip2: %.2f\n", op, msg, a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
