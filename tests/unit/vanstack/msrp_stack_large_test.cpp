// A 64 MiB message in 64 KiB mode-1 chunks over one loopback connection,
// with the sender following the stack's back-pressure and the receiver
// reading with the channel's 1 MiB buffer; then the same with chunks small
// enough to be copied and batched and as large as the send chunk. The
// sender reuses one buffer for every chunk, as the file loop does. Label
// "large".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msrp_stack_fixture.h"
#include "vanplat_testkit.h"

using namespace msrptest;

namespace {

// Deterministic bytes of the message, regenerated for the comparison so
// the test holds no second copy of the whole message.
char ByteAt(uint64_t i) {
  uint64_t x = i * 0x9E3779B97F4A7C15ull;
  return static_cast<char>((x >> 56) ^ (i & 0xff));
}

class MsrpLargeTest : public MsrpStackTest, public ::testing::WithParamInterface<bool> {
 protected:
  void Transfer(uint64_t kTotal, unsigned kChunk);
};

INSTANTIATE_TEST_SUITE_P(Families, MsrpLargeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "IPv6" : "IPv4"; });

void MsrpLargeTest::Transfer(uint64_t kTotal, unsigned kChunk) {
  constexpr unsigned kBuffer = 1048576;
  Bind(GetParam(), false, kBuffer);


  uint64_t received = 0;
  uint64_t mismatches = 0;
  std::vector<char> buf(kBuffer);
  passive.rec.onEvent = [&](const Recorded& e) {
    if (e.event != 12 && e.event != 16) return;
    EXPECT_LE(e.length, kBuffer - 1);
    unsigned len = kBuffer;
    passive.proc->ReceiveBytes("file64", buf.data(), &len);
    for (unsigned i = 0; i < len; ++i) mismatches += buf[i] != ByteAt(received + i) ? 1 : 0;
    received += len;
  };

  std::vector<char> chunk(kChunk);
  uint64_t offset = 0;
  bool blocked = false;
  int readyBefore = 0;
  while (offset < kTotal) {
    if (blocked) {
      ASSERT_TRUE(Pump([&] { return active.rec.Count(19) > readyBefore; }));
      blocked = false;
    }
    for (unsigned i = 0; i < kChunk; ++i) chunk[i] = ByteAt(offset + i);
    ZuMsrpSendData d;
    d.pCallId = const_cast<char*>("file64");
    d.pMimeType = const_cast<char*>("application/octet-stream");
    d.pData = chunk.data();
    d.iDataLen = kChunk;
    unsigned sent = 0;
    int r = active.proc->Send(&d, nullptr, 1, static_cast<unsigned>(kTotal), &sent);
    ASSERT_TRUE(r == 0 || r == 17) << r;
    ASSERT_EQ(kChunk, sent);
    offset += kChunk;
    if (r == 17) {
      blocked = true;
      readyBefore = active.rec.Count(19);
    }
    zuDplTestRunOne();
  }
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12) && active.rec.Has(22); }, 120000));
  EXPECT_EQ(kTotal, received);
  EXPECT_EQ(0u, mismatches);
  EXPECT_EQ(1, passive.rec.Count(12));
  EXPECT_EQ(0, passive.rec.Count(4));
  EXPECT_EQ(0, active.rec.Count(14));
  passive.rec.onEvent = nullptr;  // it refers to this call's locals
}

}  // namespace

TEST_P(MsrpLargeTest, SixtyFourMiBArriveByteIdentical) { Transfer(64ull << 20, 65536); }

TEST_P(MsrpLargeTest, SmallAndSendChunkSizedWritesArriveByteIdentical) {
  for (unsigned chunk : {4096u, 1048576u}) {
    SCOPED_TRACE(chunk);
    Transfer(chunk == 4096u ? 16ull << 20 : 64ull << 20, chunk);
    if (HasFatalFailure()) return;
    passive.proc->FreeObject();
    active.proc->FreeObject();
    passive.proc = active.proc = nullptr;
    zuDplTestRunUntilIdle(100000);
    passive.rec.events.clear();
    active.rec.events.clear();
  }
}

