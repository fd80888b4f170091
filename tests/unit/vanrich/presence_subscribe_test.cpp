// Presence subscriptions against a scripted peer on the virtual clock: the
// SUBSCRIBE of each operator mode for one contact and for a list, the
// dialog's lifetime from its answer, failures, one subscription per
// contact, NOTIFYs answered once and reported to the host, the host calls'
// refusals and the failure rules.
#include "presence_doubles.h"
#include "presence_notify_bodies.h"
#include "IMSMemTrack.h"
#include "IMSPresenceList.h"
#include "IMSPresenceNotify.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipCompression.h"

namespace {

using prestest::PresenceTest;
using namespace presnotify;

struct Delivered {
  ENABLER_SIP_MSG_RESPONSE_CODE kind;
  unsigned short status;
  unsigned int requestId;
};

// Stands in for the enabler: records the kinds and answers each NOTIFY 200.
struct Recorder : IMSPresenceSipResponseHandler {
  int imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind, unsigned short status,
                             char*, unsigned int requestId) override {
    got.push_back({kind, status, requestId});
    if (kind == eENABLER_NOTIFY_RECEIVED && mgr) {
      auto* h = static_cast<RequestHandler*>(message);
      mgr->SvcMgrSendNotifyResponse(h, 200);
      h->Close();
    }
    return 1;
  }
  std::vector<Delivered> got;
  IMSPresenceServiceMgr* mgr = nullptr;
};

// What the tests share: SUBSCRIBEs the peer got, NOTIFYs it sends.
class SubscribeTestBase : public PresenceTest {
 protected:
  std::vector<std::shared_ptr<vanstack::SipMessage>> Requests(const char* method) {
    Run();
    for (auto& m : peer_.Receive()) {
      if (m->IsRequest()) {
        bool again = false;
        for (auto& o : seen_) again = again || o->TopViaBranch() == m->TopViaBranch();
        if (!again) seen_.push_back(m);
      } else {
        answers_.push_back(m);
      }
    }
    std::vector<std::shared_ptr<vanstack::SipMessage>> out;
    for (auto& m : seen_)
      if (m->method() == method) out.push_back(m);
    return out;
  }
  std::shared_ptr<vanstack::SipMessage> TakeSubscribe() {
    auto all = Requests("SUBSCRIBE");
    if (all.empty()) return nullptr;
    auto last = all.back();
    seen_.clear();
    return last;
  }
  static std::string H(const vanstack::SipMessage& m, const char* name) {
    const std::string* v = m.Header(name);
    return v ? *v : std::string("(none)");
  }
  // A NOTIFY of the subscription sub (answered with tag peer1); returns the
  // final answers the library sent.
  std::vector<int> Notify(const vanstack::SipMessage& sub, const std::string& state, const std::string& type,
                          const std::string& body, const std::string& extra = "") {
    static int cseq = 0;
    std::string from = H(sub, "To");
    if (from.find("tag=") == std::string::npos) from += ";tag=peer1";
    std::string text = "NOTIFY sip:alice@127.0.0.1:" + std::to_string(sipPort_) + " SIP/2.0\n";
    text += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bKn" + std::to_string(++cseq) + "\n";
    text += "Max-Forwards: 70\nFrom: " + from + "\nTo: " + H(sub, "From") + "\nCall-ID: " + H(sub, "Call-ID") +
            "\nCSeq: " + std::to_string(cseq) + " NOTIFY\nContact: <sip:peer@" + peer_.hostport() +
            ">\nEvent: presence\n";
    if (!state.empty()) text += "Subscription-State: " + state + "\n";
    if (!type.empty()) text += "Content-Type: " + type + "\n";
    text += extra + "Content-Length: " + std::to_string(body.size()) + "\n\n";
    answers_.clear();
    peer_.Reply(sub, sippeer::Crlf(text) + body, sipPort_);
    std::vector<int> finals;
    for (int i = 0; i < 50 && finals.empty(); ++i) {
      Requests("NOTIFY");
      for (auto& a : answers_)
        if (a->status() >= 200 && H(*a, "CSeq").find("NOTIFY") != std::string::npos) finals.push_back(a->status());
      if (finals.empty()) Advance(10);
    }
    Run();
    Requests("NOTIFY");
    finals.clear();
    for (auto& a : answers_)
      if (a->status() >= 200 && H(*a, "CSeq").find("NOTIFY") != std::string::npos) finals.push_back(a->status());
    return finals;
  }

  std::vector<std::shared_ptr<vanstack::SipMessage>> seen_;
  std::vector<std::shared_ptr<vanstack::SipMessage>> answers_;
};

// The SIP layer alone.
class PresenceSubscribe : public SubscribeTestBase {
 protected:
  void SetUp() override {
    SubscribeTestBase::SetUp();
    if (HasFatalFailure()) return;
    cfg_ = IMSConfigMgr::PeekInstance();
    ASSERT_NE(nullptr, cfg_);
    proc_ = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
    ASSERT_EQ(0, proc_->Open("PresenceSubscribeTest"));
    proc_->SetConfigurationParams(&cfg_->m_stAppConfigParams);
    Make(eIMS_OPRT_MODE_PELMAR);
  }
  void TearDown() override {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    mgr_ = nullptr;
    if (proc_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, proc_);
    proc_ = nullptr;
    SubscribeTestBase::TearDown();
  }
  void Make(unsigned mode, const char* agent = "", uint32_t gzip = 0) {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    cfg_->m_RcsCfg.eOperationMode = mode;
    cfg_->m_stPresenceSettings.dwFlag176 = gzip;
    cfg_->m_stPresenceSettings.ucSubscriptionMargin = 30;
    __strlcpy(cfg_->m_stPresenceSettings.szUserAgent, agent, sizeof cfg_->m_stPresenceSettings.szUserAgent);
    mgr_ = IMS_NEW(TYMEMLOG_CAT_CORE, IMSPresenceServiceMgr, &rec_, proc_, cfg_);
    rec_.mgr = mgr_;
    ASSERT_EQ(1, mgr_->SvcMgrInit());
  }
  std::string Bob() const { return "sip:bob@" + peer_.hostport(); }
  unsigned Dialogs() const { return mgr_->GetSubscribeList().Count(); }

  IMSConfigMgr* cfg_ = nullptr;
  RequestProcessor* proc_ = nullptr;
  IMSPresenceServiceMgr* mgr_ = nullptr;
  Recorder rec_;
};

TEST_F(PresenceSubscribe, RequestOfEachModeAndForm) {
  const std::string doc =
      "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list "
      "name=\"dummy-rfc5367\"><entry uri=\"sip:bob@x.net\"/></list></resource-lists>";
  struct Case {
    unsigned mode;
    bool list;
    const char* uriSuffix;
    const char* from;  // the From without its tag
    const char* privacy;
    const char* agent;
    const char* acceptContact;
    bool gzipBody;
  };
  const Case cases[] = {
      {eIMS_OPRT_MODE_PELMAR, false, "", "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "(none)", "(none)",
       "(none)", false},
      {eIMS_OPRT_MODE_PELMAR, true, ";pres-list=dummy-rfc5367", "\"Anonymous\" <sip:anonymous@anonymous.invalid>",
       "(none)", "(none)", "(none)", true},
      {eIMS_OPRT_MODE_NORVANE, false, ";user=phone", nullptr, "id", "agent/1", "(none)", false},
      {eIMS_OPRT_MODE_NORVANE, true, ";user=phone", nullptr, "id", "agent/1", "(none)", false},
      {eIMS_OPRT_MODE_ZNT, false, "", "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "(none)", "agent/1",
       "*;+g.oma.sip-im;explicit;require", false},
      {eIMS_OPRT_MODE_ZNT, true, "", "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "(none)", "agent/1",
       "*;+g.oma.sip-im;explicit;require", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.list ? " list" : " contact"));
    Make(c.mode, "agent/1", 1);
    const std::string target = c.list ? identity_ : Bob();
    if (c.list)
      ASSERT_EQ(1, mgr_->SvcMgrSubscribeUserList(target.c_str(), "presence", 30, 0x100001, doc.c_str()));
    else
      ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(target.c_str(), "presence", 0, 0x80001));
    auto sub = TakeSubscribe();
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(target + c.uriSuffix, sub->request_uri());
    const std::string from = H(*sub, "From");
    EXPECT_NE(std::string::npos, from.find(";tag=")) << from;  // the framework's tag survives
    const std::string bare = from.substr(0, from.find(";tag="));
    EXPECT_EQ(c.from ? std::string(c.from) : "<" + identity_ + ";user=phone>", bare);
    EXPECT_EQ("presence", H(*sub, "Event"));
    EXPECT_EQ(c.list ? "30" : "0", H(*sub, "Expires"));
    EXPECT_EQ("gzip", H(*sub, "Accept-Encoding"));
    EXPECT_EQ(c.privacy, H(*sub, "Privacy"));
    if (!c.list && c.mode != eIMS_OPRT_MODE_NORVANE) {
      EXPECT_EQ("(none)", H(*sub, "P-Preferred-Identity"));
    }
    EXPECT_EQ(c.agent, H(*sub, "User-Agent"));
    EXPECT_EQ(c.acceptContact, H(*sub, "Accept-Contact"));
    if (c.mode == eIMS_OPRT_MODE_ZNT) {
      EXPECT_NE(std::string::npos,
                H(*sub, "Contact").find("+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""));
    }
    if (c.list) {
      EXPECT_EQ("application/pidf+xml,application/rlmi+xml,multipart/related", H(*sub, "Accept"));
      EXPECT_EQ("eventlist", H(*sub, "Supported"));
      EXPECT_EQ("recipient-list-subscribe", H(*sub, "Require"));
      EXPECT_EQ("recipient-list", H(*sub, "Content-Disposition"));
      EXPECT_EQ("application/resource-lists+xml", H(*sub, "Content-Type"));
      std::string body = sub->body();
      if (c.gzipBody) {
        EXPECT_EQ("gzip", H(*sub, "Content-Encoding"));
        std::string plain;
        ASSERT_TRUE(vanstack::SipGzipDecode(body, plain));
        body = plain;
      } else {
        EXPECT_EQ("(none)", H(*sub, "Content-Encoding"));
      }
      EXPECT_EQ(doc, body);
    } else {
      EXPECT_EQ("application/pidf+xml", H(*sub, "Accept"));
      EXPECT_TRUE(sub->body().empty());
    }
  }
}

TEST_F(PresenceSubscribe, AnswerSetsTheDialogsLifetime) {
  // Margin 30 s. {extra headers of the 200, asked expiry, lifetime in s}
  struct Case {
    const char* name;
    std::string extra;
    int asked;
    unsigned lifetime;
  };
  const Case cases[] = {
      {"Expires 0: the margin only", "Expires: 0\n", 60, 30},
      {"Expires 100", "Expires: 100\n", 60, 130},
      {"Min-Expires when no Expires", "Min-Expires: 200\n", 60, 230},
      {"neither: the asked expiry", "", 60, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_.got.clear();
    ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", c.asked, 0x80002));
    auto sub = TakeSubscribe();
    ASSERT_NE(nullptr, sub);
    Reply(*sub, 200, c.extra);
    ASSERT_EQ(1u, rec_.got.size());
    EXPECT_EQ(eENABLER_SUBSCRIBE_SUCCESS, rec_.got[0].kind);
    EXPECT_EQ(0x80002u, rec_.got[0].requestId);  // also without Expires
    Seconds(c.lifetime - 1);
    EXPECT_EQ(1u, Dialogs());
    Seconds(2);
    EXPECT_EQ(0u, Dialogs());
    EXPECT_TRUE(Requests("SUBSCRIBE").empty()) << "the layer does not subscribe again by itself";
  }
}

TEST_F(PresenceSubscribe, MinExpiresIsAskedForAgainOnce) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80003));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  Reply(*sub, 423, "Min-Expires: 1800\n");
  auto again = TakeSubscribe();
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("1800", H(*again, "Expires"));
  EXPECT_TRUE(rec_.got.empty()) << "the 423 the framework resolves is not reported";
  Reply(*again, 200, "Expires: 1800\n");
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_SUBSCRIBE_SUCCESS, rec_.got[0].kind);
  Seconds(1829);
  EXPECT_EQ(1u, Dialogs());
  Seconds(2);
  EXPECT_EQ(0u, Dialogs());
}

TEST_F(PresenceSubscribe, FailuresEndTheDialogAndAreReported) {
  struct Case {
    int status;
    std::string extra;
    bool retried;
  };
  const Case cases[] = {{404, "", false}, {413, "", false}, {423, "", false}, {423, "Min-Expires: 1800\n", true},
                        {503, "Retry-After: 20\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    rec_.got.clear();
    ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80004));
    auto sub = TakeSubscribe();
    ASSERT_NE(nullptr, sub);
    Reply(*sub, c.status, c.extra);
    if (c.retried) {
      // A second 423 is a failure.
      auto again = TakeSubscribe();
      ASSERT_NE(nullptr, again);
      Reply(*again, 423, c.extra);
    }
    ASSERT_EQ(1u, rec_.got.size());
    EXPECT_EQ(eENABLER_SUBSCRIBE_FAILURE, rec_.got[0].kind);
    EXPECT_EQ(c.status, rec_.got[0].status);
    EXPECT_EQ(0x80004u, rec_.got[0].requestId);
    EXPECT_EQ(0u, Dialogs());
  }
}

TEST_F(PresenceSubscribe, OneSubscriptionPerContactComparedWhole) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80005));
  ASSERT_NE(nullptr, TakeSubscribe());
  // A URI the first one's To contains as text is another contact.
  const std::string inside = "ob@" + peer_.hostport();
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(inside.c_str(), "presence", 60, 0x80006));
  EXPECT_EQ(2u, Dialogs());
  // The same contact again replaces its subscription.
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80007));
  EXPECT_EQ(2u, Dialogs());
  CommonComponentsBase* d = nullptr;
  IMSSubscribeList& list = const_cast<IMSSubscribeList&>(mgr_->GetSubscribeList());
  EXPECT_EQ(0, list.GetObjectMatchingParam(0x80005, &d));
  EXPECT_EQ(1, list.GetObjectMatchingParam(0x80007, &d));
  // The own identity may be subscribed more than once (lists).
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(identity_.c_str(), "presence", 60, 0x80008));
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(identity_.c_str(), "presence", 60, 0x80009));
  EXPECT_EQ(4u, Dialogs());
}

TEST_F(PresenceSubscribe, UrisAreComparedWhole) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"sip:bob@x.co", "sip:bob@x.com", false},       {"<sip:bob@X.COM>;tag=1", "sip:bob@x.com", true},
      {"sip:bob@x.com;user=phone", "sip:bob@x.com", true}, {"sip:Bob@x.com", "sip:bob@x.com", false},
      {"tel:+1555", "sip:+1555", false},               {"bob@x.com", "sip:bob@x.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.same, IMSPresenceList::SameUri(IMSPresenceList::BareUri(c.a), IMSPresenceList::BareUri(c.b)));
  }
}

TEST_F(PresenceSubscribe, NotifyReachesTheEnablerWithItsDialogsId) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 600, 0x8000A));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  Reply(*sub, 200, "Expires: 600\n");
  rec_.got.clear();
  EXPECT_EQ(std::vector<int>{200}, Notify(*sub, "active;expires=600", "application/pidf+xml", Pidf(Bob())));
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_NOTIFY_RECEIVED, rec_.got[0].kind);
  EXPECT_EQ(0x8000Au, rec_.got[0].requestId);
  // "terminated" as a parameter value is no terminated state.
  Notify(*sub, "active;reason=terminated", "application/pidf+xml", Pidf(Bob()));
  Seconds(31);
  EXPECT_EQ(1u, Dialogs());
  // A final NOTIFY leaves the dialog 30 s.
  Notify(*sub, "terminated;reason=timeout", "application/pidf+xml", Pidf(Bob()));
  Seconds(29);
  EXPECT_EQ(1u, Dialogs());
  Seconds(2);
  EXPECT_EQ(0u, Dialogs());
}

TEST_F(PresenceSubscribe, RemovalNeedsASubscription) {
  EXPECT_EQ(0, mgr_->SvcMgrUnSubscribeUsingRequestID(0x80099, 0));
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 600, 0x8000B));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  Reply(*sub, 200, "Expires: 600\n");
  ASSERT_EQ(1, mgr_->SvcMgrUnSubscribeUsingRequestID(0x8000B, 0));
  auto un = TakeSubscribe();
  ASSERT_NE(nullptr, un);
  EXPECT_EQ("0", H(*un, "Expires"));
  EXPECT_EQ(H(*sub, "Call-ID"), H(*un, "Call-ID"));
}

TEST_F(PresenceSubscribe, CleanUpReportsAWaitingSubscribeOnceWithStatusZero) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 600, 0x8000C));
  auto answered = TakeSubscribe();
  ASSERT_NE(nullptr, answered);
  Reply(*answered, 200, "Expires: 600\n");
  const std::string carol = "sip:carol@" + peer_.hostport();
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(carol.c_str(), "presence", 600, 0x8000D));
  ASSERT_NE(nullptr, TakeSubscribe());
  rec_.got.clear();
  mgr_->SvcMgrDeInit();
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_SUBSCRIBE_FAILURE, rec_.got[0].kind);
  EXPECT_EQ(0, rec_.got[0].status);
  EXPECT_EQ(0x8000Du, rec_.got[0].requestId);
  EXPECT_EQ(0u, Dialogs());
  mgr_->SvcMgrDeInit();
  EXPECT_EQ(1u, rec_.got.size());
}

// Through the enabler and the host table.
class PresenceSubscribeEnabler : public SubscribeTestBase {
 protected:
  void PresenceSettings() override { Set("presence.subscribe", "1"); }
  void SetUp() override {
    SubscribeTestBase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartPresence());
  }
  // The host answers the trigger; a 200 allows subscribing.
  void Published() {
    ASSERT_EQ(0, Publish({&KRCSCAPABILITIES::bImSupported}));
    std::shared_ptr<vanstack::SipMessage> pub;
    for (int i = 0; i < 100 && !pub; ++i) {
      for (auto& m : Requests("PUBLISH")) pub = m;
      if (!pub) Advance(100);
    }
    ASSERT_NE(nullptr, pub);
    seen_.clear();
    Reply(*pub, 200, "Expires: 3600\nSIP-ETag: e1\n");
    ASSERT_EQ(1, enabler_->IsSubscribeAllowed());
    host_.Clear();
  }
  std::string Bob() const { return "sip:bob@" + peer_.hostport(); }
};

TEST_F(PresenceSubscribeEnabler, QueriesRefusedAtOnce) {
  // Before any PUBLISH 200 no query is sent.
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactCap(Bob().c_str(), nullptr));
  Published();
  struct Case {
    const char* name;
    std::string uri;
  };
  const std::vector<Case> bad = {
      {"empty", ""},
      {"control character", "sip:bob\x01@" + peer_.hostport()},
      {"question mark", Bob() + "?Subject=x"},
      {"angle", "sip:bob@" + peer_.hostport() + ">"},
      {"blank after at", "sip:bob@ " + peer_.hostport()},
      {"100 characters", "sip:" + std::string(96 - peer_.hostport().size(), 'b') + "@" + peer_.hostport()},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    host_.Clear();
    EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactCap(c.uri.c_str(), &host_));
    auto st = host_.Slot("status");
    ASSERT_EQ(1u, st.size());
    EXPECT_EQ(KRCS_INVALID_ARGUMENT, st[0].status);
    EXPECT_EQ(0u, st[0].requestId);
  }
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactCap(nullptr, nullptr));
  // Lists: too long, only empty entries, a bad entry.
  std::vector<std::string> many(501, Bob());
  std::vector<char*> ptrs;
  for (auto& s : many) ptrs.push_back(s.data());
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(ptrs.data(), 501, nullptr));
  std::string empty;
  char* onlyEmpty[] = {nullptr, empty.data()};
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(onlyEmpty, 2, nullptr));
  std::string badEntry = Bob() + "?x";
  char* withBad[] = {many[0].data(), badEntry.data()};
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(withBad, 2, nullptr));
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(nullptr, 2, nullptr));
  EXPECT_TRUE(Requests("SUBSCRIBE").empty());
}

TEST_F(PresenceSubscribeEnabler, ContactQueryReportsItsServices) {
  Published();
  // Separators before the at sign go; ";user=phone" is cut.
  const std::string asked = "sip:+1 (555) 123-4@" + peer_.hostport() + ";user=phone";
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactCap(asked.c_str(), &host_));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_CAP, st[0].cmd);
  EXPECT_EQ(KRCS_SUCCESS, st[0].status);
  const uint32_t id = st[0].requestId;
  EXPECT_NE(0u, id & 0x80000);
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ("sip:+15551234@" + peer_.hostport(), sub->request_uri());
  Reply(*sub, 200, "Expires: 0\n");
  auto resp = host_.Slot("response");
  ASSERT_EQ(1u, resp.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_CAP, resp[0].cmd);
  EXPECT_EQ(200u, resp[0].status);
  EXPECT_EQ(id, resp[0].requestId);
  const std::string bob = "sip:+15551234@" + peer_.hostport();
  // A NOTIFY the library cannot read is answered once, and nobody hears of it.
  EXPECT_EQ(std::vector<int>{415}, Notify(*sub, "active", "text/plain", "x"));
  EXPECT_TRUE(host_.Slot("contact").empty());
  EXPECT_EQ(std::vector<int>{200},
            Notify(*sub, "terminated;reason=timeout", "application/pidf+xml",
                   Pidf(bob, {{kMmtelId, "1.0", true}, {"org.openmobilealliance:IM-session", "2.0", false}})));
  auto heard = host_.Slot("contact");
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(bob, heard[0].presentities[0]);
  EXPECT_EQ((std::vector<std::string>{"+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";video", ""}),
            heard[0].tags);
}

TEST_F(PresenceSubscribeEnabler, ListQueryIsOneSubscribeAtTheOwnUri) {
  Published();
  std::string bob = Bob(), carol = "sip:carol@" + peer_.hostport(), empty;
  char* contacts[] = {bob.data(), nullptr, empty.data(), carol.data()};
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactListCap(contacts, 4, &host_));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_LIST_CAP, st[0].cmd);
  const uint32_t id = st[0].requestId;
  EXPECT_NE(0u, id & 0x100000);
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(identity_ + ";pres-list=dummy-rfc5367", sub->request_uri());
  EXPECT_NE(std::string::npos, sub->body().find("<entry uri=\"" + bob + "\"/><entry uri=\"" + carol + "\"/>"));
  Reply(*sub, 200, "Expires: 30\n");
  const std::string body = Multipart({{"Content-Type: application/rlmi+xml\r\n", Rlmi(identity_, {{bob, "b"}, {carol, "c"}})},
                                      {"Content-ID: <b>\r\n", Pidf(bob, {{kDpId, "1.0", false}})}});
  EXPECT_EQ(std::vector<int>{200}, Notify(*sub, "active;expires=30", MultipartType(), body));
  auto lists = host_.Slot("list");
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ(identity_, lists[0].listUri);
  EXPECT_EQ(id, lists[0].requestId);
  EXPECT_EQ(KRCS_PRES_SUBSCRIPTION_ACTIVE, lists[0].status);
  EXPECT_EQ((std::vector<std::string>{bob, ""}), lists[0].presentities);
}

TEST_F(PresenceSubscribeEnabler, NotAuthorizedForPresenceStopsPublishing) {
  Published();
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactCap(Bob().c_str(), &host_));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  peer_.Reply(*sub, sippeer::Answer(*sub, 403, "").replace(12, 6, "Not Authorized For Presence"), sipPort_);
  Run();
  auto resp = host_.Slot("response");
  ASSERT_EQ(1u, resp.size());
  EXPECT_EQ(403u, resp[0].status);
  EXPECT_EQ("NOT AUTHORIZED FOR PRESENCE", resp[0].reason);
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService());
  auto calls = prestest::MonitorCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("SUBSCRIBE 954", calls.back());
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactCap(Bob().c_str(), nullptr));
}

}  // namespace
