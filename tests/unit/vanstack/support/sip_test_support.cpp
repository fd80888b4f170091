#include "sip_test_support.h"

#include "SipStack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SipDigest.h"

namespace siptest {

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [k, v] : values) {
    std::string key = "[" + k + "]";
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), v);
  }
  return text;
}

std::string Answer(const vanstack::SipMessage& req, int status, const std::string& extra) {
  std::string out = "SIP/2.0 " + std::to_string(status) + " Answer\n";
  for (size_t i = 0; const std::string* v = req.Header("Via", i); ++i) out += "Via: " + *v + "\n";
  out += "From: " + *req.Header("From") + "\n";
  std::string to = *req.Header("To");
  if (to.find("tag=") == std::string::npos) to += ";tag=peer1";
  out += "To: " + to + "\n";
  out += "Call-ID: " + *req.Header("Call-ID") + "\n";
  out += "CSeq: " + *req.Header("CSeq") + "\n";
  return out + extra + "Content-Length: 0\n\n";
}

SipUdpPeer::SipUdpPeer(const char* addr) : addr_(addr) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &a.sin_addr);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

SipUdpPeer::~SipUdpPeer() {
  if (fd_ >= 0) close(fd_);
}

std::string SipUdpPeer::hostport() const { return addr_ + ":" + std::to_string(port_); }

void SipUdpPeer::SendTo(const std::string& text, const char* addr, uint16_t port) {
  std::string wire = Crlf(text);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::unique_ptr<vanstack::SipMessage> SipUdpPeer::Receive() {
  char buf[65536];
  ssize_t r = recv(fd_, buf, sizeof buf, 0);
  if (r <= 0) return nullptr;
  return vanstack::SipMessage::Parse(std::string_view(buf, static_cast<size_t>(r)));
}

std::vector<std::unique_ptr<vanstack::SipMessage>> SipUdpPeer::ReceiveAll() {
  std::vector<std::unique_ptr<vanstack::SipMessage>> out;
  while (auto m = Receive()) out.push_back(std::move(m));
  return out;
}

void SipKitTest::SetUp() {
  zuDplTestEnable();
  zuDplTestReset();
  // Any free port: the kernel's pick cannot collide with another process.
  zuDplTestSetSetting("net.local_address", "127.0.0.1");
  zuDplTestSetSetting("sip.local_port", "0");
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  zuDplTestSetSetting("identity.display_name", "Alice");
  Configure();
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&app_));
  Run();
  // The SIP core binds when first used; the port is read back from it.
  ASSERT_NE(nullptr, vanstack::SipStack::Get());
  sip_port_ = zuDplGetSipLocalPort();
  ASSERT_NE(0, sip_port_) << "the SIP transport did not open";
}

void SipKitTest::TearDown() {
  zuDplTestReset();
  for (const char* k : {"net.local_address", "sip.local_port", "identity.public_user_id",
                        "identity.private_user_id", "identity.display_name", "sip.registrar",
                        "sip.outbound_proxy", "sip.transport", "sip.access_network_info"}) {
    zuDplTestSetSetting(k, nullptr);
  }
}

void SipKitTest::Run() {
  // Loopback datagrams are readable at once; a few passes drain ping-pong.
  for (int i = 0; i < 4; ++i) zuDplTestRunUntilIdle(100000);
}

std::string DigestParam(const std::string& header, const std::string& name) {
  size_t p = header.find(name + "=");
  if (p == std::string::npos) return {};
  p += name.size() + 1;
  if (header[p] == '"') return header.substr(p + 1, header.find('"', p + 1) - p - 1);
  return header.substr(p, header.find_first_of(", ", p) - p);
}

std::string ExpectedDigestResponse(const std::string& auth, const std::string& method, const std::string& password) {
  using vanstack::SipMd5Hex;
  std::string ha1 = SipMd5Hex(DigestParam(auth, "username") + ":" + DigestParam(auth, "realm") + ":" + password);
  std::string ha2 = SipMd5Hex(method + ":" + DigestParam(auth, "uri"));
  if (DigestParam(auth, "qop").empty()) return SipMd5Hex(ha1 + ":" + DigestParam(auth, "nonce") + ":" + ha2);
  return SipMd5Hex(ha1 + ":" + DigestParam(auth, "nonce") + ":" + DigestParam(auth, "nc") + ":" +
                   DigestParam(auth, "cnonce") + ":auth:" + ha2);
}

}  // namespace siptest
