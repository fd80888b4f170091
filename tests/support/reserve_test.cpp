// The address and port reservations: exclusive between holders (objects of
// one process and other processes alike), released with the object, never
// following a symlink, and handing out ports that really are free.
#include "reserve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The address tests work in a lock directory of their own, so what they
// expect does not depend on what other tests of the machine hold at the
// moment. The port tests use the real one: checking a port binds it for a
// moment, which must never happen to a port another test holds.
class TestReservation : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vanrich-reserve-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
  }
  void UsePrivate() { Use(root_ + "/locks"); }
  void TearDown() override {
    unsetenv("VANRICH_TEST_LOCK_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Use(const std::string& dir) { setenv("VANRICH_TEST_LOCK_DIR", dir.c_str(), 1); }

  // What a reservation made in a child process gets while this one holds
  // its own: the child writes it to a pipe.
  std::string InChild(bool port) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string out;
      try {
        out = port ? std::to_string(testnet::ReservedPort().Number()) : testnet::ReservedAddress().Text();
      } catch (const std::exception& e) {
        out = e.what();
      }
      ssize_t w = write(fds[1], out.data(), out.size());
      _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  }

  std::string root_;
};

bool CanBind(const std::string& addr, uint16_t port, int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

TEST_F(TestReservation, AddressesAreExclusiveWithinAndAcrossProcessesUntilReleased) {
  UsePrivate();
  std::set<std::string> seen;
  std::vector<testnet::ReservedAddress> held;
  for (int i = 0; i < 5; ++i) {
    held.emplace_back();
    EXPECT_EQ(0u, held.back().Text().rfind("127.0.0.", 0)) << held.back().Text();
    EXPECT_TRUE(seen.insert(held.back().Text()).second) << "handed out twice: " << held.back().Text();
  }
  std::string child = InChild(false);
  EXPECT_EQ(0u, seen.count(child)) << "another process took " << child;
  EXPECT_EQ(0u, child.rfind("127.0.0.", 0)) << child;

  std::string first = held.front().Text();
  held.erase(held.begin());
  EXPECT_EQ(first, testnet::ReservedAddress().Text()) << "a released address is free again";
}

TEST_F(TestReservation, PortsAreExclusiveFreeForUdpAndTcpAndOutsideTheEphemeralRange) {
  unsigned lo = 32768, hi = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
  testnet::ReservedPort a;
  testnet::ReservedPort b("127.0.0.1", 20);
  EXPECT_EQ(20u, b.Count());
  for (unsigned p = a.Number(); p < a.Number() + a.Count(); ++p) EXPECT_FALSE(p >= b.Number() && p < b.Number() + 20u) << p;
  for (const testnet::ReservedPort* r : {&a, &b}) {
    for (unsigned p = r->Number(); p < r->Number() + r->Count(); ++p) {
      EXPECT_TRUE(p < lo || p > hi) << p << " is in the ephemeral range";
      EXPECT_TRUE(CanBind("127.0.0.1", static_cast<uint16_t>(p), SOCK_STREAM)) << p;
      EXPECT_TRUE(CanBind("127.0.0.1", static_cast<uint16_t>(p), SOCK_DGRAM)) << p;
    }
  }
  EXPECT_EQ("127.0.0.1:" + std::to_string(a.Number()), a.HostPort());
  testnet::ReservedPort v6("::1");
  EXPECT_EQ("[::1]:" + std::to_string(v6.Number()), v6.HostPort());
  std::string child = InChild(true);
  unsigned other = static_cast<unsigned>(std::stoul(child));
  EXPECT_NE(a.Number(), other);
  EXPECT_FALSE(other >= b.Number() && other < b.Number() + 20u) << other;
}

TEST_F(TestReservation, APortBoundOnAnyAddressIsSkipped) {
  // A port bound on another loopback address, and then no longer locked,
  // as a program outside the scheme would hold it.
  testnet::ReservedAddress other;
  auto probe = std::make_unique<testnet::ReservedPort>(other.Text());
  uint16_t first = probe->Number();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(first);
  inet_pton(AF_INET, other.c_str(), &a.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  probe.reset();
  std::vector<testnet::ReservedPort> next;
  for (int i = 0; i < 3; ++i) {
    next.emplace_back("127.0.0.1");
    EXPECT_NE(first, next.back().Number()) << "in use on " << other.Text();
  }
  close(fd);
}

TEST_F(TestReservation, ALockFileThatIsASymlinkIsNeverFollowed) {
  UsePrivate();
  std::string first;
  {
    testnet::ReservedAddress probe;
    first = probe.Text();
  }
  std::string dir = root_ + "/locks";
  std::string target = root_ + "/victim";
  std::string lock = dir + "/addr-" + first + ".lock";
  ASSERT_EQ(0, unlink(lock.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), lock.c_str()));
  testnet::ReservedAddress next;
  EXPECT_NE(first, next.Text());
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
}

TEST_F(TestReservation, ALockDirectoryThatIsASymlinkIsRefused) {
  std::string real = root_ + "/real";
  ASSERT_EQ(0, mkdir(real.c_str(), 0700));
  std::string link = root_ + "/link";
  ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
  Use(link);
  EXPECT_THROW(testnet::ReservedAddress(), std::runtime_error);
  EXPECT_THROW(testnet::ReservedPort(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(real)) << "nothing was made through the link";
}

TEST_F(TestReservation, AMadeLockDirectoryIsStickyAndLockFilesArePrivate) {
  UsePrivate();
  testnet::ReservedAddress a;
  struct stat st{};
  ASSERT_EQ(0, lstat((root_ + "/locks").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(01777u, st.st_mode & 07777);
  ASSERT_EQ(0, lstat((root_ + "/locks/addr-" + a.Text() + ".lock").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

}  // namespace
