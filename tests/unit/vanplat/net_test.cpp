// Loopback IPC against a real UDP peer on an ephemeral loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "zu_net.h"

namespace {

// A UDP socket on the loopback, IPv6 when the host has it.
class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        v6_ = true;
      } else {
        close(fd_);
        fd_ = -1;
      }
    }
    if (fd_ < 0) {
      fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len);
    port_ = ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  unsigned short port() const { return port_; }
  const char* address() const { return v6_ ? "::1" : "127.0.0.1"; }

  // Receives one datagram (it is already queued on the loopback) and keeps
  // its source for the reply.
  std::string Receive() {
    char buf[65536];
    fromLen_ = sizeof from_;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from_), &fromLen_);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
  }
  void Reply(const std::string& data) {
    ASSERT_EQ(static_cast<ssize_t>(data.size()),
              sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from_), fromLen_));
  }
  unsigned short fromPort() const {
    return ntohs(from_.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&from_)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&from_)->sin_port);
  }

 private:
  int fd_ = -1;
  bool v6_ = false;
  unsigned short port_ = 0;
  sockaddr_storage from_{};
  socklen_t fromLen_ = 0;
};

struct Received {
  NetConnProfile* profile;
  DplnetNetAddr addr;
  std::string data;     // the first uLength bytes
  bool tailZero;        // every byte after them, up to the buffer size
};

class NetTest : public KitTest {
 protected:
  // Points the autoconfiguration port at port and starts the task.
  void Start(const char* address, unsigned short port) {
    zuDplTestSetSetting("ipc.autoconf_address", address);
    zuDplTestSetSetting("ipc.autoconf_port", std::to_string(port).c_str());
    StartManual();
    ASSERT_EQ(0, zuDplNetInitialize());
  }

  // The profile the autoconfiguration link fills.
  static NetConnProfile LinkProfile() {
    NetConnProfile p;
    std::memset(&p, 0, sizeof p);
    p.eTransport = ZU_NET_TRANSPORT_UDP;
    p.eAddrType = ZU_NET_ADDR_IPV6;
    p.wLocalPort = 0;
    p.wRemotePort = ZU_NET_IPC_PORT_AUTOCONF;
    zuDplInetPton(ZU_NET_ADDR_IPV6, "::1", p.remoteAddr);
    p.wRecvHintMs = 1000;
    p.bNonBlocking = 1;
    p.uQueueHint = 10;
    return p;
  }

  static void OnDatagram(NetConnProfile* p, DplnetNetAddr* a, void* buffer, void* ud) {
    auto* self = static_cast<NetTest*>(ud);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    bool zero = true;
    for (size_t i = a->uLength; i < ZU_NET_RECV_BUFFER_SIZE; ++i) zero = zero && bytes[i] == 0;
    self->received.push_back(
        Received{p, *a, std::string(reinterpret_cast<const char*>(bytes), a->uLength), zero});
    if (self->deregisterInCallback) zuDplDeRegNetIPCPort(p);
  }

  int Register(NetConnProfile* p) { return zuDplNetRegIPCPort(9, &OnDatagram, p, this, 10); }

  std::vector<Received> received;
  bool deregisterInCallback = false;
};

TEST_F(NetTest, RoundTripWithThePeer) {
  Peer peer;
  Start(peer.address(), peer.port());
  NetConnProfile p = LinkProfile();
  ASSERT_EQ(0, zuDplNetOpen(&p));
  EXPECT_NE(0u, p.iHandle);
  ASSERT_EQ(0, Register(&p));

  const std::string command = "Subscribe https status";
  ASSERT_EQ(0, zuDplNetSendData(&p, command.data(), static_cast<unsigned short>(command.size())));
  EXPECT_EQ(command, peer.Receive());
  const std::string reply("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  peer.Reply(reply);
  EXPECT_TRUE(received.empty());  // posted, never inline
  zuDplTestRunUntilIdle(100);

  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(&p, received[0].profile);
  EXPECT_EQ(reply, received[0].data);
  EXPECT_EQ(8u, received[0].addr.uLength);
  EXPECT_EQ(peer.port(), received[0].addr.wPort);
  EXPECT_EQ(std::string(peer.address()) == "::1" ? ZU_NET_ADDR_IPV6 : ZU_NET_ADDR_IPV4,
            received[0].addr.wFamily);
  EXPECT_TRUE(received[0].tailZero);

  EXPECT_EQ(0, zuDplNetClose(&p));
  EXPECT_EQ(0u, p.iHandle);
  EXPECT_EQ(4, zuDplNetSendData(&p, "x", 1));
  EXPECT_EQ(13, Register(&p));
}

// Each datagram is handed over whole and followed by zeros, also after a
// longer one, so a length field beyond the datagram never reads stale bytes.
TEST_F(NetTest, DatagramsOfEverySizeAreFollowedByZeros) {
  Peer peer;
  Start(peer.address(), peer.port());
  NetConnProfile p = LinkProfile();
  ASSERT_EQ(0, zuDplNetOpen(&p));
  ASSERT_EQ(0, Register(&p));
  ASSERT_EQ(0, zuDplNetSendData(&p, "hello", 5));
  peer.Receive();

  const size_t sizes[] = {65000, 10, 0, 300};
  for (size_t size : sizes) {
    // A header announcing far more data than the datagram carries.
    std::string d(size, '\xAB');
    if (size >= 8) d.replace(0, 8, std::string("\x02\x00\xC8\x00\xE8\xFD\x00\x00", 8));
    peer.Reply(d);
    zuDplTestRunUntilIdle(100);
    ASSERT_FALSE(received.empty()) << size;
    EXPECT_EQ(size, received.back().addr.uLength) << size;
    EXPECT_EQ(d, received.back().data) << size;
    EXPECT_TRUE(received.back().tailZero) << size;
  }
  EXPECT_EQ(4u, received.size());
  zuDplNetClose(&p);
}

// Nobody listens on the port: sends still succeed (the pending refusal is
// retried over), and the refusals on receive are logged once.
TEST_F(NetTest, NobodyListening) {
  unsigned short port;
  const char* address;
  {
    Peer gone;
    port = gone.port();
    address = gone.address();
  }
  zuDplTestCaptureLog(1);
  Start(address, port);
  NetConnProfile p = LinkProfile();
  ASSERT_EQ(0, zuDplNetOpen(&p));
  ASSERT_EQ(0, Register(&p));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(0, zuDplNetSendData(&p, "Subscribe https status", 22)) << round;
    EXPECT_EQ(0, zuDplNetSendData(&p, "Subscribe https status", 22)) << round;
    zuDplTestRunUntilIdle(100);
  }
  EXPECT_TRUE(received.empty());
  int refused = 0;
  for (int i = 0; i < zuDplTestLogLineCount(); ++i) {
    std::string line = zuDplTestLogLine(i);
    if (line.find("connection refused") != std::string::npos) {
      ++refused;
      EXPECT_EQ(0u, line.find("L3 M6052")) << line;
    }
  }
  EXPECT_EQ(1, refused);
  zuDplNetClose(&p);
}

TEST_F(NetTest, NoCallbackAfterDeregistration) {
  Peer peer;
  Start(peer.address(), peer.port());
  NetConnProfile p = LinkProfile();
  ASSERT_EQ(0, zuDplNetOpen(&p));
  ASSERT_EQ(0, Register(&p));
  ASSERT_EQ(0, zuDplNetSendData(&p, "hello", 5));
  peer.Receive();

  // Two datagrams wait; the first callback ends the registration.
  deregisterInCallback = true;
  peer.Reply("one");
  peer.Reply("two");
  zuDplTestRunUntilIdle(100);
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("one", received[0].data);
  EXPECT_EQ(0, zuDplDeRegNetIPCPort(&p));  // already done

  // Registered again, then ended while a datagram waits.
  deregisterInCallback = false;
  ASSERT_EQ(0, Register(&p));
  zuDplTestRunUntilIdle(100);  // delivers "two"
  ASSERT_EQ(2u, received.size());
  peer.Reply("three");
  EXPECT_NE(0, zuDplDeRegNetIPCPort(&p));
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ(2u, received.size());

  // Closing implies de-registration.
  ASSERT_EQ(0, Register(&p));
  zuDplTestRunUntilIdle(100);
  ASSERT_EQ(3u, received.size());
  peer.Reply("four");
  EXPECT_EQ(0, zuDplNetClose(&p));
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ(3u, received.size());
}

TEST_F(NetTest, RefusedArgumentsAndInjectedFailures) {
  Peer peer;
  Start(peer.address(), peer.port());
  NetConnProfile p = LinkProfile();
  EXPECT_EQ(13, Register(&p));  // not open
  ASSERT_EQ(0, zuDplNetOpen(&p));
  EXPECT_EQ(2, zuDplNetOpen(&p));  // already open
  EXPECT_EQ(13, zuDplNetRegIPCPort(8, &NetTest::OnDatagram, &p, this, 10));
  EXPECT_EQ(13, zuDplNetRegIPCPort(9, nullptr, &p, this, 10));
  EXPECT_EQ(0, zuDplDeRegNetIPCPort(&p));

  zuDplTestFailNext(ZU_KIT_OP_NET_SEND_DATA, 1);
  EXPECT_EQ(4, zuDplNetSendData(&p, "x", 1));
  EXPECT_EQ(0, zuDplNetSendData(&p, "x", 1));
  EXPECT_EQ(0, zuDplNetClose(&p));
  EXPECT_EQ(13, zuDplNetClose(&p));

  zuDplTestFailNext(ZU_KIT_OP_NET_OPEN, 1);
  EXPECT_EQ(2, zuDplNetOpen(&p));
  EXPECT_EQ(0u, p.iHandle);
  zuDplTestFailNext(ZU_KIT_OP_NET_INITIALIZE, 1);
  EXPECT_NE(0, zuDplNetInitialize());
  EXPECT_EQ(0, zuDplNetInitialize());

  // Only loopback remotes, and only UDP.
  NetConnProfile far = LinkProfile();
  far.eAddrType = ZU_NET_ADDR_IPV4;
  zuDplInetPton(ZU_NET_ADDR_IPV4, "192.0.2.1", far.remoteAddr);
  EXPECT_EQ(2, zuDplNetOpen(&far));
  NetConnProfile tcp = LinkProfile();
  tcp.eTransport = 1;
  EXPECT_EQ(2, zuDplNetOpen(&tcp));
}

TEST(NetPton, Table) {
  struct Case {
    int type;
    const char* text;
    int rc;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {ZU_NET_ADDR_IPV6, "::1", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {ZU_NET_ADDR_IPV4, "127.0.0.1", 0, {127, 0, 0, 1}},
      {ZU_NET_ADDR_IPV4, "::1", 13, {}},
      {ZU_NET_ADDR_IPV6, "[::1]", 13, {}},
      {ZU_NET_ADDR_IPV6, "", 13, {}},
      {3, "::1", 13, {}},
      {ZU_NET_ADDR_IPV6, nullptr, 13, {}},
  };
  for (const Case& c : cases) {
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(c.rc, zuDplInetPton(c.type, c.text, out)) << (c.text ? c.text : "NULL");
    if (c.rc == 0) {
      EXPECT_EQ(0, std::memcmp(out, c.bytes.data(), c.bytes.size()));
      if (c.bytes.size() == 4) {
        EXPECT_EQ(0xEE, out[4]);  // nothing beyond the address
      }
    }
  }
}

}  // namespace
