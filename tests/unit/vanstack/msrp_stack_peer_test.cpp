// The passive end against a scripted raw peer: session checks, response
// and report rules, bounds, closes and the transaction time-out.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "msrp_stack_fixture.h"
#include "vanplat_testkit.h"

using namespace msrptest;

namespace {

class MsrpPeerTest : public MsrpStackTest {
 protected:
  // A passive end for the raw peer, which binds it with its first SEND.
  void OpenPassive(bool chat = false, unsigned rxLen = 0) {
    port = ReservePort(false);
    passive.local = Url(false, port, "lOcal42");
    passive.remote = Url(false, 4000, "peer77");
    ASSERT_EQ(0, Open(passive, false, chat, rxLen));
  }
  void BindPeer(RawPeer& peer) {
    ASSERT_TRUE(peer.Connect(false, port));
    peer.Write(PeerSend("t0001", to, from, "m0", "hi"));
    ASSERT_TRUE(peer.ReadUntil("MSRP t0001 200 OK\r\n"));
    ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); }));
  }
  std::string to = "";
  std::string from = "";
  uint16_t port = 0;

  void SetUp() override {
    MsrpStackTest::SetUp();
    OpenPassive();
    to = passive.local + ";tcp";
    from = passive.remote + ";tcp";
  }
};

TEST_F(MsrpPeerTest, WrongFirstSendGets481AndCloseThenRightPeerBinds) {
  struct Case {
    const char* name;
    std::string to, from;
  } cases[] = {
      {"other sender session", to, "msrp://127.0.0.1:4000/peer78;tcp"},
      {"other sender port", to, "msrp://127.0.0.1:4001/peer77;tcp"},
      {"session id case", "msrp://127.0.0.1:" + std::to_string(port) + "/local42;tcp", from},
  };
  for (const Case& c : cases) {
    RawPeer bad(this);
    ASSERT_TRUE(bad.Connect(false, port)) << c.name;
    bad.Write(PeerSend("bad1", c.to, c.from, "x", "intruder"));
    EXPECT_TRUE(bad.ReadUntil("MSRP bad1 481")) << c.name;
    EXPECT_TRUE(bad.ReadEof()) << c.name;
  }
  EXPECT_TRUE(passive.rec.events.empty());
  // The host compares case-insensitively and ";tcp" is optional.
  RawPeer good(this);
  ASSERT_TRUE(good.Connect(false, port));
  good.Write(PeerSend("ok01", passive.local, "MSRP://127.0.0.1:4000/peer77", "m1", "welcome"));
  ASSERT_TRUE(good.ReadUntil("MSRP ok01 200 OK\r\n"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); }));
  EXPECT_EQ("2 12 ", passive.rec.Names());
}

TEST_F(MsrpPeerTest, LaterRequestWithWrongPathsGets481AndConnectionStays) {
  RawPeer peer(this);
  BindPeer(peer);
  peer.Write(PeerSend("t0002", to, "msrp://127.0.0.1:4000/other;tcp", "m1", "no"));
  ASSERT_TRUE(peer.ReadUntil("MSRP t0002 481"));
  peer.Write(PeerSend("t0003", to, from, "m2", "yes"));
  ASSERT_TRUE(peer.ReadUntil("MSRP t0003 200 OK"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Count(12) == 2; }));
}

// What the stack answers, per request, as RFC 4975 asks.
TEST_F(MsrpPeerTest, ResponseAndReportRules) {
  RawPeer peer(this);
  BindPeer(peer);
  struct Case {
    const char* name;
    std::string request;
    std::string expect;  // text that must follow; empty: nothing at all
    bool delivers;
  } cases[] = {
      {"success report asked", PeerSend("c1aa", to, from, "s1", "x", "Success-Report: yes\r\n"),
       "MSRP c1aa 200 OK\r\nTo-Path: " + from + "\r\nFrom-Path: " + to + "\r\n-------c1aa$\r\n", true},
      {"failure report no", PeerSend("c2aa", to, from, "s2", "x", "Failure-Report: no\r\n"), "", true},
      {"failure report partial", PeerSend("c3aa", to, from, "s3", "x", "Failure-Report: partial\r\n"), "", true},
      {"report consumed", "MSRP c4aa REPORT\r\nTo-Path: " + to + "\r\nFrom-Path: " + from +
                              "\r\nMessage-ID: q\r\nStatus: 000 200 OK\r\n-------c4aa$\r\n",
       "", false},
      {"unknown method", "MSRP c5aa NICKNAME\r\nTo-Path: " + to + "\r\nFrom-Path: " + from + "\r\n-------c5aa$\r\n",
       "MSRP c5aa 501 Not Implemented\r\n", false},
      {"missing message id", "MSRP c6aa SEND\r\nTo-Path: " + to + "\r\nFrom-Path: " + from +
                                 "\r\nContent-Type: text/plain\r\n\r\nz\r\n-------c6aa$\r\n",
       "MSRP c6aa 400", false},
      {"chunk not continuing its message", PeerSend("c7aa", to, from, "s7", "late", "", '$', "5-8/8"),
       "MSRP c7aa 400", false},
  };
  for (const Case& c : cases) {
    peer.text.clear();
    int before = passive.rec.Count(12);
    peer.Write(c.request);
    Settle();
    peer.Drain();
    if (c.expect.empty()) {
      EXPECT_EQ("", peer.text) << c.name;
    } else {
      EXPECT_EQ(0u, peer.text.find(c.expect)) << c.name << ": " << peer.text;
    }
    EXPECT_EQ(before + (c.delivers ? 1 : 0), passive.rec.Count(12)) << c.name << passive.rec.Names();
  }
  // The success report follows its 200.
  peer.text.clear();
  peer.Write(PeerSend("c8aa", to, from, "s8", "four", "Success-Report: yes\r\n"));
  ASSERT_TRUE(peer.ReadUntil("Status: 000 200 OK\r\n"));
  EXPECT_NE(std::string::npos, peer.text.find("REPORT\r\nTo-Path: " + from + "\r\nFrom-Path: " + to +
                                              "\r\nMessage-ID: s8\r\nByte-Range: 1-4/4\r\n"));
}

TEST_F(MsrpPeerTest, PeerAbortedMessageRaises4) {
  RawPeer peer(this);
  BindPeer(peer);
  peer.Write(PeerSend("ab01", to, from, "big", "part", "", '+', "1-4/10"));
  peer.Write(PeerSend("ab02", to, from, "big", "gi", "", '#', "5-6/10"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(4); }));
  char buf[16];
  unsigned len = sizeof buf;
  EXPECT_EQ(15, passive.proc->ReceiveBytes("big", buf, &len));
  EXPECT_EQ(1, passive.rec.Count(12));
}

TEST_F(MsrpPeerTest, PeerCloseAndResetTable) {
  struct Case {
    const char* name;
    bool reset;
    bool outgoing;
    int expected;
  } cases[] = {{"clean close", false, false, 3},
               {"close with a SEND unanswered", false, true, 14},
               {"reset", true, false, 14}};
  for (const Case& c : cases) {
    if (passive.proc) passive.proc->FreeObject();
    passive.proc = nullptr;
    passive.rec.events.clear();
    OpenPassive();
    to = passive.local + ";tcp";
    RawPeer peer(this);
    BindPeer(peer);
    if (c.outgoing) {
      ASSERT_EQ(0, MsrpStackTest::SendText(passive.proc, "o", "unanswered"));
    }
    Settle();
    if (c.reset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    ASSERT_TRUE(Pump([&] { return passive.rec.Has(c.expected); })) << c.name << passive.rec.Names();
    Settle();
    EXPECT_EQ("2 12 " + std::to_string(c.expected) + " ", passive.rec.Names()) << c.name;
  }
}

TEST_F(MsrpPeerTest, UnansweredSendTimesOut) {
  RawPeer peer(this);
  BindPeer(peer);
  ASSERT_EQ(0, MsrpStackTest::SendText(passive.proc, "t", "anyone?"));
  ASSERT_TRUE(peer.ReadUntil("anyone?"));
  zuDplTestAdvanceClock(29999);
  EXPECT_FALSE(passive.rec.Has(14));
  zuDplTestAdvanceClock(1);
  EXPECT_TRUE(passive.rec.Has(14));
}

TEST_F(MsrpPeerTest, ErrorResponseToOurSendRaises14) {
  RawPeer peer(this);
  BindPeer(peer);
  ASSERT_EQ(0, MsrpStackTest::SendText(passive.proc, "r", "refuse me"));
  ASSERT_TRUE(peer.ReadUntil("refuse me"));
  size_t p = peer.text.rfind("MSRP ");
  std::string tid = peer.text.substr(p + 5, peer.text.find(' ', p + 5) - p - 5);
  peer.Write("MSRP " + tid + " 413 Message Too Large\r\nTo-Path: " + passive.local + "\r\nFrom-Path: " + from +
             "\r\n-------" + tid + "$\r\n");
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(14); }));
}

TEST_F(MsrpPeerTest, FirstSendIsByteExact) {
  // The stack's own SEND framing, as the peer sees it.
  RawPeer peer(this);
  BindPeer(peer);
  peer.text.clear();
  ASSERT_EQ(0, MsrpStackTest::SendText(passive.proc, "mid9", "body!"));
  ASSERT_TRUE(peer.ReadUntil("$\r\n"));
  size_t sp = peer.text.find(' ', 5);
  std::string tid = peer.text.substr(5, sp - 5);
  EXPECT_EQ("MSRP " + tid + " SEND\r\nTo-Path: " + from + "\r\nFrom-Path: " + to +
                "\r\nMessage-ID: mid9\r\nFailure-Report: yes\r\nByte-Range: 1-5/5\r\n"
                "Content-Type: text/plain\r\n\r\nbody!\r\n-------" + tid + "$\r\n",
            peer.text);
}

// Bounds of received sizes: a peer going beyond them gets 413 and the
// message is aborted.
TEST_F(MsrpPeerTest, OversizeIsRefused) {
  struct Case {
    const char* name;
    bool chat;
    std::string byteRange;
    size_t body;
  } cases[] = {
      {"chat message announced too large", true, "1-10/1048576", 10},
      {"chat message growing too large", true, "", 1048576},
      {"chunk beyond the chunk bound", false, "", 2097153},
  };
  std::string sink;  // outlives the reader installed in each round
  for (const Case& c : cases) {
    if (passive.proc) passive.proc->FreeObject();
    passive.proc = nullptr;
    passive.rec.events.clear();
    OpenPassive(c.chat);
    to = passive.local + ";tcp";
    RawPeer peer(this);
    BindPeer(peer);
    ReadOnReceive(passive.rec, passive.proc, &sink, 1048576);
    peer.text.clear();
    peer.Write(PeerSend("big1", to, from, "huge", std::string(c.body, 'h'), "", '$', c.byteRange));
    ASSERT_TRUE(peer.ReadUntil("MSRP big1 413")) << c.name;
    ASSERT_TRUE(Pump([&] { return passive.rec.Has(4); })) << c.name;
    Settle();
    EXPECT_EQ(1, passive.rec.Count(12)) << c.name;
    // The stream stays usable.
    peer.Write(PeerSend("next", to, from, "small", "fine"));
    ASSERT_TRUE(peer.ReadUntil("MSRP next 200")) << c.name;
  }
}

// Pieces of one mode-1 message handed in within one loop turn travel as
// one chunk: its Byte-Range covers them all, the body is theirs in order,
// and the last chunk's 200 still raises 22 once.
TEST_F(MsrpPeerTest, SmallModeOnePiecesGrowOneChunk) {
  RawPeer peer(this);
  BindPeer(peer);
  peer.text.clear();
  std::string whole;
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("grown");
  d.pMimeType = const_cast<char*>("application/octet-stream");
  std::string piece(4096, ' ');
  for (int i = 0; i < 8; ++i) {
    for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>('a' + (i * 7 + k) % 26);
    d.pData = piece.data();
    d.iDataLen = static_cast<unsigned>(piece.size());
    unsigned sent = 0;
    ASSERT_EQ(0, passive.proc->Send(&d, nullptr, 1, 8 * 4096, &sent)) << i;
    whole += piece;
  }
  ASSERT_TRUE(peer.ReadUntil("$\r\n"));
  size_t sp = peer.text.find(' ', 5);
  const std::string tid = peer.text.substr(5, sp - 5);
  EXPECT_EQ(std::string::npos, peer.text.find(" SEND\r\n", sp + 1)) << "one SEND";
  EXPECT_NE(std::string::npos, peer.text.find("Byte-Range: 1-32768/32768\r\n"));
  size_t body = peer.text.find("\r\n\r\n") + 4;
  EXPECT_EQ(whole + "\r\n-------" + tid + "$\r\n", peer.text.substr(body));
  peer.Write("MSRP " + tid + " 200 OK\r\nTo-Path: " + to + "\r\nFrom-Path: " + from + "\r\n-------" + tid +
             "$\r\n");
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(22); }));
  Settle();
  EXPECT_EQ(1, passive.rec.Count(22));
}

// Lent pieces of one mode-1 message as the peer sees them: they share one
// SEND whose Byte-Range ends in "*", ended when the message is whole, when
// the sender goes idle, before anything else the stack writes, and with "#"
// on a cancel. Each piece has bytes of its own and stays alive to the end.
class MsrpLentChunkTest : public MsrpPeerTest {
 protected:
  static constexpr unsigned kPiece = 65536;
  // Lends piece i of a message of n pieces; the result of Send.
  int Lend(const char* id, unsigned i, unsigned n, bool lend = true) {
    pieces.emplace_back(kPiece, '\0');
    std::string& b = pieces.back();
    for (unsigned k = 0; k < kPiece; ++k) b[k] = static_cast<char>('a' + (i * 31 + k / 7) % 26);
    ZuMsrpSendData d;
    d.pCallId = const_cast<char*>(id);
    d.pMimeType = const_cast<char*>("application/octet-stream");
    d.pData = b.data();
    d.iDataLen = kPiece;
    d.iLendUntilReady = lend ? 1 : 0;
    unsigned sent = 0;
    return passive.proc->Send(&d, nullptr, 1, n * kPiece, &sent);
  }
  // The SENDs in the peer's text: their Byte-Range, body and flag, in order.
  struct WireSend {
    std::string range, body;
    char flag;
  };
  std::vector<WireSend> Sends() const {
    std::vector<WireSend> out;
    const std::string& t = peer_text();
    for (size_t at = t.find("MSRP "); at != std::string::npos; at = t.find("MSRP ", at + 1)) {
      size_t sp = t.find(' ', at + 5);
      if (t.compare(sp, 7, " SEND\r\n") != 0) continue;
      const std::string tid = t.substr(at + 5, sp - at - 5);
      size_t r = t.find("Byte-Range: ", sp) + 12;
      size_t head = t.find("\r\n\r\n", sp) + 4;
      size_t end = t.find("\r\n-------" + tid, head);
      if (end == std::string::npos) break;
      out.push_back({t.substr(r, t.find("\r\n", r) - r), t.substr(head, end - head), t[end + 9 + tid.size()]});
      at = end;
    }
    return out;
  }
  const std::string& peer_text() const { return peer->text; }
  std::string Expected(unsigned from, unsigned to) const {
    std::string s;
    for (unsigned i = from; i < to; ++i) s += pieces[i];
    return s;
  }
  // A send chunk larger than loopback buffers hold, so a chunk is still
  // open when the socket fills.
  void SetUp() override {
    MsrpStackTest::SetUp();
    zuDplTestSetSetting("msrp.send_chunk", "67108864");
    OpenPassive();
    to = passive.local + ";tcp";
    from = passive.remote + ";tcp";
    peer = std::make_unique<RawPeer>(this);
    BindPeer(*peer);
    peer->text.clear();
  }
  void TearDown() override {
    peer.reset();
    MsrpPeerTest::TearDown();
    zuDplTestSetSetting("msrp.send_chunk", nullptr);
  }
  std::unique_ptr<RawPeer> peer;
  std::deque<std::string> pieces;
};

TEST_F(MsrpLentChunkTest, PiecesHandedTogetherShareOneSendThatTheLastPieceEnds) {
  for (unsigned i = 0; i < 4; ++i) ASSERT_EQ(0, Lend("whole", i, 4)) << i;
  ASSERT_TRUE(peer->ReadUntil("$\r\n"));
  std::vector<WireSend> sends = Sends();
  ASSERT_EQ(1u, sends.size()) << peer->text.substr(0, 400);
  EXPECT_EQ("1-*/262144", sends[0].range);
  EXPECT_EQ('$', sends[0].flag);
  EXPECT_TRUE(sends[0].body == Expected(0, 4));
}

TEST_F(MsrpLentChunkTest, AnIdleSenderEndsTheChunkAndTheNextPieceStartsAnother) {
  ASSERT_EQ(0, Lend("idle", 0, 3));
  ASSERT_EQ(0, Lend("idle", 1, 3));
  // Nothing more this turn: the chunk ends with "+".
  ASSERT_TRUE(peer->ReadUntil("+\r\n"));
  ASSERT_EQ(0, Lend("idle", 2, 3, false));  // the last piece, not lent
  ASSERT_TRUE(peer->ReadUntil("$\r\n"));
  std::vector<WireSend> sends = Sends();
  ASSERT_EQ(2u, sends.size());
  EXPECT_EQ("1-*/196608", sends[0].range);
  EXPECT_EQ('+', sends[0].flag);
  EXPECT_TRUE(sends[0].body == Expected(0, 2));
  EXPECT_EQ("131073-196608/196608", sends[1].range);
  EXPECT_TRUE(sends[1].body == Expected(2, 3));
}

TEST_F(MsrpLentChunkTest, AResponseToThePeerWaitsForTheOpenChunksEndLine) {
  // The peer reads nothing until the stack keeps a piece (17): the chunk
  // stays open while its sender waits, and the peer's SEND then needs an
  // answer. The chunk's end line goes first, after every piece lent.
  const unsigned n = 1024;
  unsigned given = 0;
  int r = 0;
  while (given < n && (r = Lend("resp", given, n)) == 0) ++given;
  ASSERT_EQ(17, r) << given;
  ++given;
  peer->Write(PeerSend("p0009", to, from, "in9", "hello"));
  // Taken (and answered) before the peer reads a byte.
  ASSERT_TRUE(Pump([&] { return passive.rec.Count(12) == 2; }));
  ASSERT_TRUE(peer->ReadUntil("MSRP p0009 200 OK\r\n"));
  const size_t answer = peer->text.find("MSRP p0009 200 OK");
  std::vector<WireSend> sends = Sends();
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ('+', sends.back().flag);
  EXPECT_LT(peer->text.rfind("+\r\n", answer), answer);
  std::string body;
  for (const WireSend& w : sends) body += w.body;
  EXPECT_TRUE(body == Expected(0, given));
}

TEST_F(MsrpLentChunkTest, CancelEndsTheOpenChunkWithHashAndNothingMoreOfIt) {
  ASSERT_EQ(0, Lend("gone", 0, 4));
  ASSERT_EQ(0, Lend("gone", 1, 4));
  EXPECT_EQ(0, passive.proc->CancelSend());
  ASSERT_TRUE(peer->ReadUntil("#\r\n"));
  Settle();
  std::vector<WireSend> sends = Sends();
  ASSERT_EQ(1u, sends.size());
  EXPECT_EQ('#', sends[0].flag);
  EXPECT_TRUE(sends[0].body == Expected(0, 2));
  EXPECT_EQ(std::string::npos, peer->text.find("-------", peer->text.find("#\r\n") + 3));
}

// msrp.send_chunk and msrp.read_size are read when the task's stack is
// made: a message above the chunk goes out as chunks of that size, and a
// message in reads of a few KiB arrives whole.
class MsrpPeerSettingsTest : public MsrpPeerTest {
 protected:
  void SetUp() override {
    MsrpStackTest::SetUp();
    zuDplTestSetSetting("msrp.send_chunk", "65536");
    zuDplTestSetSetting("msrp.read_size", "8192");
    OpenPassive();
    to = passive.local + ";tcp";
    from = passive.remote + ";tcp";
  }
  void TearDown() override {
    MsrpPeerTest::TearDown();
    zuDplTestSetSetting("msrp.send_chunk", nullptr);
    zuDplTestSetSetting("msrp.read_size", nullptr);
  }
};

TEST_F(MsrpPeerSettingsTest, SendChunkAndReadSizeComeFromTheSettings) {
  EXPECT_EQ(65536u, manager()->GetSettings().sendChunk);
  EXPECT_EQ(8192u, manager()->GetSettings().readSize);
  RawPeer peer(this);
  BindPeer(peer);
  peer.text.clear();
  const std::string body(150000, 'q');
  ASSERT_EQ(0, MsrpStackTest::SendText(passive.proc, "big9", body));
  ASSERT_TRUE(peer.ReadUntil("Byte-Range: 131073-150000/150000\r\n"));
  ASSERT_TRUE(peer.ReadUntil("$\r\n"));
  for (const char* range : {"1-65536/150000", "65537-131072/150000"}) {
    EXPECT_NE(std::string::npos, peer.text.find(std::string("Byte-Range: ") + range + "\r\n")) << range;
  }
  EXPECT_EQ(3u, [&] {
    size_t n = 0;
    for (size_t at = peer.text.find(" SEND\r\n"); at != std::string::npos; at = peer.text.find(" SEND\r\n", at + 1)) ++n;
    return n;
  }());

  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 1048576);
  std::string in(100000, 'r');
  for (size_t i = 0; i < in.size(); i += 97) in[i] = '\r';
  peer.Write(PeerSend("s0002", to, from, "in2", in));
  ASSERT_TRUE(peer.ReadUntil("MSRP s0002 200 OK\r\n"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Count(12) == 2; }));
  EXPECT_EQ(in, got);
}

}  // namespace

// Many short messages back to back (a chat's notifications): none is
// refused while earlier ones wait for the library to read them; the
// connection pauses and goes on as they are read.
TEST_F(MsrpPeerTest, MessagesBackToBackAreAllTakenWhileEarlierOnesWait) {
  std::string text;
  ReadOnReceive(passive.rec, passive.proc, &text, 4096);
  RawPeer peer(this);
  BindPeer(peer);
  constexpr int kMessages = 60;
  std::string burst;
  for (int i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    burst += PeerSend("burst" + n, to, from, "burst" + n, "note " + n);
  }
  peer.Write(burst);
  ASSERT_TRUE(peer.ReadUntil("MSRP burst" + std::to_string(kMessages - 1) + " 200 OK\r\n")) << peer.text;
  EXPECT_EQ(std::string::npos, peer.text.find(" 413 ")) << peer.text;
  ASSERT_TRUE(Pump([&] { return passive.rec.Count(12) == kMessages + 1; })) << passive.rec.Names();
  EXPECT_NE(std::string::npos, text.find("note 0")) << text;
  EXPECT_NE(std::string::npos, text.find("note " + std::to_string(kMessages - 1))) << text;
}
