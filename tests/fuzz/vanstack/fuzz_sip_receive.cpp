// Arbitrary bytes through the SIP receive path (parse, validate, trusted
// source, transaction and dialog matching, processor matching) with a
// processor opened, over both transports; the task runs by hand so that
// deliveries and safety-net answers happen too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipStack.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

struct Answering : RequestListener {
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    h->GetHeaderValueList("Accept-Contact");
    h->GetContactAddress();
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

struct World {
  App app;
  Answering listener;
  RequestProcessor* processor = nullptr;
  World() {
    zuDplTestEnable();
    zuDplTestSetSetting("net.local_address", "127.0.0.1");
    // Any free port: parallel fuzz runs never meet on a fixed one.
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    zuDplInitialize(&app);
    processor = new RequestProcessor;
    processor->SetRequestListener(&listener);
    processor->Open("sip:5060;type=\"+g.oma.sip-im\"");
    processor->Open("sip:5060;type=\"+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"\"");
    processor->Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS");
    zuDplTestRunUntilIdle(1000);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  vanstack::SipStack* stack = vanstack::SipStack::Get();
  if (!stack || size == 0) return 0;
  vanstack::SipPeer from;
  // Answers go to the discard port of loopback.
  from.addr = *vanstack::SipAddr::Numeric("127.0.0.1", 9);
  from.transport = (data[0] & 1) ? vanstack::SipTransport::kTcp : vanstack::SipTransport::kUdp;
  stack->Receive(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), from);
  zuDplTestRunUntilIdle(1000);
  // Let transactions and released handlers end so that state stays small.
  zuDplTestAdvanceClock(64 * 500 + 1);
  return 0;
}
