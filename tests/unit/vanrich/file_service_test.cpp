// Files over MSRP: a file sent in chunks (with and without its CPIM wrapper)
// and received byte for byte into the download directory, resume from an
// offset, and the rules that keep what the network names inside that
// directory: hostile names, planted links and FIFOs, a full disk, too little
// space, more data than announced. Also the file object on its own.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "media_doubles.h"

namespace {

namespace fs = std::filesystem;
using mediatest::Listing;
using mediatest::MediaTest;
using mediatest::Pattern;
using mediatest::ReadAll;
using mediatest::RecordingListener;
using mediatest::Seen;
using mediatest::WriteAll;

constexpr unsigned kMiB = 1048576;
constexpr const char* kCpimHeader =
    "From: <sip:alice@example.org>\r\n"
    "To: <sip:bob@example.org>\r\n"
    "DateTime: 2024-01-01T00:00:00Z\r\n"
    "\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"blob.bin\"\r\n"
    "\r\n";

class FileServiceTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    source_ = root_ / "source";
    fs::create_directories(source_);
  }

  struct Pair {
    RecordingListener sl, rl;
    RCSMediaMsrp* sender = nullptr;
    RCSMediaMsrp* receiver = nullptr;
  };

  // A connected pair of file channels; the receiver has been told the file.
  void Start(Pair& p, RCS_MEDIA_TRANSFER_TYPE type, const char* name, unsigned expected, bool resumable = false,
             int* saveResult = nullptr) {
    p.sender = NewChannel(type, &p.sl);
    p.receiver = NewChannel(type, &p.rl);
    int r = resumable ? p.receiver->RCSMedia_SaveFileResumable(name, expected)
                      : p.receiver->RCSMedia_SaveFile(nullptr, name, expected);
    if (saveResult) *saveResult = r;
    Connect(p.sender, p.sl, p.receiver, p.rl, IMS_RCS_FT);
  }

  int SendFile(Pair& p, const std::string& name, unsigned offset = 0, const char* cpim = nullptr,
               std::string* idOut = nullptr) {
    char id[10] = {};
    unsigned idLen = sizeof id;
    int r = p.sender->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source_.c_str(), name.c_str(),
                                        cpim ? "message/CPIM" : "application/octet-stream", id, &idLen, offset,
                                        const_cast<char*>(cpim));
    if (idOut) *idOut = std::string(id, idLen);
    return r;
  }

  static bool ReceiveEnded(const Pair& p) {
    return p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE) || p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_TERMINATED);
  }

  static std::vector<uint32_t> Progress(const RecordingListener& l) {
    std::vector<uint32_t> out;
    for (const Seen* s : l.Of(eRCS_MEDIA_EVT_PROGRESS_STATUS)) out.push_back(s->length);
    return out;
  }

  fs::path source_;
};

TEST_F(FileServiceTest, FilesArriveByteIdenticalInChunksWithAndWithoutTheCpimWrapper) {
  const unsigned hdr = static_cast<unsigned>(strlen(kCpimHeader));
  struct Case {
    const char* label;
    RCS_MEDIA_TRANSFER_TYPE type;
    unsigned size;
    unsigned senderProgressEvents;  // one per accepted chunk
  } cases[] = {
      {"one byte", RCS_MEDIA_FILE_TPT, 1, 1},
      {"exactly one chunk", RCS_MEDIA_FILE_TPT, kMiB, 1},
      {"one chunk and a bit", RCS_MEDIA_FILE_TPT, kMiB + 5, 2},
      {"several chunks", RCS_MEDIA_FILE_TPT, 3 * kMiB + 17, 4},
      {"small wrapped", RCS_MEDIA_WITH_CPIM_TPT, 10, 1},
      {"wrapped, tail alone in the next chunk", RCS_MEDIA_WITH_CPIM_TPT, kMiB - hdr, 2},
      {"wrapped, tail just fits", RCS_MEDIA_WITH_CPIM_TPT, kMiB - hdr - 4, 1},
      {"wrapped, two chunks", RCS_MEDIA_WITH_CPIM_TPT, kMiB + 100, 2},
  };
  unsigned n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const bool wrapped = k.type == RCS_MEDIA_WITH_CPIM_TPT;
    std::string name = "file" + std::to_string(n++) + ".bin";
    std::string bytes = Pattern(k.size, n);
    WriteAll(source_ / name, bytes);
    Pair p;
    int save = -1;
    Start(p, k.type, name.c_str(), k.size, false, &save);
    ASSERT_EQ(0, save);
    std::string id;
    ASSERT_EQ(0, SendFile(p, name, 0, wrapped ? kCpimHeader : nullptr, &id));
    EXPECT_FALSE(id.empty());
    EXPECT_LT(std::stoul(id), 256u);
    ASSERT_TRUE(Pump([&] { return ReceiveEnded(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));

    EXPECT_TRUE(ReadAll(download_ / name) == bytes) << "byte for byte, without header or tail";
    EXPECT_EQ((std::vector<std::string>{name}), Listing(download_)) << "no temporary file left";

    // The receiver: the header first (wrapped only), progress, then done.
    std::vector<uint32_t> main = p.rl.MainEvents();
    std::vector<uint32_t> want = {eRCS_MEDIA_EVT_STATE_CHANGED};
    if (wrapped) want.push_back(eRCS_MEDIA_EVT_BUFFER_RECV_DONE);
    want.push_back(eRCS_MEDIA_EVT_FILE_RECV_DONE);
    EXPECT_EQ(want, main);
    if (wrapped) {
      const Seen* h = p.rl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE)[0];
      EXPECT_EQ(kCpimHeader, h->data);
      EXPECT_EQ(hdr, h->length);
      EXPECT_EQ(static_cast<uint32_t>(RCS_IM_CONTENT_CPIM), h->kind);
      EXPECT_EQ("message/CPIM", h->contentType);
      EXPECT_EQ(id, h->messageId);
    }
    EXPECT_EQ(id, p.rl.Of(eRCS_MEDIA_EVT_FILE_RECV_DONE)[0]->messageId);
    std::vector<uint32_t> rp = Progress(p.rl);
    ASSERT_FALSE(rp.empty());
    EXPECT_TRUE(std::is_sorted(rp.begin(), rp.end()));
    EXPECT_EQ(k.size, rp.back());

    // The sender: progress per chunk up to the whole message, then done.
    std::vector<uint32_t> sp = Progress(p.sl);
    EXPECT_EQ(k.senderProgressEvents, sp.size());
    EXPECT_EQ(k.size + (wrapped ? 4u : 0u), sp.back()) << "file bytes and the tail";
    EXPECT_EQ((std::vector<uint32_t>{eRCS_MEDIA_EVT_STATE_CHANGED, eRCS_MEDIA_EVT_FILE_SEND_DONE}),
              p.sl.MainEvents());
    EXPECT_EQ("", p.sl.Of(eRCS_MEDIA_EVT_FILE_SEND_DONE)[0]->messageId);
    for (RCSMediaMsrp* c : {p.sender, p.receiver}) EXPECT_EQ(0, c->RCSMedia_Close());
    fs::remove(download_ / name);
  }
}

TEST_F(FileServiceTest, AResumedTransferContinuesThePartialFileFromItsEnd) {
  const unsigned size = 2 * kMiB + 333;
  std::string bytes = Pattern(size, 7);
  WriteAll(source_ / "movie.mp4", bytes);
  struct Case {
    unsigned partial;
  } cases[] = {{1}, {kMiB}, {size - 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.partial);
    // What an earlier attempt left under the temporary name.
    WriteAll(download_ / ".movie.mp4.part", bytes.substr(0, k.partial));
    Pair p;
    int save = -1;
    Start(p, RCS_MEDIA_FILE_TPT, "movie.mp4", size, true, &save);
    ASSERT_EQ(0, save);
    EXPECT_EQ(k.partial, p.receiver->FileInfo().GetStartoffset());
    EXPECT_EQ(size - k.partial, p.receiver->FileInfo().GetTargetSize());
    ASSERT_EQ(0, SendFile(p, "movie.mp4", k.partial));
    ASSERT_TRUE(Pump([&] { return ReceiveEnded(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
    EXPECT_TRUE(p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
    EXPECT_TRUE(ReadAll(download_ / "movie.mp4") == bytes);
    EXPECT_EQ((std::vector<std::string>{"movie.mp4"}), Listing(download_));
    for (const RecordingListener* l : {&p.sl, &p.rl}) {
      std::vector<uint32_t> pr = Progress(*l);
      ASSERT_FALSE(pr.empty());
      EXPECT_GT(pr.front(), k.partial) << "counted from the offset";
      EXPECT_EQ(size, pr.back());
    }
    for (RCSMediaMsrp* c : {p.sender, p.receiver}) c->RCSMedia_Close();
    fs::remove(download_ / "movie.mp4");
  }
}

TEST_F(FileServiceTest, AnInterruptedReceiveLeavesNothingUnlessResumeWasAsked) {
  const unsigned size = 3 * kMiB;
  WriteAll(source_ / "big.bin", Pattern(size, 3));
  for (bool resumable : {false, true}) {
    SCOPED_TRACE(resumable);
    Pair p;
    int save = -1;
    Start(p, RCS_MEDIA_FILE_TPT, "big.bin", size, resumable, &save);
    ASSERT_EQ(0, save);
    // The receiving session gives up once the first part is written,
    // closing its channel from inside the progress report.
    bool closed = false;
    p.rl.onEvent = [&](const Seen& s) {
      if (s.event == eRCS_MEDIA_EVT_PROGRESS_STATUS && !closed) {
        closed = true;
        p.receiver->RCSMedia_Close();
      }
    };
    ASSERT_EQ(0, SendFile(p, "big.bin"));
    ASSERT_TRUE(Pump([&] { return closed; }));
    Settle();
    p.rl.onEvent = nullptr;
    EXPECT_FALSE(ReceiveEnded(p)) << "nothing reported after the close";
    EXPECT_EQ(1u, p.rl.Of(eRCS_MEDIA_EVT_PROGRESS_STATUS).size());
    EXPECT_FALSE(fs::exists(download_ / "big.bin")) << "never under the final name";
    if (resumable) {
      ASSERT_TRUE(fs::exists(download_ / ".big.bin.part"));
      uintmax_t kept = fs::file_size(download_ / ".big.bin.part");
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, size);
      EXPECT_TRUE(ReadAll(download_ / ".big.bin.part") == Pattern(size, 3).substr(0, kept));
    } else {
      EXPECT_TRUE(Listing(download_).empty());
    }
    p.sender->RCSMedia_Close();
  }
}

TEST_F(FileServiceTest, HostileNamesAreRefusedAndNothingIsWrittenAnywhere) {
  const char* hostile[] = {
      "", ".", "..", "../escape.txt", "../../outside/x", "a/b", "/etc/passwd", "a\\b", "..\\x", "a\x01z",
      "tab\there", "new\nline", "del\x7f", "\xc0\xaf", "\xe0\x80\xaf", "\xff.jpg", "\xed\xa0\x80", ".hidden",
      ".x.part", "trailing.", "trailing ", "c1\xc2\x85",
  };
  const std::string longName(201, 'a');
  std::vector<const char*> names(std::begin(hostile), std::end(hostile));
  names.push_back(longName.c_str());
  for (const char* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    RecordingListener l;
    RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
    EXPECT_EQ(1, c->RCSMedia_SaveFile(nullptr, name, 10));
    EXPECT_EQ(0, FT_FILEService::IsSafeReceivedName(name));
  }
  EXPECT_EQ(0, FT_FILEService::IsSafeReceivedName("a\0b", 3)) << "a NUL inside the name";
  EXPECT_EQ(0, FT_FILEService::IsSafeReceivedName(nullptr));
  EXPECT_TRUE(Listing(download_).empty());
  EXPECT_TRUE(Listing(outside_).empty());
  EXPECT_EQ((std::vector<std::string>{"download", "outside", "source"}), Listing(root_));

  const char* fine[] = {"photo.jpg", "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg", "a b.txt", "archive.tar.gz",
                        "x", "\xf0\x9f\x98\x80.png"};
  for (const char* name : fine) {
    SCOPED_TRACE(name);
    EXPECT_EQ(1, FT_FILEService::IsSafeReceivedName(name));
    RecordingListener l;
    RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
    EXPECT_EQ(0, c->RCSMedia_SaveFile(nullptr, name, 10));
    EXPECT_EQ(name, std::string(c->FileInfo().GetFileName()));
    c->RCSMedia_Close();
  }
  EXPECT_TRUE(Listing(download_).empty()) << "receives closed before completion leave nothing";
}

TEST_F(FileServiceTest, PlantedLinksAndFifosAreNeverFollowedOrOpened) {
  const fs::path target = outside_ / "precious.txt";
  WriteAll(target, "keep me");
  fs::create_symlink(target, download_ / "evil.txt");
  fs::create_symlink(target, download_ / ".linked.txt.part");
  ASSERT_EQ(0, mkfifo((download_ / "pipe.txt").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((download_ / ".piped.txt.part").c_str(), 0600));
  struct Case {
    const char* name;
    bool resumable;
    int result;
  } cases[] = {
      {"evil.txt", false, 1},    // the final name is taken (by a link)
      {"evil.txt", true, 1},
      {"pipe.txt", false, 1},    // the final name is taken (by a FIFO)
      {"linked.txt", true, 1},   // a link where the partial would be: not continued, not replaced
      {"piped.txt", true, 1},    // a FIFO there: neither opened nor replaced
      {"linked.txt", false, 0},  // a fresh receive removes the stale link itself and starts anew
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + (k.resumable ? " resumable" : ""));
    RecordingListener l;
    RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
    int r = k.resumable ? c->RCSMedia_SaveFileResumable(k.name, 10) : c->RCSMedia_SaveFile(nullptr, k.name, 10);
    EXPECT_EQ(k.result, r);
    if (r == 0) {
      EXPECT_FALSE(fs::is_symlink(download_ / ".linked.txt.part"));
      EXPECT_TRUE(fs::is_regular_file(download_ / ".linked.txt.part"));
    }
    c->RCSMedia_Close();
    EXPECT_EQ("keep me", ReadAll(target)) << "the link's target is untouched";
  }
  EXPECT_EQ((std::vector<std::string>{"precious.txt"}), Listing(outside_));
  EXPECT_TRUE(fs::is_symlink(download_ / "evil.txt"));
  EXPECT_TRUE(fs::is_fifo(download_ / "pipe.txt"));
  EXPECT_TRUE(fs::is_fifo(download_ / ".piped.txt.part"));
}

TEST_F(FileServiceTest, AFullDiskOrTooMuchDataEndsTheReceiveWithNothingKept) {
  const unsigned size = 2 * kMiB + 10;
  WriteAll(source_ / "data.bin", Pattern(size, 9));
  struct Case {
    const char* label;
    unsigned announced;  // what the receiver was told
    int failWrite;       // the n-th write reports a full disk (0: none)
  } cases[] = {
      {"disk full on the first write", size, 1},
      {"disk full later", size, 2},
      {"more than announced", size - 100, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Pair p;
    int save = -1;
    Start(p, RCS_MEDIA_FILE_TPT, "data.bin", k.announced, false, &save);
    ASSERT_EQ(0, save);
    if (k.failWrite) zuDplTestFailNext(ZU_KIT_OP_IO_WRITE, k.failWrite);
    ASSERT_EQ(0, SendFile(p, "data.bin"));
    ASSERT_TRUE(Pump([&] { return ReceiveEnded(p); }));
    EXPECT_EQ(eRCS_MEDIA_EVT_FILE_RECV_TERMINATED, p.rl.MainEvents().back());
    EXPECT_FALSE(p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
    Settle();
    EXPECT_TRUE(Listing(download_).empty()) << "neither the final nor the temporary name";
    zuDplTestFailNext(ZU_KIT_OP_IO_WRITE, 0);
    for (RCSMediaMsrp* c : {p.sender, p.receiver}) c->RCSMedia_Close();
  }
}

TEST_F(FileServiceTest, AReceiveIsAcceptedOnlyWhenItFitsAndTheNameIsFree) {
  WriteAll(download_ / "taken.jpg", "already here");
  WriteAll(download_ / ".half.bin.part", std::string(100, 'h'));
  struct Case {
    const char* label;
    const char* name;
    unsigned expected;
    bool resumable;
    bool failStat;
    int result;
  } cases[] = {
      {"free-space query fails", "a.bin", 10, false, true, 1},
      {"the final name exists", "taken.jpg", 10, false, false, 1},
      {"the partial is larger than the file", "half.bin", 99, true, false, 1},
      {"the partial fits", "half.bin", 100, true, false, 0},
      {"no room on the disk", "huge.bin", 0xFFFFFFFFu, false, false, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    if (k.failStat) zuDplTestFailNext(ZU_KIT_OP_IO_FSSTAT, 1);
    int expect = k.result;
    if (expect < 0) {
      // Refused only where the disk really is smaller than 4 GiB.
      if (fs::space(download_).available >= 0xFFFFFFFFull) continue;
      expect = 1;
    }
    RecordingListener l;
    RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
    EXPECT_EQ(expect, k.resumable ? c->RCSMedia_SaveFileResumable(k.name, k.expected)
                                  : c->RCSMedia_SaveFile(nullptr, k.name, k.expected));
    c->RCSMedia_Close();
  }
  EXPECT_EQ((std::vector<std::string>{".half.bin.part", "taken.jpg"}), Listing(download_));
  EXPECT_EQ("already here", ReadAll(download_ / "taken.jpg"));
  EXPECT_EQ(std::string(100, 'h'), ReadAll(download_ / ".half.bin.part"));
}

TEST_F(FileServiceTest, ASendIsRefusedWhenTheFileOrTheOffsetDoesNotFit) {
  WriteAll(source_ / "small.txt", "12345");
  RecordingListener l;
  RCSMediaMsrp* c = NewChannel(RCS_MEDIA_FILE_TPT, &l);
  struct Case {
    const char* name;
    unsigned offset;
    int result;
  } cases[] = {{"missing.txt", 0, 1}, {"small.txt", 6, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.result, c->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source_.c_str(), k.name, nullptr, nullptr,
                                             nullptr, k.offset, nullptr));
    EXPECT_FALSE(c->FileInfo().IsOpen());
  }
  std::string tooBig(kMiB, 'h');
  EXPECT_EQ(1, c->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, source_.c_str(), "small.txt", nullptr, nullptr,
                                    nullptr, 0, tooBig.data()))
      << "a CPIM header must be shorter than the chunk";
}

TEST_F(FileServiceTest, TheFileObjectOnItsOwn) {
  WriteAll(source_ / "doc.tar.gz", "0123456789");
  FT_FILEService* f = IMS_NEW(TYMEMLOG_CAT_FT, FT_FILEService);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(2, f->Open(source_.c_str(), "doc.tar.gz", static_cast<FILE_OPEN_TYPE>(7)));
  EXPECT_EQ(2, f->Open(source_.c_str(), "none", OPEN_READ_BINARY));
  EXPECT_EQ(-1, f->Close());
  ASSERT_EQ(0, f->Open(source_.c_str(), "doc.tar.gz", OPEN_READ_BINARY));
  EXPECT_STREQ("doc.tar.gz", f->GetFileName());
  EXPECT_STREQ("tar.gz", f->GetFileType()) << "after the first dot";
  EXPECT_STREQ(source_.c_str(), f->GetFilePath());
  EXPECT_EQ(10u, f->GetFileSize());
  EXPECT_EQ(10u, FT_FILEService::GetFileSizeInDisk(source_.c_str(), "doc.tar.gz")) << "measured while open";
  char buf[4];
  int got = 0;
  EXPECT_EQ(0, f->Seek(6, ZU_IO_SEEK_START));
  EXPECT_EQ(0, f->Read(buf, sizeof buf, &got));
  EXPECT_EQ("6789", std::string(buf, static_cast<size_t>(got)));
  EXPECT_EQ(8, f->Read(nullptr, 4, &got));
  EXPECT_EQ(3, f->Read(buf, 4, nullptr));
  EXPECT_EQ(4, f->Write(buf, 0, &got));
  EXPECT_EQ(0, f->Close());
  EXPECT_EQ(4, f->Write(buf, 1, &got)) << "no file open";

  f->SetStartoffset(4);
  f->mSent = 10;
  f->mReceived = 20;
  struct Dir {
    int direction;
    uint32_t progress;
  } dirs[] = {{1, 14}, {0, 24}, {2, 24}, {-1, 24}};
  for (const Dir& d : dirs) EXPECT_EQ(d.progress, f->GetProgressStatus(d.direction)) << d.direction;
  EXPECT_EQ(6u, f->GetTotalMsgSize());

  EXPECT_EQ(0, f->SetFileName(nullptr));
  EXPECT_EQ(nullptr, f->GetFileName());
  EXPECT_EQ(1, f->SetFilePath(nullptr));
  EXPECT_EQ(0, f->SetFilePath(nullptr)) << "there was no path";
  EXPECT_EQ(0u, FT_FILEService::GetFileSizeInDisk(nullptr, "x"));
  EXPECT_EQ(0u, FT_FILEService::GetFileSizeInDisk(source_.c_str(), "missing"));

  // A file beyond the 32-bit sizes is refused rather than misread.
  {
    int fd = ::open((source_ / "sparse.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(5ll << 30)));
    ::close(fd);
  }
  EXPECT_EQ(2, f->Open(source_.c_str(), "sparse.img", OPEN_READ_BINARY));
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(0u, FT_FILEService::GetFileSizeInDisk(source_.c_str(), "sparse.img"));

  // The network-name options: a link is refused, exclusive creation keeps
  // an existing file.
  fs::create_symlink(source_ / "doc.tar.gz", source_ / "link");
  EXPECT_EQ(2, f->Open(source_.c_str(), "link", OPEN_READ_BINARY, ZU_IO_OPT_NOFOLLOW));
  EXPECT_EQ(0u, FT_FILEService::GetFileSizeInDisk(source_.c_str(), "link", ZU_IO_OPT_NOFOLLOW));
  EXPECT_EQ(2, f->Open(source_.c_str(), "doc.tar.gz", OPEN_WRITE_BINARY, ZU_IO_OPT_EXCL));
  EXPECT_EQ("0123456789", ReadAll(source_ / "doc.tar.gz"));
  IMS_TrackDelete(TYMEMLOG_CAT_FT, f);
}

TEST_F(FileServiceTest, TheCpimHeaderEndsAfterTheSecondBlankLine) {
  struct Case {
    std::string data;
    unsigned length;  // 0: the whole text
    unsigned result;
  } cases[] = {
      {"A: 1\r\n\r\nB: 2\r\n\r\nbody", 0, 16},
      {"A: 1\r\n\r\nB: 2\r\n\r\n", 0, 16},
      {"A: 1\r\n\r\nB: 2\r\n\r\n", 15, 0},  // the second sequence is cut by the length
      {"A: 1\r\n\r\nbody only", 0, 0},
      {"\r\n\r\n\r\n\r\n", 0, 8},
      {"\r\n\r\n\r\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& k : cases) {
    unsigned len = k.length ? k.length : static_cast<unsigned>(k.data.size());
    EXPECT_EQ(k.result, RCSMediaMsrp::RetrieveCpimLength(k.data.data(), len)) << testing::PrintToString(k.data);
  }
  EXPECT_EQ(0u, RCSMediaMsrp::RetrieveCpimLength(nullptr, 10));
}

TEST_F(FileServiceTest, ReceivedAndTemporaryFilesAreTheUsersOwn) {
  // With no umask to narrow it, the mode is what the file is created with.
  mode_t saved = umask(0);
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  const unsigned size = kMiB + 5;
  WriteAll(source_ / "own.bin", Pattern(size, 5));
  Pair p;
  int save = -1;
  Start(p, RCS_MEDIA_FILE_TPT, "own.bin", size, false, &save);
  ASSERT_EQ(0, save);
  EXPECT_EQ(0600, modeOf(download_ / ".own.bin.part")) << "the temporary file, made when the receive is set up";
  ASSERT_EQ(0, SendFile(p, "own.bin"));
  ASSERT_TRUE(Pump([&] { return ReceiveEnded(p) && p.sl.Has(eRCS_MEDIA_EVT_FILE_SEND_DONE); }));
  EXPECT_TRUE(p.rl.Has(eRCS_MEDIA_EVT_FILE_RECV_DONE));
  EXPECT_EQ(0600, modeOf(download_ / "own.bin"));
  for (RCSMediaMsrp* c : {p.sender, p.receiver}) c->RCSMedia_Close();
  umask(saved);
}

}  // namespace
