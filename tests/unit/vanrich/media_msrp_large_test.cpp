// A 200 MiB file between two media channels through the real MSRP stack on
// loopback: it arrives byte-identical while the process's peak resident
// memory grows by less than 64 MiB (the channel reads, sends and writes in
// chunks; nothing holds the file). Label "large": the normal build only.
#include <fstream>
#include <string>
#include <vector>

#include "media_doubles.h"

namespace {

namespace fs = std::filesystem;
using mediatest::RecordingListener;

constexpr uint64_t kTotal = 200ull << 20;
constexpr size_t kBlock = 1 << 20;

// The file's bytes, regenerated for the comparison so that the test holds
// no copy of the whole file either.
char ByteAt(uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  return static_cast<char>((x >> 56) ^ (i >> 20));
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
uint64_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  return 0;
}

class MediaMsrpLargeTest : public mediatest::FileMediaTest {};

TEST_F(MediaMsrpLargeTest, TwoHundredMiBArriveByteIdenticalInBoundedMemory) {
  const fs::path& source = source_;
  {
    std::ofstream out(source / "big.bin", std::ios::binary);
    std::vector<char> block(kBlock);
    for (uint64_t at = 0; at < kTotal; at += kBlock) {
      for (size_t k = 0; k < kBlock; ++k) block[k] = ByteAt(at + k);
      out.write(block.data(), static_cast<std::streamsize>(kBlock));
    }
    ASSERT_TRUE(out.good());
  }

  RecordingListener sl, rl;
  RCSMediaMsrp* sender = NewChannel(RCS_MEDIA_FILE_TPT, &sl);
  RCSMediaMsrp* receiver = NewChannel(RCS_MEDIA_FILE_TPT, &rl);
  ASSERT_EQ(0, receiver->RCSMedia_SaveFile(nullptr, "big.bin", static_cast<unsigned>(kTotal)));
  Connect(sender, sl, receiver, rl, IMS_RCS_FT);

  // The peak from here on: the kernel's high-water mark is reset when it
  // lets this process do so; otherwise the mark so far bounds it from above.
  const uint64_t before = StatusBytes("VmRSS");
  ASSERT_GT(before, 0u);
  { std::ofstream("/proc/self/clear_refs") << "5"; }

  char id[10] = {};
  unsigned idLen = sizeof id;
  ASSERT_EQ(0, sender->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source.c_str(), "big.bin",
                                         "application/octet-stream", id, &idLen, 0, nullptr));
  ASSERT_TRUE(Pump(
      [&] {
        return (rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE) || rl.Has(eRCS_MEDIA_EVT_FILE_RECV_TERMINATED)) &&
               sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE);
      },
      300000));
  const uint64_t peak = StatusBytes("VmHWM");
  ASSERT_TRUE(rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
  EXPECT_FALSE(sl.Has(eRCS_MEDIA_EVT_NETWORK_ERR_EV));
  EXPECT_LT(peak - std::min(peak, before), 64ull << 20)
      << "peak " << (peak >> 20) << " MiB from " << (before >> 20) << " MiB";
  RecordProperty("rss_growth_mib", std::to_string((peak - std::min(peak, before)) >> 20));
  EXPECT_EQ(kTotal, rl.Of(eRCS_MEDIA_EVT_PROGRESS_STATUS).back()->length);
  EXPECT_STREQ("big.bin", receiver->FileInfo().GetFileName());

  const fs::path got = download_ / "big.bin";
  ASSERT_EQ(kTotal, fs::file_size(got));
  std::ifstream in(got, std::ios::binary);
  std::vector<char> block(kBlock);
  uint64_t mismatches = 0;
  for (uint64_t at = 0; at < kTotal; at += kBlock) {
    in.read(block.data(), static_cast<std::streamsize>(kBlock));
    ASSERT_EQ(static_cast<std::streamsize>(kBlock), in.gcount());
    for (size_t k = 0; k < kBlock; ++k) mismatches += block[k] != ByteAt(at + k) ? 1 : 0;
  }
  EXPECT_EQ(0u, mismatches);
  EXPECT_EQ((std::vector<std::string>{"big.bin"}), mediatest::Listing(download_));
}

}  // namespace
