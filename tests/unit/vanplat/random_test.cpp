#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vanplat_testkit.h"
#include "zu_random.h"

// Test double of the kernel's getrandom: this definition in the test program
// takes precedence over the C library's for libvanplat too. It fails as
// configured, then passes through to the real system call.
namespace {
std::atomic<int> g_eintrLeft{0};
std::atomic<bool> g_noSyscall{false};
std::atomic<int> g_calls{0};
}  // namespace

extern "C" ssize_t getrandom(void* buf, size_t n, unsigned flags) {
  g_calls.fetch_add(1);
  if (g_noSyscall) {
    errno = ENOSYS;
    return -1;
  }
  if (g_eintrLeft.load() > 0) {
    g_eintrLeft.fetch_sub(1);
    errno = EINTR;
    return -1;
  }
  return syscall(SYS_getrandom, buf, n, flags);
}

namespace {

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook(+[](int) {});
  }
  void TearDown() override {
    g_eintrLeft = 0;
    g_noSyscall = false;
    zuDplTestReset();
  }
};

std::string Draw(size_t n) {
  std::string bytes(n, '\0');
  EXPECT_EQ(zuDplGetRandomBytes(bytes.data(), n), 0);
  return bytes;
}

TEST_F(RandomTest, RandStaysInRangeAndIgnoresTheSeed) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    __srand(42);  // callers reseed with the clock before each draw
    int v = __rand();
    ASSERT_GE(v, 0);
    seen.insert(v);
  }
  // 2000 draws from 2^31 values: a repeat is possible, a handful is not.
  EXPECT_GT(seen.size(), 1990u);
}

TEST_F(RandomTest, RandomBelowIsUniformAndBounded) {
  EXPECT_EQ(zuDplRandomBelow(0), 0u);
  EXPECT_EQ(zuDplRandomBelow(1), 0u);
  int buckets[3] = {0, 0, 0};
  for (int i = 0; i < 30000; ++i) {
    unsigned v = zuDplRandomBelow(3);
    ASSERT_LT(v, 3u);
    ++buckets[v];
  }
  // Expected 10000 each, standard deviation about 82.
  for (int b : buckets) EXPECT_NEAR(b, 10000, 800);

  // Just above half the range, where a plain modulo would favour the low
  // half two to one.
  const unsigned n = 0x80000001u;
  int low = 0;
  for (int i = 0; i < 4000; ++i) {
    unsigned v = zuDplRandomBelow(n);
    ASSERT_LT(v, n);
    if (v < n / 2) ++low;
  }
  EXPECT_NEAR(low, 2000, 250);
  for (int i = 0; i < 100; ++i) ASSERT_LT(zuDplRandomBelow(UINT_MAX), UINT_MAX);
}

TEST_F(RandomTest, BytesSmallAndLargeAreFreshAndArgumentsChecked) {
  EXPECT_EQ(zuDplGetRandomBytes(nullptr, 0), 0);
  int before = zuDplTestAssertCount();
  EXPECT_EQ(zuDplGetRandomBytes(nullptr, 4), 13);
  EXPECT_EQ(zuDplTestAssertCount(), before + 1);
  for (size_t n : {size_t{1}, size_t{16}, size_t{255}, size_t{256}, size_t{5000}}) {
    SCOPED_TRACE(n);
    std::string a = Draw(n);
    std::string b = Draw(n);
    if (n >= 16) {
      EXPECT_NE(a, b);
      EXPECT_NE(a, std::string(n, '\0'));
    }
  }
}

TEST_F(RandomTest, ThreadsNeverShareValues) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 500;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Draw(16));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
}

TEST_F(RandomTest, InterruptedCallsAreRetried) {
  std::string warm = Draw(300);  // bypasses the per-thread buffer
  g_eintrLeft = 3;
  std::string bytes = Draw(300);
  EXPECT_EQ(g_eintrLeft.load(), 0);
  EXPECT_NE(bytes, warm);
  EXPECT_EQ(zuDplTestLastExitStatus(), -1);
}

TEST_F(RandomTest, FallsBackToDevUrandomWithoutTheSystemCall) {
  g_noSyscall = true;
  std::string a = Draw(300);
  std::string b = Draw(300);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(300, '\0'));
  EXPECT_EQ(zuDplTestLastExitStatus(), -1);
}

// A forked child must not hand out the bytes its parent had buffered.
TEST_F(RandomTest, ForkedChildDoesNotReplayTheParentsBuffer) {
  (void)Draw(4);  // fills this thread's buffer
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char bytes[32];
    int rc = zuDplGetRandomBytes(bytes, sizeof(bytes));
    ssize_t w = write(fds[1], bytes, sizeof(bytes));
    _exit(rc == 0 && w == static_cast<ssize_t>(sizeof(bytes)) ? 0 : 1);
  }
  close(fds[1]);
  std::string parent = Draw(32);
  std::string child(32, '\0');
  size_t got = 0;
  while (got < child.size()) {
    ssize_t r = read(fds[0], child.data() + got, child.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, child.size());
  EXPECT_NE(parent, child);
}

}  // namespace
