// The simple-IM chat manager and session on a live task (virtual clock, SIP
// on a reserved loopback address, a scripted SIP peer): registration on the
// shared SIP service manager, the outgoing INVITE with its guard timer,
// the refusals every host request hears, incoming INVITEs and their one
// answer, the host's requests, messages in and out of the dialog, REFER to
// group participants, the one-session-per-contact rule, and the split of
// the one simple-IM tag between chat INVITEs and pager MESSAGEs; the
// tracker at zero after stop.
#include <algorithm>
#include <map>
#include <set>

#include "CPIMParser.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSRcs.h"
#include "IMSSipSvcMgr.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "RcsCpmImSvcMgr.h"
#include "RcsImSvcMgr.h"
#include "rcs_init.h"
#include "service_task_fixture.h"
#include "session_doubles.h"

namespace {

using namespace sesstest;

// The fixture starts the device and builds the manager with this one string, and several tests
// compare against it. The INVITE and MESSAGE texts below, and the headers expected on the wire,
// spell the same tag out literally, so a change here has to be made there too or the requests no
// longer match the service.
constexpr const char* kTag = "+g.oma.sip-im";

// The record that the callbacks write and the tests read: one exact text line per callback, such
// as "handle:0:h". Tests clear lines between steps to see just what the next step adds. The
// handles and ids keep growing through a test, so a new handle shows as a longer list.
struct HostLog {
  std::vector<std::string> lines;
  std::vector<void*> handles;  // from slot 3 and slot 5
  std::vector<std::string> ids;  // message ids of slot 5
  std::vector<std::string> texts;
  void Add(std::string s) { lines.push_back(std::move(s)); }
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
};
// Turns the user data of a callback back into the log. The tables below have no captures to reach
// the fixture with, so whoever registers one of them must pass a HostLog as its user data.
HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

// Filled by position, and slots are counted from zero: 1 and 2 tell availability, 3 an incoming
// chat, 4 a replaced one, 5 the outcome of a creation. An entry put in or taken out shifts the
// callbacks after it into other slots, so an unused slot has to stay as nullptr.
KRCS_IM_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO*, const char* id, KRCS_CONTENT_INFO* c) {
      // The session type becomes part of the line, so a test can tell a one-to-one offer
      // ("incoming:type1") from a group invitation ("incoming:type2") by the text alone.
      Log(ud)->Add("incoming:type" + std::to_string(info->eSessionType));
      Log(ud)->handles.push_back(info->pSessionHandle);
      if (info->iParticipantListLen == 1) Log(ud)->Add(std::string("from:") + info->pParticipantList[0].pURI);
      // An offer that brings no text, for example one with just an SDP body, adds no "first:"
      // line. With id m7 and text "hello bob" the line is "first:m7:hello bob".
      if (id && c && c->pTextMsg) Log(ud)->Add(std::string("first:") + id + ":" + c->pTextMsg);
    },
    [](void* ud, void* old, KRCS_SESSION_INFO* info) {
      // The suffix ":ok" is added when both handles are there and differ. A replacement that names
      // one session twice, or lacks a handle, is logged as plain "replaced" and fails a test
      // looking for "replaced:ok".
      Log(ud)->Add(std::string("replaced") + (old && info->pSessionHandle && old != info->pSessionHandle ? ":ok" : ""));
    },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char* id, void*) {
      // A refused creation comes here too, with no handle, and reads "handle:1:none". It adds an
      // entry to ids but none to handles, and Open relies on that to tell a refusal from a
      // success.
      Log(ud)->Add("handle:" + std::to_string(s) + (handle ? ":h" : ":none"));
      if (handle) Log(ud)->handles.push_back(handle);
      Log(ud)->ids.push_back(id ? id : "");
    },
    nullptr,
};

// Filled by position like the service table. The slot for conference events is among the empty
// ones, so a test that wants participants copies this table and sets that member by name.
KRCS_IM_SESSION_LISTENER kSessionTable = {
    [](void*, void* ud) { Log(ud)->Add("established"); },
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    nullptr,
    [](void*, void* ud, KRCS_INCOMING_MESSAGE* m) {
      // The id goes to the lines and the text to a list of its own, so a text with line breaks in
      // it can be compared whole.
      Log(ud)->Add(std::string("message:") + m->pIMDNReqInfo->pMsgID);
      Log(ud)->texts.push_back(m->pContent->pTextMsg);
    },
    [](void*, void* ud, unsigned, unsigned, const char*) { Log(ud)->Add("error"); },
    nullptr,
    [](void*, void* ud, KRCS_DELIVERY_STATUS_INFO* d) {
      Log(ud)->Add(std::string("delivery:") + d->pMsgID + ":" + std::to_string(d->eMsgStatus));
    },
    nullptr,
    [](void*, void* ud, const char* sender, unsigned active) {
      Log(ud)->Add(std::string("composing:") + sender + ":" + std::to_string(active));
    },
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      // The line holds request id, status code and mode. In the tests below accept is request 0,
      // reject 1, cancel 2, adding participants 3, a text 4, composing 6 and a display report 7.
      // Status 0 is success and 1 a refusal, so a second accept reads "status:0:1:mode3".
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode) +
                   ":mode" + std::to_string(st->iMode));
    },
};

// A CPIM message as a peer sends it.
std::string Cpim(const std::string& id, const std::string& type, const std::string& body,
                 const std::string& disposition = "") {
  // A CPIM message has two header blocks: the message headers with the id, a blank line, then the
  // headers of the content, another blank line and the content. The length counts the content
  // alone: "line one\r\nline two" gives 8 + 2 + 8 = 18, without the line break added after it.
  std::string t = "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
                  "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: " + id + "\r\n";
  // With no disposition the header is left out altogether, which makes a message that asks for no
  // notification.
  if (!disposition.empty()) t += "imdn.Disposition-Notification: " + disposition + "\r\n";
  return t + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
         "\r\n";
}

// A SIP peer on TCP (requests too large for UDP arrive that way) that
// answers on the connection it read last.
class TcpPeer {
 public:
  // The port in the address is left at zero, so the system picks a free one when the socket is
  // bound, and getsockname reads it back for hostport. Tests put that address into the URIs they
  // hand to the library.
  explicit TcpPeer(const char* addr) : addr_(addr) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    // Next polls this socket from the same thread that runs the task. A blocking accept would stop
    // the task before it could open the connection being waited for.
    fcntl(listen_, F_SETFL, fcntl(listen_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~TcpPeer() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  std::string hostport() const { return addr_ + ":" + std::to_string(port_); }
  // The next whole message, once it has arrived (the task runs meanwhile).
  std::shared_ptr<vanstack::SipMessage> Next() {
    // Stays null when no whole message has come within the ten seconds of RunUntil, so callers
    // check the pointer before they read from it.
    std::shared_ptr<vanstack::SipMessage> out;
    SipTaskTest::RunUntil([&] {
      // A new connection replaces the old one (the stack reconnects after
      // an idle close).
      int fresh = accept(listen_, nullptr, nullptr);
      if (fresh >= 0) {
        if (conn_ >= 0) close(conn_);
        conn_ = fresh;
        fcntl(conn_, F_SETFL, fcntl(conn_, F_GETFL, 0) | O_NONBLOCK);
      }
      // Reads until nothing more is waiting. The bytes gather in data_, since one message can
      // arrive in several pieces and one read can bring the end of a message together with the
      // start of the next.
      char buf[8192];
      ssize_t r;
      while (conn_ >= 0 && (r = recv(conn_, buf, sizeof buf, 0)) > 0) data_.append(buf, static_cast<size_t>(r));
      size_t end = data_.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      size_t cl = data_.find("Content-Length: ");
      // Counts a Content-Length as the message's own when it stands before the blank line; the
      // CPIM part in a body has a line of the same name. The 16 skipped characters are
      // "Content-Length: " itself. Without the header the length is 0 and the message ends at the
      // blank line.
      size_t length = cl != std::string::npos && cl < end ? std::stoul(data_.substr(cl + 16)) : 0;
      // The four bytes are the blank line's CR LF CR LF. With the headers ending at offset 300 and
      // a length of 50, the message is whole at 354 bytes; with fewer, the task runs on and the
      // next round reads more.
      if (data_.size() < end + 4 + length) return false;
      out = vanstack::SipMessage::Parse(std::string_view(data_).substr(0, end + 4 + length));
      // Takes away just the message returned. What follows it stays for the next call, so messages
      // that arrived together come out one at a time and in order.
      data_.erase(0, end + 4 + length);
      return true;
    });
    return out;
  }
  // Goes out on the connection that Next accepted last, so Next has to come first; with no
  // connection yet, nothing is sent.
  void Reply(const std::string& text) {
    std::string wire = Crlf(text);
    if (conn_ >= 0) send(conn_, wire.data(), wire.size(), 0);
  }

 private:
  // A conn_ of -1 means that no connection has been accepted yet, and the destructor and Reply
  // both test for it.
  int listen_ = -1, conn_ = -1;
  uint16_t port_ = 0;
  std::string addr_, data_;
};

// Brings up a chat manager on a running task for each test. SipTaskTest::SetUp calls Configure
// before the task starts, and its TearDown calls Stop before it compares the memory counts, so
// what a test makes has to be gone by the end of Stop. Sessions a test leaves open go with the
// manager there.
class SimpleImChat : public ServiceTaskTest {
 public:
  // These settings have to be in place when SipTaskTest::SetUp initializes the platform. TearDown
  // hands the same two names to EndDevice, so a setting added here belongs in that list as well.
  void Configure() override {
    zuDplTestSetSetting("identity.password", "secret");
    zuDplTestSetSetting("device.imei", "35123456789012");
  }
  // The device comes up before the manager, and the listener is added once the manager exists. The
  // Run at the end lets the first reports arrive: the first test expects "available:0" in the log
  // without running the task itself.
  void SetUp() override {
    SipTaskTest::SetUp();
    StartDevice(kTag);
    IMSImEnabler* made = RcsMakeImManager(kTag, 0);
    ASSERT_NE(nullptr, made);
    mgr_ = Adopt<RcsImSvcMgr>(made, 2);
    ASSERT_EQ(0, mgr_->AddListener(&kServiceTable, &log_));
    Run();
  }
  // The reverse of SetUp: the manager goes while the device it was built on is still up.
  void Stop() override {
    Release(mgr_);
    StopDevice();
  }
  // The base goes first because it calls Stop and ends the task; the settings are taken away after
  // that, when nothing runs on them any more.
  void TearDown() override {
    SipTaskTest::TearDown();
    EndDevice({"identity.password", "device.imei"});
  }

  // Gives the configuration group itself and not a copy: tests write the conference factory URI
  // through this pointer, and the next group chat uses it. An empty URI makes a group creation
  // fail.
  RCS_IM_CONFIG* Im() {
    return static_cast<RCS_IM_CONFIG*>(IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  }
  // Takes what the peer has received since the last call and turns each message into its word, the
  // method or the status code, in order of arrival. Calling it and ignoring the result is how a
  // test discards earlier traffic before it looks at the next exchange.
  std::vector<std::string> Words(UdpPeer& peer) {
    std::vector<std::string> out;
    for (auto& m : peer.Receive()) {
      out.push_back(Word(*m));
      // Keeps the newest message under each word. A later 200 takes the place of an earlier one,
      // and a word stays known after the call that brought it.
      last_[Word(*m)] = m;
    }
    return out;
  }
  // Throws when no such message has come, which fails the test. The reference lasts until Words
  // stores another message under the same word, so tests that need an answer for longer copy the
  // shared pointer out of last_ first.
  const vanstack::SipMessage& Last(const std::string& w) { return *last_.at(w); }
  // An empty setup leaves the a=setup line out. A test that wants the MSRP connection to be taken
  // passes a path that leads to a listening TcpPeer in place of the default one.
  static std::string Sdp(const std::string& setup, const std::string& path = "msrp://127.0.0.201:9/peer1;tcp") {
    std::string t = "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\n"
                    "m=message 9 TCP/MSRP *\r\na=accept-types:message/CPIM\r\na=path:" + path + "\r\n";
    if (!setup.empty()) t += "a=setup:" + setup + "\r\n";
    return t;
  }
  // The boundary is fixed as b1, so the Content-Type sent with this body has to say boundary=b1.
  // With close false the last delimiter is missing, which gives the unclosed multipart of one
  // refusal case.
  static std::string Mixed(const std::vector<std::pair<std::string, std::string>>& parts, bool close = true) {
    std::string t;
    for (const auto& [type, body] : parts) t += "--b1\r\nContent-Type: " + type + "\r\n\r\n" + body + "\r\n";
    return close ? t + "--b1--\r\n" : t;
  }
  // A simple-IM INVITE; headers named in drop are left out, extra added.
  std::string ImInvite(UdpPeer& peer, const std::string& callId, const std::string& body,
                       const std::string& type = "multipart/mixed;boundary=b1",
                       const std::vector<std::string>& drop = {}, const std::string& extra = "",
                       const std::string& from = "\"Bob\" <sip:bob@example.org>;tag=bob1") {
    // From and Contribution-ID are the two headers that can be dropped. Dropping one and giving
    // another through extra replaces it, as the case with a Contribution-ID of 4096 characters
    // does.
    auto keep = [&](const char* h) { return std::find(drop.begin(), drop.end(), h) == drop.end(); };
    std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\nMax-Forwards: 70\n";
    if (keep("From")) t += "From: " + from + "\n";
    t += "To: <sip:alice@example.org>\nCall-ID: " + callId + "\nCSeq: 1 INVITE\n";
    t += "Contact: <sip:bob@" + peer.hostport() + ">\nAccept-Contact: *;+g.oma.sip-im\n";
    if (keep("Contribution-ID")) t += "Contribution-ID: c-" + callId + "\n";
    t += extra;
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    // The length is taken after Crlf has been applied, because that is the form in which the body
    // goes out; the size of the text as written here could be too small.
    return t + "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
  }
  // The usual body of an incoming chat: the text "hello bob" first, then an offer. It is no static
  // member, so the table of incoming cases can't call it and uses the word "first" in its place.
  std::string FirstText(const std::string& id = "m1", const std::string& disposition = "") {
    return Mixed({{"message/CPIM", Cpim(id, "text/plain", "hello bob", disposition)}, {"application/sdp", Sdp("active")}});
  }
  // The newest handle from an incoming offer or a creation, whichever came last. It may name a
  // session that has ended since.
  void* LastHandle() { return log_.handles.empty() ? nullptr : log_.handles.back(); }
  // Looks the handle up in the manager and doesn't follow it as a pointer, so tests can pass a
  // handle whose session is gone: the NULL they get back is how they see that the session was
  // deleted.
  RcsImSession* Session(void* handle) { return static_cast<RcsImSession*>(mgr_->GetSessionObjectBySessionHandle(handle)); }
  // An outgoing chat to the peer; the handle from slot 5 or NULL.
  // INVITEs with a text and an offer are beyond UDP's size: the peer
  // takes them over TCP.
  void* Open(const TcpPeer& peer, const char* text = "hi\r\nthere", uint32_t type = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT,
             unsigned participants = 1, const char* user = "bob") {
    std::string uri = std::string("sip:") + user + "@" + peer.hostport();
    std::string second = "sip:carol@" + peer.hostport();
    // The entries point into the two strings above, which live until this function returns and so
    // through the Run below. There are two entries, bob (or the user given) and carol, so
    // participants can be 1 or 2.
    KRCS_PARTICIPANT p[2] = {{const_cast<char*>(uri.c_str()), nullptr, 0}, {const_cast<char*>(second.c_str()), nullptr, 0}};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = type;
    info.pParticipantList = p;
    info.iParticipantListLen = participants;
    KRCS_CONTENT_INFO first{};
    first.eContentType = KRCS_CONTENT_TYPE_TEXT;
    first.pTextMsg = const_cast<char*>(text);
    // A refused creation adds no handle. Comparing the count with the one before the call keeps an
    // older session's handle from being returned as the new one.
    size_t before = log_.handles.size();
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, text ? &first : nullptr, nullptr, nullptr);
    Run();
    return log_.handles.size() > before ? log_.handles.back() : nullptr;
  }
  // An incoming chat offered to the host, accepted and acknowledged.
  void* Connected(UdpPeer& peer, const std::string& callId) {
    Send(peer, ImInvite(peer, callId, FirstText()));
    Run();
    void* h = LastHandle();
    if (!h) return nullptr;
    // The listener has to be there before the chat is accepted and acknowledged, or the
    // "established" report would find nobody to tell.
    mgr_->AddSessionListener(h, &kSessionTable, &log_);
    mgr_->AcceptSession(h, &log_);
    Run();
    Words(peer);
    if (!last_.count("200")) return nullptr;
    // The ACK takes its dialog headers from the 200 and carries CSeq 1, the number of the INVITE
    // it acknowledges. The requests a test sends in this dialog afterwards therefore start at 2.
    Send(peer, InDialog(peer, Last("200"), "ACK", 1, callId + "-ack"));
    Run();
    return h;
  }
  std::string InDialogWith(UdpPeer& peer, const vanstack::SipMessage& ok, const std::string& method, int cseq,
                           const std::string& type, const std::string& body) {
    // The branch is made from the method and the number, such as MESSAGE2, so each request of a
    // dialog is a transaction of its own. A repeated branch would look like a retransmission.
    std::string t = InDialog(peer, ok, method, cseq, method + std::to_string(cseq));
    // InDialog ends with a Content-Length of 0. The text is cut there so that a type, the real
    // length and the body can follow without a second length header.
    t = t.substr(0, t.find("Content-Length"));
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    return t + "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
  }

  RcsImSvcMgr* mgr_ = nullptr;
  HostLog log_;
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
};

TEST_F(SimpleImChat, TheMakerBuildsTheSimpleImManagerOnTheSharedService) {
  EXPECT_TRUE(log_.Has("available:0"));
  EXPECT_STREQ(kTag, mgr_->GetSetupTag());
  // The call answers 0 while the tag is registered for this manager and -1 once it is withdrawn,
  // as the last check of this test shows.
  EXPECT_EQ(0, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kTag, mgr_));
  EXPECT_EQ(IMS_RCS_IM, mgr_->GetEnablerType());
  // A tag whose quotes do not balance gets its closing quote; a whole one
  // is kept as it stands.
  const struct {
    const char* tag;
    const char* served;
  } rows[] = {{"+g.3gpp.iari-ref=\"urn:x", "+g.3gpp.iari-ref=\"urn:x\""},
              {"+g.3gpp.iari-ref=\"urn:x\"", "+g.3gpp.iari-ref=\"urn:x\""}};
  for (const auto& r : rows) {
    IMSImEnabler* other = RcsMakeImManager(r.tag, 0);
    ASSERT_NE(nullptr, other) << r.tag;
    EXPECT_STREQ(r.served, static_cast<RcsImSvcMgr*>(other)->GetSetupTag());
    // These managers are made just to read their tag and aren't handed to the fixture, so the test
    // deletes them itself, or the memory count at the end would not match.
    delete other;
  }
  mgr_->DoForceCleanup();
  EXPECT_EQ(-1, IMSSipSvcMgr::GetInstance()->IsFeatureTagPresent(kTag, mgr_)) << "withdrawn from the shared service";
}

TEST_F(SimpleImChat, AnOutgoingChatCarriesItsHeadersAndTheFirstTextsId) {
  TcpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("handle:0:h"));
  auto invPtr = peer.Next();
  ASSERT_TRUE(invPtr && invPtr->method() == "INVITE");
  const vanstack::SipMessage& inv = *invPtr;
  EXPECT_EQ("*;+g.oma.sip-im", *inv.Header("Accept-Contact"));
  EXPECT_EQ("IM-client/OMA1.0", *inv.Header("User-Agent"));
  EXPECT_EQ("IM-serv/OMA1.0", *inv.Header("Server"));
  // CR and LF each become a space, so "hi\r\nthere" gives two spaces. A line break left in a
  // header value would end the header early.
  EXPECT_EQ("hi  there", *inv.Header("Subject")) << "one line";
  EXPECT_NE(std::string::npos, inv.Header("Contact")->find(";+g.oma.sip-im"));
  ASSERT_NE(nullptr, inv.Header("Contribution-ID"));
  EXPECT_EQ(10u, inv.Header("Contribution-ID")->size());
  // Position 0 means that the value begins with this text; the boundary after it is not known to
  // the test.
  EXPECT_EQ(0u, inv.Header("Content-Type")->find("multipart/mixed;boundary=\""));
  const std::string& body = inv.body();
  size_t cpim = body.find("Content-Type: message/CPIM"), sdp = body.find("Content-Type: application/sdp");
  ASSERT_NE(std::string::npos, cpim);
  ASSERT_NE(std::string::npos, sdp) << body;
  EXPECT_LT(cpim, sdp) << "the text first, then the offer";
  ASSERT_EQ(1u, log_.ids.size());
  EXPECT_FALSE(log_.ids[0].empty());
  EXPECT_NE(std::string::npos, body.find("imdn.Message-ID: " + log_.ids[0])) << "the reported id is the one sent";
  EXPECT_NE(std::string::npos, body.find("hi\r\nthere")) << "the whole text";
  EXPECT_NE(std::string::npos, body.find("a=setup:active"));
  // State 2 is an INVITE sent and not yet finally answered; the group tests wait for 3, the
  // connected state.
  EXPECT_EQ(2u, Session(h)->GetImSessionState());
}

TEST_F(SimpleImChat, AContributionIdTheHostGivesIsTakenUpToFourteenCharacters) {
  TcpPeer peer(LocalAddress());
  std::string uri = "sip:bob@" + peer.hostport();
  KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  info.pParticipantList = &p;
  info.iParticipantListLen = 1;
  // These are 17 characters. The header is expected to hold the first 14, a to n, so the last
  // three are cut.
  info.sIDHeaderInfo.pContributionID = const_cast<char*>("abcdefghijklmnopq");
  KRCS_CONTENT_INFO first{};
  first.pTextMsg = const_cast<char*>("hi");
  mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, &first, nullptr, nullptr);
  Run();
  auto inv = peer.Next();
  ASSERT_TRUE(inv);
  EXPECT_EQ("abcdefghijklmn", *inv->Header("Contribution-ID"));
}

// The 120 s guard of a pending INVITE, on the virtual clock.
TEST_F(SimpleImChat, TheGuardTimerCancelsAPendingInviteAndTheChatCloses) {
  TcpPeer peer(LocalAddress());
  void* h = Open(peer);
  ASSERT_NE(nullptr, h);
  auto inv = peer.Next();
  ASSERT_TRUE(inv);
  // The provisional answer matters: by the SIP rules a CANCEL may not be sent until one has come.
  // It doesn't stop the guard, since ringing still leaves the INVITE pending.
  peer.Reply(Answer(*inv, 180));
  ASSERT_TRUE(RunUntil([&] { return Session(h) && Session(h)->GetImSessionState() == 2; }));
  // Stops one second short of the guard, at 119 of the 120 seconds, where the chat has to be open
  // still. The next step brings the clock exactly to the limit. The clock moves by these steps
  // alone, so the time the test really takes plays no part.
  Advance(RcsImSession::kGuardMs - 1000);
  EXPECT_FALSE(log_.Has("closed"));
  Advance(1000);
  auto cancel = peer.Next();
  ASSERT_TRUE(cancel);
  EXPECT_EQ("CANCEL", cancel->method());
  EXPECT_TRUE(log_.Has("closed"));
  // The peer has answered neither the CANCEL nor the INVITE, so the session is deleted without
  // waiting for it.
  EXPECT_EQ(nullptr, Session(h));
}

// Every refused creation reaches slot 5 with status 1 and no handle, and
// nothing goes on the wire.
TEST_F(SimpleImChat, RefusedCreationsAreReportedWithoutAHandle) {
  UdpPeer peer(LocalAddress());
  // Each row departs from a creation that would be accepted in one respect, so a row that fails
  // points to one check. An empty text and no content at all are separate rows because they reach
  // the manager differently: as a content with "" and as a null pointer.
  const struct {
    const char* name;
    const char* text;
    uint32_t type;
    unsigned participants;
    int file;
    const char* user;
  } rows[] = {
      {"no first text", nullptr, 1, 1, 0, "bob"},
      {"empty first text", "", 1, 1, 0, "bob"},
      {"type 3", "hi", 3, 1, 0, "bob"},
      {"two participants one-to-one", "hi", 1, 2, 0, "bob"},
      {"a file first", "hi", 1, 1, 1, "bob"},
      {"a URI with ?", "hi", 1, 1, 0, "bob?x=1"},
      {"group without factory", "hi", 2, 2, 0, "bob"},
  };
  // With the factory URI emptied, the group row has a valid type and two participants and can fail
  // for the lack of a factory alone.
  Im()->conf_fcty_uri[0] = '\0';
  for (const auto& r : rows) {
    log_.lines.clear();
    std::string uri = std::string("sip:") + r.user + "@" + peer.hostport();
    KRCS_PARTICIPANT p[2] = {{const_cast<char*>(uri.c_str()), nullptr, 0}, {const_cast<char*>(uri.c_str()), nullptr, 0}};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = r.type;
    info.pParticipantList = p;
    info.iParticipantListLen = r.participants;
    KRCS_CONTENT_INFO first{};
    first.eContentType = r.file ? KRCS_CONTENT_TYPE_FILE : KRCS_CONTENT_TYPE_TEXT;
    first.pTextMsg = const_cast<char*>(r.text);
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, r.text || r.file ? &first : nullptr, nullptr, nullptr);
    Run();
    // The whole list is compared and not searched, so a second report or an error beside the
    // refusal would fail the row as well.
    EXPECT_EQ((std::vector<std::string>{"handle:1:none"}), log_.lines) << r.name;
    EXPECT_EQ(nullptr, mgr_->SessionAt(0)) << r.name << ": no entry kept";
  }
  EXPECT_TRUE(Words(peer).empty()) << "no INVITE went";
}

// {name, the INVITE's parts, the peer sees, offered, session type}
struct IncomingCase {
  // Also names the generated test and goes into the Call-ID, so it has to be unique and made of
  // letters and digits.
  const char* name;
  std::vector<std::string> drop;
  std::string extra;
  std::string body;
  std::string type;
  std::vector<std::string> words;
  std::string offered;  // "" when not offered
};
// The test framework finds this by its signature and prints the case by name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.name; }
class SimpleImChatIncoming : public SimpleImChat, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(SimpleImChatIncoming, GetsOneAnswer) {
  const IncomingCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  // The word "first" stands for the usual text and offer, which need a fixture object and so can't
  // be built in the table of cases.
  std::string body = c.body == "first" ? FirstText() : c.body;
  Send(peer, ImInvite(peer, std::string("in-") + c.name, body, c.type, c.drop, c.extra));
  Run();
  EXPECT_EQ(c.words, Words(peer));
  if (c.offered.empty()) {
    EXPECT_TRUE(log_.handles.empty());
    // The peer sends no ACK, so the refusal is repeated for a while. With the usual SIP timers
    // that ends after 64 times 500 ms, or 32 s, and 40 s on the virtual clock is past it.
    Advance(40000);  // retransmissions of the final answer end
    EXPECT_EQ(nullptr, mgr_->SessionAt(0)) << "no session is kept";
    std::vector<std::string> later = Words(peer);
    // Repeats of the refusal are allowed here; a 200, a 180 or another code would mean that the
    // INVITE was answered a second time.
    EXPECT_EQ(0, std::count_if(later.begin(), later.end(), [](const std::string& w) { return w != "400" && w != "488"; }))
        << "never a second kind of answer";
  } else {
    EXPECT_TRUE(log_.Has(c.offered)) << ::testing::PrintToString(log_.lines);
  }
}

// The expected words show how far each INVITE gets. Without a From it is refused before the 100. A
// missing or too long Contribution-ID is found after the 100, and so is a body type that isn't a
// chat's. Faults inside the multipart come to light once the 180 has gone: a second text, a
// missing end or no offer. The accepted cases stop at the 180, waiting for the host.
INSTANTIATE_TEST_SUITE_P(
    Answers, SimpleImChatIncoming,
    ::testing::Values(
        IncomingCase{"WithFirstText", {}, "", "first", "multipart/mixed;boundary=b1", {"100", "180"}, "incoming:type1"},
        IncomingCase{"ReferredOffersTypeZero", {}, "Referred-By: <sip:carol@example.org>\n", "first",
                     "multipart/mixed;boundary=b1", {"100", "180"}, "incoming:type0"},
        IncomingCase{"SdpOnly", {}, "", SimpleImChat::Sdp("active"), "application/sdp", {"100", "180"},
                     "incoming:type1"},
        IncomingCase{"NoFromNoReferredBy", {"From"}, "", "first", "multipart/mixed;boundary=b1", {"400"}, ""},
        IncomingCase{"NoContributionId", {"Contribution-ID"}, "", "first", "multipart/mixed;boundary=b1",
                     {"100", "400"}, ""},
        IncomingCase{"ContributionId4KiB", {"Contribution-ID"}, "Contribution-ID: " + std::string(4096, 'c') + "\n",
                     "first", "multipart/mixed;boundary=b1", {"100", "400"}, ""},
        IncomingCase{"TwoCpimParts", {}, "",
                     SimpleImChat::Mixed({{"message/CPIM", Cpim("a", "text/plain", "one")},
                                          {"message/CPIM", Cpim("b", "text/plain", "two")},
                                          {"application/sdp", SimpleImChat::Sdp("active")}}),
                     "multipart/mixed;boundary=b1", {"100", "180", "488"}, ""},
        IncomingCase{"UnclosedMultipart", {}, "",
                     SimpleImChat::Mixed({{"message/CPIM", Cpim("a", "text/plain", "one")},
                                          {"application/sdp", SimpleImChat::Sdp("active")}},
                                         false),
                     "multipart/mixed;boundary=b1", {"100", "180", "488"}, ""},
        IncomingCase{"NoSdp", {}, "", SimpleImChat::Mixed({{"message/CPIM", Cpim("a", "text/plain", "one")}}),
                     "multipart/mixed;boundary=b1", {"100", "180", "488"}, ""},
        IncomingCase{"OtherBody", {}, "", "hello", "text/plain", {"100", "488"}, ""},
        IncomingCase{"GroupInvitation", {}, "",
                     SimpleImChat::Mixed({{"application/sdp", SimpleImChat::Sdp("active")},
                                          {"application/resource-lists+xml",
                                           "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:"
                                           "resource-lists\"><list><entry uri=\"sip:carol@example.org\"/></list>"
                                           "</resource-lists>"}}),
                     "multipart/mixed;boundary=b1", {"100", "180"}, "incoming:type2"}),
    [](const ::testing::TestParamInfo<IncomingCase>& i) { return std::string(i.param.name); });

TEST_F(SimpleImChat, AnAddrSpecFromNamesThePartyAndTheFirstTextIsOffered) {
  UdpPeer peer(LocalAddress());
  Send(peer, ImInvite(peer, "bare-1", FirstText("m7"), "multipart/mixed;boundary=b1", {}, "",
                      "sip:carol@example.org;tag=c1"));
  Run();
  EXPECT_TRUE(log_.Has("from:sip:carol@example.org")) << ::testing::PrintToString(log_.lines);
  EXPECT_TRUE(log_.Has("first:m7:hello bob"));
}

// A first text that asked for delivery, while the INVITE is pending: the
// notification goes as an in-dialog MESSAGE without Contact; not asked, or
// not allowed by the configuration, none goes.
TEST_F(SimpleImChat, TheDeliveredNotificationOfAPendingInviteGoesInTheDialogOnlyWhenAsked) {
  // The third value lets the delivered notification go out. It stays set for all three rows, so
  // the difference between them comes from what the sender asked for.
  IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 1, 0});
  const struct {
    const char* asked;
    bool sent;
  } rows[] = {{"positive-delivery", true}, {"", false}, {"display", false}};
  int n = 0;
  for (const auto& r : rows) {
    // A new peer for each row, so the words seen belong to that row's INVITE alone; the counter
    // gives each its own Call-ID and message id.
    UdpPeer peer(LocalAddress());
    ++n;
    Send(peer, ImInvite(peer, "dn-" + std::to_string(n), FirstText("d" + std::to_string(n), r.asked)));
    Run();
    std::vector<std::string> words = Words(peer);
    bool message = std::find(words.begin(), words.end(), "MESSAGE") != words.end();
    EXPECT_EQ(r.sent, message) << r.asked << " " << ::testing::PrintToString(words);
    if (message) {
      const vanstack::SipMessage& m = Last("MESSAGE");
      EXPECT_EQ(nullptr, m.Header("Contact"));
      EXPECT_EQ("IM-serv/OMA1.0", *m.Header("Server"));
      EXPECT_EQ("message/CPIM", *m.Header("Content-Type"));
      EXPECT_NE(std::string::npos, m.body().find("message/imdn+xml"));
      EXPECT_NE(std::string::npos, m.body().find("d" + std::to_string(n)));
      Send(peer, Answer(m, 200));
      Run();
    }
    // Ends the pending chat before the next row. All rows come from the same contact, and an
    // INVITE arriving while the earlier chat lived would replace it and not be offered as a new
    // one.
    mgr_->RejectSession(LastHandle(), nullptr);
    Run();
  }
  // The configuration manager is a shared instance, so the values are put back for whatever runs
  // afterwards.
  IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 0, 0});
}

TEST_F(SimpleImChat, RequestStatusesTellTheRealOutcome) {
  UdpPeer peer(LocalAddress());
  Send(peer, ImInvite(peer, "req-1", FirstText()));
  Run();
  void* h = LastHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  // The steps run in this order on one session, and each depends on those before it: the second
  // accept and the reject fail because the first accept has sent the final answer. The calls are
  // wrapped in functions so that they run in the loop and not while the table is built.
  const struct {
    std::function<int()> call;
    std::string status;
  } steps[] = {
      {[&] { return mgr_->CancelSession(h, &log_); }, "status:2:1:mode3"},  // the answering side cannot cancel
      {[&] { return mgr_->AcceptSession(h, &log_); }, "status:0:0:mode3"},
      {[&] { return mgr_->AcceptSession(h, &log_); }, "status:0:1:mode3"},  // answered already
      {[&] { return mgr_->RejectSession(h, &log_); }, "status:1:1:mode3"},  // no second final answer
      {[&] { return mgr_->SendMMMessage(h, nullptr, &log_); }, "status:5:1:mode3"},
  };
  for (const auto& s : steps) {
    // The first and second accept differ just in the status code, so each step starts from an
    // empty log and cannot be satisfied by an earlier report.
    log_.lines.clear();
    s.call();
    Run();
    EXPECT_TRUE(log_.Has(s.status)) << s.status << " " << ::testing::PrintToString(log_.lines);
  }
  log_.lines.clear();
  mgr_->CloseSession(h, nullptr);  // no request user data: no report
  Run();
  EXPECT_EQ(0, std::count_if(log_.lines.begin(), log_.lines.end(),
                             [](const std::string& l) { return l.rfind("status:", 0) == 0; }));
  std::vector<std::string> words = Words(peer);
  // Whatever the host asked for, the INVITE got one final answer: the 200 of the first accept,
  // with no 486 from the reject after it.
  EXPECT_EQ(1, std::count(words.begin(), words.end(), "200"));
  EXPECT_EQ(0, std::count(words.begin(), words.end(), "486"));
}

// Messages of the dialog: a CPIM text held until the host's listener
// comes, then delivered whole; any other type answered 488.
TEST_F(SimpleImChat, InDialogMessagesAreHeldForTheListenerAndOtherTypesRefused) {
  UdpPeer peer(LocalAddress());
  void* h = Connected(peer, "msg-1");
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("established"));
  // Connected has set a listener, so it is taken away again to make the session hold what comes
  // next.
  ASSERT_EQ(0, mgr_->RemoveSessionListener(h, &kSessionTable));
  // Keeps the INVITE's 200. The library also answers the MESSAGEs below with 200, and Words would
  // put that one in its place while the test still builds requests from this one.
  const auto okPtr = last_.at("200");
  const vanstack::SipMessage& ok = *okPtr;
  Send(peer, InDialogWith(peer, ok, "MESSAGE", 2, "message/CPIM", Cpim("t1", "text/plain", "line one\r\nline two")));
  Send(peer, InDialogWith(peer, ok, "MESSAGE", 3, "text/plain", "plain"));
  Run();
  std::vector<std::string> words = Words(peer);
  // A held text is answered 200 at once; the peer doesn't have to wait for the host's listener.
  EXPECT_EQ((std::vector<std::string>{"200", "488"}), words);
  EXPECT_EQ(1u, Session(h)->HeldCount());
  EXPECT_FALSE(log_.Has("message:t1"));
  mgr_->AddSessionListener(h, &kSessionTable, &log_);
  // There is no Run between adding the listener and this check, so the held text is delivered
  // inside the AddSessionListener call.
  EXPECT_TRUE(log_.Has("message:t1")) << "delivered when the listener comes";
  ASSERT_EQ(1u, log_.texts.size());
  EXPECT_EQ("line one\r\nline two", log_.texts[0]) << "the whole text";
  EXPECT_EQ(0u, Session(h)->HeldCount());
  // An IMDN and an is-composing document in the dialog reach their slots.
  Send(peer, InDialogWith(peer, ok, "MESSAGE", 4, "message/CPIM",
                          Cpim("n1", "message/imdn+xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
                               "<message-id>42</message-id><datetime>2026-01-01T00:00:00Z</datetime>"
                               "<delivery-notification><status><delivered/></status></delivery-notification></imdn>")));
  Send(peer, InDialogWith(peer, ok, "MESSAGE", 5, "message/CPIM",
                          Cpim("c1", "application/im-iscomposing+xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<isComposing xmlns=\"urn:ietf:params:xml:ns:"
                               "im-iscomposing\"><state>active</state><contenttype>text/plain</contenttype></isComposing>")));
  Run();
  // The 42 is the message-id inside the notification, which names the message being reported on.
  // The id n1 of the CPIM message that carries it doesn't reach the host here.
  EXPECT_TRUE(log_.Has("delivery:42:1")) << ::testing::PrintToString(log_.lines);
  // The sender is the other party of the dialog: the CPIM From is the anonymous address, which
  // would tell the host nothing.
  EXPECT_TRUE(log_.Has("composing:sip:bob@example.org:1"));
}

// Texts held for a listener that never comes go with the session.
TEST_F(SimpleImChat, HeldTextsAreDroppedAtTheEnd) {
  UdpPeer peer(LocalAddress());
  void* h = Connected(peer, "drop-1");
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, mgr_->RemoveSessionListener(h, &kSessionTable));
  const auto okPtr = last_.at("200");
  const vanstack::SipMessage& ok = *okPtr;
  Send(peer, InDialogWith(peer, ok, "MESSAGE", 2, "message/CPIM", Cpim("t1", "text/plain", "kept?")));
  Run();
  EXPECT_EQ(1u, Session(h)->HeldCount());
  Send(peer, InDialog(peer, ok, "BYE", 3, "drop-bye"));
  Run();
  // The text was still held when the BYE came. That its memory went with the session is checked in
  // TearDown, which compares the tracker's counts with those from before the start.
  EXPECT_EQ(nullptr, Session(h));
}

TEST_F(SimpleImChat, TextsAndComposingGoOutWithTheirRequestStatus) {
  UdpPeer peer(LocalAddress());
  void* h = Connected(peer, "out-1");
  ASSERT_NE(nullptr, h);
  log_.lines.clear();
  // The return value and the reported status agree: 0 for a text taken, 1 for an empty one. The
  // comparison below comes without a Run, so the reports are made during the calls themselves.
  EXPECT_EQ(0, mgr_->SendTextMessage(h, "hello", KRCS_DN_REQ_DELIVERY_AND_DISPLAY, &log_));
  EXPECT_EQ(1, mgr_->SendTextMessage(h, "", KRCS_DN_REQ_NONE, &log_));
  EXPECT_EQ(0, mgr_->SetIsComposingStatus(h, 1, &log_));
  EXPECT_EQ(1, mgr_->SendDisplayStatus(h, "never-received", &log_)) << "no display notification unasked";
  EXPECT_EQ((std::vector<std::string>{"status:4:0:mode3", "status:4:1:mode3", "status:6:0:mode3", "status:7:1:mode3"}),
            log_.lines);
  // The ids of a session share a random prefix and never repeat; another
  // session's differ; each fits an MSRP message id.
  RcsImSession* s = Session(h);
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(s->GenerateMessageId());
  // A set drops duplicates, so 200 entries after 200 calls mean that no id came twice.
  EXPECT_EQ(200u, ids.size());
  for (const std::string& id : ids) EXPECT_LE(id.size(), 9u) << id;
  // The set is sorted, so when its first and last ids share their first four characters, all those
  // between them do too. Two comparisons cover the 200 ids.
  EXPECT_EQ(ids.begin()->substr(0, 4), ids.rbegin()->substr(0, 4));
  // Made directly and not through the manager's creation call, just to see the prefix another
  // session draws; it ends with the test's scope.
  RcsImSession other(mgr_);
  EXPECT_NE(ids.begin()->substr(0, 4), other.GenerateMessageId().substr(0, 4));
}

TEST_F(SimpleImChat, AOneToOneTextAsksForWhatTheRequestAndTheConfigurationAllow) {
  UdpPeer peer(LocalAddress());
  void* h = Connected(peer, "dn-out");
  ASSERT_NE(nullptr, h);
  RcsImSession* s = Session(h);
  // A notification is asked for when both the configuration and the request allow it: {1, 0} with
  // a request for both gives delivery alone. The last row passes a request value of 0, which
  // leaves the choice to the configuration.
  const struct {
    KRCS_DISPOSITION_CONFIG config;
    KRCS_DN_REQ request;
    bool delivery, display;
  } rows[] = {
      {{1, 1, 0, 0}, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, true, true},
      {{1, 0, 0, 0}, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, true, false},
      {{1, 1, 0, 0}, KRCS_DN_REQ_NONE, false, false},
      {{0, 0, 0, 0}, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, false, false},
      {{1, 1, 0, 0}, static_cast<KRCS_DN_REQ>(0), true, true},
  };
  for (const auto& r : rows) {
    IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig(r.config);
    std::string cpim = s->CreateCPIMBody("x", "1", 1, s->Asked(r.request));
    EXPECT_EQ(r.delivery, cpim.find("positive-delivery") != std::string::npos);
    // The search covers the whole message, so the text "x" was picked to hold neither of the words
    // looked for.
    EXPECT_EQ(r.display, cpim.find("display") != std::string::npos);
  }
  IMSConfigMgr::GetInstance()->RcsConfig_SetDispositionConfig({0, 0, 0, 0});
}

// REFER on a group chat's dialog: one participant by its URI, several by a
// recipient list; the outcome is the REFER's final answer.
TEST_F(SimpleImChat, AGroupChatRefersParticipantsAndReportsTheFinalAnswer) {
  UdpPeer peer(LocalAddress());
  TcpPeer focus(LocalAddress());
  TcpPeer msrp(LocalAddress());  // takes the MSRP connection, says nothing
  std::string factory = "sip:conf@" + focus.hostport();
  // Set before Open, since a group chat is sent to this factory and is refused without one.
  __strlcpy(Im()->conf_fcty_uri, factory.c_str(), sizeof Im()->conf_fcty_uri);
  void* h = Open(focus, "hello all", KRCS_SESSION_TYPE_GROUP_CHAT, 2);
  ASSERT_NE(nullptr, h);
  auto invPtr = focus.Next();
  ASSERT_TRUE(invPtr && invPtr->method() == "INVITE");
  const vanstack::SipMessage& inv = *invPtr;
  EXPECT_EQ("recipient-list-invite, session-replaces", *inv.Header("Require"));
  size_t sdp = inv.body().find("Content-Type: application/sdp");
  size_t list = inv.body().find("Content-Type: application/resource-lists+xml");
  ASSERT_NE(std::string::npos, list);
  EXPECT_LT(sdp, list);
  EXPECT_NE(std::string::npos, inv.body().find("Content-Disposition: recipient-list"));
  EXPECT_NE(std::string::npos, inv.body().find("sip:carol@")) << inv.body();
  // The focus answers with a Contact on the UDP peer, where the dialog's
  // requests go from now on.
  focus.Reply(Answer(inv, 200, "Contact: <sip:focus@" + peer.hostport() + ">\nContent-Type: application/sdp\n",
                     Sdp("passive", "msrp://" + msrp.hostport() + "/peer1;tcp")));
  // The 200 travels over TCP and the MSRP connection follows, so the test waits for the connected
  // state and doesn't count on a single Run.
  ASSERT_TRUE(RunUntil([&] { return Session(h) && Session(h)->GetImSessionState() == 3; }));
  Words(peer);
  std::string dave = "sip:dave@example.org", erin = "sip:erin@example.org";
  KRCS_PARTICIPANT one[] = {{const_cast<char*>(dave.c_str()), nullptr, 0}};
  KRCS_PARTICIPANT two[] = {{const_cast<char*>(dave.c_str()), nullptr, 0}, {const_cast<char*>(erin.c_str()), nullptr, 0}};
  log_.lines.clear();
  // No request user data is passed, and yet the outcome is reported below through the session's
  // listener.
  EXPECT_EQ(0, mgr_->AddParticipants(h, one, 1, nullptr));
  Run();
  Words(peer);
  ASSERT_TRUE(last_.count("REFER"));
  // Holding the pointer keeps the first REFER readable after the second one takes its place in
  // last_.
  const auto r1Ptr = last_.at("REFER");
  const vanstack::SipMessage& r1 = *r1Ptr;
  EXPECT_EQ("<sip:dave@example.org>;method=INVITE", *r1.Header("Refer-To"));
  EXPECT_EQ("false", *r1.Header("Refer-Sub"));
  EXPECT_TRUE(r1.body().empty());
  Send(peer, Answer(r1, 202));
  Run();
  EXPECT_EQ((std::vector<std::string>{"status:3:0:mode3"}), log_.lines) << "told at the 202";
  log_.lines.clear();
  EXPECT_EQ(0, mgr_->AddParticipants(h, two, 2, nullptr));
  Run();
  Words(peer);
  const auto r2Ptr = last_.at("REFER");
  const vanstack::SipMessage& r2 = *r2Ptr;
  std::string cid = *r2.Header("Content-ID");
  ASSERT_GT(cid.size(), 2u);
  // The Content-ID comes in angle brackets, and the reference to it needs the bare id after
  // "cid:". From "<abc>", five characters long, substr(1, 3) gives "abc" and the header is
  // expected to read "<cid:abc>;method=INVITE".
  EXPECT_EQ("<cid:" + cid.substr(1, cid.size() - 2) + ">;method=INVITE", *r2.Header("Refer-To"));
  EXPECT_EQ("recipient-list", *r2.Header("Content-Disposition"));
  std::string requires_;
  // The option tags may be spread over several Require headers. Header gives null past the last
  // one, which ends the loop, and the values are joined so that it doesn't matter which header
  // holds which tag.
  for (size_t i = 0; const std::string* v = r2.Header("Require", i); ++i) requires_ += *v + ",";
  EXPECT_NE(std::string::npos, requires_.find("multiple-refer"));
  EXPECT_NE(std::string::npos, requires_.find("norefersub"));
  EXPECT_NE(std::string::npos, r2.body().find("sip:erin@example.org?method=INVITE"));
  // A REFER that is still unanswered has no outcome. The host hears success at the 202 and failure
  // at the 403, and nothing in between.
  EXPECT_TRUE(log_.lines.empty()) << "nothing before the answer";
  Send(peer, Answer(r2, 403));
  Run();
  EXPECT_EQ((std::vector<std::string>{"status:3:1:mode3"}), log_.lines);
}

// The group chat subscribes to its focus through the shared SIP service
// manager once connected and tells the host the participants the focus
// reports; its end sends one un-SUBSCRIBE.
using GroupChatSimpleIm = SimpleImChat;

TEST_F(GroupChatSimpleIm, TheFocusIsSubscribedToAndItsParticipantsReachSlotSix) {
  UdpPeer peer(LocalAddress());
  TcpPeer focus(LocalAddress());
  TcpPeer msrp(LocalAddress());
  __strlcpy(Im()->conf_fcty_uri, ("sip:conf@" + focus.hostport()).c_str(), sizeof Im()->conf_fcty_uri);
  void* h = Open(focus, "hello all", KRCS_SESSION_TYPE_GROUP_CHAT, 2);
  ASSERT_NE(nullptr, h);
  KRCS_IM_SESSION_LISTENER table = kSessionTable;
  // Adds one line per participant with its state number, so the order within a notification and
  // across notifications can be checked in a single comparison.
  table.pHandleConferenceEventFn = [](void*, void* ud, KRCS_PARTICIPANT* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      Log(ud)->Add(std::string("participant:") + p[i].pURI + ":" + std::to_string(p[i].participantState));
  };
  // Set while the INVITE is still unanswered, so the table is in place before the focus can report
  // anyone.
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &table, &log_));
  auto invPtr = focus.Next();
  ASSERT_TRUE(invPtr && invPtr->method() == "INVITE");
  const std::string focusUri = "sip:focus@" + peer.hostport();
  focus.Reply(Answer(*invPtr, 200, "Contact: <" + focusUri + ">;isfocus\nContent-Type: application/sdp\n",
                     Sdp("passive", "msrp://" + msrp.hostport() + "/peer1;tcp")));
  ASSERT_TRUE(RunUntil([&] { return Session(h) && Session(h)->GetImSessionState() == 3; }));
  std::vector<std::string> words = Words(peer);
  // The subscription follows the connection without a request from the host, and it goes to the
  // URI in the focus's Contact, not to the factory that the INVITE was sent to.
  ASSERT_EQ(1, std::count(words.begin(), words.end(), "SUBSCRIBE")) << ::testing::PrintToString(words);
  const auto subPtr = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& sub = *subPtr;
  EXPECT_EQ(focusUri, sub.request_uri());
  EXPECT_EQ("conference", *sub.Header("Event"));
  EXPECT_EQ("application/conference-info+xml", *sub.Header("Accept"));
  EXPECT_EQ("300", *sub.Header("Expires"));
  Send(peer, Answer(sub, 200, "Contact: <" + focusUri + ">\nExpires: 300\n"));
  Run();
  auto notify = [&](int cseq, const std::string& users) {
    std::string doc = "<?xml version=\"1.0\"?><conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
                      "entity=\"" + focusUri + "\" state=\"partial\" version=\"1\"><users>" + users +
                      "</users></conference-info>";
    std::string to = *sub.Header("To");
    std::string t = "NOTIFY sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-sn" + std::to_string(cseq) + ";rport\n";
    // The NOTIFY runs against the SUBSCRIBE, so From and To change places: the SUBSCRIBE's To,
    // with a tag it may have cut off, gets the tag peer1, and its From is taken over with its own
    // tag. Without a tag, find gives npos and the whole value is kept.
    t += "Max-Forwards: 70\nFrom: " + to.substr(0, to.find(";tag=")) + ";tag=peer1\nTo: " + *sub.Header("From") + "\n";
    t += "Call-ID: " + *sub.Header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " NOTIFY\n";
    t += "Contact: <" + focusUri + ">\nEvent: conference\nSubscription-State: active;expires=300\n";
    t += "Content-Type: application/conference-info+xml; charset=UTF-8\n";
    return t + "Content-Length: " + std::to_string(Crlf(doc).size()) + "\n\n" + doc;
  };
  auto user = [](const std::string& uri, const char* status) {
    return "<user entity=\"" + uri + "\"><endpoint entity=\"" + uri + "\"><status>" + status + "</status></endpoint></user>";
  };
  log_.lines.clear();
  Send(peer, notify(1, user("sip:bob@x", "connected") + user("sip:carol@x", "alerting")));
  Run();
  // The document is a partial one that names carol alone, so bob must not be taken as gone. The
  // contact list is checked for both below.
  Send(peer, notify(2, user("sip:carol@x", "disconnected")));
  Run();
  // Connected is reported as 2, alerting as 1 and disconnected as 3. The second notification adds
  // one line, for the participant it names.
  EXPECT_EQ((std::vector<std::string>{"participant:sip:bob@x:2", "participant:sip:carol@x:1",
                                      "participant:sip:carol@x:3"}),
            log_.lines);
  ASSERT_NE(nullptr, Session(h)->GetRemoteContactList());
  EXPECT_TRUE(Session(h)->GetRemoteContactList()->Contains("sip:bob@x"));
  EXPECT_FALSE(Session(h)->GetRemoteContactList()->Contains("sip:carol@x"));
  words = Words(peer);
  // One 200 for each of the two NOTIFYs.
  EXPECT_EQ(2, std::count(words.begin(), words.end(), "200"));
  // The end: BYE and one un-SUBSCRIBE (Expires 0).
  mgr_->CloseSession(h, nullptr);
  Run();
  words = Words(peer);
  ASSERT_TRUE(last_.count("BYE")) << ::testing::PrintToString(words);
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  // The un-SUBSCRIBE may arrive before or after the BYE is answered, so both batches are counted
  // together. The list was filled anew after the close, so the first SUBSCRIBE isn't in it.
  for (auto& w : Words(peer)) words.push_back(w);
  ASSERT_EQ(1, std::count(words.begin(), words.end(), "SUBSCRIBE")) << ::testing::PrintToString(words);
  EXPECT_EQ("0", *Last("SUBSCRIBE").Header("Expires"));
  EXPECT_EQ(nullptr, Session(h));
  Im()->conf_fcty_uri[0] = '\0';
}

// Adding participants to a one-to-one chat makes a group chat that lists
// them; once it is connected the one-to-one chat ends.
TEST_F(SimpleImChat, AnUpgradedGroupChatEndsTheOneToOneChatOnceConnected) {
  UdpPeer peer(LocalAddress());
  void* one = Connected(peer, "up-1");
  ASSERT_NE(nullptr, one);
  TcpPeer focus(LocalAddress());
  TcpPeer msrp(LocalAddress());
  std::string factory = "sip:conf@" + focus.hostport();
  __strlcpy(Im()->conf_fcty_uri, factory.c_str(), sizeof Im()->conf_fcty_uri);
  std::string dave = "sip:dave@example.org";
  KRCS_PARTICIPANT p{dave.data(), nullptr, 0};
  log_.lines.clear();
  // On a one-to-one chat this sends no REFER: the manager creates a group chat, and its handle
  // reaches the host through slot 5 as with any creation.
  EXPECT_EQ(0, mgr_->AddParticipants(one, &p, 1, nullptr));
  Run();
  EXPECT_TRUE(log_.Has("handle:0:h")) << ::testing::PrintToString(log_.lines);
  void* group = LastHandle();
  ASSERT_NE(one, group);
  auto inv = focus.Next();
  ASSERT_TRUE(inv);
  EXPECT_NE(std::string::npos, inv->body().find("sip:dave@example.org"));
  focus.Reply(Answer(*inv, 200, "Contact: <sip:focus@" + peer.hostport() + ">\nContent-Type: application/sdp\n",
                     Sdp("passive", "msrp://" + msrp.hostport() + "/peer1;tcp")));
  // The old chat is ended when the new one is connected, so the BYE is looked for after this wait.
  // The old chat's peer receives it on the UDP socket.
  ASSERT_TRUE(RunUntil([&] { return Session(group) && Session(group)->GetImSessionState() == 3; }));
  std::vector<std::string> words = Words(peer);
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "BYE")) << "the one-to-one chat is ended";
}

TEST_F(SimpleImChat, ANewChatFromTheSameContactReplacesTheOldOne) {
  UdpPeer peer(LocalAddress());
  Send(peer, ImInvite(peer, "same-1", FirstText("s1")));
  Run();
  void* first = LastHandle();
  ASSERT_NE(nullptr, first);
  Words(peer);
  log_.lines.clear();
  // A different Call-ID makes this a new dialog, but the From is the same, and that is what marks
  // it as coming from the same contact.
  Send(peer, ImInvite(peer, "same-2", FirstText("s2")));
  Run();
  EXPECT_TRUE(log_.Has("replaced:ok")) << ::testing::PrintToString(log_.lines);
  EXPECT_EQ(0, std::count_if(log_.lines.begin(), log_.lines.end(),
                             [](const std::string& l) { return l.rfind("incoming", 0) == 0; }))
      << "not offered as incoming";
  std::vector<std::string> words = Words(peer);
  // The first INVITE had not been accepted yet, so it is ended by a final refusal and not by a
  // BYE.
  EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "486")) << "the old one rejected";
  EXPECT_EQ(nullptr, Session(first));
}

TEST_F(SimpleImChat, ActiveSessionsAreHandlesWithFreeEntriesNull) {
  TcpPeer peer(LocalAddress());
  // The two chats go to different users; two with the same contact would run into the rule of one
  // session per contact.
  void* a = Open(peer, "x", 1, 1, "u0");
  void* b = Open(peer, "y", 1, 1, "u1");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  void** list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(0, mgr_->GetActiveSessions(nullptr, &list, &count, "ignored"));
  // The count is the number of entries in the table and not of open chats: two are in use here and
  // the other three are null, so a caller has to test each entry.
  EXPECT_EQ(5u, count);
  EXPECT_EQ(a, list[0]);
  EXPECT_EQ(b, list[1]);
  for (unsigned i = 2; i < 5; ++i) EXPECT_EQ(nullptr, list[i]);
  // Takes back the list that GetActiveSessions handed out, together with the count it gave. The
  // handles in it stay valid, as the next check shows.
  EXPECT_EQ(0, mgr_->FreeSessionList(nullptr, list, count));
  EXPECT_NE(nullptr, Session(a)) << "freeing the list leaves the sessions";
}

// One simple-IM tag, two services: the chat takes the INVITEs, the pager
// messages' processor the MESSAGEs, whichever opened the tag first.
struct PagerListener : RequestListener {
  // The methods in the order they came, which shows whether an INVITE also reached the pager side.
  std::vector<std::string> methods;
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    methods.push_back(h->GetMethod() ? h->GetMethod() : "");
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

TEST_F(SimpleImChat, TheSharedTagSendsInvitesToChatAndMessagesToMessaging) {
  PagerListener pager;
  auto* processor = IMS_NEW(TYMEMLOG_CAT_IM, RequestProcessor);
  processor->SetRequestListener(&pager);
  // Opened after the chat's: without the split it would still take nothing.
  ASSERT_EQ(0, processor->Open(("sip:" + std::to_string(IMSConfigMgr::GetInstance()->GetSipPort()) +
                                ";type=\"+g.oma.sip-im\"").c_str()));
  // And once more with the chat's registration renewed after it.
  mgr_->DoForceCleanup();
  ASSERT_EQ(1, mgr_->DoRegInit());
  UdpPeer peer(LocalAddress());
  Send(peer, ImInvite(peer, "split-1", FirstText()));
  Run();
  EXPECT_EQ((std::vector<std::string>{"100", "180"}), Words(peer));
  EXPECT_TRUE(log_.Has("incoming:type1"));
  std::string message = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) +
                        " SIP/2.0\nVia: SIP/2.0/UDP " + peer.hostport() +
                        ";branch=z9hG4bK-split-m;rport\nMax-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b2\n"
                        "To: <sip:alice@example.org>\nCall-ID: split-m\nCSeq: 1 MESSAGE\n"
                        "Accept-Contact: *;+g.oma.sip-im\nContent-Type: text/plain\nContent-Length: 2\n\nhi";
  // This request carries the same Accept-Contact tag as the INVITE before it, so the method is
  // what has to decide between the two services.
  Send(peer, message);
  Run();
  // The INVITE sent earlier is absent from this list, so the processor saw just the MESSAGE.
  EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), pager.methods);
  EXPECT_EQ((std::vector<std::string>{"200"}), Words(peer));
  // Closed first so that no further request comes in, then parted from the listener, which lives
  // on this function's stack. The delete uses the category the processor was allocated with, and
  // it has to happen here because the fixture doesn't know of the processor.
  processor->Close(nullptr);
  processor->SetRequestListener(nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, processor);
}

}  // namespace
