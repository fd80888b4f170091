#include "msrp_stack_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "vanplat.h"
#include "vanplat_testkit.h"

namespace msrptest {

namespace {
struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};
App g_app;
}  // namespace

void Recorder::update(EventObject& ev) {
  auto& e = static_cast<ZuMsrpSessionEvent&>(ev);
  Recorded r{e.GetEvent(), "", "", e.GetDataLength()};
  if (const ZuMsrpMessageHeaders* h = e.GetHeaders()) {
    r.messageId = h->messageId;
    r.contentType = h->contents[0].contentType;
  }
  events.push_back(r);
  if (onEvent) onEvent(r);
}

int Recorder::Count(int event) const {
  int n = 0;
  for (const Recorded& r : events) n += r.event == event ? 1 : 0;
  return n;
}

std::string Recorder::Names() const {
  std::string s;
  for (const Recorded& r : events) s += std::to_string(r.event) + " ";
  return s;
}

void ReadOnReceive(Recorder& r, ZUMSRPRequestProcessor*& p, std::string* text, unsigned bufferSize) {
  r.onEvent = [&p, text, bufferSize](const Recorded& e) {
    if (e.event != 12 && e.event != 16) return;
    std::vector<char> buf(bufferSize);
    unsigned len = bufferSize;
    int res = p->ReceiveBytes(e.messageId.c_str(), buf.data(), &len);
    EXPECT_TRUE(res == 0 || res == 16) << res;
    text->append(buf.data(), len);
  };
}

std::string Url(bool ipv6, uint16_t port, const std::string& sessionId) {
  return std::string("msrp://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port) + "/" +
         sessionId;
}

uint16_t MsrpStackTest::ReservePort(bool ipv6) {
  ports_.emplace_back(ipv6 ? "::1" : "127.0.0.1");
  return ports_.back().Number();
}

void MsrpStackTest::SetUp() {
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&g_app));
  zuDplTestRunUntilIdle(1000);
}

void MsrpStackTest::TearDown() {
  for (Endpoint* e : {&passive, &active}) {
    if (e->proc) e->proc->FreeObject();
    e->proc = nullptr;
  }
  zuDplTestRunUntilIdle(100000);
  zuDplTestReset();
}

ZuMsrpSessionManager* MsrpStackTest::manager() { return ZuMsrpSessionManager::GetInstance(); }

int MsrpStackTest::Open(Endpoint& e, bool active_, bool chat, unsigned rxLen) {
  ZUMsrpSessionContents c;
  c.pLocalAdd = e.local.data();
  c.pRemoteAdd = e.remote.data();
  c.iIsActiveEP = active_ ? 1 : 0;
  c.m_IsIMSession = chat ? 1 : 0;
  c.iRxSLBuffLen = rxLen;
  int r = manager()->open(&c, &e.proc, 0, nullptr);
  if (r == 0) e.proc->AddListener(&e.rec);
  return r;
}

void MsrpStackTest::OpenPair(bool ipv6, bool chat, unsigned rxLen) {
  uint16_t port = ReservePort(ipv6);
  passive.local = Url(ipv6, port, "pAssive123");
  passive.remote = Url(ipv6, 9, "aCtive456") + ";tcp";
  active.local = Url(ipv6, 9, "aCtive456");
  active.remote = passive.local + ";tcp";
  ASSERT_EQ(0, Open(passive, false, chat, rxLen));
  ASSERT_EQ(0, Open(active, true, chat, rxLen));
}

void MsrpStackTest::Bind(bool ipv6, bool chat, unsigned rxLen) {
  OpenPair(ipv6, chat, rxLen);
  ASSERT_TRUE(Pump([&] { return active.rec.Has(1); })) << active.rec.Names();
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("1");
  unsigned sent = 7;
  ASSERT_EQ(0, active.proc->Send(&d, nullptr, 0, 0, &sent));
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(2); })) << passive.rec.Names();
}

bool MsrpStackTest::Pump(const std::function<bool()>& pred, int realMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!pred()) {
    if (zuDplTestRunOne() == 0 && std::chrono::steady_clock::now() > end) return false;
  }
  return true;
}

void MsrpStackTest::Settle() {
  // Loopback delivers within the sending call, so a few idle passes are
  // enough for everything in flight to arrive.
  for (int idle = 0; idle < 200;) idle = zuDplTestRunOne() ? 0 : idle + 1;
}

int MsrpStackTest::SendText(ZUMSRPRequestProcessor* p, const char* id, const std::string& text,
                            const char* type) {
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>(id);
  d.pMimeType = const_cast<char*>(type);
  d.pData = const_cast<char*>(text.data());
  d.iDataLen = static_cast<unsigned>(text.size());
  d.iLength = d.iDataLen;
  d.iSuccessReportMode = 2;
  d.iFailureReportMode = 2;
  unsigned sent = 0;
  return p->Send(&d, nullptr, 0, d.iDataLen, &sent);
}

RawPeer::~RawPeer() { Close(); }

bool RawPeer::Connect(bool ipv6, uint16_t port) {
  fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  // Without this, a small write waits for the ACK of the previous one,
  // which the stack may delay when it has nothing to answer.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof *a;
  }
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  if (r != 0 && errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  return t_->Pump([&] { return ::poll(&p, 1, 0) == 1; });
}

void RawPeer::Write(const std::string& s) {
  size_t off = 0;
  t_->Pump([&] {
    ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w > 0) off += static_cast<size_t>(w);
    return off == s.size() || (w < 0 && errno != EAGAIN);
  });
}

void RawPeer::Drain() {
  char buf[65536];
  ssize_t r;
  while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<size_t>(r));
}

bool RawPeer::ReadUntil(const std::string& needle) {
  return t_->Pump([&] {
    Drain();
    return text.find(needle) != std::string::npos;
  });
}

bool RawPeer::ReadEof() {
  return t_->Pump([&] {
    char buf[65536];
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r > 0) text.append(buf, static_cast<size_t>(r));
    return r == 0;
  });
}

void RawPeer::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void RawPeer::Reset() {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

std::string PeerSend(const std::string& tid, const std::string& to, const std::string& from,
                     const std::string& messageId, const std::string& body, const std::string& extraHeaders,
                     char flag, const std::string& byteRange) {
  std::string s = "MSRP " + tid + " SEND\r\nTo-Path: " + to + "\r\nFrom-Path: " + from +
                  "\r\nMessage-ID: " + messageId + "\r\n" + extraHeaders;
  if (!byteRange.empty()) s += "Byte-Range: " + byteRange + "\r\n";
  s += "Content-Type: text/plain\r\n\r\n" + body + "\r\n-------" + tid + flag + "\r\n";
  return s;
}

}  // namespace msrptest
