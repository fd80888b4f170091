// The CPM file-transfer manager and session on a live task (virtual clock,
// SIP on a loopback address, a scripted SIP peer): the offer's headers,
// parts and file attributes; the checks of offers and answers (ranges,
// names, roles); accept with resume, reject and cancel from each side and
// their request statuses; the one-active rule, the table of five, in-dialog
// requests and registration; the tracker at zero after stop.
#include "ft_fixture.h"

namespace {

using namespace fttest;
using namespace sesstest;
namespace fs = std::filesystem;


TEST_F(FtCpmMgr, TheServiceIsAvailableOnceRegisteredAndAnswersTheVersion) {
  EXPECT_TRUE(log_.Has("unavailable:0")) << "told at once when added before registration";
  EXPECT_TRUE(log_.Has("available:0"));
  EXPECT_EQ("sip:" + std::to_string(IMSConfigMgr::GetInstance()->GetSipPort()) + ";type=\"" + kFtTag + "\"",
            std::string(mgr_->GetSetupAppString()));
  char v[8] = {};
  unsigned n = 0;
  EXPECT_EQ(0, mgr_->GetVersion(v, &n));
  EXPECT_STREQ("1.0", v);
  EXPECT_EQ(3u, n);
  EXPECT_EQ(5, mgr_->GetVersion(nullptr, &n));
  EXPECT_EQ(0, mgr_->RemoveListener(&kServiceTable));
  EXPECT_EQ(1, mgr_->RemoveListener(&kServiceTable));
}

TEST_F(FtCpmMgr, AFinalCleanupIsFollowedByARegistrationWithAProcessor) {
  mgr_->DoForceCleanup();
  EXPECT_EQ(nullptr, mgr_->GetRequestProcessor());
  EXPECT_TRUE(log_.Has("unavailable:1"));
  EXPECT_EQ(1, mgr_->DoRegInit());
  ASSERT_NE(nullptr, mgr_->GetRequestProcessor()) << "made again";
  UdpPeer peer(LocalAddress());
  EXPECT_NE(nullptr, Incoming(peer, "rereg-1", Related(Offer()))) << "the INVITE reaches the manager";
}

TEST_F(FtCpmMgr, AnOfferCarriesItsHeadersPartsAndFileAttributes) {
  UdpPeer peer(LocalAddress());
  WithTcp(peer);
  std::string dir = MakeFile("report.pdf", 900);
  uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  KRCS_CONTENT icon{nullptr, const_cast<char*>("image/png"), sizeof png, png};
  void* h = Transfer(peer, dir, "report.pdf", 0, "", &icon);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("created:0"));
  Words(peer);
  ASSERT_TRUE(last_.count("INVITE"));
  const vanstack::SipMessage& inv = Last("INVITE");
  const std::string type = *inv.Header("Content-Type");
  EXPECT_EQ(0u, type.find("multipart/related;type=\"application/sdp\";boundary=\"")) << type;
  EXPECT_EQ("CPM-client/OMA1.0", *inv.Header("User-Agent"));
  EXPECT_EQ("*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"",
            *inv.Header("Accept-Contact"));
  EXPECT_NE(std::string::npos, inv.Header("Contact")->find("+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\""));
  EXPECT_NE(nullptr, inv.Header("Contribution-ID"));
  EXPECT_NE(nullptr, inv.Header("Conversation-ID"));
  const std::string& body = inv.body();
  EXPECT_NE(std::string::npos, body.find("Content-Type: application/sdp"));
  EXPECT_NE(std::string::npos, body.find("Content-Type: message/CPIM"));
  EXPECT_NE(std::string::npos, body.find("positive-delivery")) << body;
  EXPECT_NE(std::string::npos, body.find("From: <sip:alice@example.org>\r\n")) << body;
  EXPECT_NE(std::string::npos, body.find("Content-Type: image/png\r\nContent-Length: 8\r\n"
                                         "Content-Transfer-Encoding: binary\r\nContent-Disposition: icon\r\n"
                                         "Content-ID: cid:"));
  EXPECT_EQ("a=file-selector:name:\"report.pdf\" type:application/pdf size:900", Line(body, "a=file-selector:"))
      << "the file's own type";
  EXPECT_EQ("a=file-range:1-900", Line(body, "a=file-range:"));
  EXPECT_EQ(std::string("a=file-transfer-id:").size() + 32, Line(body, "a=file-transfer-id:").size());
  EXPECT_EQ("a=setup:active", Line(body, "a=setup:"));
  EXPECT_NE("", Line(body, "a=file-icon:cid:"));
  EXPECT_NE(std::string::npos, Line(body, "a=path:").find(";tcp"));
  EXPECT_EQ("a=sendonly", Line(body, "a=sendonly"));
  // The peer resumes at 501: the sender adopts offset 500.
  Reply(peer, "INVITE", Answer(inv, 180));
  Reply(peer, "INVITE", OkWith(inv, peer, Sdp("passive", "recvonly", "report.pdf", 900, "501-900")));
  RcsFtSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(RunUntil([&] { return s->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED; }));
  EXPECT_EQ(500u, s->GetStartOffset());
  EXPECT_EQ(1u, s->IsTcpActive());
  std::vector<std::string> words;
  EXPECT_TRUE(RunUntil([&] {
    for (auto& w : Words(peer)) words.push_back(w);
    return std::find(words.begin(), words.end(), "ACK") != words.end();
  }));
  EXPECT_EQ(words.end(), std::find(words.begin(), words.end(), "BYE"));
  // The host cancels the connected transfer: BYE, status 11.
  s->CancelSession(nullptr);
  Run();
  EXPECT_TRUE(log_.Has("status:11:0"));
  words = Words(peer);
  ASSERT_NE(words.end(), std::find(words.begin(), words.end(), "BYE"));
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  EXPECT_TRUE(log_.Has("closed")) << "an incomplete send is reported closed";
  EXPECT_EQ(nullptr, Session(h));
}

// Answers to our offer whose range does not fit the file end with BYE.
TEST_F(FtCpmMgr, AnAnswerWithABadRangeIsEndedWithBye) {
  std::string dir = MakeFile("a.bin", 900);
  for (const char* range : {"0-900", "9-3", "1-901", "1-4294967296"}) {
    UdpPeer peer(LocalAddress());
    WithTcp(peer);
    void* h = Transfer(peer, dir, "a.bin");
    ASSERT_NE(nullptr, h) << range;
    Words(peer);
    const vanstack::SipMessage& inv = Last("INVITE");
    Reply(peer, "INVITE", OkWith(inv, peer, Sdp("passive", "recvonly", "a.bin", 900, range)));
    std::vector<std::string> words;
    EXPECT_TRUE(RunUntil([&] {
      for (auto& w : Words(peer)) words.push_back(w);
      return std::find(words.begin(), words.end(), "BYE") != words.end();
    })) << range;
    Send(peer, Answer(Last("BYE"), 200));
    Run();
    EXPECT_EQ(nullptr, Session(h)) << range;
  }
}

TEST_F(FtCpmMgr, OutgoingRequestsTheFileCannotServeAreRefused) {
  UdpPeer peer(LocalAddress());
  std::string dir = MakeFile("a.bin", 100);
  ASSERT_EQ(0, mkfifo((root_ / "out" / "pipe").c_str(), 0600));
  const struct {
    const char* name;
    std::string file;
    uint32_t offset;
    std::string uri;
  } rows[] = {
      {"offset past the file", "a.bin", 101, ""},
      {"offset at the end", "a.bin", 100, ""},
      {"missing file", "none.bin", 0, ""},
      {"a FIFO", "pipe", 0, ""},
      {"URI with ?", "a.bin", 0, "sip:bob@example.org?x=1"},
      {"URI with CR", "a.bin", 0, "sip:bob@example.org\r\nX: y"},
  };
  for (const auto& r : rows) {
    log_.lines.clear();
    EXPECT_EQ(nullptr, Transfer(peer, dir, r.file, r.offset, r.uri)) << r.name;
    EXPECT_TRUE(log_.Has("created:1")) << r.name;
  }
  EXPECT_TRUE(Words(peer).empty()) << "no INVITE left";
  EXPECT_EQ(0u, mgr_->SessionCount());
}

TEST_F(FtCpmMgr, ASixthOutgoingTransferIsRefused) {
  UdpPeer peer(LocalAddress());
  WithTcp(peer);
  std::string dir = MakeFile("a.bin", 10);
  for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, Transfer(peer, dir, "a.bin")) << i;
  log_.lines.clear();
  EXPECT_EQ(nullptr, Transfer(peer, dir, "a.bin"));
  EXPECT_TRUE(log_.Has("created:1"));
  void** list = nullptr;
  unsigned count = 0;
  EXPECT_EQ(0, mgr_->GetActiveSessions(&list, &count, nullptr));
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0, mgr_->FreeSessionList(reinterpret_cast<void**>(&list), count));
  EXPECT_EQ(nullptr, list);
}

// {name, body, content type, dropped headers, the peer's responses, offered}
struct IncomingCase {
  const char* name;
  std::string body;
  std::string type;
  std::vector<std::string> drop;
  std::vector<std::string> words;
  bool offered;
};
void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.name; }
class FtCpmMgrIncoming : public FtCpmMgr, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(FtCpmMgrIncoming, GetsOneAnswer) {
  const IncomingCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  Send(peer, FtInvite(peer, std::string("in-") + c.name, c.body, c.type, c.drop));
  Run();
  EXPECT_EQ(c.words, Words(peer));
  EXPECT_EQ(c.offered, log_.Has("incoming"));
  if (!c.offered) {
    Advance(40000);
    EXPECT_EQ(0u, mgr_->SessionCount()) << "no session is kept";
  }
  EXPECT_TRUE(fs::is_empty(download_)) << "nothing on disk changes before an accept";
}

const std::string kRelatedType = "multipart/related;type=\"application/sdp\";boundary=b1";
const std::string kSdpOnlyRelated = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + FtCpmMgr::Offer() + "\r\n--b1--\r\n";
const std::string kHttpPart = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + FtCpmMgr::Offer() +
                              "\r\n--b1\r\nContent-Type: application/vnd.gsma.rcs-ft-http+xml\r\n\r\n<x/>\r\n--b1--\r\n";

INSTANTIATE_TEST_SUITE_P(
    FtCpmMgr, FtCpmMgrIncoming,
    ::testing::Values(
        IncomingCase{"Offered", FtCpmMgr::Related(FtCpmMgr::Offer()), kRelatedType, {}, {"100", "180"}, true},
        IncomingCase{"SdpOnly", FtCpmMgr::Offer(), "application/sdp", {}, {"100", "180"}, true},
        IncomingCase{"WholeFileWithoutRange", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "")), kRelatedType, {},
                     {"100", "180"}, true},
        IncomingCase{"RangeToTheEnd", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "1-*")), kRelatedType, {},
                     {"100", "180"}, true},
        IncomingCase{"EmptyFile", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 0, "1-0")), kRelatedType, {},
                     {"100", "180"}, true},
        IncomingCase{"NoContributionId", FtCpmMgr::Related(FtCpmMgr::Offer()), kRelatedType, {"Contribution-ID"},
                     {"100", "480"}, false},
        IncomingCase{"NoConversationId", FtCpmMgr::Related(FtCpmMgr::Offer()), kRelatedType, {"Conversation-ID"},
                     {"100", "480"}, false},
        IncomingCase{"NoContentType", FtCpmMgr::Offer(), "", {}, {"100", "480"}, false},
        IncomingCase{"OtherType", "hello", "text/plain", {}, {"100", "480"}, false},
        IncomingCase{"MultipartSdpOnly", kSdpOnlyRelated, kRelatedType, {}, {"100", "480"}, false},
        IncomingCase{"FileOverHttp", kHttpPart, kRelatedType, {}, {"100", "480"}, false},
        IncomingCase{"UnparsableSdpOnly", "v=0\r\nnonsense\r\n", "application/sdp", {}, {"100", "488"}, false},
        IncomingCase{"RangeFromZero", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "0-900")), kRelatedType, {},
                     {"100", "488"}, false},
        IncomingCase{"RangeBackwards", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "9-3")), kRelatedType, {},
                     {"100", "488"}, false},
        IncomingCase{"RangePastTheSize", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "1-901")), kRelatedType, {},
                     {"100", "488"}, false},
        IncomingCase{"SizeOf2To32", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 4294967296ull, "1-4294967296")),
                     kRelatedType, {}, {"100", "488"}, false},
        IncomingCase{"HoldConn", FtCpmMgr::Related(FtCpmMgr::Offer("a.txt", 900, "1-900", "holdconn")), kRelatedType,
                     {}, {"100", "488"}, false},
        IncomingCase{"PullOfAPath", FtCpmMgr::Related(FtCpmMgr::Sdp("active", "recvonly", "../../etc/x", 9, "1-9")),
                     kRelatedType, {}, {"100", "488"}, false},
        IncomingCase{"PullOfAHiddenName", FtCpmMgr::Related(FtCpmMgr::Sdp("active", "recvonly", ".x", 9, "1-9")),
                     kRelatedType, {}, {"100", "488"}, false},
        IncomingCase{"PullOfAPlainName", FtCpmMgr::Related(FtCpmMgr::Sdp("active", "recvonly", "x.txt", 9, "1-9")),
                     kRelatedType, {}, {"100", "180"}, true}),
    [](const ::testing::TestParamInfo<IncomingCase>& i) { return std::string(i.param.name); });

// The name a received file takes: its last component, reduced; one with
// nothing usable left is "file-" and 8 characters of the transfer id.
TEST_F(FtCpmMgr, AcceptedNamesArePlainNamesInTheDownloadDirectory) {
  const struct {
    std::string offered;
    std::string kept;
  } rows[] = {
      {"../../x", "x"},          {"/abs", "abs"},          {"%2e%2e%2f", "file-ftid1234"}, {"..", "file-ftid1234"},
      {".x", "x"},               {"a\x01" "b.txt", "ab.txt"}, {std::string(4096, 'n'), ""},
  };
  int n = 0;
  for (const auto& r : rows) {
    UdpPeer peer(LocalAddress());
    log_.lines.clear();
    void* h = Incoming(peer, "name-" + std::to_string(++n), Related(Offer(r.offered, 900, "1-900")));
    if (r.kept.empty()) {
      EXPECT_EQ(nullptr, h) << "a name over the selector's bound is refused";
      continue;
    }
    ASSERT_NE(nullptr, h) << r.offered;
    Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr);
    Run();
    EXPECT_TRUE(log_.Has("status:9:0")) << r.offered << " " << ::testing::PrintToString(log_.lines);
    KRCS_CONTENT_INFO* c = nullptr;
    ASSERT_EQ(0, Session(h)->GetContentInfo(&c));
    EXPECT_EQ(r.kept, std::string(c->pFileInfo->pFileName)) << r.offered;
    Session(h)->FreeContentInfo(c);
    Session(h)->CancelSession(nullptr);
    Run();
    Words(peer);
    if (last_.count("BYE")) Send(peer, Answer(Last("BYE"), 200));
    Run();
  }
  for (auto& e : fs::recursive_directory_iterator(root_))
    EXPECT_TRUE(e.path().parent_path() == download_ || e.path() == download_ || e.path().parent_path() == root_)
        << "nothing outside the download directory: " << e.path();
}

TEST_F(FtCpmMgr, AnAcceptedOfferIsAnsweredPassiveAndListens) {
  UdpPeer peer(LocalAddress());
  void* h = Incoming(peer, "acc-1", Related(Offer()));
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("from:sip:bob@example.org"));
  EXPECT_EQ("report.txt", log_.offeredName);
  EXPECT_EQ(900u, log_.offeredSize);
  Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr);
  Run();
  Words(peer);
  ASSERT_TRUE(last_.count("200"));
  // Held: the answers to the MESSAGEs below are 200s as well.
  std::shared_ptr<vanstack::SipMessage> okHeld = last_.at("200");
  const vanstack::SipMessage& ok = *okHeld;
  EXPECT_EQ("CPM-serv/OMA1.0", *ok.Header("Server"));
  EXPECT_EQ("contrib-acc-1", *ok.Header("Contribution-ID"));
  EXPECT_EQ("a=setup:passive", Line(ok.body(), "a=setup:"));
  EXPECT_EQ("a=file-range:1-900", Line(ok.body(), "a=file-range:"));
  EXPECT_EQ("a=recvonly", Line(ok.body(), "a=recvonly"));
  EXPECT_NE(std::string::npos, Line(ok.body(), "a=path:").find("/peer1;tcp")) << "the offer's session id";
  EXPECT_NE(nullptr, Session(h)->Media()) << "the listening channel is open before the 200";
  EXPECT_TRUE(log_.Has("status:9:0"));
  // An in-dialog request while the transfer lives: answered, not deleted.
  Send(peer, InDialog(peer, ok, "ACK", 1, "acc-ack"));
  Run();
  std::string msg = InDialog(peer, ok, "MESSAGE", 2, "acc-msg");
  msg.replace(msg.find("Content-Length: 0"), 17, "Content-Type: text/plain\nContent-Length: 2\n\nhi");
  Send(peer, msg);
  Run();
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "415")) << ::testing::PrintToString(words);
  std::string cpim = InDialog(peer, ok, "MESSAGE", 3, "acc-cpim");
  cpim.replace(cpim.find("Content-Length: 0"), 17, "Content-Type: message/CPIM\nContent-Length: 2\n\nhi");
  Send(peer, cpim);
  Run();
  words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "200")) << ::testing::PrintToString(words);
  EXPECT_NE(nullptr, Session(h)) << "the transfer goes on";
  Send(peer, InDialog(peer, ok, "BYE", 4, "acc-bye"));
  Run();
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

// Resume: a partial of the same name in the accept's directory.
TEST_F(FtCpmMgr, APartialOfTheFileIsContinuedOnlyWhenTheOfferResumes) {
  const struct {
    const char* name;
    std::string range;
    size_t partial;
    std::string answer;
    uint32_t offset;
  } rows[] = {
      {"resume over a 200-byte partial", "101-900", 200, "a=file-range:201-900", 200},
      {"a fresh offer over a partial", "1-900", 200, "a=file-range:1-900", 0},
      {"resume without a partial", "101-900", 0, "a=file-range:1-900", 0},
      {"a partial as long as the file", "101-900", 900, "a=file-range:1-900", 0},
  };
  int n = 0;
  for (const auto& r : rows) {
    std::error_code ec;
    fs::remove_all(download_, ec);
    fs::create_directories(download_);
    if (r.partial) std::ofstream(download_ / ".report.txt.part", std::ios::binary) << std::string(r.partial, 'p');
    UdpPeer peer(LocalAddress());
    void* h = Incoming(peer, "res-" + std::to_string(++n), Related(Offer("report.txt", 900, r.range)));
    ASSERT_NE(nullptr, h) << r.name;
    Session(h)->RcsFtSession_AcceptSession(nullptr, nullptr);
    Run();
    Words(peer);
    ASSERT_TRUE(last_.count("200")) << r.name;
    EXPECT_EQ(r.answer, Line(Last("200").body(), "a=file-range:")) << r.name;
    EXPECT_EQ(r.offset, Session(h)->GetStartOffset()) << r.name;
    ASSERT_NE(nullptr, Session(h)->Media()) << r.name;
    EXPECT_EQ(r.offset, Session(h)->Media()->FileInfo().GetStartoffset()) << r.name;
    Send(peer, InDialog(peer, Last("200"), "BYE", 2, "res-bye-" + std::to_string(n)));
    Run();
    last_.clear();
  }
}

TEST_F(FtCpmMgr, AnAcceptWhoseFileCannotBeKeptIsRefusedWith486) {
  UdpPeer peer(LocalAddress());
  void* h = Incoming(peer, "nodir-1", Related(Offer()));
  ASSERT_NE(nullptr, h);
  std::string missing = (root_ / "no-such-dir").string();
  Session(h)->RcsFtSession_AcceptSession(nullptr, missing.data());
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "486"}), Words(peer));
  EXPECT_TRUE(log_.Has("status:9:1"));
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(FtCpmMgr, RejectAnswers603AndCancelWhileAnswering486) {
  UdpPeer peer(LocalAddress());
  void* a = Incoming(peer, "rej-1", Related(Offer()));
  ASSERT_NE(nullptr, a);
  Session(a)->RcsFtSession_RejectSession(nullptr);
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "603"}), Words(peer));
  EXPECT_EQ("CPM-serv/OMA1.0", *Last("603").Header("Server"));
  EXPECT_TRUE(log_.Has("status:10:0"));
  EXPECT_EQ(nullptr, Session(a));
  log_.lines.clear();
  void* b = Incoming(peer, "can-1", Related(Offer()));
  ASSERT_NE(nullptr, b);
  Session(b)->CancelSession(nullptr);
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "486"}), Words(peer)) << "the offer is not left pending";
  EXPECT_TRUE(log_.Has("status:11:0"));
  EXPECT_FALSE(log_.Has("closed")) << "a receive the host cancelled is not reported closed";
  EXPECT_EQ(nullptr, Session(b));
}

TEST_F(FtCpmMgr, ThePeersCancelIsReportedAndALaterAcceptRefused) {
  UdpPeer peer(LocalAddress());
  std::string invite = FtInvite(peer, "pc-1", Related(Offer()));
  Send(peer, invite);
  Run();
  void* h = LastHandle();
  ASSERT_NE(nullptr, h);
  RcsFtSession* s = Session(h);
  s->AddSessionListener(&kSessionTable, &log_);
  Send(peer, Cancel(invite));
  Run();
  EXPECT_TRUE(log_.Has("cancelled"));
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(FtCpmMgr, TheCallersCancelBeforeTheAnswerSendsCancel) {
  UdpPeer peer(LocalAddress());
  WithTcp(peer);
  std::string dir = MakeFile("a.bin", 10);
  void* h = Transfer(peer, dir, "a.bin");
  ASSERT_NE(nullptr, h);
  Words(peer);
  const vanstack::SipMessage& inv = Last("INVITE");
  Reply(peer, "INVITE", Answer(inv, 180));
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_PENDING; }));
  Session(h)->CancelSession(nullptr);
  Run();
  EXPECT_TRUE(log_.Has("status:11:0"));
  std::vector<std::string> words;
  ASSERT_TRUE(RunUntil([&] {
    for (auto& w : Words(peer)) words.push_back(w);
    return std::find(words.begin(), words.end(), "CANCEL") != words.end();
  }));
  EXPECT_TRUE(overTcp_.count("CANCEL")) << "the CANCEL goes where its INVITE went";
  Reply(peer, "CANCEL", Answer(Last("CANCEL"), 200));
  Reply(peer, "INVITE", Answer(inv, 487));
  EXPECT_TRUE(RunUntil([&] { return Session(h) == nullptr; }));
}

TEST_F(FtCpmMgr, ASecondOfferWhileOnePendsIsBusyAndNotOffered) {
  UdpPeer peer(LocalAddress());
  ASSERT_NE(nullptr, Incoming(peer, "one-1", Related(Offer())));
  Words(peer);
  log_.lines.clear();
  Send(peer, FtInvite(peer, "one-2", Related(Offer())));
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180", "486"}), Words(peer));
  EXPECT_FALSE(log_.Has("incoming")) << "the host hears nothing of it";
  Run();
  EXPECT_EQ(1u, mgr_->SessionCount());
}

TEST_F(FtCpmMgr, TheGuardTimerEndsAnUnansweredOffer) {
  UdpPeer peer(LocalAddress());
  WithTcp(peer);
  std::string dir = MakeFile("a.bin", 10);
  void* h = Transfer(peer, dir, "a.bin");
  ASSERT_NE(nullptr, h);
  Words(peer);
  Reply(peer, "INVITE", Answer(Last("INVITE"), 180));
  ASSERT_TRUE(RunUntil([&] { return Session(h)->GetUserSessionState() == IMS_RCS_SESSION_PENDING; }));
  Advance(RcsFtSession::kGuardMs + 10);
  std::vector<std::string> words;
  EXPECT_TRUE(RunUntil([&] {
    for (auto& w : Words(peer)) words.push_back(w);
    return std::find(words.begin(), words.end(), "CANCEL") != words.end();
  })) << ::testing::PrintToString(words);
}

// The icon part is cut to its own Content-Length.
TEST_F(FtCpmMgr, AnIconPartIsCutToItsContentLength) {
  UdpPeer peer(LocalAddress());
  std::string sdp = Offer() + "a=file-icon:cid:ic1@x\r\n";
  std::string body = Related(sdp, "--b1\r\nContent-Type: image/png\r\nContent-Length: 4\r\nContent-ID: <ic1@x>\r\n\r\n"
                                  "ABCDEFGH\r\n");
  void* h = Incoming(peer, "icon-1", body);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("icon:4")) << ::testing::PrintToString(log_.lines);
}

// The selector names the file's own type, image/jpeg only without one; a
// receive asked for from here offers 1..size receive-only.
TEST_F(FtCpmMgr, TheSelectorCarriesTheFilesTypeAndTheOffersDirection) {
  std::string dir = MakeFile("a.bin", 900);
  const struct {
    const char* type;
    uint32_t sessionType;
    std::string selector, range, direction;
  } rows[] = {
      {"text/plain", KRCS_SESSION_TYPE_FT_SEND, "type:text/plain size:900", "a=file-range:1-900", "a=sendonly"},
      {"image/png", KRCS_SESSION_TYPE_FT_SEND, "type:image/png size:900", "a=file-range:1-900", "a=sendonly"},
      {nullptr, KRCS_SESSION_TYPE_FT_SEND, "type:image/jpeg size:900", "a=file-range:1-900", "a=sendonly"},
      {"not a type", KRCS_SESSION_TYPE_FT_SEND, "type:image/jpeg size:900", "a=file-range:1-900", "a=sendonly"},
      {"text/plain", KRCS_SESSION_TYPE_FT_RECEIVE, "type:text/plain size:900", "a=file-range:1-900", "a=recvonly"},
  };
  for (const auto& r : rows) {
    UdpPeer peer(LocalAddress());
    WithTcp(peer);
    last_.clear();
    void* h = Transfer(peer, dir, "a.bin", 0, "", nullptr, r.type, r.sessionType, 900);
    ASSERT_NE(nullptr, h) << (r.type ? r.type : "none");
    ASSERT_TRUE(RunUntil([&] {
      Words(peer);
      return last_.count("INVITE") != 0;
    }));
    const std::string& body = Last("INVITE").body();
    EXPECT_NE(std::string::npos, Line(body, "a=file-selector:").find(r.selector)) << body;
    EXPECT_EQ(r.range, Line(body, "a=file-range:")) << body;
    EXPECT_EQ(r.direction, Line(body, r.direction)) << body;
    Session(h)->CancelSession(nullptr);
    Run();
  }
}

// Five transfers that no peer has answered yet are not active, but they
// fill the table: an offer then gets 486 from the manager.
TEST_F(FtCpmMgr, AnOfferTheTableCannotSeatGets486) {
  UdpPeer quiet(LocalAddress());
  WithTcp(quiet);
  std::string dir = MakeFile("a.bin", 10);
  for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, Transfer(quiet, dir, "a.bin")) << i;
  UdpPeer peer(LocalAddress());
  log_.lines.clear();
  Send(peer, FtInvite(peer, "full-1", Related(Offer())));
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "486"}), Words(peer));
  EXPECT_FALSE(log_.Has("incoming"));
  EXPECT_EQ(5u, mgr_->SessionCount());
}

// Set-up and parsing pieces of the session without a dialog.
TEST(FtSession, TheSdpOfAnOfferIsCheckedBeforeItIsKept) {
  zuDplTestEnable();
  zuDplTestReset();
  struct NoManager : RcsFtSessionListener {
    int IMS_EventHandler(IMSEvent*) override { return 1; }
  } m;
  {
    RcsFtSession s(&m, SESSION_TYPE_CPM_FT, nullptr);
    EXPECT_EQ(0, s.ParseSdpBody(nullptr));
    EXPECT_EQ(0, s.ParseSdpBody(""));
    EXPECT_EQ(0, s.ParseSdpBody(std::string(70000, 'a').c_str())) << "over 64 KiB";
    EXPECT_EQ(1, s.ParseSdpBody(FtCpmMgr::Offer().c_str()));
    EXPECT_EQ(1, s.ParseFileInfoFromSDPContainer());
    EXPECT_EQ(0u, s.IsSendingSide()) << "a send-only peer sends";
    EXPECT_EQ(1, s.ParseSdpBody(FtCpmMgr::Offer("a", 900, "1-900").c_str()));
    EXPECT_EQ(1, s.ParsingCPIMHeader(FtCpmMgr::Cpim().c_str(), static_cast<unsigned>(FtCpmMgr::Cpim().size())));
    EXPECT_STREQ("fm1", s.GetMessageIDRef());
    EXPECT_EQ(0, s.ParsingCPIMHeader("From: <a>\r\n", 11)) << "no Message-ID";
  }
  zuDplTestReset();
  EXPECT_EQ(0u, tymemlog_outstanding_total());
}

}  // namespace
