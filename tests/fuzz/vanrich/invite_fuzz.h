// What the INVITE fuzz targets share: the platform started on the virtual
// clock with one service's tag available, the input split into extra header
// lines and a body, an INVITE from bob built around them and handed to the
// SIP receive path, and the settling of everything it started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <string_view>

#include "IMSCdSvcMgrIf.h"
#include "IMSRcs.h"
#include "SipStack.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

namespace fuzzinvite {

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

// Alice on 127.0.0.1, any free SIP port, no registration, the RCS service
// started and the service of tag available; downloadDir when not empty.
inline void Start(App& app, const char* tag, const std::string& downloadDir = "") {
  zuDplTestEnable();
  zuDplTestSetSetting("net.local_address", "127.0.0.1");
  zuDplTestSetSetting("sip.local_port", "0");  // any free port
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  if (!downloadDir.empty()) zuDplTestSetSetting("fs.download_dir", downloadDir.c_str());
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  zuDplInitialize(&app);
  zuStackTestDisableRegistrationClient();
  IMSCdSvcMgrIf::SetProvider(nullptr);
  IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
  zuDplTestRunUntilIdle(100000);
  zuStackTestServiceAvailable(0, 0, tag);
  zuDplTestRunUntilIdle(100000);
}

// The input's text up to the first empty line becomes header lines (each
// ended with CR LF, empty ones dropped), the rest the body.
inline void Split(std::string_view input, std::string* extra, std::string* body) {
  size_t split = input.find("\n\n");
  std::string headers(input.substr(0, split));
  *body = std::string(split == std::string_view::npos ? std::string_view() : input.substr(split + 2));
  extra->clear();
  for (size_t pos = 0; pos < headers.size();) {
    size_t eol = headers.find('\n', pos);
    std::string line = headers.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) *extra += line + "\r\n";
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
}

// One case: its number (1, 2, ...) as number and text, and its input split
// as Split does.
struct Case {
  unsigned long long number = 0;
  std::string id, extra, body;
};
inline Case NextCase(const uint8_t* data, size_t size) {
  static unsigned long long n = 0;
  Case c;
  c.number = ++n;
  c.id = std::to_string(c.number);
  Split(std::string_view(reinterpret_cast<const char*>(data), size), &c.extra, &c.body);
  return c;
}

// A scratch directory under /tmp for the run (path empty when none could
// be made), removed with everything in it when the run ends.
struct ScratchDir {
  explicit ScratchDir(const char* name) {
    std::string tmpl = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  // Removes what the cases left in it.
  void Empty() const {
    std::error_code ec;
    if (path.empty()) return;
    for (auto& e : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove_all(e.path(), ec);
  }
  std::string path;
};

// An INVITE from bob to alice numbered id: headers (CR LF ended) follow the
// CSeq line, then the Content-Length of body and body.
inline std::string Invite(const std::string& id, const std::string& headers, const std::string& body) {
  return "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-f" + id + ";rport\r\n"
         "Max-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=f" + id + "\r\n"
         "To: <sip:alice@example.org>\r\nCall-ID: fuzz-" + id + "\r\nCSeq: 1 INVITE\r\n" +
         headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The message as if it came over UDP from 127.0.0.1:9, and what it starts.
inline void Deliver(vanstack::SipStack* stack, const std::string& message) {
  vanstack::SipPeer from;
  from.addr = *vanstack::SipAddr::Numeric("127.0.0.1", 9);
  from.transport = vanstack::SipTransport::kUdp;
  stack->Receive(message, from);
  zuDplTestRunUntilIdle(100000);
}

// Runs what the case's last calls started, then lets every transaction
// timer (64 x T1) run out.
inline void Settle() {
  zuDplTestRunUntilIdle(100000);
  zuDplTestAdvanceClock(64 * 500 + 1);
  zuDplTestRunUntilIdle(100000);
}

}  // namespace fuzzinvite
