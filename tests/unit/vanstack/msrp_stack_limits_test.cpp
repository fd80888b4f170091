// The passive end's listener under hostile load: the cap on held
// connections, and no spinning when the process is out of descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "msrp_stack_fixture.h"
#include "vanplat_testkit.h"

using namespace msrptest;

namespace {

// The lowest free descriptor number: a limit of it leaves none to open.
int LowestFreeFd() {
  int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Whether the stack closed the peer's connection already (no waiting).
bool ClosedNow(int fd) {
  char buf[256];
  ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class MsrpListenerLimitsTest : public MsrpStackTest {
 protected:
  void SetUp() override {
    MsrpStackTest::SetUp();
    // Read when the stack is made, at the first open.
    zuDplTestSetSetting("msrp.max_connections", "3");
    port = ReservePort(false);
    passive.local = Url(false, port, "lOcal42");
    passive.remote = Url(false, 4000, "peer77");
    ASSERT_EQ(0, Open(passive, false));
  }
  uint16_t port = 0;
};

TEST_F(MsrpListenerLimitsTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  // The open session counts as one: two more connections are held.
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawPeer>(this));
    ASSERT_TRUE(held.back()->Connect(false, port));
  }
  Settle();
  RawPeer extra(this);
  ASSERT_TRUE(extra.Connect(false, port));
  EXPECT_TRUE(extra.ReadEof());
  for (auto& p : held) EXPECT_FALSE(ClosedNow(p->fd));
  // A held connection still binds the session.
  held[0]->Write(PeerSend("t0001", passive.local + ";tcp", passive.remote + ";tcp", "m0", "hi"));
  EXPECT_TRUE(held[0]->ReadUntil("MSRP t0001 200 OK\r\n"));
}

TEST_F(MsrpListenerLimitsTest, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
  // Connected without running the task: the peer waits in the backlog, and
  // no descriptor is left to accept it into.
  RawPeer peer(this);
  peer.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(0, ::connect(peer.fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, fcntl(peer.fd, F_SETFL, O_NONBLOCK));
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(LowestFreeFd());
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  int ran = zuDplTestRunUntilIdle(1000);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_LT(ran, 20) << "the task kept running while accept failed";
  EXPECT_FALSE(ClosedNow(peer.fd));
  // With descriptors back, the retry accepts the waiting peer.
  zuDplTestAdvanceClock(1000);
  peer.Write(PeerSend("t0001", passive.local + ";tcp", passive.remote + ";tcp", "m0", "hi"));
  EXPECT_TRUE(peer.ReadUntil("MSRP t0001 200 OK\r\n"));
  EXPECT_TRUE(Pump([&] { return passive.rec.Has(2); })) << passive.rec.Names();
}

}  // namespace
