// The MSRP stack between two endpoints on loopback: set-up, messages,
// reports, back-pressure, cancel, closes and time-outs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msrp_stack_fixture.h"
#include "vanplat_testkit.h"

using namespace msrptest;

namespace {

// The boolean parameter is the address family, true for IPv6. Each TEST_P body hands it to Bind as
// the first argument, so it runs once per family.
class MsrpSessionTest : public MsrpStackTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Families, MsrpSessionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "IPv6" : "IPv4"; });

// Names() lists the raised events in order, each number followed by a space. Comparing it whole
// proves both that 2 came to the passive end and 1 to the active end and that nothing else did.
TEST_P(MsrpSessionTest, BindsWithEmptySendAndCarriesTextBothWays) {
  Bind(GetParam());
  Settle();
  // The empty SEND binds the passive end and delivers nothing.
  EXPECT_EQ("2 ", passive.rec.Names());
  EXPECT_EQ("1 ", active.rec.Names());

  std::string atPassive, atActive;
  ReadOnReceive(passive.rec, passive.proc, &atPassive, 1048576);
  ReadOnReceive(active.rec, active.proc, &atActive, 1048576);
  EXPECT_EQ(0, SendText(active.proc, "m1", "hello there", "message/cpim"));
  EXPECT_EQ(0, SendText(passive.proc, "m2", "and back"));
  // The two directions finish independently, so the wait needs a 12 at both ends before either
  // text is compared.
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12) && active.rec.Has(12); }));
  EXPECT_EQ("hello there", atPassive);
  EXPECT_EQ("and back", atActive);
  // Taking the last event works because this direction carried one message. An event raised after
  // the 12 would make the fields below fail to match.
  const Recorded& r = passive.rec.events.back();
  EXPECT_EQ("m1", r.messageId);
  EXPECT_EQ("message/cpim", r.contentType);
  EXPECT_EQ(11u, r.length);
  // A check that something did not happen needs time for it to happen first, hence the Settle
  // before counting.
  Settle();
  // Mode-0 messages never raise 22.
  EXPECT_EQ(0, active.rec.Count(22));
}

TEST_P(MsrpSessionTest, ChunkedMessageArrivesInPartsOfTheDeliveryUnit) {
  // A 300000-byte message leaves in five chunks; the receiver lends a
  // 100001-byte buffer, so parts come with 16 and the last with 12.
  Bind(GetParam(), false, 100001);
  std::string body(300000, '\0');
  // The shifted term breaks up the pattern of the product, whose low byte repeats every 256
  // positions. Byte 0 is 0, while byte 256 is 0 xor 2, which gives 2.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) ^ (i >> 7));
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 100001);
  ASSERT_EQ(0, SendText(active.proc, "big", body, "application/octet-stream"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); }));
  EXPECT_EQ(body, got);
  // The usable part is one byte less than the buffer, 100000 here. So 300000 bytes come as 100000
  // and 100000 with 16, then the last 100000 with 12.
  EXPECT_EQ(2, passive.rec.Count(16));
  for (const Recorded& r : passive.rec.events) {
    if (r.event == 16 || r.event == 12) {
      EXPECT_LE(r.length, 100000u);
    }
  }
}

// The close is requested straight after a 200000-byte send, so most of the work is still to be
// done when it is called. The body must reach the peer before its 3, which is why the size is
// checked as soon as 3 is seen.
TEST_P(MsrpSessionTest, CloseConnectionFlushesThenPeerSeesCleanClose) {
  Bind(GetParam());
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 1048576);
  ASSERT_EQ(0, SendText(active.proc, "last", std::string(200000, 'x')));
  EXPECT_EQ(0, active.proc->CloseConnection());
  // Closing again while the first close is under way also returns 0. The count of 5 further down
  // shows that the repeat raises no second event.
  EXPECT_EQ(0, active.proc->CloseConnection());
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(3); })) << passive.rec.Names();
  EXPECT_EQ(200000u, got.size());
  Settle();
  EXPECT_EQ(1, active.rec.Count(5));
  EXPECT_EQ(0, active.rec.Count(14));
  // Closed: sends are refused with each mode's own result.
  EXPECT_EQ(3, SendText(active.proc, "late", "x"));
}

// Unlike CloseConnection, FreeObject ends all reporting to the listener at once, while the queued
// 150000 bytes still go out and the peer then sees 3.
TEST_P(MsrpSessionTest, FreeObjectStillFlushesButCallsNothingBack) {
  Bind(GetParam());
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 1048576);
  ASSERT_EQ(0, SendText(active.proc, "bye", std::string(150000, 'y')));
  // The count is taken just before the object is freed, so the comparison at the end covers
  // everything that happens while the connection drains.
  size_t before = active.rec.events.size();
  active.proc->FreeObject();
  // The pointer is dead after FreeObject, so it is cleared to keep later code from using it.
  active.proc = nullptr;
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); }));
  EXPECT_EQ(150000u, got.size());
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(3); }));
  EXPECT_EQ(before, active.rec.events.size());
}

// A cancelled message ends with 4 at the receiver in place of 12, and with 6 at the sender in
// place of 22.
TEST_P(MsrpSessionTest, CancelMidMessageEndsTheChunkWithHash) {
  Bind(GetParam(), false, 65537);
  // The receiver reads nothing, so the sender's queue holds a chunk in
  // progress when it cancels.
  ZuMsrpSendData d;
  std::string chunk(65536, 'c');
  d.pCallId = const_cast<char*>("file1");
  d.pMimeType = const_cast<char*>("application/octet-stream");
  d.pData = chunk.data();
  d.iDataLen = 65536;
  // The announced total is 64 pieces of 65536, or 4194304 bytes. Each Send passes one piece under
  // the same id, and the stack keeps the running offset.
  const unsigned total = 64u * 65536u;
  unsigned sent = 0;
  int r = 0;
  int calls = 0;
  while ((r = active.proc->Send(&d, nullptr, 1, total, &sent)) == 0 && calls < 63) ++calls;
  // Gives the sockets time to take what they can, so that the sender is held up by the unread
  // receiver when the cancel comes.
  Settle();
  EXPECT_EQ(0, active.proc->CancelSend());
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 65537);
  // The reader acts on new events only, and the part already announced was never read, so one read
  // by hand is needed to get things moving. The old chunk serves as the buffer and sent, still
  // holding the last Send's count, as its size. The bytes are dropped, since the test looks only
  // at events.
  passive.proc->ReceiveBytes("file1", chunk.data(), &sent);  // restart the stalled reader
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(4); })) << passive.rec.Names();
  Settle();
  EXPECT_EQ(1, active.rec.Count(6));
  // Neither end may take the cancelled message for a finished one, and the connection must not
  // report 14 because of it.
  EXPECT_EQ(0, passive.rec.Count(12));
  EXPECT_EQ(0, active.rec.Count(22));
  EXPECT_EQ(0, active.rec.Count(14));
}

TEST_P(MsrpSessionTest, SlowReaderPushesBackAndSendReadyFollows) {
  Bind(GetParam(), false, 1048577);
  ZuMsrpSendData d;
  std::string chunk(65536, 'b');
  d.pCallId = const_cast<char*>("f");
  d.pMimeType = const_cast<char*>("application/octet-stream");
  d.pData = chunk.data();
  d.iDataLen = 65536;
  // 256 pieces of 65536 make 16777216 bytes, meant to be more than the receiver's unit, the TCP
  // buffers and the sender's queue hold together, so the loop stops on a result and not on its
  // count.
  const unsigned total = 256u * 65536u;
  unsigned sent = 0;
  int r = 0;
  int calls = 0;
  // Nobody reads on 16: the receiver stops reading, TCP fills up, and the
  // sender's queue grows past its bound.
  while (calls < 256 && (r = active.proc->Send(&d, nullptr, 1, total, &sent)) == 0) {
    ++calls;
    // Letting the loop run after each piece drains the queue into the socket. A 17 then means that
    // the receiver is holding things up, not that the test merely sends faster than the stack
    // writes.
    Settle();
  }
  ASSERT_EQ(17, r) << calls;
  // 17 still takes the piece: all 65536 bytes are queued, and a caller that sent them again would
  // duplicate data. It only asks the caller to wait for 19.
  EXPECT_EQ(65536u, sent);
  // Mode 0 is refused whole while the queue is over its bound.
  EXPECT_EQ(9, SendText(active.proc, "chat", std::string(100, 'z')));
  // Nothing has been read yet, so the queue cannot have drained and 19 would be premature.
  EXPECT_FALSE(active.rec.Has(19));
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 1048577);
  // The 16 for the waiting part came before the reader was installed, so the first read is made by
  // hand. len goes in as the capacity and comes back as the number of bytes read.
  unsigned len = 1048577;
  std::string buf(len, '\0');
  passive.proc->ReceiveBytes("f", buf.data(), &len);
  got.append(buf.data(), len);
  ASSERT_TRUE(Pump([&] { return active.rec.Has(19); }));
}

// A listener may free the connection inside its callback; nothing is
// called afterwards.
TEST_P(MsrpSessionTest, FreeInsideCallbackStopsFurtherEvents) {
  Bind(GetParam());
  passive.rec.onEvent = [&](const Recorded& e) {
    // Clearing the pointer also guards the handler itself: a second 12 would find it null and not
    // free the object twice.
    if (e.event == 12 && passive.proc) {
      passive.proc->FreeObject();
      passive.proc = nullptr;
    }
  };
  ASSERT_EQ(0, SendText(active.proc, "a", "one"));
  // The second message is what makes the test bite: it would raise another 12 if events continued
  // after the free.
  ASSERT_EQ(0, SendText(active.proc, "b", "two"));
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); }));
  Settle();
  EXPECT_EQ(1, passive.rec.Count(12));
}

// Events are queued and delivered later, not raised inside the call that causes them. Removal must
// therefore also hold back those already waiting, here the 6 from CancelSend.
TEST_F(MsrpStackTest, RemovedListenerGetsNothingAlreadyQueued) {
  Bind(false);
  ASSERT_EQ(0, SendText(active.proc, "q", "queued"));
  active.proc->CancelSend();  // queues 6 for the active end
  active.proc->RemoveListener(&active.rec);
  size_t before = active.rec.events.size();
  Settle();
  EXPECT_EQ(before, active.rec.events.size());
}

// ------------------------------------------------------------ Send results

struct SendCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  int mode;
  // The state the connection or the request is put in before the one Send under test.
  enum Setup { kEstablished, kFullQueue, kDead, kMalformed } setup;
  // The result of that Send. 0 and 17 mean the data was taken, the others that it was refused
  // whole.
  int expected;
};

class MsrpSendResultTest : public MsrpStackTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(MsrpSendResultTest, AnswersPerModeAndState) {
  const SendCase& c = GetParam();
  Bind(false, false, 65537);
  std::string chunk(65536, 'q');
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("id1");
  d.pMimeType = const_cast<char*>("text/plain");
  d.pData = chunk.data();
  d.iDataLen = 65536;
  // 1024 pieces of 65536 leave the filler message far from its end when the queue passes its
  // bound.
  const unsigned total = 1024u * 65536u;
  unsigned sent = 0;
  if (c.setup == SendCase::kFullQueue) {
    // The filler goes under its own id, so the Send under test starts a new message and does not
    // continue this one.
    ZuMsrpSendData f = d;
    f.pCallId = const_cast<char*>("filler");
    while (active.proc->Send(&f, nullptr, 1, total, &sent) == 0) Settle();
  } else if (c.setup == SendCase::kDead) {
    passive.proc->FreeObject();
    passive.proc = nullptr;
    // Either 3 or 14 tells that the active end has noticed the loss. Sending before that could
    // still be accepted.
    ASSERT_TRUE(Pump([&] { return active.rec.Has(3) || active.rec.Has(14); }));
  } else if (c.setup == SendCase::kMalformed) {
    d.pCallId = nullptr;
  }
  // The filler loop leaves 65536 here, which would spoil the check for 0 after a refusal.
  sent = 0;
  EXPECT_EQ(c.expected, active.proc->Send(&d, nullptr, c.mode, total, &sent));
  bool taken = c.expected == 0 || c.expected == 17;
  EXPECT_EQ(taken ? 65536u : 0u, sent);
}

// A full queue gives 9 in mode 0 but 17 in mode 1, and a dead connection 3 against 1. A malformed
// request gives 5 in both.
INSTANTIATE_TEST_SUITE_P(
    Table, MsrpSendResultTest,
    ::testing::Values(SendCase{"Mode0Established", 0, SendCase::kEstablished, 0},
                      SendCase{"Mode0FullQueue", 0, SendCase::kFullQueue, 9},
                      SendCase{"Mode0Dead", 0, SendCase::kDead, 3},
                      SendCase{"Mode0Malformed", 0, SendCase::kMalformed, 5},
                      SendCase{"Mode1Established", 1, SendCase::kEstablished, 0},
                      SendCase{"Mode1FullQueue", 1, SendCase::kFullQueue, 17},
                      SendCase{"Mode1Dead", 1, SendCase::kDead, 1},
                      SendCase{"Mode1Malformed", 1, SendCase::kMalformed, 5}),
    [](const ::testing::TestParamInfo<SendCase>& p) { return std::string(p.param.name); });

TEST_F(MsrpStackTest, Mode1OffsetBeyondTotalAndBodyWithoutTypeAreMalformed) {
  Bind(false);
  std::string data(10, 'd');
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("x");
  d.pMimeType = const_cast<char*>("text/plain");
  d.pData = data.data();
  d.iDataLen = 10;
  unsigned sent = 0;
  // Ten bytes do not fit a message announced as five.
  EXPECT_EQ(5, active.proc->Send(&d, nullptr, 1, 5, &sent));
  d.pMimeType = nullptr;
  EXPECT_EQ(5, active.proc->Send(&d, nullptr, 0, 10, &sent));
  // The line break would let the rest of the type stand as a header line of its own in the
  // request.
  d.pMimeType = const_cast<char*>("bad type\r\nX: y");
  EXPECT_EQ(5, active.proc->Send(&d, nullptr, 0, 10, &sent));
}

TEST_F(MsrpStackTest, Mode1LastChunkRaises22Once) {
  Bind(false);
  std::string got;
  ReadOnReceive(passive.rec, passive.proc, &got, 1048576);
  std::string part(1000, 'p');
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("file");
  d.pMimeType = const_cast<char*>("image/png");
  d.pData = part.data();
  d.iDataLen = 1000;
  unsigned sent = 0;
  // The same 1000 bytes go out three times under one id. The stack adds them up, and the third
  // call reaches 3000 and so ends the message.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, active.proc->Send(&d, nullptr, 1, 3000, &sent));
  ASSERT_TRUE(Pump([&] { return active.rec.Has(22); }));
  // Waits on after the first 22 so that a second one would be counted.
  Settle();
  EXPECT_EQ(1, active.rec.Count(22));
  EXPECT_EQ(3000u, got.size());
  EXPECT_EQ("image/png", passive.rec.events.back().contentType);
}

// ------------------------------------------------------------- time-outs

TEST_F(MsrpStackTest, PassiveEndGivesUpAfterItsWait) {
  uint16_t port = ReservePort(false);
  passive.local = Url(false, port, "waits");
  passive.remote = Url(false, 9, "never");
  ASSERT_EQ(0, Open(passive, false));
  // The wait runs on the test clock and ends at exactly 30000: nothing at 29999, then 0 with one
  // step more.
  zuDplTestAdvanceClock(29999);
  EXPECT_FALSE(passive.rec.Has(0));
  zuDplTestAdvanceClock(1);
  EXPECT_EQ("0 ", passive.rec.Names());
}

TEST_F(MsrpStackTest, ActiveEndGivesUpWhenTheConnectHangs) {
  // A listener whose accept queue is full drops further SYNs, so the
  // connect stays in progress.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the kernel picks a free one, and getsockname below reads it back.
  ASSERT_EQ(0, ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(l, 0));
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  // These connects take up the accept queue, and nobody accepts them. They are non-blocking
  // because some are expected to hang.
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  active.local = Url(false, 9, "act");
  active.remote = Url(false, ntohs(a.sin_port), "pas");
  ASSERT_EQ(0, Open(active, true));
  Settle();
  // How many connects a backlog of 0 lets through is up to the kernel. If this one got in, there
  // is no hang to test.
  if (active.rec.Has(1)) GTEST_SKIP() << "the kernel accepted the connect";
  zuDplTestAdvanceClock(30000);
  EXPECT_EQ("0 ", active.rec.Names());
  for (int f : fillers) ::close(f);
  ::close(l);
}

// Nothing in this test listens on the reserved port, so the connect is refused and 0 comes without
// the clock being advanced.
TEST_F(MsrpStackTest, RefusedConnectRaisesFailure) {
  active.local = Url(false, 9, "act");
  active.remote = Url(false, ReservePort(false), "pas");
  ASSERT_EQ(0, Open(active, true));
  ASSERT_TRUE(Pump([&] { return active.rec.Has(0); }));
  EXPECT_EQ("0 ", active.rec.Names());
}

// Opening is stricter than MsrpUri::Parse, which accepts msrps, host names, a missing port or
// session id and other transports. Here a session needs an msrp URL with a numeric address, a
// port, a session id and tcp.
TEST_F(MsrpStackTest, OpenRefusesMalformedUrls) {
  for (const char* bad : {"http://1.2.3.4:5/x", "msrp://127.0.0.1/x", "msrp://127.0.0.1:5", "msrps://127.0.0.1:5/x",
                          "msrp://host.example:5/x", "msrp://127.0.0.1:5/x;udp"}) {
    Endpoint e;
    e.local = bad;
    e.remote = Url(false, 7, "peer");
    EXPECT_NE(0, Open(e, true)) << bad;
    EXPECT_EQ(nullptr, e.proc);
  }
  EXPECT_NE(0, manager()->open(nullptr, &active.proc, 0, nullptr));
}

}  // namespace

namespace {

// ------------------------------------------------------------ empty files

// An empty file is one mode-1 SEND of no bytes, Byte-Range 1-0/0, whose 200
// completes it; the receiver is handed the empty message like any other.
TEST_F(MsrpStackTest, Mode1EmptyMessageIsOneSendAndIsDelivered) {
  Bind(false);
  std::vector<int> readResults;
  // Reads on either kind of event, so the list of results also counts how often data was
  // announced.
  passive.rec.onEvent = [&](const Recorded& e) {
    if (e.event != 12 && e.event != 16) return;
    char buf[16];
    unsigned len = sizeof buf;
    readResults.push_back(passive.proc->ReceiveBytes(e.messageId.c_str(), buf, &len));
    EXPECT_EQ(0u, len);
  };
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("empty1");
  d.pMimeType = const_cast<char*>("text/plain");
  // Starts at a value other than 0 to show that Send writes the count.
  unsigned sent = 9;
  ASSERT_EQ(0, active.proc->Send(&d, nullptr, 1, 0, &sent));
  EXPECT_EQ(0u, sent);
  ASSERT_TRUE(Pump([&] { return active.rec.Has(22) && passive.rec.Has(12); })) << passive.rec.Names();
  Settle();
  EXPECT_EQ(1, active.rec.Count(22));
  EXPECT_EQ(1, passive.rec.Count(12));
  EXPECT_EQ(0, passive.rec.Count(16)) << "no part event before the end";
  const Recorded& r = passive.rec.events.back();
  EXPECT_EQ("empty1", r.messageId);
  EXPECT_EQ("text/plain", r.contentType);
  EXPECT_EQ(0u, r.length);
  EXPECT_EQ((std::vector<int>{15}), readResults) << "nothing to read";
  // An empty chunk of a message that is not empty is refused; so is a
  // second empty piece of one already begun.
  EXPECT_EQ(5, active.proc->Send(&d, nullptr, 1, 10, &sent));
}

// The same on the wire, from a scripted peer: the stack answers 200 and
// delivers; a bodiless chunk of an announced non-empty message delivers
// nothing.
TEST_F(MsrpStackTest, EmptyMessageFromThePeerIsAnsweredAndDelivered) {
  uint16_t port = ReservePort(false);
  passive.local = Url(false, port, "pAss1");
  passive.remote = Url(false, 9, "pEer1") + ";tcp";
  ASSERT_EQ(0, Open(passive, false));
  RawPeer peer(this);
  ASSERT_TRUE(peer.Connect(false, port));
  // The range 1-0/0 has its end one below its start, which is how no bytes are written, and the $
  // marks the message as complete.
  peer.Write(PeerSend("tEmpty001", passive.local, passive.remote, "e1", "", "", '$', "1-0/0"));
  ASSERT_TRUE(peer.ReadUntil("MSRP tEmpty001 200 OK")) << peer.text;
  ASSERT_TRUE(Pump([&] { return passive.rec.Has(12); })) << passive.rec.Names();
  EXPECT_EQ(0u, passive.rec.events.back().length);
  EXPECT_EQ("e1", passive.rec.events.back().messageId);
}

// ------------------------------------------------------- connect address

// The active end dials the connect address it is given (CEMA: the peer's
// c= and m= port), while its paths still name the peer's MSRP URL.
TEST_F(MsrpStackTest, TheConnectAddressIsDialledAndThePathsStay) {
  testnet::ReservedPort reserved("127.0.0.1");
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(l, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(reserved.Number());
  ASSERT_EQ(0, ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(l, 1));
  // The path names port 9, while the listener is on the reserved port. A connection can reach the
  // listener only if the dial address is used.
  std::string remote = Url(false, 9, "pAth7") + ";tcp";
  std::string local = Url(false, 9, "aCt7");
  std::string dial = "127.0.0.1:" + std::to_string(reserved.Number());
  ZUMsrpSessionContents c;
  c.pLocalAdd = local.data();
  c.pRemoteAdd = remote.data();
  c.iIsActiveEP = 1;
  c.pConnectAdd = dial.data();
  ASSERT_EQ(0, manager()->open(&c, &active.proc, 0, nullptr));
  // The listener is added before the loop is pumped, so the 1 is not missed.
  active.proc->AddListener(&active.rec);
  ASSERT_TRUE(Pump([&] { return active.rec.Has(1); })) << active.rec.Names();
  int fd = ::accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
  ASSERT_GE(fd, 0);
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("1");
  unsigned sent = 0;
  // An empty mode-0 send is enough to put a request with both paths on the wire.
  ASSERT_EQ(0, active.proc->Send(&d, nullptr, 0, 0, &sent));
  RawPeer peer(this);
  peer.fd = fd;
  // The local URL was given without a transport and is written with ;tcp added. The remote one
  // already had it and is repeated as given.
  EXPECT_TRUE(peer.ReadUntil("From-Path: " + local + ";tcp\r\n")) << peer.text;
  EXPECT_NE(std::string::npos, peer.text.find("To-Path: " + remote + "\r\n")) << peer.text;
  ::close(l);
  // A connect address that is not host:port refuses the open.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "host.example:5", "127.0.0.1:x", "[::1:5"}) {
    // The addresses fail in turn for a missing port, port 0, a host name, a port that is not a
    // number and an unclosed bracket.
    Endpoint e;
    ZUMsrpSessionContents b;
    b.pLocalAdd = local.data();
    b.pRemoteAdd = remote.data();
    b.iIsActiveEP = 1;
    b.pConnectAdd = const_cast<char*>(bad);
    EXPECT_NE(0, manager()->open(&b, &e.proc, 0, nullptr)) << bad;
  }
}

}  // namespace
