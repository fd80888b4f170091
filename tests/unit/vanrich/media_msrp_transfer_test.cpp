// Whole file transfers between two media channels through the real MSRP
// stack on loopback: a resume after the TCP connection really dropped
// halfway (through a relay the test owns), many transfers in a row in both
// directions in one process, hostile names a peer may give, a large
// CPIM-wrapped message, and the Message-IDs of the sends.
#include <string.h>
#include <sys/stat.h>

#include <set>

#include "CPIMParser.h"
#include "media_doubles.h"
#include "tcp_relay.h"

namespace {

namespace fs = std::filesystem;
using mediatest::Listing;
using mediatest::Pattern;
using mediatest::ReadAll;
using mediatest::RecordingListener;
using mediatest::Seen;
using mediatest::TcpRelay;
using mediatest::WriteAll;

constexpr unsigned kMiB = 1048576;

class MediaMsrpTransferTest : public mediatest::FileMediaTest {
 protected:
  using Pair = mediatest::ChannelPair;

  static unsigned short PortOf(const std::string& url) {
    size_t colon = url.rfind(':');
    return static_cast<unsigned short>(std::stoul(url.substr(colon + 1)));
  }

  // Two file channels, the receiver saving into dir. With a relay the
  // sender connects to the relay, which carries the connection on.
  void MakePair(Pair& p, const fs::path& dir) {
    p.sender = NewChannel(RCS_MEDIA_FILE_TPT, &p.sl);
    p.receiver = NewChannel(RCS_MEDIA_FILE_TPT, &p.rl);
    ASSERT_EQ(0, p.receiver->RCSMedia_SetDefaultFilePath(const_cast<char*>(dir.c_str())));
  }

  void Connect(Pair& p, TcpRelay* relay = nullptr, uint64_t cutAfter = 0) {
    std::string s = LocalUrl(p.sender), r = LocalUrl(p.receiver);
    std::string towards = r;
    if (relay) {
      ASSERT_TRUE(relay->Start(PortOf(r), cutAfter));
      std::string port = std::to_string(PortOf(r));
      towards.replace(towards.rfind(":" + port + "/"), port.size() + 1, ":" + std::to_string(relay->Port()));
    }
    ASSERT_EQ(0, p.sender->RCSMedia_SetLocalURL(s.data()));
    ASSERT_EQ(0, p.sender->RCSMedia_SetRemoteURL(towards.data()));
    ASSERT_EQ(0, p.receiver->RCSMedia_SetLocalURL(r.data()));
    ASSERT_EQ(0, p.receiver->RCSMedia_SetRemoteURL(s.data()));
    ASSERT_EQ(0, p.receiver->RCSMedia_Open(0, IMS_RCS_FT));
    ASSERT_EQ(0, p.sender->RCSMedia_Open(1, IMS_RCS_FT));
    ASSERT_TRUE(Pump([&] { return p.sl.Connected() && p.rl.Connected(); }));
  }

  static int SendFile(Pair& p, const fs::path& dir, const std::string& name, unsigned offset, std::string* id) {
    char buf[10] = {};
    unsigned len = sizeof buf;
    int r = p.sender->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, dir.c_str(), name.c_str(),
                                        "application/octet-stream", buf, &len, offset, nullptr);
    if (id) *id = std::string(buf, len);
    return r;
  }

  static bool Ended(const Pair& p) {
    return p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE) || p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_TERMINATED) ||
           p.rl.Has(eRCS_MEDIA_EVT_NETWORK_ERR_EV);
  }

  // One whole transfer of bytes, named `given` by the sender; answers the
  // name the receiver kept ("" when it did not complete).
  std::string Transfer(const fs::path& from, const fs::path& to, const std::string& given, const std::string& bytes,
                       std::string* id = nullptr) {
    WriteAll(from / "outgoing.bin", bytes);
    Pair p;
    MakePair(p, to);
    EXPECT_EQ(0, p.receiver->RCSMedia_SaveFile(const_cast<char*>("file-0a1b2c3d"), given.c_str(),
                                               static_cast<unsigned>(bytes.size())));
    Connect(p);
    EXPECT_EQ(0, SendFile(p, from, "outgoing.bin", 0, id));
    EXPECT_TRUE(Pump([&] { return Ended(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
    std::string kept = p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE) ? p.receiver->FileInfo().GetFileName() : "";
    for (RCSMediaMsrp* c : {p.sender, p.receiver}) c->RCSMedia_Close();
    fs::remove(from / "outgoing.bin");
    return kept;
  }
};

// The connection is reset by the path at about half of the file; the
// receiver keeps what it wrote, and a new pair of channels carries on from
// the partial file's length to a byte-identical whole.
TEST_F(MediaMsrpTransferTest, AResumeAfterARealTcpDropCompletesTheFileByteIdentical) {
  const unsigned size = 8 * kMiB + 123;
  const std::string bytes = Pattern(size, 11);
  WriteAll(source_ / "movie.bin", bytes);

  Pair first;
  MakePair(first, download_);
  ASSERT_EQ(0, first.receiver->RCSMedia_SaveFileResumable("movie.bin", size));
  EXPECT_EQ(0u, first.receiver->FileInfo().GetStartoffset());
  TcpRelay relay;
  Connect(first, &relay, size / 2);
  ASSERT_EQ(0, SendFile(first, source_, "movie.bin", 0, nullptr));
  ASSERT_TRUE(Pump([&] { return Ended(first); }));
  EXPECT_TRUE(relay.WasCut());
  EXPECT_FALSE(first.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
  EXPECT_FALSE(first.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE));
  Settle();
  for (RCSMediaMsrp* c : {first.sender, first.receiver}) c->RCSMedia_Close();
  relay.Stop();

  // What the dropped transfer left: a prefix of the file, never under the
  // final name.
  EXPECT_FALSE(fs::exists(download_ / "movie.bin"));
  ASSERT_TRUE(fs::exists(download_ / ".movie.bin.part"));
  const uintmax_t partial = fs::file_size(download_ / ".movie.bin.part");
  RecordProperty("partial_bytes", std::to_string(partial));
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, size);
  EXPECT_TRUE(ReadAll(download_ / ".movie.bin.part") == bytes.substr(0, partial));

  Pair second;
  MakePair(second, download_);
  ASSERT_EQ(0, second.receiver->RCSMedia_SaveFileResumable("movie.bin", size));
  const unsigned offset = second.receiver->FileInfo().GetStartoffset();
  EXPECT_EQ(partial, offset);
  Connect(second);
  ASSERT_EQ(0, SendFile(second, source_, "movie.bin", offset, nullptr));
  ASSERT_TRUE(Pump([&] { return Ended(second) && second.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
  ASSERT_TRUE(second.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
  EXPECT_TRUE(ReadAll(download_ / "movie.bin") == bytes);
  EXPECT_EQ((std::vector<std::string>{"movie.bin"}), Listing(download_));
  EXPECT_STREQ("movie.bin", second.receiver->FileInfo().GetFileName());
  const std::vector<uint32_t> progress = mediatest::Progress(second.rl);
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front(), offset) << "counted from the partial's length";
  EXPECT_EQ(size, progress.back());
}

// Ten files in a row each way between two sides of one process, all under
// the same name: each arrives whole, and none replaces another.
TEST_F(MediaMsrpTransferTest, TenTransfersInARowInEachDirectionArriveByteIdentical) {
  const fs::path sideA = root_ / "a", sideB = root_ / "b";
  const fs::path outA = root_ / "out-a", outB = root_ / "out-b";
  for (const fs::path& d : {sideA, sideB, outA, outB}) fs::create_directories(d);
  std::set<std::string> ids;
  std::vector<std::string> sentToA, sentToB;
  for (unsigned i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const std::string name = i == 0 ? "report.pdf" : "report (" + std::to_string(i) + ").pdf";
    std::string id;
    sentToB.push_back(Pattern(kMiB + 4099 * i + 1, 100 + i));
    EXPECT_EQ(name, Transfer(outA, sideB, "report.pdf", sentToB.back(), &id)) << "A to B";
    ids.insert(id);
    sentToA.push_back(Pattern(kMiB / 2 + 7919 * i, 200 + i));
    EXPECT_EQ(name, Transfer(outB, sideA, "report.pdf", sentToA.back(), &id)) << "B to A";
    ids.insert(id);
  }
  for (unsigned i = 0; i < 10; ++i) {
    const std::string name = i == 0 ? "report.pdf" : "report (" + std::to_string(i) + ").pdf";
    EXPECT_TRUE(ReadAll(sideB / name) == sentToB[i]) << name;
    EXPECT_TRUE(ReadAll(sideA / name) == sentToA[i]) << name;
  }
  EXPECT_EQ(10u, Listing(sideA).size()) << "nothing else left behind";
  EXPECT_EQ(10u, Listing(sideB).size());
  EXPECT_EQ(20u, ids.size()) << "every send its own Message-ID";
}

// Whatever name the peer gives, the file lands inside the download
// directory under a plain name; nothing outside it, and no file or link
// already there, is touched.
TEST_F(MediaMsrpTransferTest, HostileNamesArriveUnderReducedNamesInsideTheDownloadDirectory) {
  const fs::path precious = outside_ / "precious.txt";
  WriteAll(precious, "keep me");
  WriteAll(download_ / "exists.txt", "old");
  fs::create_symlink(precious, download_ / "final-link.txt");
  fs::create_symlink(precious, download_ / ".temp-link.txt.part");
  fs::create_symlink(precious, download_ / ".kept-link.txt.part");
  const std::string stem(4092, 'n');
  const size_t budget = FT_FILEService::kMaxReceivedNameLength - FT_FILEService::kCopySuffixRoom;
  struct Case {
    std::string given;
    std::string kept;
    bool resumable = false;
  } cases[] = {
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"a\\b", "b"},
      {stem + ".txt", stem.substr(0, budget - 4) + ".txt"},
      {"bad\x01\x1f\x7fname.txt", "badname.txt"},
      {"\x01\x02", "file-0a1b2c3d"},
      {"exists.txt", "exists (1).txt"},
      {"final-link.txt", "final-link (1).txt"},
      {"temp-link.txt", "temp-link.txt"},         // the planted link is removed, never followed
      {"kept-link.txt", "kept-link.txt", true},   // resumable: the link is left, the data goes beside it
  };
  unsigned n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.given));
    const std::string bytes = Pattern(3000 + n, 300 + n);
    ++n;
    WriteAll(source_ / "outgoing.bin", bytes);
    Pair p;
    MakePair(p, download_);
    ASSERT_EQ(0, k.resumable ? p.receiver->RCSMedia_SaveFileResumable(k.given.c_str(), 3000 + n - 1, "file-0a1b2c3d")
                             : p.receiver->RCSMedia_SaveFile(const_cast<char*>("file-0a1b2c3d"), k.given.c_str(),
                                                              3000 + n - 1));
    Connect(p);
    ASSERT_EQ(0, SendFile(p, source_, "outgoing.bin", 0, nullptr));
    ASSERT_TRUE(Pump([&] { return Ended(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
    ASSERT_TRUE(p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
    EXPECT_EQ(k.kept, p.receiver->FileInfo().GetFileName());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(download_ / k.kept)));
    EXPECT_TRUE(ReadAll(download_ / k.kept) == bytes);
    for (RCSMediaMsrp* c : {p.sender, p.receiver}) c->RCSMedia_Close();
    EXPECT_EQ("keep me", ReadAll(precious));
  }
  EXPECT_EQ("old", ReadAll(download_ / "exists.txt"));
  EXPECT_TRUE(fs::is_symlink(download_ / "final-link.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(download_ / ".temp-link.txt.part")));
  EXPECT_TRUE(fs::is_symlink(download_ / ".kept-link.txt.part"));
  EXPECT_EQ((std::vector<std::string>{"precious.txt"}), Listing(outside_));
  EXPECT_EQ((std::vector<std::string>{"download", "outside", "source"}), Listing(root_));
  for (const std::string& name : Listing(download_)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(FT_FILEService::IsSafeReceivedName(name.c_str()) == 1 || name[0] == '.');
  }
}

// A large message wrapped in CPIM, as standalone messaging sends one above
// its pager limit: the writer's header (a 32-bit Content-Length, no bytes)
// goes in front of a 3 MiB body from a file, the receiver hands the header
// over first and the reader takes it with the body's length; the body
// lands in the file whole.
TEST_F(MediaMsrpTransferTest, ACpimWrappedMessageCarriesABodyFarAbove64KiB) {
  const unsigned size = 3 * kMiB + 77;
  const std::string bytes = Pattern(size, 21);
  WriteAll(source_ / "body.bin", bytes);
  CPIMParser w;
  w.CPIMParser_Init();
  w.CPIMParser_SetCPIMHeader("From", "sip:alice@example.org", nullptr);
  w.CPIMParser_SetCPIMHeader("To", "sip:bob@example.org", nullptr);
  w.CPIMParser_SetImdnNs();
  w.CPIMParser_SetImdnNsHeader("Message-ID", "LargeMsg-0001");
  w.CPIMParser_SetMimeHeader("Content-Type", "application/octet-stream", 0);
  ASSERT_EQ(0, w.CPIMParser_SetMimeBody(nullptr, size, 0));
  char* text = nullptr;
  unsigned block = 0;
  ASSERT_EQ(9, w.CPIMParser_GenerateCPIMString(&text, &block));
  std::string header = std::string(text) + "\r\n";  // the sender ends the MIME headers
  __free(text);

  Pair p;
  p.sender = NewChannel(RCS_MEDIA_WITH_CPIM_TPT, &p.sl);
  p.receiver = NewChannel(RCS_MEDIA_WITH_CPIM_TPT, &p.rl);
  ASSERT_EQ(0, p.receiver->RCSMedia_SaveFile(nullptr, "large.bin", size));
  Connect(p);
  ASSERT_EQ(0, p.sender->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source_.c_str(), "body.bin", "message/CPIM",
                                           nullptr, nullptr, 0, header.data()));
  ASSERT_TRUE(Pump([&] { return Ended(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
  ASSERT_TRUE(p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
  const std::vector<const Seen*> got = p.rl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(header, got[0]->data);
  CPIMParser r;
  ASSERT_EQ(0, r.CPIMParser_ParseCPIMString(got[0]->data.data(), static_cast<unsigned>(got[0]->data.size())));
  EXPECT_STREQ("sip:alice@example.org", r.CPIMParser_GetCPIMHeaderAtIndex("From", 0));
  EXPECT_STREQ("LargeMsg-0001", r.CPIMParser_GetImdnNsHeader("Message-ID", 0));
  char* length = r.GetMimeHeaderValForContentAtIndex("Content-Length", 0);
  EXPECT_EQ(std::to_string(size), length);
  __free(length);
  EXPECT_TRUE(ReadAll(download_ / "large.bin") == bytes);
}

// The Message-ID of a file send is drawn from the platform's random source
// with room enough that the sends of a channel never share one (a draw
// from 256 values met another one time in 256, and their reports crossed).
TEST_F(MediaMsrpTransferTest, FileSendMessageIdsAreUniqueWithinTheChannel) {
  WriteAll(source_ / "tiny.txt", "x");
  RecordingListener l;
  RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
  std::set<std::string> ids;
  for (int i = 0; i < 500; ++i) {
    char id[10] = {};
    unsigned len = sizeof id;
    ASSERT_EQ(0, c->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source_.c_str(), "tiny.txt", nullptr, id, &len, 0,
                                      nullptr));
    ASSERT_EQ(RCSMediaMsrp::kMessageIdMax, len);
    EXPECT_TRUE(isalpha(static_cast<unsigned char>(id[0]))) << "never the decimal id of an empty SEND";
    for (unsigned k = 0; k < len; ++k) EXPECT_TRUE(isalnum(static_cast<unsigned char>(id[k]))) << id;
    ids.insert(std::string(id, len));
    c->RCSMedia_Close();
  }
  EXPECT_EQ(500u, ids.size());
}

}  // namespace
