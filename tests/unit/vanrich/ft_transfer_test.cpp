// A transfer's bytes and its delivery reports, through the CPM manager on
// a live task (virtual clock), a scripted SIP peer and a plain-socket MSRP
// end: the sender connects a second after the dialog is up and sends from
// the answer's offset, an accepted file arrives whole (also an empty one),
// every bad receive is an error that keeps the partial and confirms
// nothing; a received file is confirmed to its sender once, from the
// public identity; reports from outside and inside the dialog reach the
// host only when their sender reports about itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ft_fixture.h"
#include "media_doubles.h"
#include "msrp_peer.h"
#include "vanplat_testkit.h"

namespace {

using namespace fttest;
using namespace sesstest;
namespace fs = std::filesystem;
using mediatest::Pattern;
using mediatest::ReadAll;
using msrptest::MsrpPeer;

// Adds the media end to the CPM manager's fixture. SIP messages are scripted through UdpPeer,
// bytes go through MsrpPeer, and both sides must name the same MSRP URLs or the connection is not
// matched to its session.
class FtMedia : public FtCpmMgr {
 protected:
  // The peer's SDP, naming its MSRP end url and this test's address.
  std::string PeerSdp(const std::string& setup, const std::string& dir, const std::string& name, uint64_t size,
                      const std::string& range, const std::string& url, const std::string& extra = "") {
    std::string t = Sdp(setup, dir, name, size, range, extra);
    // Replaces until nothing is found, so the new text must not contain the old one, or the loop
    // would never end.
    auto swap = [&](const std::string& from, const std::string& to) {
      for (size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, from.size(), to);
    };
    // The whole URL has to go first. Replacing the bare address before it would change the URL's
    // text, this search would then find nothing, and the SDP would keep port 9 instead of the
    // given end.
    swap("msrp://127.0.0.201:9/peer1;tcp", url);
    swap("127.0.0.201", LocalAddress());
    return t;
  }
  // The 7 is the length of "a=path:". A found line shorter than that makes substr throw.
  static std::string PathOf(const std::string& body) { return Line(body, "a=path:").substr(7); }
  static std::string MsrpSend(const std::string& tid, const std::string& to, const std::string& from,
                              const std::string& range, const std::string& body, char flag = '$') {
    // The closing line is seven hyphens, the transaction id and a flag: '$' ends the message, '+'
    // announces more chunks and '#' aborts it. The Message-ID is fixed, so several SENDs on one
    // connection are chunks of a single message, placed by their byte ranges.
    return "MSRP " + tid + " SEND\r\nTo-Path: " + to + "\r\nFrom-Path: " + from + "\r\nMessage-ID: pm1\r\n" +
           "Byte-Range: " + range + "\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n-------" + tid + flag + "\r\n";
  }
  // Runs until the SIP peer has sent word; every word seen is kept.
  bool WaitWord(UdpPeer& peer, const std::string& word, int ms = 10000) {
    // Words seen by an earlier wait still count, since seen_ is not cleared; waiting again for a
    // word that has already come succeeds without a new message. Words that a test reads directly
    // through Words are not added here.
    return RunUntil(
        [&] {
          for (auto& w : Words(peer)) seen_.push_back(w);
          return std::find(seen_.begin(), seen_.end(), word) != seen_.end();
        },
        ms);
  }
  bool Saw(const std::string& word) const { return std::find(seen_.begin(), seen_.end(), word) != seen_.end(); }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& l : log_.lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // An offer from the SIP peer, accepted and answered passive: the
  // session's handle, its MSRP URL, the 200.
  void* AcceptOffer(UdpPeer& sip, const std::string& callId, const std::string& name, uint64_t size,
                    const std::string& cpim, std::string* ourUrl) {
    // Ranges count from 1 and include their end: 50 bytes give "1-50", and an empty file gives
    // "1-0", whose end lies one below its start.
    const std::string sdp = PeerSdp("active", "sendonly", name, size, size ? "1-" + std::to_string(size) : "1-0",
                                    kPeerUrl());
    const std::string body = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp +
                             "\r\n--b1\r\nContent-Type: message/CPIM\r\n\r\n" + cpim + "\r\n--b1--\r\n";
    void* h = Incoming(sip, callId, body);
    if (!h) return nullptr;
    Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr);
    Run();
    // Called for its side effect: it collects the peer's messages into last_, where the 200 is
    // looked up next. Without a 200 the function returns null and leaves ourUrl untouched.
    Words(sip);
    if (!last_.count("200")) return nullptr;
    // Kept as a member because later in-dialog requests, such as the BYE in ReceiveWhole, are
    // built from this same answer.
    ok_ = last_.at("200");
    *ourUrl = PathOf(ok_->body());
    Send(sip, InDialog(sip, *ok_, "ACK", 1, callId + "-ack"));
    Run();
    return h;
  }
  // No test listens on this port. It serves where the peer dials out itself, or where only the
  // name in the path matters, as in the CEMA test.
  std::string kPeerUrl() const { return "msrp://" + std::string(LocalAddress()) + ":9/peer1;tcp"; }

  std::vector<std::string> seen_;
  std::shared_ptr<vanstack::SipMessage> ok_;
};

// ---------------------------------------------------------------- sending

struct SendCase {
  // The range and the offset state the same thing in two ways and must agree: the range counts
  // from 1, the offset from 0, so "1001-2621447" goes with 1000.
  const char* name;
  uint64_t size;
  std::string range;   // the answer's
  uint64_t offset;     // where the bytes start
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
class FtMediaSend : public FtMedia, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FtMediaSend, TheFileGoesFromTheAnswersOffsetAndTheSenderEndsIt) {
  const SendCase& c = GetParam();
  MsrpPeer msrp;
  // The peer answers passive, so it has to be listening before its URL can go into the SDP and
  // before the sender dials.
  ASSERT_TRUE(msrp.Listen(LocalAddress()));
  UdpPeer sip(LocalAddress());
  WithTcp(sip);
  const std::string bytes = Pattern(c.size, 3);
  std::string dir = MakeFile("doc.pdf", 0);
  // MakeFile only provides the directory and an empty file; the pattern is written over it so that
  // misplaced or repeated bytes would show in the comparison.
  mediatest::WriteAll(fs::path(dir) / "doc.pdf", bytes);
  void* h = Transfer(sip, dir, "doc.pdf");
  ASSERT_NE(nullptr, h);
  Words(sip);
  const vanstack::SipMessage& inv = Last("INVITE");
  const std::string ourUrl = PathOf(inv.body());
  Reply(sip, "INVITE", OkWith(inv, sip, PeerSdp("passive", "recvonly", "doc.pdf", c.size, c.range, msrp.Url())));
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  // Stops one millisecond short of the timer and looks for a connection, then takes the last step.
  // Together the two advances pin the delay from both sides.
  Advance(RcsFtSession::kMsrpSendDelayMs - 1);
  EXPECT_FALSE(msrp.WaitConnected(50)) << "not before the send timer";
  Advance(1);
  ASSERT_TRUE(RunUntil([&] { return log_.Has("transferred:doc.pdf"); }, 30000)) << ::testing::PrintToString(log_.lines);
  EXPECT_TRUE(log_.Has("established"));
  ASSERT_TRUE(WaitWord(sip, "BYE")) << "the sender ends a completed transfer";
  Reply(sip, "BYE", Answer(Last("BYE"), 200));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
  // A finished transfer ends without a "closed" line; that line is expected only for transfers
  // that fail, as in the receive and shrink tests.
  EXPECT_FALSE(log_.Has("closed")) << "complete";
  std::vector<msrptest::MsrpSend> sends = msrp.Sends();
  ASSERT_GE(sends.size(), 2u);
  EXPECT_EQ("", sends[0].contentType) << "the connecting end's empty SEND first";
  std::string got;
  // The total in the Byte-Range covers what is sent, not the whole file. When resumed at 1000,
  // 2621447 - 1000 gives 2620447, and the first chunk starts at 1 again.
  const std::string total = std::to_string(c.size - c.offset);
  // Starts at 1 because the empty SEND that opens the connection carries no file data and no type.
  for (size_t i = 1; i < sends.size(); ++i) {
    EXPECT_EQ(msrp.Url(), sends[i].toPath);
    EXPECT_EQ(ourUrl, sends[i].fromPath) << "the offer's a=path, ;tcp included";
    EXPECT_EQ("application/pdf", sends[i].contentType) << "the file's own type";
    EXPECT_EQ(total, sends[i].byteRange.substr(sends[i].byteRange.find('/') + 1));
    got += sends[i].body;
  }
  // An empty file still produces one SEND, with the range "1-0/0"; otherwise the receiver would
  // never learn that the message is complete.
  EXPECT_EQ(c.size == 0 ? std::string("1-0/0") : "1-", sends[1].byteRange.substr(0, c.size == 0 ? 5 : 2));
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of pattern.
  EXPECT_TRUE(got == bytes.substr(c.offset)) << "the bytes from the offset, once each";
  ASSERT_FALSE(log_.progress.empty());
  // Unlike the byte range, progress refers to the whole file: the resumed case ends at 2621447 and
  // not at 2620447.
  EXPECT_EQ(c.size, log_.progress.back()) << "progress counts the offset in";
  EXPECT_TRUE(std::is_sorted(log_.progress.begin(), log_.progress.end()));
}

// 2621440 is 2.5 MiB, and the extra 7 bytes leave an odd tail, so a sender that drops or pads its
// last piece fails the comparison.
INSTANTIATE_TEST_SUITE_P(FtMedia, FtMediaSend,
                         ::testing::Values(SendCase{"Whole", 2621440 + 7, "1-2621447", 0},
                                           SendCase{"ResumedAt1000", 2621440 + 7, "1001-2621447", 1000},
                                           SendCase{"EmptyFile", 0, "1-0", 0}),
                         [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

// With a=msrp-cema on both sides the sender dials the peer's c= address
// and m= port, while its SENDs still name the peer's a=path (here a port
// nothing listens on).
TEST_F(FtMedia, WithCemaOnBothSidesTheSenderDialsTheConnectionAddress) {
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(LocalAddress()));
  UdpPeer sip(LocalAddress());
  WithTcp(sip);
  std::string dir = MakeFile("c.bin", 4000);
  void* h = Transfer(sip, dir, "c.bin");
  ASSERT_NE(nullptr, h);
  Words(sip);
  const vanstack::SipMessage& inv = Last("INVITE");
  EXPECT_NE(std::string::npos, inv.body().find("a=msrp-cema")) << "this side speaks CEMA";
  const std::string path = "msrp://" + std::string(LocalAddress()) + ":9/peer1;tcp";
  std::string sdp = PeerSdp("passive", "recvonly", "c.bin", 4000, "1-4000", path, "a=msrp-cema\r\n");
  // The 12 is the length of "m=message 9 " with its closing space. Only the m= line gets the
  // listening port; the path keeps port 9, so a sender that dialled the path would never connect.
  sdp.replace(sdp.find("m=message 9 "), 12, "m=message " + std::to_string(msrp.Port()) + " ");
  Reply(sip, "INVITE", OkWith(inv, sip, sdp));
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  Advance(RcsFtSession::kMsrpSendDelayMs);
  ASSERT_TRUE(RunUntil([&] { return log_.Has("transferred:c.bin"); })) << ::testing::PrintToString(log_.lines);
  std::vector<msrptest::MsrpSend> sends = msrp.Sends();
  ASSERT_GE(sends.size(), 2u);
  // The first SEND only opens the connection; the second is the first with file data, and it must
  // still be addressed to the path rather than to the dialled address.
  EXPECT_EQ(path, sends[1].toPath);
  ASSERT_TRUE(WaitWord(sip, "BYE"));
  Reply(sip, "BYE", Answer(Last("BYE"), 200));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
}

// ---------------------------------------------------------------- receiving

TEST_F(FtMedia, AnAcceptedFileArrivesWholeWithRisingProgress) {
  UdpPeer sip(LocalAddress());
  const std::string bytes = Pattern(300000, 9);
  std::string ourUrl;
  void* h = AcceptOffer(sip, "rx-1", "notes.txt", bytes.size(), Cpim(), &ourUrl);
  ASSERT_NE(nullptr, h);
  MsrpPeer msrp;
  // The bytes may follow only after "established": our side answered passive and first has to
  // match the incoming connection to the session by the two URLs.
  ASSERT_TRUE(msrp.Connect(kPeerUrl(), ourUrl));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("established"); }));
  // Two chunks of one message: '+' after the first 100000 bytes keeps it open, and the second
  // brings the remaining 200000 as 100001-300000 and closes it with '$'.
  msrp.Write(MsrpSend("tid0001", ourUrl, kPeerUrl(), "1-100000/300000", bytes.substr(0, 100000), '+'));
  msrp.Write(MsrpSend("tid0002", ourUrl, kPeerUrl(), "100001-300000/300000", bytes.substr(100000)));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("transferred:notes.txt"); })) << ::testing::PrintToString(log_.lines);
  EXPECT_TRUE(ReadAll(download_ / "notes.txt") == bytes);
  // Bytes are gathered in a hidden ".part" file that takes the final name on completion, so
  // finding it still there would mean the rename did not happen.
  EXPECT_FALSE(fs::exists(download_ / ".notes.txt.part"));
  ASSERT_FALSE(log_.progress.empty());
  EXPECT_EQ(bytes.size(), log_.progress.back());
  EXPECT_TRUE(std::is_sorted(log_.progress.begin(), log_.progress.end()));
  // The peer sends no BYE in this test, so the session still exists and can be asked.
  EXPECT_EQ(0u, Session(h)->GetFilesizeRemaining());
  EXPECT_FALSE(HasPrefix("error")) << ::testing::PrintToString(log_.lines);
}

TEST_F(FtMedia, AnEmptyFileArrivesAsOneEmptySend) {
  UdpPeer sip(LocalAddress());
  std::string ourUrl;
  void* h = AcceptOffer(sip, "rx-empty", "empty.txt", 0, Cpim(), &ourUrl);
  ASSERT_NE(nullptr, h);
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Connect(kPeerUrl(), ourUrl));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("established"); }));
  // With no bytes to count, only the '$' flag tells the receiver that the file is complete.
  msrp.Write(MsrpSend("tid0001", ourUrl, kPeerUrl(), "1-0/0", ""));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("transferred:empty.txt"); })) << ::testing::PrintToString(log_.lines);
  ASSERT_TRUE(fs::exists(download_ / "empty.txt"));
  EXPECT_EQ(0u, fs::file_size(download_ / "empty.txt"));
  EXPECT_FALSE(fs::exists(download_ / ".empty.txt.part")) << "the empty partial took its name";
}

// {name, the peer's SENDs after the bind, then whether it drops the TCP
// connection, whether the disk is full}
struct BadCase {
  const char* name;
  // For example, "30-50/50|21|$" becomes a SEND with range 30-50/50, 21 body bytes and the flag
  // '$'. The length is given separately so that a case can also let it disagree with the range.
  std::vector<std::string> sends;  // "range|body-length|flag"
  bool drop;
  bool diskFull;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
class FtMediaBadReceive : public FtMedia, public ::testing::WithParamInterface<BadCase> {};

TEST_P(FtMediaBadReceive, IsAnErrorThatKeepsThePartialAndConfirmsNothing) {
  const BadCase& c = GetParam();
  UdpPeer sip(LocalAddress());
  std::string ourUrl;
  // The offer promises 50 bytes in every case; the rows are wrong, or cut short, in relation to
  // that number.
  void* h = AcceptOffer(sip, std::string("bad-") + c.name, "cut.bin", 50, Cpim(), &ourUrl);
  ASSERT_NE(nullptr, h);
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Connect(kPeerUrl(), ourUrl));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("established"); }));
  // Armed only after the connection stands, so that it is the write of the received data that
  // fails and not an earlier step.
  if (c.diskFull) zuDplTestFailNext(ZU_KIT_OP_IO_WRITE, 1);
  int n = 0;
  for (const std::string& s : c.sends) {
    // The first and the last bar are searched, so the range and the flag may not contain one, and
    // the flag is the single character after the last.
    size_t a = s.find('|'), b = s.rfind('|');
    const size_t length = std::stoul(s.substr(a + 1, b - a - 1));
    msrp.Write(MsrpSend("tidbad" + std::to_string(++n), ourUrl, kPeerUrl(), s.substr(0, a), std::string(length, 'x'),
                        s[b + 1]));
  }
  if (c.drop) {
    // Once the chunk is answered, the connection goes.
    ASSERT_TRUE(RunUntil([&] { return msrp.WaitResponses(2, 0); }));
    msrp.Stop();
  }
  // All rows end in the same report, whatever the cause; a failure on the sending side is reported
  // as error:2 instead.
  ASSERT_TRUE(RunUntil([&] { return log_.Has("error:1"); })) << ::testing::PrintToString(log_.lines);
  ASSERT_TRUE(WaitWord(sip, "BYE")) << "the receiver ends the transfer";
  Send(sip, Answer(Last("BYE"), 200));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
  EXPECT_FALSE(HasPrefix("transferred"));
  EXPECT_TRUE(log_.Has("closed")) << "an incomplete receive is reported closed";
  EXPECT_FALSE(fs::exists(download_ / "cut.bin"));
  EXPECT_TRUE(fs::exists(download_ / ".cut.bin.part")) << "kept for a resume";
  // A confirmation might be sent late, so time passes and the peer's messages are collected before
  // last_ is checked. Without the Words call, a MESSAGE could be waiting unread.
  Advance(1000);
  Words(sip);
  EXPECT_FALSE(last_.count("MESSAGE")) << "nothing is confirmed";
}

// Against an offer of 50: 60 bytes are too many; '$' after 20 ends too early; a chunk at 30 leaves
// a gap, since 21 comes next; '#' aborts; a lost connection follows an unfinished '+'. In the last
// row the message itself is correct and only the write fails.
INSTANTIATE_TEST_SUITE_P(
    FtMedia, FtMediaBadReceive,
    ::testing::Values(BadCase{"MoreThanOffered", {"1-60/60|60|$"}, false, false},
                      BadCase{"ShortMessage", {"1-20/50|20|$"}, false, false},
                      BadCase{"ChunkOutOfRange", {"1-20/50|20|+", "30-50/50|21|$"}, false, false},
                      BadCase{"AbortedByThePeer", {"1-20/50|20|#"}, false, false},
                      BadCase{"ConnectionDropped", {"1-20/50|20|+"}, true, false},
                      BadCase{"DiskFull", {"1-50/50|50|$"}, false, true}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST_F(FtMedia, NoFreeSpaceAtTheAcceptRefusesItWith486) {
  UdpPeer sip(LocalAddress());
  void* h = Incoming(sip, "nospace-1", Related(Offer()));
  ASSERT_NE(nullptr, h);
  // Armed after the offer has been shown, so the failure hits the accept: the peer has already
  // heard 180 and gets 486 as its final answer, and the host sees status:9:1 where a good accept
  // gives status:9:0.
  zuDplTestFailNext(ZU_KIT_OP_IO_FSSTAT, 1);
  Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr);
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "486"}), Words(sip));
  EXPECT_TRUE(log_.Has("status:9:1"));
  EXPECT_EQ(nullptr, Session(h));
}

// A file that shrinks while it is sent: the sender reports it and ends.
TEST_F(FtMedia, AFileThatShrinksWhileSentIsAnError) {
  MsrpPeer msrp;
  ASSERT_TRUE(msrp.Listen(LocalAddress()));
  UdpPeer sip(LocalAddress());
  WithTcp(sip);
  const size_t size = 3 * 1048576;
  std::string dir = MakeFile("shrink.bin", size);
  void* h = Transfer(sip, dir, "shrink.bin");
  ASSERT_NE(nullptr, h);
  Words(sip);
  const vanstack::SipMessage& inv = Last("INVITE");
  Reply(sip, "INVITE", OkWith(inv, sip, PeerSdp("passive", "recvonly", "shrink.bin", size, "", msrp.Url())));
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  // The moment matters: the dialog is up and 3145728 bytes are promised, but the send timer has
  // not fired yet. The sender therefore starts on a file that holds only 1000 bytes.
  fs::resize_file(fs::path(dir) / "shrink.bin", 1000);
  Advance(RcsFtSession::kMsrpSendDelayMs);
  // Running out of data must not pass for the end of the file; the size agreed in the offer
  // decides.
  ASSERT_TRUE(RunUntil([&] { return log_.Has("error:2"); })) << ::testing::PrintToString(log_.lines);
  EXPECT_FALSE(HasPrefix("transferred"));
  ASSERT_TRUE(WaitWord(sip, "BYE"));
  Reply(sip, "BYE", Answer(Last("BYE"), 200));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
  EXPECT_TRUE(log_.Has("closed"));
}

// ---------------------------------------------------------------- delivery

class FtDelivery : public FtMedia {
 protected:
  // A whole 10-byte file received in the dialog of callId, then the peer's
  // BYE.
  void* ReceiveWhole(UdpPeer& sip, const std::string& callId, const std::string& cpim) {
    std::string ourUrl;
    void* h = AcceptOffer(sip, callId, "r.txt", 10, cpim, &ourUrl);
    // Failures are returned as null because the ASSERT macros work only in functions that return
    // void; callers assert on the handle.
    if (!h) return nullptr;
    MsrpPeer msrp;
    if (!msrp.Connect(kPeerUrl(), ourUrl)) return nullptr;
    if (!RunUntil([&] { return log_.Has("established"); })) return nullptr;
    msrp.Write(MsrpSend("tidfull1", ourUrl, kPeerUrl(), "1-10/10", "0123456789"));
    if (!RunUntil([&] { return log_.Has("transferred:r.txt"); })) return nullptr;
    // The sending side ends a completed transfer, so here the BYE comes from the peer, with the
    // number after the ACK's. The session may be deleted during the Run that follows, so the
    // returned handle has to be checked through Session before use.
    Send(sip, InDialog(sip, *ok_, "BYE", 2, callId + "-bye"));
    Run();
    return h;
  }
  // A report MESSAGE to the manager, outside any dialog.
  std::string Report(UdpPeer& sip, const std::string& callId, const std::string& from, const std::string& type,
                     const std::string& body) {
    // The To line has no tag and the Call-ID belongs to no session, so only the Accept-Contact can
    // bring the request to the manager.
    std::string t = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + sip.hostport() + ";branch=z9hG4bK-" + callId + ";rport\n";
    t += "Max-Forwards: 70\nFrom: <" + from + ">;tag=r1\nTo: <sip:alice@example.org>\n";
    t += "Call-ID: " + callId + "\nCSeq: 1 MESSAGE\n";
    t += std::string("Accept-Contact: ") + kFtAccept + "\nContent-Type: " + type + "\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\n\n" + body;
    return t;
  }
  static std::string Imdn(const std::string& id, const std::string& recipient, const std::string& status) {
    // The status becomes an element name: "delivered" gives <delivered/>, and "exploded" gives
    // well-formed XML with a status nobody knows. The recipient is the party the report speaks
    // about, and it is set independently of the CPIM From, which makes a forged report possible.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
           "<message-id>" + id + "</message-id><datetime>2026-12-28T07:00:00Z</datetime><recipient-uri>" + recipient +
           "</recipient-uri><original-recipient-uri>" + recipient + "</original-recipient-uri>"
           "<delivery-notification><status><" + status + "/></status></delivery-notification></imdn>";
  }
  static std::string CpimOf(const std::string& from, const std::vector<std::string>& documents) {
    std::string t = "From: <" + from + ">\r\nTo: <sip:alice@example.org>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                    "imdn.Message-ID: rep1\r\n\r\n";
    // A single document is the content itself; any other number is wrapped in multipart/mixed with
    // the boundary rb, so both forms of a report are covered.
    if (documents.size() == 1)
      return t + "Content-Type: message/imdn+xml\r\nContent-Disposition: notification\r\nContent-Length: " +
             std::to_string(documents[0].size()) + "\r\n\r\n" + documents[0];
    t += "Content-Type: multipart/mixed;boundary=rb\r\n\r\n";
    for (const std::string& d : documents)
      t += "--rb\r\nContent-Type: message/imdn+xml\r\nContent-Disposition: notification\r\n\r\n" + d + "\r\n";
    return t + "--rb--\r\n";
  }
};

TEST_F(FtDelivery, AFileReceivedWholeIsConfirmedOnceFromThePublicIdentity) {
  UdpPeer sip(LocalAddress());
  void* h = ReceiveWhole(sip, "dl-1", Cpim());
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(WaitWord(sip, "MESSAGE")) << ::testing::PrintToString(seen_);
  const vanstack::SipMessage& m = Last("MESSAGE");
  // The address combines bob's user part with the socket the offer came from, not with his public
  // domain; the public identities appear only inside the CPIM body.
  EXPECT_NE(std::string::npos, m.request_uri().find("sip:bob@" + sip.hostport())) << "to the device, in direct mode";
  EXPECT_EQ("message/CPIM", *m.Header("Content-Type"));
  EXPECT_EQ("CPM-client/OMA1.0", *m.Header("User-Agent"));
  EXPECT_EQ("conv-dl-1", *m.Header("Conversation-ID"));
  ASSERT_NE(nullptr, m.Header("Contribution-ID"));
  EXPECT_NE("contrib-dl-1", *m.Header("Contribution-ID")) << "a new contribution";
  EXPECT_EQ(10u, m.Header("Contribution-ID")->size());
  const std::string& body = m.body();
  // The roles are reversed compared with the file: alice received it, so she is the sender of the
  // report and also its recipient-uri.
  EXPECT_NE(std::string::npos, body.find("From: <sip:alice@example.org>")) << body;
  EXPECT_NE(std::string::npos, body.find("To: <sip:bob@example.org>")) << body;
  // A confirmation that asked for a confirmation itself would set off another report in return.
  EXPECT_EQ(std::string::npos, body.find("Disposition-Notification")) << body;
  EXPECT_NE(std::string::npos, body.find("Content-Type: message/imdn+xml")) << body;
  EXPECT_NE(std::string::npos, body.find("Content-Disposition: notification")) << body;
  // Names the message being confirmed, by the id from the file's CPIM headers; with another id the
  // sender could not assign the report to its file.
  EXPECT_NE(std::string::npos, body.find("<message-id>fm1</message-id>")) << body;
  EXPECT_NE(std::string::npos, body.find("<delivered/>")) << body;
  EXPECT_NE(std::string::npos, body.find("sip:alice@example.org</recipient-uri>")) << body;
  Run();
  EXPECT_NE(nullptr, Session(h)) << "kept until the MESSAGE is answered";
  Send(sip, Answer(m, 200));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
  int messages = 0;
  // Each comparison adds 1 or 0, so this counts the MESSAGE entries among all words the waits have
  // collected.
  for (const std::string& w : seen_) messages += w == "MESSAGE";
  EXPECT_EQ(1, messages);
}

TEST_F(FtDelivery, AnUnansweredConfirmationLetsTheSessionGoAfter32s) {
  UdpPeer sip(LocalAddress());
  void* h = ReceiveWhole(sip, "dl-2", Cpim());
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(WaitWord(sip, "MESSAGE"));
  // The checks stand 100 ms before and 100 ms after the deadline, because the wait for the MESSAGE
  // may already have used some of the time.
  Advance(RcsFtSession::kImdnWaitMs - 100);
  EXPECT_NE(nullptr, Session(h));
  Advance(200);
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
}

TEST_F(FtDelivery, NoConfirmationIsSentWhenTheSenderAskedForNone) {
  UdpPeer sip(LocalAddress());
  // These headers carry a Message-ID but no Disposition-Notification line, so the sender has not
  // asked for a delivery report.
  const std::string plain = "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\nNS: imdn "
                            "<urn:ietf:params:imdn>\r\nimdn.Message-ID: fm2\r\n\r\n";
  void* h = ReceiveWhole(sip, "dl-3", plain);
  ASSERT_NE(nullptr, h);
  // With no confirmation to wait for, the BYE alone ends the session.
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; })) << "deleted at once";
  Advance(1000);
  Words(sip);
  EXPECT_FALSE(last_.count("MESSAGE"));
}

// Reports outside the dialog: only what the sender says about itself.
TEST_F(FtDelivery, ReportsOutsideTheDialogReachTheHostOnlyFromTheirSubject) {
  const std::string bob = "sip:bob@example.org";
  const struct {
    const char* name;
    std::string from, type, body;
    std::string answer;
    std::vector<std::string> reported;
  } rows[] = {
      {"one report", bob, "message/CPIM", CpimOf(bob, {Imdn("m1", bob, "delivered")}), "200",
       {"delivery:m1:1:" + bob}},
      {"three parts", bob, "Message/Cpim",
       CpimOf(bob, {Imdn("m1", bob, "delivered"), Imdn("m2", bob, "failed"), Imdn("m3", bob, "delivered")}), "200",
       {"delivery:m1:1:" + bob, "delivery:m2:2:" + bob, "delivery:m3:1:" + bob}},
      {"garbage", bob, "message/CPIM", "not a message at all", "200", {}},
      {"unknown status", bob, "message/CPIM", CpimOf(bob, {Imdn("m1", bob, "exploded")}), "200", {}},
      {"forged recipient", bob, "message/CPIM", CpimOf(bob, {Imdn("m1", "sip:carol@example.org", "delivered")}),
       "200", {}},
      {"not CPIM", bob, "text/plain", "hello", "415", {}},
  };
  int n = 0;
  for (const auto& r : rows) {
    UdpPeer sip(LocalAddress());
    log_.lines.clear();
    Send(sip, Report(sip, "rep-" + std::to_string(++n), r.from, r.type, r.body));
    Run();
    EXPECT_EQ((std::vector<std::string>{r.answer}), Words(sip)) << r.name;
    std::vector<std::string> got;
    for (const std::string& l : log_.lines)
      if (l.rfind("delivery:", 0) == 0) got.push_back(l);
    EXPECT_EQ(r.reported, got) << r.name;
  }
  // Over 64 KiB, over TCP to the library's SIP port: 413, nothing reported.
  UdpPeer sip(LocalAddress());
  log_.lines.clear();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sipPort_);
  inet_pton(AF_INET, LocalAddress(), &a.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // Built with an empty body so that Content-Length reads 0, then patched: the first "UDP" is the
  // one in Via, and 17 is the length of "Content-Length: 0". The 70000 body bytes are above the
  // limit of 65536.
  std::string big = Crlf(Report(sip, "rep-big", bob, "message/CPIM", ""));
  big.replace(big.find("UDP"), 3, "TCP");
  big.replace(big.find("Content-Length: 0"), 17, "Content-Length: 70000");
  big += std::string(70000, 'x');
  for (size_t off = 0; off < big.size();) {
    // A blocking send could wait for ever once the socket buffers are full, because this same
    // thread has to call Run for the library to read. A send that takes nothing leaves off
    // unchanged and is tried again.
    ssize_t w = send(fd, big.data() + off, big.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) off += static_cast<size_t>(w);
    Run();
  }
  std::string answer;
  ASSERT_TRUE(RunUntil([&] {
    // The answer may come in pieces or not at all yet; a read without data leaves the text as it
    // is, and the wait ends with the blank line after the headers.
    char buf[4096];
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) answer.append(buf, static_cast<size_t>(r));
    return answer.find("\r\n\r\n") != std::string::npos;
  }));
  close(fd);
  // Position 0 means that the refusal is the first thing on the connection, with no provisional
  // answer before it.
  EXPECT_EQ(0u, answer.find("SIP/2.0 413")) << answer;
  EXPECT_FALSE(HasPrefix("delivery:"));
}

// A report in the dialog of a sent file: reported when it names the file
// and comes from the peer; one about another message changes nothing.
TEST_F(FtDelivery, AReportInTheDialogOfASentFileReachesTheHost) {
  UdpPeer sip(LocalAddress());
  WithTcp(sip);
  std::string dir = MakeFile("a.bin", 10);
  void* h = Transfer(sip, dir, "a.bin");
  ASSERT_NE(nullptr, h);
  Words(sip);
  const vanstack::SipMessage& inv = Last("INVITE");
  // The text is kept because its To line holds the tag the peer chose, which the later requests in
  // this dialog have to repeat.
  const std::string okText = OkWith(inv, sip, PeerSdp("passive", "recvonly", "a.bin", 10, "1-10", kPeerUrl()));
  Reply(sip, "INVITE", okText);
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  // The id is made by the session, so the matching report can only be written after it has been
  // read here.
  const std::string id = Session(h)->GetMessageIDRef();
  ASSERT_FALSE(id.empty());
  // The peer is the party the transfer went to (its From in the dialog).
  const std::string peer = "sip:bob@" + sip.hostport();
  auto inDialog = [&](int cseq, const std::string& body) {
    // For a request from the called side the roles swap: its From is the To of the 200, tag
    // included, and its To is the From of our INVITE. With wrong tags the request would not belong
    // to the dialog. The 5 skips the line break and "To: ".
    std::string to = okText.substr(okText.find("\nTo: ") + 5);
    to = to.substr(0, to.find('\n'));
    std::string t = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + sip.hostport() + ";branch=z9hG4bK-ind" + std::to_string(cseq) + ";rport\n";
    t += "Max-Forwards: 70\nFrom: " + to + "\nTo: " + *inv.Header("From") + "\n";
    t += "Call-ID: " + *inv.Header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " MESSAGE\n";
    t += "Content-Type: message/CPIM\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
    return t;
  };
  // The sender speaks about itself, so the subject check is met and the message id is the only
  // thing that differs from the good report below. The sequence number rises from 10 to 11 between
  // the two, as SIP requires.
  Send(sip, inDialog(10, CpimOf(peer, {Imdn("other-id", peer, "delivered")})));
  Run();
  EXPECT_TRUE(WaitWord(sip, "200"));
  EXPECT_FALSE(HasPrefix("delivery:")) << "another message's report";
  EXPECT_NE(nullptr, Session(h)) << "and the transfer goes on";
  Send(sip, inDialog(11, CpimOf(peer, {Imdn(id, peer, "delivered")})));
  EXPECT_TRUE(RunUntil([&] { return log_.Has("delivery:" + id + ":1:" + peer); })) << ::testing::PrintToString(log_.lines);
  // The report does not end the transfer, so the session is still open and is cancelled here
  // before the fixture goes down.
  Session(h)->CancelSession(nullptr);
  Run();
}

}  // namespace
