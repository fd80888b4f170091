// Group chat on a live task (virtual clock, SIP on a loopback address, a
// scripted SIP peer playing the conference factory and focus): the
// conference-event subscription alone (headers, refresh, NOTIFYs by kind,
// the un-SUBSCRIBE and detachment), the CPM group INVITEs (types 2, 3 and
// 4), an incoming group invitation, the upgrade of a one-to-one chat, the
// participants the focus reports, and the refusals, with the tracker at
// zero after stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgr.h"
#include "IMSRcs.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "RcsCpmImSvcMgr.h"
#include "RcsImSubscribeService.h"
#include "rcs_init.h"
#include "service_task_fixture.h"
#include "session_doubles.h"
#include "sip_tcp_peer.h"

namespace {

using namespace sesstest;

// The literal form of the CPM session tag, with quotes and plain colons. SetUp gives the same
// string to StartDevice and to RcsMakeImManager, so the device and the manager work from one
// value.
constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
// The same tag as a request carries it in Accept-Contact: "*" stands for any contact address, and
// %3A is the percent-encoded colon of the value above. The incoming INVITEs of these tests send
// this form.
constexpr const char* kCpmAccept = "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"";

// What the host heard, as lines of text in order of arrival. The callbacks below are lambdas
// without captures, so they reach this log through their user-data pointer, which must therefore
// be a HostLog in both tables.
struct HostLog {
  std::vector<std::string> lines;
  // Appended in order of arrival, so back() is the newest session. A callback without a handle
  // adds nothing here, which is how Create recognises a refusal.
  std::vector<void*> handles;  // from slot 3 and slot 5
  KRCS_SESSION_INFO* offered = nullptr;
  void Add(std::string s) { lines.push_back(std::move(s)); }
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  // rfind with position 0 matches only at the start of a line. "participant:" thus counts the
  // reports of all participants, and "participant:sip:bob@x:2" only those of bob with state 2.
  size_t Count(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};
HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

// Filled by position, so the order of the entries is the contract. Counting from 0, slot 3 is the
// incoming invitation, slot 4 the replaced chat and slot 5 the result of a create request; the
// null slots are callbacks these tests do not take.
KRCS_IM_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO*, const char*, KRCS_CONTENT_INFO*) {
      // Session type, then participant count: a type 3 invitation with two listed participants
      // gives "incoming:3:2". The tests match this text exactly.
      Log(ud)->Add("incoming:" + std::to_string(info->eSessionType) + ":" + std::to_string(info->iParticipantListLen));
      for (uint32_t i = 0; i < info->iParticipantListLen; ++i)
        Log(ud)->Add(std::string("listed:") + info->pParticipantList[i].pURI);
      // The focus pointer may be null, so the line is written only when there is one.
      if (info->pConferenceFocusURI) Log(ud)->Add(std::string("focus:") + info->pConferenceFocusURI);
      Log(ud)->handles.push_back(info->pSessionHandle);
    },
    [](void* ud, void*, KRCS_SESSION_INFO* info) { Log(ud)->Add("replaced:" + std::to_string(info->eSessionType)); },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char*, void*) {
      // The status is logged before the handle is looked at, so a refused request still leaves a
      // line: "handle:0" for success, "handle:1" for the refusals tested below.
      Log(ud)->Add("handle:" + std::to_string(s));
      if (handle) Log(ud)->handles.push_back(handle);
    },
    nullptr,
};

// Also filled by position. A session reports here only if this table was given to it: by Create
// for outgoing chats, by AddSessionListener for incoming ones.
KRCS_IM_SESSION_LISTENER kSessionTable = {
    [](void*, void* ud) { Log(ud)->Add("established"); },
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    nullptr,
    nullptr,
    [](void*, void* ud, unsigned, unsigned code, const char*) { Log(ud)->Add("error:" + std::to_string(code)); },
    [](void*, void* ud, KRCS_PARTICIPANT* p, unsigned count) {
      // One callback can carry several participants, and each gets its own line, for example
      // "participant:sip:bob@x:2". A count over these lines is therefore a count of participants
      // told, not of callbacks.
      for (unsigned i = 0; i < count; ++i)
        Log(ud)->Add(std::string("participant:") + p[i].pURI + ":" + std::to_string(p[i].participantState));
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

// A TCP port that takes the MSRP connection of a chat and says nothing.
class MsrpSink {
 public:
  // The address structure starts zeroed, so bind asks for port 0 and the system picks a free one;
  // getsockname then reads back which. No accept is needed: once the socket listens, the system
  // completes the TCP handshake itself, and the chat sees its connection open.
  explicit MsrpSink(const char* addr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~MsrpSink() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One user with a single endpoint of the same entity; the status sits on the endpoint, not on the
// user. The text goes in without XML escaping, so an entity must not contain quotes, "&" or "<".
std::string User(const std::string& entity, const char* status) {
  return "<user entity=\"" + entity + "\"><endpoint entity=\"" + entity + "\"><status>" + status +
         "</status></endpoint></user>";
}
// The state is written as given, which lets a test send "full", "partial" or a word that is
// neither. Version and entity are fixed, so successive documents of one test all carry version 1.
std::string ConfDoc(const char* state, const std::string& users) {
  return std::string("<?xml version=\"1.0\"?><conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
                     "entity=\"sip:focus@x\" version=\"1\" state=\"") +
         state + "\"><users>" + users + "</users></conference-info>";
}
// An empty string becomes an entry without a uri attribute. List({"sip:bob@x", ""}) thus has two
// entries of which one names nobody, and List({}) is a well-formed list with no entries.
std::string List(const std::vector<std::string>& uris) {
  std::string d = "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
                  "xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\"><list>";
  for (const auto& u : uris) d += u.empty() ? "<entry/>" : "<entry uri=\"" + u + "\" cp:copyControl=\"to\"/>";
  return d + "</list></resource-lists>";
}

class GroupChatBase : public ServiceTaskTest {
 public:
  void Configure() override { zuDplTestSetSetting("identity.password", "secret"); }
  // The order matters: the device runs before the manager is made, and the listener is added
  // before Run so that it hears what the first run reports. The request processor is checked only
  // after Run, because the subscription tests pass it on directly.
  void SetUp() override {
    SipTaskTest::SetUp();
    StartDevice(kCpmTag);
    IMSImEnabler* made = RcsMakeImManager(kCpmTag, 1);
    ASSERT_NE(nullptr, made);
    mgr_ = Adopt<RcsCpmImSvcMgr>(made, 3);
    ASSERT_EQ(0, mgr_->AddListener(&kServiceTable, &log_));
    Run();
    ASSERT_NE(nullptr, mgr_->GetRequestProcessor());
  }
  // The manager goes before the device it was started on, the reverse of SetUp.
  void Stop() override {
    Release(mgr_);
    StopDevice();
  }
  void TearDown() override {
    SipTaskTest::TearDown();
    EndDevice({"identity.password"});
  }
  RCS_IM_CONFIG* Im() {
    return static_cast<RCS_IM_CONFIG*>(IMSConfigMgr::GetInstance()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  }
  // What the peer received, in order; the last of each word kept.
  std::vector<std::string> Words(UdpPeer& peer) {
    // A call takes what has arrived since the last one, so an empty result means silence since
    // then. Tests rely on this to drop expected traffic before they check what follows.
    std::vector<std::string> out;
    for (auto& m : peer.Receive()) {
      std::string w = Word(*m);
      // In SIP a SUBSCRIBE with Expires 0 ends the subscription. It gets a word of its own so that
      // counts of "SUBSCRIBE" cover only openings and refreshes.
      if (w == "SUBSCRIBE" && m->Header("Expires") && *m->Header("Expires") == "0") w = "UNSUBSCRIBE";
      out.push_back(w);
      // A newer message of the same word replaces the older one. A test that needs the first after
      // a second may have come must hold its own shared_ptr, as the "Held" variables do.
      last_[w] = m;
    }
    return out;
  }
  // Throws when no such word has been received. The reference is good only until the next message
  // of that word is collected.
  const vanstack::SipMessage& Last(const std::string& w) { return *last_.at(w); }
  static size_t CountOf(const std::vector<std::string>& words, const std::string& w) {
    return static_cast<size_t>(std::count(words.begin(), words.end(), w));
  }
  // A NOTIFY of the subscription the SUBSCRIBE opened.
  std::string Notify(UdpPeer& peer, const vanstack::SipMessage& sub, int cseq, const char* state,
                     const std::string& type, const std::string& body) {
    // The CSeq number also makes the Via branch, so each NOTIFY of a dialog needs a new one; a
    // repeated number would look like a retransmission of the earlier request.
    std::string t = "NOTIFY sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-n" + std::to_string(cseq) + ";rport\n";
    t += "Max-Forwards: 70\n";
    // The NOTIFY runs against the direction of the SUBSCRIBE, so the two parties swap: its To
    // becomes our From, and its From, with the subscriber's tag, becomes our To. A tag already in
    // To is cut off first; without one, find gives npos and the whole value stays.
    std::string to = *sub.Header("To");
    to = to.substr(0, to.find(";tag="));
    // The tag the focus's 200 (sippeer::Answer) gives.
    t += "From: " + to + ";tag=peer1\nTo: " + *sub.Header("From") + "\n";
    t += "Call-ID: " + *sub.Header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " NOTIFY\n";
    t += "Contact: <sip:focus@" + peer.hostport() + ">\nEvent: conference\n";
    // A null state leaves the header out altogether, which is a case of its own in the tests. An
    // empty type does the same for Content-Type.
    if (state) t += std::string("Subscription-State: ") + state + "\n";
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    // The length is that of the body as Crlf returns it, not of the text appended here, so a body
    // with bare line feeds is counted with its full line ends.
    return t + "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
  }
  // "passive" says this side waits for the connection, so an answer needs a port that listens, the
  // sink's. With "active" this side would open it, and the port named is not one the device
  // connects to. The m line and the path must name the same port.
  std::string ChatSdp(const std::string& setup, uint16_t port) {
    std::string a = LocalAddress();
    return "v=0\r\no=- 1 1 IN IP4 " + a + "\r\ns=-\r\nc=IN IP4 " + a + "\r\nt=0 0\r\nm=message " +
           std::to_string(port) + " TCP/MSRP *\r\na=accept-types:message/CPIM\r\na=path:msrp://" + a + ":" +
           std::to_string(port) + "/focus1;tcp\r\na=setup:" + setup + "\r\n";
  }
  // The cast relies on the manager holding only CPM sessions here. A null from the lookup stays
  // null, and the tests use that to see that a session is gone.
  RcsCpmImSession* Session(void* handle) {
    return static_cast<RcsCpmImSession*>(mgr_->GetSessionObjectBySessionHandle(handle));
  }
  // The handle does not come from CreateSession but through slot 5 while the task runs. The size
  // before and after tells a new handle from an older one still in the log: null means that this
  // request brought none.
  void* Create(KRCS_SESSION_CREATION_INFO& info) {
    size_t before = log_.handles.size();
    mgr_->CreateSession(nullptr, &kSessionTable, &log_, &info, nullptr, nullptr, nullptr);
    Run();
    return log_.handles.size() > before ? log_.handles.back() : nullptr;
  }
  // The parts of a multipart body: {type, disposition, body}.
  struct Part {
    std::string type, disposition, body;
  };
  // Splits a body as the device writes it. A Content-Type without a quoted boundary gives no
  // parts, so a test that expects two also proves that the body is a multipart one.
  static std::vector<Part> Parts(const vanstack::SipMessage& m) {
    std::vector<Part> out;
    std::string body = m.body();
    std::string ct = *m.Header("Content-Type");
    size_t b = ct.find("boundary=\"");
    if (b == std::string::npos) return out;
    // The search text boundary=" is 10 characters long, hence the offset to the value. A boundary
    // of "b1" gives the delimiter "--b1".
    std::string boundary = "--" + ct.substr(b + 10, ct.find('"', b + 10) - b - 10);
    size_t at = body.find(boundary);
    while (at != std::string::npos) {
      size_t start = at + boundary.size();
      // Two dashes right after the delimiter mark the closing one, as in "--b1--"; nothing behind
      // it is a part.
      if (body.compare(start, 2, "--") == 0) break;
      size_t next = body.find(boundary, start);
      std::string part = body.substr(start, next == std::string::npos ? std::string::npos : next - start);
      // The blank line separates headers and body. The body keeps the line break before the next
      // delimiter, so the tests search in it and do not compare it as a whole.
      size_t split = part.find("\r\n\r\n");
      std::string headers = part.substr(0, split);
      Part p;
      // A missing header gives an empty string. The last header has no line end left after the
      // split, so npos there means the value runs to the end of the headers.
      auto header = [&](const char* name) {
        size_t h = headers.find(name);
        if (h == std::string::npos) return std::string();
        size_t e = headers.find("\r\n", h);
        return headers.substr(h + strlen(name), e == std::string::npos ? std::string::npos : e - h - strlen(name));
      };
      p.type = header("Content-Type: ");
      p.disposition = header("Content-Disposition: ");
      p.body = split == std::string::npos ? "" : part.substr(split + 4);
      out.push_back(p);
      at = next;
    }
    return out;
  }

  RcsCpmImSvcMgr* mgr_ = nullptr;
  HostLog log_;
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
};

// ---------------------------------------------------------------------------
// The subscription alone

struct Recorder : SubscribeServiceListener {
  std::vector<std::string> events;
  int acceptContacts = 0;
  // Flattens the event into text: kind 5 with a document becomes "5:" and the document, an event
  // without content just its number, such as "1" or "6". The content is copied, so the log does
  // not depend on the event afterwards.
  void NotifySubscribtionEvent(void* event) override {
    auto* e = static_cast<RcsImSubscribeEvent*>(event);
    events.push_back(std::to_string(e->kind) + (e->content ? std::string(":") + e->content : std::string()));
  }
  // The subscription asks its listener to complete the SUBSCRIBE. The counter shows that it asks
  // once, and the made-up tag can be recognised on the wire.
  void SetAcceptContactHeader(CommonComponentsBase* c) override {
    ++acceptContacts;
    c->SetHeader("Accept-Contact", "*;+g.test", 0);
  }
};

class GroupChatSubscription : public GroupChatBase {
 public:
  // A subscription of rec's to the focus on the manager's processor; NULL
  // when it did not start (nothing is left then).
  RcsImSubcribeService* Subscribe(Recorder& rec, std::string& focus) {
    // The object is allocated under the IM category and must be deleted with IMS_TrackDelete under
    // the same one, or the tracker would not return to zero. On success that is the caller's task,
    // on failure it is done here.
    auto* sub = IMS_NEW(TYMEMLOG_CAT_IM, RcsImSubcribeService, &rec);
    if (sub->StartSubscribeService(focus.data(), mgr_->GetRequestProcessor(), IMSConfigMgr::GetInstance()) == 1)
      return sub;
    IMS_TrackDelete(TYMEMLOG_CAT_IM, sub);
    return nullptr;
  }
};

TEST_F(GroupChatSubscription, TheSubscribeCarriesItsHeadersAndIsRefreshedBeforeItExpires) {
  UdpPeer peer(LocalAddress());
  std::string focus = "sip:focus@" + peer.hostport();
  Recorder rec;
  RcsImSubcribeService* sub = Subscribe(rec, focus);
  ASSERT_NE(nullptr, sub);
  // The second start returns 0 and must not disturb the first: the peer sees a single SUBSCRIBE
  // below.
  EXPECT_EQ(0, sub->StartSubscribeService(focus.data(), mgr_->GetRequestProcessor(), IMSConfigMgr::GetInstance()))
      << "one subscription per object";
  Run();
  ASSERT_EQ((std::vector<std::string>{"SUBSCRIBE"}), Words(peer));
  // The refreshes replace the entry in last_, so this copy keeps the first SUBSCRIBE alive for
  // comparing the Call-ID later.
  const auto sHeld = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& s = *sHeld;
  EXPECT_EQ(focus, s.request_uri()) << "the focus as its Contact named it, nothing appended";
  EXPECT_EQ("conference", *s.Header("Event"));
  EXPECT_EQ("application/conference-info+xml", *s.Header("Accept"));
  EXPECT_EQ("300", *s.Header("Expires"));
  EXPECT_EQ("*;+g.test", *s.Header("Accept-Contact"));
  EXPECT_EQ(1, rec.acceptContacts);
  // The focus grants 4 s: the platform refreshes at 2 s, again and again.
  Send(peer, Answer(s, 200, "Contact: <" + focus + ">\nExpires: 4\n"));
  Run();
  EXPECT_EQ((std::vector<std::string>{"1"}), rec.events);
  // With the refresh due at 2000 ms, 1900 is just short of it and the 200 of the first round takes
  // the clock to 2100. That refresh is answered at 2100 and the next is due at 4100: the 1800 more
  // end at 3900, still silent, and the 200 of the second round reach it.
  Advance(1900);
  EXPECT_TRUE(Words(peer).empty()) << "no refresh before it is due";
  for (int round = 0; round < 2; ++round) {
    Advance(200);
    ASSERT_EQ((std::vector<std::string>{"SUBSCRIBE"}), Words(peer)) << "round " << round;
    const vanstack::SipMessage& r = Last("SUBSCRIBE");
    EXPECT_EQ(*s.Header("Call-ID"), *r.Header("Call-ID")) << "in the same dialog";
    EXPECT_NE(std::string::npos, r.Header("To")->find("tag="));
    Send(peer, Answer(r, 200, "Expires: 4\n"));
    Run();
    Advance(1800);
    EXPECT_TRUE(Words(peer).empty());
  }
  EXPECT_EQ((std::vector<std::string>{"1"}), rec.events) << "refreshes are the platform's own";
  // The end: one un-SUBSCRIBE, then nothing more.
  EXPECT_EQ(0, sub->StopSubscribeService(nullptr));
  // The call without a focus returned 0 and did not use up the stop, so this one still sends. The
  // one after it finds the subscription already ended.
  EXPECT_EQ(1, sub->StopSubscribeService(focus.c_str()));
  EXPECT_EQ(0, sub->StopSubscribeService(focus.c_str())) << "sent once";
  Run();
  ASSERT_EQ((std::vector<std::string>{"UNSUBSCRIBE"}), Words(peer));
  EXPECT_EQ("conference", *Last("UNSUBSCRIBE").Header("Event"));
  Send(peer, Answer(Last("UNSUBSCRIBE"), 200, "Expires: 0\n"));
  Run();
  // Ten seconds are well beyond the 4 s granted, so a refresh timer left running would have shown
  // itself.
  Advance(10000);
  EXPECT_TRUE(Words(peer).empty()) << "no refresh after the un-SUBSCRIBE";
  IMS_TrackDelete(TYMEMLOG_CAT_IM, sub);
}

TEST_F(GroupChatSubscription, NotifiesAreAnsweredOnceAndHandedOnByKind) {
  UdpPeer peer(LocalAddress());
  std::string focus = "sip:focus@" + peer.hostport();
  Recorder rec;
  RcsImSubcribeService* sub = Subscribe(rec, focus);
  ASSERT_NE(nullptr, sub);
  Run();
  Words(peer);
  const auto sHeld = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& s = *sHeld;
  const std::string doc = ConfDoc("full", User("sip:bob@x", "connected"));
  // An empty event means that the NOTIFY is answered but nothing is handed on. Kind 6 is the end
  // of the subscription and comes without the document even when there is one. A missing
  // Subscription-State counts as the end for the listener, yet the dialog stays: the "Terminated"
  // row after it is still answered 200.
  const struct {
    const char* name;
    const char* state;
    std::string type, body, event;
  } rows[] = {
      // Before the SUBSCRIBE's 200: taken all the same.
      {"BeforeThe200", "active;expires=300", "application/conference-info+xml", doc, "5:" + doc},
      {"Charset", "active", "application/conference-info+xml;charset=UTF-8", doc, "5:" + doc},
      {"CaseAndBlanks", "active", " Application/Conference-Info+XML ; charset=\"utf-8\"", doc, "5:" + doc},
      {"OtherType", "active", "application/pidf+xml", doc, ""},
      {"NoType", "active", "", doc, ""},
      {"NoBody", "active", "application/conference-info+xml", "", ""},
      {"NoState", nullptr, "application/conference-info+xml", doc, "6"},
      {"Terminated", "terminated;reason=noresource", "application/conference-info+xml", doc, "6"},
  };
  int cseq = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    rec.events.clear();
    Send(peer, Notify(peer, s, cseq++, r.state, r.type, r.body));
    Run();
    // True for the first row only, since cseq has just gone from 1 to 2. The SUBSCRIBE is answered
    // here, after its first NOTIFY, and the "1" this brings is taken out so that the row is
    // compared by its NOTIFY alone.
    if (cseq == 2) {
      Send(peer, Answer(s, 200, "Contact: <" + focus + ">\nExpires: 300\n"));
      Run();
      rec.events.erase(std::remove(rec.events.begin(), rec.events.end(), "1"), rec.events.end());
    }
    // A body of the wrong type, or none, still gets a 200: the content is dropped without failing
    // the transaction.
    EXPECT_EQ((std::vector<std::string>{"200"}), Words(peer)) << "one answer";
    EXPECT_EQ(r.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.event}, rec.events);
  }
  // After "terminated" the dialog is gone: the platform refuses what follows.
  Send(peer, Notify(peer, s, cseq++, "active", "application/conference-info+xml", doc));
  Run();
  EXPECT_EQ((std::vector<std::string>{"481"}), Words(peer));
  IMS_TrackDelete(TYMEMLOG_CAT_IM, sub);
}

TEST_F(GroupChatSubscription, ADeletedSubscriptionHearsNothingMore) {
  UdpPeer peer(LocalAddress());
  std::string focus = "sip:focus@" + peer.hostport();
  Recorder rec;
  RcsImSubcribeService* sub = Subscribe(rec, focus);
  ASSERT_NE(nullptr, sub);
  Run();
  Words(peer);
  const auto sHeld = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& s = *sHeld;
  Send(peer, Answer(s, 200, "Contact: <" + focus + ">\nExpires: 4\n"));
  Run();
  // Deleted without StopSubscribeService, while the dialog is up and a refresh is due in 2 s. From
  // here neither the timer nor an incoming request may reach the object or its listener.
  IMS_TrackDelete(TYMEMLOG_CAT_IM, sub);
  rec.events.clear();
  Send(peer, Notify(peer, s, 1, "active", "application/conference-info+xml", ConfDoc("full", "")));
  Run();
  // Runs past both the refresh at 2 s and the expiry at 4 s.
  Advance(5000);
  EXPECT_EQ((std::vector<std::string>{"481"}), Words(peer)) << "no refresh, and the NOTIFY finds no dialog";
  EXPECT_TRUE(rec.events.empty());
  // Nothing to subscribe with: refused without a word on the wire.
  Recorder other;
  RcsImSubcribeService bare(&other);
  EXPECT_EQ(0, bare.StartSubscribeService(nullptr, mgr_->GetRequestProcessor(), IMSConfigMgr::GetInstance()));
  EXPECT_EQ(0, bare.StartSubscribeService(focus.data(), static_cast<RequestProcessor*>(nullptr),
                                          IMSConfigMgr::GetInstance()));
  // Both starts failed, so there is no subscription to stop and the answer is 0. The object lives
  // on the stack and also shows that one that was never started can be destroyed.
  EXPECT_EQ(0, bare.StopSubscribeService(focus.c_str()));
  Run();
  EXPECT_TRUE(Words(peer).empty());
}

// ---------------------------------------------------------------------------
// CPM group sessions

class GroupChat : public GroupChatBase {
 public:
  // Factory and focus share the peer's address and differ only in the user part, so one socket
  // plays both and the request URI tells which was meant. The factory goes into the live
  // configuration, which needs the base SetUp first.
  void SetUp() override {
    GroupChatBase::SetUp();
    factory_ = "sip:factory@" + peer_.hostport();
    focus_ = "sip:focus@" + peer_.hostport();
    __strlcpy(Im()->conf_fcty_uri, factory_.c_str(), sizeof Im()->conf_fcty_uri);
  }
  // The factory is cleared while the configuration is still up, before the base takes the device
  // down.
  void TearDown() override {
    Im()->conf_fcty_uri[0] = '\0';
    GroupChatBase::TearDown();
  }
  // What the peer received over UDP and, for requests above the UDP
  // limit, over TCP on the same port.
  std::vector<std::string> Collect() {
    std::vector<std::string> out = Words(peer_);
    // A word that came by UDP this time is no longer marked as TCP, and one that came by TCP is
    // marked below. Reply thus follows the transport of the latest request of that word, not of an
    // earlier one.
    for (auto& w : out) overTcp_.erase(w);
    while (auto m = tcp_.Take()) {
      std::shared_ptr<vanstack::SipMessage> shared(std::move(m));
      out.push_back(Word(*shared));
      last_[Word(*shared)] = shared;
      overTcp_.insert(Word(*shared));
    }
    return out;
  }
  // Answers the request last seen as word on the transport it came by.
  void Reply(const std::string& word, const std::string& text) {
    if (overTcp_.count(word))
      tcp_.Send(text);
    else
      Send(peer_, text);
  }
  // Runs until every word wanted has arrived; all that arrived meanwhile.
  std::vector<std::string> WaitFor(const std::vector<std::string>& wanted) {
    // Collected across the polls, because each Collect empties the transports. The result can hold
    // more than was wanted; a test that compares it with exactly {"INVITE"} also proves that
    // nothing else came first.
    std::vector<std::string> got;
    bool ok = RunUntil([&] {
      for (auto& w : Collect()) got.push_back(w);
      for (auto& w : wanted)
        if (std::find(got.begin(), got.end(), w) == got.end()) return false;
      return true;
    });
    // A timeout is recorded as a failure but does not end the test, and the caller gets what did
    // arrive.
    EXPECT_TRUE(ok) << "waited for " << ::testing::PrintToString(wanted) << ", got " << ::testing::PrintToString(got);
    return got;
  }
  // The focus answers the last INVITE (it came over TCP) and the chat
  // connects; a group chat then subscribes.
  std::vector<std::string> Answer200(const std::string& contact = "", bool subscribes = true) {
    const vanstack::SipMessage& inv = Last("INVITE");
    std::string c = contact.empty() ? "<" + focus_ + ">;isfocus" : contact;
    // The answer is passive and names the sink, so the device opens the MSRP connection to it.
    Reply("INVITE", Answer(inv, 200, "Contact: " + c + "\nContent-Type: application/sdp\n", ChatSdp("passive", sink_.port())));
    std::vector<std::string> w = WaitFor(subscribes ? std::vector<std::string>{"ACK", "SUBSCRIBE"}
                                                     : std::vector<std::string>{"ACK"});
    // Takes what came after the wanted words, so that a surplus ACK or SUBSCRIBE shows up in the
    // counts of the caller.
    for (auto& more : Collect()) w.push_back(more);
    return w;
  }
  // The participants live at the peer's address as well, so an INVITE sent straight to one of them
  // arrives at the same socket.
  std::string Uri(const char* user) { return std::string("sip:") + user + "@" + peer_.hostport(); }

  // The declaration order is needed: members are initialised in this order, and tcp_ takes the
  // port that peer_ has already bound.
  UdpPeer peer_{LocalAddress()};
  sippeer::TcpPeer tcp_{LocalAddress(), peer_.port()};
  MsrpSink sink_{LocalAddress()};
  std::string factory_, focus_;
  std::set<std::string> overTcp_;
};

TEST_F(GroupChat, AGroupGoesToTheFactoryWithItsListSubscribesToTheFocusAndFollowsItsParticipants) {
  // KRCS_PARTICIPANT takes plain char pointers into these strings, so they must outlive the create
  // call and must not be changed meanwhile.
  std::string bob = Uri("bob"), carol = Uri("carol"), dave = Uri("dave");
  KRCS_PARTICIPANT p[2] = {{bob.data(), nullptr, 0}, {carol.data(), nullptr, 0}};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
  info.pParticipantList = p;
  info.iParticipantListLen = 2;
  void* h = Create(info);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Has("handle:0"));
  ASSERT_EQ((std::vector<std::string>{"INVITE"}), WaitFor({"INVITE"}));
  const vanstack::SipMessage& inv = Last("INVITE");
  EXPECT_EQ(factory_, inv.request_uri());
  EXPECT_EQ("recipient-list-invite", *inv.Header("Require"));
  EXPECT_EQ(std::string::npos, inv.Header("Contact")->find("rcse.ft")) << "a new group carries no FT IARIs";
  std::vector<Part> parts = Parts(inv);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ("application/sdp", parts[0].type);
  EXPECT_NE(std::string::npos, parts[0].body.find("closedgroupchat"));
  EXPECT_EQ("application/resource-lists+xml", parts[1].type);
  EXPECT_EQ("recipient-list", parts[1].disposition);
  EXPECT_NE(std::string::npos, parts[1].body.find("uri=\"" + bob + "\""));
  EXPECT_NE(std::string::npos, parts[1].body.find("uri=\"" + carol + "\""));
  // The focus answers: connected, then one SUBSCRIBE to its Contact.
  std::vector<std::string> words = Answer200("<" + focus_ + ">;isfocus");
  EXPECT_EQ(1u, CountOf(words, "ACK"));
  ASSERT_EQ(1u, CountOf(words, "SUBSCRIBE")) << ::testing::PrintToString(words);
  EXPECT_TRUE(log_.Has("established"));
  // Held because each NOTIFY below is built from this SUBSCRIBE, up to the one sent after the
  // session has ended.
  const auto subHeld = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& sub = *subHeld;
  EXPECT_EQ(focus_, sub.request_uri());
  EXPECT_EQ("conference", *sub.Header("Event"));
  EXPECT_EQ("300", *sub.Header("Expires"));
  EXPECT_NE(std::string::npos, sub.Header("Accept-Contact")->find("oma.cpm.session")) << "the calling side's CPM tag";
  Send(peer_, Answer(sub, 200, "Contact: <" + focus_ + ">\nExpires: 300\n"));
  Run();
  // Full: three connected. Partial: carol leaves, bob reported again.
  Send(peer_, Notify(peer_, sub, 1, "active", "application/conference-info+xml;charset=UTF-8",
                     ConfDoc("full", User(bob, "connected") + User(carol, "connected") + User(dave, "dialing-out"))));
  Run();
  EXPECT_TRUE(log_.Has("participant:" + bob + ":2"));
  EXPECT_TRUE(log_.Has("participant:" + carol + ":2"));
  EXPECT_TRUE(log_.Has("participant:" + dave + ":1"));
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  // The list has the order of the document and includes dave, who is still being dialled: being
  // listed does not require being connected.
  EXPECT_EQ((std::vector<std::string>{bob, carol, dave}), s->GetRemoteContactList()->Items());
  Send(peer_, Notify(peer_, sub, 2, "active", "application/conference-info+xml",
                     ConfDoc("partial", User(carol, "disconnected") + User(bob, "connected"))));
  Run();
  EXPECT_TRUE(log_.Has("participant:" + carol + ":3"));
  EXPECT_EQ(2u, log_.Count("participant:" + bob + ":2")) << "told again";
  // Carol's "disconnected" takes her off the list. Bob was there already, so his second report
  // reaches the host but adds no second entry.
  EXPECT_EQ((std::vector<std::string>{bob, dave}), s->GetRemoteContactList()->Items()) << "and listed once";
  // "terminated": answered, nobody told, the list kept.
  size_t told = log_.lines.size();
  // The document would remove dave if it were read. An unchanged log and list show that the body
  // of a terminating NOTIFY is ignored.
  Send(peer_, Notify(peer_, sub, 3, "terminated", "application/conference-info+xml",
                     ConfDoc("full", User(dave, "disconnected"))));
  Run();
  EXPECT_EQ(told, log_.lines.size());
  EXPECT_EQ((std::vector<std::string>{bob, dave}), s->GetRemoteContactList()->Items());
  words = Words(peer_);
  // One 200 for each of the three NOTIFYs, the terminating one included. They have waited at the
  // peer since the chat was set up.
  EXPECT_EQ(3u, CountOf(words, "200"));
  KRCS_SESSION_INFO* si = nullptr;
  ASSERT_EQ(0, mgr_->GetSessionInfo(h, &si));
  EXPECT_EQ(unsigned(KRCS_SESSION_TYPE_GROUP_CHAT), si->eSessionType);
  EXPECT_EQ(2u, si->iParticipantListLen);
  ASSERT_NE(nullptr, si->pConferenceFocusURI);
  EXPECT_EQ(focus_, si->pConferenceFocusURI);
  // The information comes from the manager and must be given back with the same handle, or its
  // memory would stay on the tracker.
  mgr_->FreeSessionInfo(h, si);
  // The end: BYE, and no un-SUBSCRIBE of a subscription the focus ended;
  // a late NOTIFY reaches nobody.
  mgr_->CloseSession(h, nullptr);
  Run();
  words = Words(peer_);
  EXPECT_EQ(1u, CountOf(words, "BYE")) << ::testing::PrintToString(words);
  // The host is told "closed", and the handle stops resolving, once the BYE has been answered.
  Send(peer_, Answer(Last("BYE"), 200));
  Run();
  EXPECT_TRUE(log_.Has("closed"));
  EXPECT_EQ(nullptr, Session(h));
  Send(peer_, Notify(peer_, sub, 4, "active", "application/conference-info+xml", ConfDoc("full", User(bob, "connected"))));
  Run();
  EXPECT_EQ((std::vector<std::string>{"481"}), Words(peer_)) << "the dialog went with the session";
}

TEST_F(GroupChat, TheSessionsEndSendsOneUnsubscribe) {
  std::string bob = Uri("bob"), carol = Uri("carol");
  KRCS_PARTICIPANT p[2] = {{bob.data(), nullptr, 0}, {carol.data(), nullptr, 0}};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
  info.pParticipantList = p;
  info.iParticipantListLen = 2;
  void* h = Create(info);
  ASSERT_NE(nullptr, h);
  WaitFor({"INVITE"});
  Answer200();
  const auto subHeld = last_.at("SUBSCRIBE");
  const vanstack::SipMessage& sub = *subHeld;
  Send(peer_, Answer(sub, 200, "Contact: <" + focus_ + ">\nExpires: 300\n"));
  Run();
  // Here the subscription is still running when the chat is closed, so the session itself has to
  // end it.
  mgr_->CloseSession(h, nullptr);
  std::vector<std::string> words = WaitFor({"BYE"});
  Send(peer_, Answer(Last("BYE"), 200));
  Run();
  // The un-SUBSCRIBE may arrive before or after the BYE, so what came during the wait and what
  // comes after it are counted together.
  for (auto& w : Words(peer_)) words.push_back(w);
  EXPECT_EQ(1u, CountOf(words, "UNSUBSCRIBE")) << ::testing::PrintToString(words);
  EXPECT_EQ(focus_, Last("UNSUBSCRIBE").request_uri());
  EXPECT_EQ(*sub.Header("Call-ID"), *Last("UNSUBSCRIBE").Header("Call-ID"));
  Send(peer_, Notify(peer_, sub, 9, "active", "application/conference-info+xml", ConfDoc("full", User(bob, "connected"))));
  Run();
  EXPECT_EQ((std::vector<std::string>{"481"}), Words(peer_)) << "the dialog is gone with the session";
  // This was the only NOTIFY of the test, so a line for bob could only come from a session that
  // had already ended.
  EXPECT_FALSE(log_.Has("participant:" + bob + ":2"));
}

TEST_F(GroupChat, AnUpgradeNamesTheOldChatInTheListAndReplacesIt) {
  std::string bob = Uri("bob"), carol = Uri("carol");
  KRCS_PARTICIPANT one{bob.data(), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  info.pParticipantList = &one;
  info.iParticipantListLen = 1;
  void* old = Create(info);
  ASSERT_NE(nullptr, old);
  WaitFor({"INVITE"});
  {
    const vanstack::SipMessage& inv = Last("INVITE");
    Reply("INVITE", Answer(inv, 200, "Contact: <" + bob + ">\nContent-Type: application/sdp\n", ChatSdp("passive", sink_.port())));
    WaitFor({"ACK"});
  }
  ASSERT_TRUE(log_.Has("established"));
  // Copied as strings now, because the old chat is closed before the test is over while both
  // values are compared with the group's INVITE.
  const std::string contribution = Session(old)->GetContributionId();
  const std::string conversation = Session(old)->GetConversationId();
  // The host keeps the one-to-one peer in the list: it is replaced.
  KRCS_PARTICIPANT p[2] = {{bob.data(), nullptr, 0}, {carol.data(), nullptr, 0}};
  EXPECT_EQ(0, mgr_->AddParticipants(old, p, 2, nullptr));
  Run();
  // One "handle:0" from the one-to-one chat and one from the group: the upgrade makes a second
  // session and does not change the first.
  ASSERT_EQ(2u, log_.Count("handle:0"));
  void* group = log_.handles.back();
  ASSERT_NE(old, group);
  ASSERT_EQ((std::vector<std::string>{"INVITE"}), WaitFor({"INVITE"}));
  const vanstack::SipMessage& inv = Last("INVITE");
  EXPECT_EQ(factory_, inv.request_uri());
  EXPECT_EQ(conversation, *inv.Header("Conversation-ID")) << "the conversation goes on";
  EXPECT_NE(contribution, *inv.Header("Contribution-ID"));
  EXPECT_NE(std::string::npos, inv.Header("Contact")->find("rcse.ft")) << "FT IARIs for type 3";
  std::vector<Part> parts = Parts(inv);
  ASSERT_EQ(2u, parts.size());
  // Bob's entry carries the Contribution-ID of the old chat, so the two can be linked, as in
  // uri="sip:bob@host;method=INVITE?Session-Replaces=id". Carol had no chat before and is listed
  // with her plain URI.
  EXPECT_NE(std::string::npos,
            parts[1].body.find("uri=\"" + bob + ";method=INVITE?Session-Replaces=" + contribution + "\""))
      << parts[1].body;
  EXPECT_NE(std::string::npos, parts[1].body.find("uri=\"" + carol + "\""));
  EXPECT_NE(nullptr, Session(old)) << "the old chat stays until the group is up";
  std::vector<std::string> words = Answer200();
  EXPECT_TRUE(log_.Has("replaced:3")) << ::testing::PrintToString(log_.lines);
  // The BYE may already have come with the words above. Waiting for it again would then time out,
  // since Collect hands out a message only once.
  if (CountOf(words, "BYE") == 0)
    for (auto& w : WaitFor({"BYE"})) words.push_back(w);
  EXPECT_EQ(1u, CountOf(words, "BYE")) << "the old chat is closed";
  EXPECT_EQ(1u, CountOf(words, "SUBSCRIBE"));
}

TEST_F(GroupChat, ARejoinGoesToTheFocusWithAnOfferOnlyAndSubscribesToNothing) {
  // One entry without a URI: a rejoin finds its group by the focus alone, and an entry that names
  // nobody does not make it fail.
  KRCS_PARTICIPANT none{nullptr, nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN;
  info.pParticipantList = &none;
  info.iParticipantListLen = 1;
  info.pConferenceFocusURI = focus_.data();
  void* h = Create(info);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ((std::vector<std::string>{"INVITE"}), WaitFor({"INVITE"}));
  const vanstack::SipMessage& inv = Last("INVITE");
  EXPECT_EQ(focus_, inv.request_uri());
  EXPECT_EQ("application/sdp", *inv.Header("Content-Type"));
  EXPECT_EQ(nullptr, inv.Header("Require"));
  EXPECT_NE(std::string::npos, inv.body().find("closedgroupchat"));
  // Told not to wait for a SUBSCRIBE, which would otherwise end in a timeout. The second on the
  // virtual clock below covers one sent late.
  std::vector<std::string> words = Answer200("", false);
  EXPECT_TRUE(log_.Has("established"));
  EXPECT_EQ(0u, CountOf(words, "SUBSCRIBE"));
  Advance(1000);
  EXPECT_EQ(0u, CountOf(Collect(), "SUBSCRIBE"));
  KRCS_SESSION_INFO* si = nullptr;
  ASSERT_EQ(0, mgr_->GetSessionInfo(h, &si));
  ASSERT_NE(nullptr, si->pConferenceFocusURI);
  EXPECT_EQ(focus_, si->pConferenceFocusURI);
  mgr_->FreeSessionInfo(h, si);
}

TEST_F(GroupChat, RefusedGroupRequestsReachSlotFiveWithoutAHandle) {
  // The two bad URIs: one has a query part, which could be confused with the header part the
  // upgrade adds to an entry, the other is 306 characters long (4 + 300 + 2).
  std::string bob = Uri("bob"), carol = Uri("carol"), bad = Uri("bad") + "?x=1";
  std::string longUri = "sip:" + std::string(300, 'l') + "@x";
  struct Row {
    const char* name;
    uint32_t type;
    std::vector<std::string> participants;
    const char* factory;
    const char* focus;
    int maxGroup;
  };
  // A null factory keeps the one from SetUp while "" clears it, and a maxGroup of 0 keeps the
  // configured limit. In "AboveMaxAdhocGroupSize" two participants meet a limit of 1.
  const Row rows[] = {
      {"NoFactory", KRCS_SESSION_TYPE_GROUP_CHAT, {bob, carol}, "", nullptr, 0},
      {"AboveMaxAdhocGroupSize", KRCS_SESSION_TYPE_GROUP_CHAT, {bob, carol}, nullptr, nullptr, 1},
      {"NoParticipants", KRCS_SESSION_TYPE_GROUP_CHAT, {}, nullptr, nullptr, 0},
      {"ParticipantWithQuery", KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND, {bob, bad}, nullptr, nullptr, 0},
      {"ParticipantTooLong", KRCS_SESSION_TYPE_GROUP_CHAT, {bob, longUri}, nullptr, nullptr, 0},
      {"RejoinWithoutFocus", KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN, {bob}, nullptr, nullptr, 0},
      {"NoChatType", KRCS_SESSION_TYPE_FT_SEND, {bob}, nullptr, nullptr, 0},
  };
  const int max = Im()->max_adhoc_group_size;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.factory) __strlcpy(Im()->conf_fcty_uri, r.factory, sizeof Im()->conf_fcty_uri);
    if (r.maxGroup) Im()->max_adhoc_group_size = r.maxGroup;
    std::vector<KRCS_PARTICIPANT> list;
    // The pointers lead into the strings of the row, which outlive the request. The cast only
    // satisfies the C structure.
    for (const auto& u : r.participants) list.push_back({const_cast<char*>(u.c_str()), nullptr, 0});
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = r.type;
    info.pParticipantList = list.empty() ? nullptr : list.data();
    info.iParticipantListLen = static_cast<uint32_t>(list.size());
    info.pConferenceFocusURI = const_cast<char*>(r.focus);
    log_.lines.clear();
    EXPECT_EQ(nullptr, Create(info));
    EXPECT_TRUE(log_.Has("handle:1")) << ::testing::PrintToString(log_.lines);
    EXPECT_TRUE(Collect().empty()) << "nothing on the wire";
    // Slot 0 is empty after each row, so a refused request does not leave a half-made session
    // behind.
    EXPECT_EQ(nullptr, mgr_->SessionAt(0)) << "no slot kept";
    // Both settings are put back after each row, so that a row fails for its own reason and not
    // for the one before it.
    __strlcpy(Im()->conf_fcty_uri, factory_.c_str(), sizeof Im()->conf_fcty_uri);
    Im()->max_adhoc_group_size = max;
  }
  // AddParticipants on nothing creates nothing.
  log_.lines.clear();
  EXPECT_EQ(1, mgr_->AddParticipants(nullptr, nullptr, 0, nullptr));
  Run();
  EXPECT_TRUE(log_.lines.empty());
}

// {name, body of the list part, offered, participants listed}
struct IncomingGroup {
  const char* name;
  std::string list;
  bool offered;
  std::vector<std::string> listed;
};
// GoogleTest finds this by argument-dependent lookup and prints the name of a case instead of its
// raw bytes.
void PrintTo(const IncomingGroup& c, std::ostream* os) { *os << c.name; }

class GroupChatIncoming : public GroupChat, public ::testing::WithParamInterface<IncomingGroup> {};

TEST_P(GroupChatIncoming, AResourceListMakesAGroupInvitation) {
  const IncomingGroup& c = GetParam();
  std::string a = LocalAddress();
  // The inviting side offers "active", so the device is the one that waits for the connection and
  // no sink is involved.
  std::string sdp = ChatSdp("active", 9);
  std::string body = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp +
                     "\r\n--b1\r\nContent-Type: application/resource-lists+xml\r\nContent-Disposition: recipient-list"
                     "\r\n\r\n" +
                     c.list + "\r\n--b1--\r\n";
  std::string t = "INVITE sip:alice@" + a + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
  t += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-g1;rport\nMax-Forwards: 70\n";
  // The name of the case goes into the Call-ID, which gives each invitation its own.
  t += "From: <sip:bob@example.org>;tag=bob1\nTo: <sip:alice@example.org>\nCall-ID: group-in-" +
       std::string(c.name) + "\nCSeq: 1 INVITE\n";
  t += "Contact: <" + focus_ + ">;isfocus\n";
  t += std::string("Accept-Contact: ") + kCpmAccept + "\nContribution-ID: gc1\nConversation-ID: gv1\n";
  t += "Content-Type: multipart/mixed;boundary=b1\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
  Send(peer_, t);
  Run();
  std::vector<std::string> words = Words(peer_);
  // Covers both outcomes: an offered case must have logged this exact type and count, and for a
  // refused one, whose list is empty, "incoming:3:0" must be absent.
  EXPECT_EQ(c.offered, log_.Has("incoming:3:" + std::to_string(c.listed.size()))) << ::testing::PrintToString(log_.lines);
  if (!c.offered) {
    // The refusal comes after the 180: a list that yields no usable participant turns the
    // invitation down with 488, and the host is not asked.
    EXPECT_EQ((std::vector<std::string>{"100", "180", "488"}), words);
    return;
  }
  for (const auto& u : c.listed) EXPECT_TRUE(log_.Has("listed:" + u)) << u;
  EXPECT_TRUE(log_.Has("focus:" + focus_));
  void* h = log_.handles.back();
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(c.listed, s->GetRemoteContactList()->Items());
  // Added before the chat is accepted, since "established" would otherwise have no listener to go
  // to.
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  mgr_->AcceptSession(h, nullptr);
  Run();
  Words(peer_);
  const auto okHeld = last_.at("200");
  const vanstack::SipMessage& ok = *okHeld;
  // The ACK is built from the 200 because that holds the tag the device chose. Only with it does
  // the chat count as established and the subscription start.
  Send(peer_, InDialog(peer_, ok, "ACK", 1, "g-ack"));
  Run();
  EXPECT_TRUE(log_.Has("established"));
  words = Words(peer_);
  ASSERT_EQ(1u, CountOf(words, "SUBSCRIBE")) << ::testing::PrintToString(words);
  EXPECT_EQ(focus_, Last("SUBSCRIBE").request_uri());
  EXPECT_EQ(nullptr, Last("SUBSCRIBE").Header("Accept-Contact")) << "the answering side adds no tag";
}

// The last argument names the tests after the cases. GoogleTest allows only letters, digits and
// underscores in such names, so a new case must keep to them.
INSTANTIATE_TEST_SUITE_P(
    Lists, GroupChatIncoming,
    ::testing::Values(IncomingGroup{"TwoEntries", List({"sip:bob@x", "sip:carol@x"}), true, {"sip:bob@x", "sip:carol@x"}},
                      IncomingGroup{"UriLessEntryPassedOver", List({"sip:bob@x", ""}), true, {"sip:bob@x"}},
                      IncomingGroup{"RepeatedEntryOnce", List({"sip:bob@x", "sip:bob@x"}), true, {"sip:bob@x"}},
                      IncomingGroup{"LongUriPassedOver",
                                    List({"sip:bob@x", "sip:" + std::string(300, 'c') + "@x"}), true, {"sip:bob@x"}},
                      // A list inside a list: the outer entries only.
                      IncomingGroup{"NestedLists",
                                    "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-"
                                    "lists\"><list><entry uri=\"sip:bob@x\"/><list><entry uri=\"sip:carol@x\"/>"
                                    "</list></list></resource-lists>",
                                    true, {"sip:bob@x"}},
                      IncomingGroup{"Empty", List({}), false, {}},
                      IncomingGroup{"OnlyUriLess", List({"", ""}), false, {}},
                      IncomingGroup{"Malformed", "<resource-lists><list><entry uri=", false, {}}),
    [](const ::testing::TestParamInfo<IncomingGroup>& i) { return std::string(i.param.name); });

TEST_F(GroupChat, ConferenceInformationOfEveryShapeIsReadOrDropped) {
  // The same kind of invitation as above with bob as the only entry, so the list starts at 1. The
  // chat is never accepted; the documents go straight into the session, without a NOTIFY around
  // them.
  std::string body = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + ChatSdp("active", 9) +
                     "\r\n--b1\r\nContent-Type: application/resource-lists+xml\r\n\r\n" + List({"sip:bob@x"}) +
                     "\r\n--b1--\r\n";
  std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
  t += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-ci;rport\nMax-Forwards: 70\n";
  t += "From: <sip:bob@example.org>;tag=bob1\nTo: <sip:alice@example.org>\nCall-ID: conf-info-1\nCSeq: 1 INVITE\n";
  t += "Contact: <" + focus_ + ">;isfocus\nContribution-ID: ci1\nConversation-ID: cv1\n";
  t += std::string("Accept-Contact: ") + kCpmAccept + "\n";
  t += "Content-Type: multipart/mixed;boundary=b1\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
  Send(peer_, t);
  Run();
  ASSERT_FALSE(log_.handles.empty());
  void* h = log_.handles.back();
  RcsCpmImSession* s = Session(h);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, mgr_->AddSessionListener(h, &kSessionTable, &log_));
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += User("sip:u" + std::to_string(i) + "@x", "connected");
  // 4102 characters in all (4 + 4096 + 2), far more than the list takes. Such a user is neither
  // listed nor told to the host.
  const std::string huge = "sip:" + std::string(4096, 'h') + "@x";
  // The listed numbers build on each other, so the order of the rows matters: bob from the
  // invitation is 1, carol makes 2 although she is reported twice, and the thousand users make
  // 1002. A "full" document adds to the list and does not remove bob and carol, whom it leaves
  // out.
  const struct {
    const char* name;
    std::string doc;
    size_t told;
    size_t listed;
  } rows[] = {
      {"Malformed", "<conference-info><users><user entity=", 0, 1},
      {"UnknownState", ConfDoc("sideways", User("sip:carol@x", "connected")), 0, 1},
      {"DuplicateUsers", ConfDoc("partial", User("sip:carol@x", "connected") + User("sip:carol@x", "connected")), 2, 2},
      {"FourKiBUri", ConfDoc("partial", User(huge, "connected")), 0, 2},
      {"ThousandUsers", ConfDoc("full", thousand), 1000, 1002},
      {"Empty", "", 0, 1002},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The log grows over the rows, so what a row told the host is the difference.
    const size_t before = log_.Count("participant:");
    s->GetContactListFromNotifyContent(r.doc.c_str());
    EXPECT_EQ(r.told, log_.Count("participant:") - before);
    EXPECT_EQ(r.listed, s->GetRemoteContactList()->Items().size());
  }
  // Nothing to compare here: a null document must simply return.
  s->GetContactListFromNotifyContent(nullptr);
}

TEST(GroupChatParticipants, TheHostStateOfEachStatus) {
  // 0, 1 and 2 become 1, 2 and 3, the host states seen above for dialling out, connected and
  // disconnected. A status outside these three, such as 3 or 99, gives 0.
  const std::pair<unsigned, uint32_t> rows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {99, 0}};
  for (const auto& r : rows) EXPECT_EQ(r.second, RcsChatParticipantState(r.first)) << r.first;
  RcsChatParticipants list;
  EXPECT_TRUE(list.Add("sip:a@x"));
  // A repeated URI counts as success, although it is stored only once: false means the URI was not
  // acceptable, not that it was already there.
  EXPECT_TRUE(list.Add("sip:a@x"));
  EXPECT_FALSE(list.Add(""));
  EXPECT_FALSE(list.Add(nullptr));
  EXPECT_FALSE(list.Add(std::string(300, 'a').c_str()));
  // A line break inside a URI is refused, as it would end the line of any header the URI were
  // written into.
  EXPECT_FALSE(list.Add("sip:a\r\n@x"));
  EXPECT_EQ(1u, list.Items().size());
  list.Remove("sip:A@x");
  EXPECT_EQ(1u, list.Items().size()) << "exact comparison";
  list.Remove("sip:a@x");
  EXPECT_TRUE(list.Items().empty());
}

}  // namespace
