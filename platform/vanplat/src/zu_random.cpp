#include "zu_random.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "zu_assert.h"
#include "zu_log.h"
#include "zu_task.h"

namespace {

// A child of fork() must not replay the bytes its parent buffered: the
// generation moves on in the child, and a buffer of another generation is
// thrown away.
std::atomic<unsigned> g_generation{0};
void OnForkChild() { g_generation.fetch_add(1, std::memory_order_relaxed); }
struct ForkGuard {
  ForkGuard() { pthread_atfork(nullptr, nullptr, &OnForkChild); }
} g_forkGuard;

// Reads n bytes from /dev/urandom, for kernels without getrandom.
bool ReadUrandom(unsigned char* out, size_t n) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return done == n;
}

// Fills out from the kernel; false only when no source can be read.
bool ReadSource(unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(out + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadUrandom(out + done, n - done);
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// Called when no source answers: ending the process is the only safe way
// on. Returns only when the test kit replaced the exit step.
void SourceFailed() {
  zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "random source unreadable (errno %d), ending the process", errno);
  zuDplExitProcess(70);
}

// Per-thread buffer, so small draws cost one system call per 256 bytes.
struct Pool {
  unsigned char bytes[256];
  size_t used = sizeof(bytes);
  unsigned generation = 0;
};
thread_local Pool t_pool;

bool Fill(void* buf, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(buf);
  Pool& pool = t_pool;
  unsigned generation = g_generation.load(std::memory_order_relaxed);
  if (pool.generation != generation) {
    std::memset(pool.bytes, 0, sizeof(pool.bytes));
    pool.used = sizeof(pool.bytes);
    pool.generation = generation;
  }
  if (n >= sizeof(pool.bytes)) return ReadSource(out, n);
  while (n > 0) {
    if (pool.used == sizeof(pool.bytes)) {
      if (!ReadSource(pool.bytes, sizeof(pool.bytes))) return false;
      pool.used = 0;
    }
    size_t take = sizeof(pool.bytes) - pool.used;
    if (take > n) take = n;
    std::memcpy(out, pool.bytes + pool.used, take);
    // Bytes handed out are wiped from the pool, so they cannot leak later.
    std::memset(pool.bytes + pool.used, 0, take);
    pool.used += take;
    out += take;
    n -= take;
  }
  return true;
}

uint32_t Draw32(bool* ok) {
  uint32_t v = 0;
  *ok = Fill(&v, sizeof(v));
  if (!*ok) {
    SourceFailed();
    v = 0;
  }
  return v;
}

}  // namespace

extern "C" {

int __rand(void) {
  bool ok = false;
  return static_cast<int>(Draw32(&ok) & 0x7fffffffu);
}

void __srand(unsigned seed) { (void)seed; }

int zuDplGetRandomBytes(void* buf, size_t n) {
  if (n == 0) return 0;
  if (!buf) {
    ZU_ASSERT(buf != nullptr);
    return 13;
  }
  if (!Fill(buf, n)) {
    std::memset(buf, 0, n);
    SourceFailed();
    return 5;
  }
  return 0;
}

unsigned zuDplRandomBelow(unsigned n) {
  if (n <= 1) return 0;
  // Draws below 2^32 mod n are refused, so every remainder is equally likely.
  const uint32_t bound = static_cast<uint32_t>(n);
  const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    bool ok = false;
    uint32_t r = Draw32(&ok);
    if (!ok) return 0;
    if (r >= threshold) return r % bound;
  }
}

}  // extern "C"
