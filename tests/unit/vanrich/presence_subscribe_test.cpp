// The subscription side of the presence SIP layer against a scripted peer
// on the virtual clock: the SUBSCRIBE of each operator mode for one contact
// and for a list, the dialog's lifetime from its answer, failures, one
// subscription per contact, NOTIFYs handed to the enabler, removal and
// clean-up.
#include "presence_subscribe_doubles.h"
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

// One call of the response handler, reduced to the values the tests compare.
struct Delivered {
  ENABLER_SIP_MSG_RESPONSE_CODE kind;
  unsigned short status;
  unsigned int requestId;
};

// Stands in for the enabler: records the kinds and answers each NOTIFY 200.
struct Recorder : IMSPresenceSipResponseHandler {
  int imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind, unsigned short status,
                             char*, unsigned int requestId) override {
    // Recorded before the NOTIFY is answered, so the order in got is the order of delivery.
    got.push_back({kind, status, requestId});
    if (kind == eENABLER_NOTIFY_RECEIVED && mgr) {
      // The cast holds for this kind alone, where the message is the handler of the incoming
      // request. The answer has to go out before that handler is closed.
      auto* h = static_cast<RequestHandler*>(message);
      mgr->SvcMgrSendNotifyResponse(h, 200);
      h->Close();
    }
    return 1;
  }
  std::vector<Delivered> got;
  // Not owned. Make sets it anew for each manager, as the recorder answers NOTIFYs through it.
  IMSPresenceServiceMgr* mgr = nullptr;
};

// The SIP layer alone.
class PresenceSubscribe : public prestest::SubscribeTestBase {
 protected:
  void SetUp() override {
    SubscribeTestBase::SetUp();
    if (HasFatalFailure()) return;
    cfg_ = IMSConfigMgr::PeekInstance();
    ASSERT_NE(nullptr, cfg_);
    // The order matters: Make hands proc_ and cfg_ to the manager, so the processor must be open
    // and have its parameters by then.
    proc_ = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
    ASSERT_EQ(0, proc_->Open("PresenceSubscribeTest"));
    proc_->SetConfigurationParams(&cfg_->m_stAppConfigParams);
    Make(eIMS_OPRT_MODE_PELMAR);
  }
  // The manager was built on the processor, so it goes first, and both go before the base class
  // takes down what lies beneath them. The pointers are cleared so that nothing is deleted twice.
  void TearDown() override {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    mgr_ = nullptr;
    if (proc_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, proc_);
    proc_ = nullptr;
    SubscribeTestBase::TearDown();
  }
  // Replaces the manager by one for another operator mode; a test may call it repeatedly. The
  // settings are written before the new manager is made, so it starts out with them.
  void Make(unsigned mode, const char* agent = "", uint32_t gzip = 0) {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    cfg_->m_RcsCfg.eOperationMode = mode;
    cfg_->m_stPresenceSettings.dwFlag176 = gzip;
    // These seconds are added to the lifetime a peer grants; the lifetime tests below count on
    // exactly 30.
    cfg_->m_stPresenceSettings.ucSubscriptionMargin = 30;
    __strlcpy(cfg_->m_stPresenceSettings.szUserAgent, agent, sizeof cfg_->m_stPresenceSettings.szUserAgent);
    mgr_ = IMS_NEW(TYMEMLOG_CAT_CORE, IMSPresenceServiceMgr, &rec_, proc_, cfg_);
    rec_.mgr = mgr_;
    ASSERT_EQ(1, mgr_->SvcMgrInit());
  }
  std::string Bob() const { return "sip:bob@" + peer_.hostport(); }
  // The number of subscriptions the manager holds at the moment, which is how the tests see a
  // dialog appear and end.
  unsigned Dialogs() const { return mgr_->GetSubscribeList().Count(); }

  // Belongs to the configuration singleton and is not deleted here, unlike the next two, which
  // TearDown deletes.
  IMSConfigMgr* cfg_ = nullptr;
  RequestProcessor* proc_ = nullptr;
  IMSPresenceServiceMgr* mgr_ = nullptr;
  Recorder rec_;
};

// Checks the whole SUBSCRIBE, one row for each pair of operator mode and form, where the form is a
// single contact or a list.
TEST_F(PresenceSubscribe, RequestOfEachModeAndForm) {
  const std::string doc =
      "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list "
      "name=\"dummy-rfc5367\"><entry uri=\"sip:bob@x.net\"/></list></resource-lists>";
  struct Case {
    unsigned mode;
    bool list;
    const char* uriSuffix;
    // Null stands for the own identity with ";user=phone", which is known at run time and so
    // cannot be in the table.
    const char* from;  // the From without its tag
    const char* privacy;
    const char* agent;
    const char* acceptContact;
    bool gzipBody;
  };
  // All rows run with the same user agent and the same gzip flag. A "(none)" for the agent, or
  // false for gzipBody, therefore shows that the mode leaves the setting out, not that it was
  // unset.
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
    // The contact form asks with expiry 0, a single look at the state, while the list form asks
    // for 30 s and carries the document of entries as its body.
    if (c.list)
      ASSERT_EQ(1, mgr_->SvcMgrSubscribeUserList(target.c_str(), "presence", 30, 0x100001, doc.c_str()));
    else
      ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(target.c_str(), "presence", 0, 0x80001));
    auto sub = TakeSubscribe();
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(target + c.uriSuffix, sub->request_uri());
    const std::string from = H(*sub, "From");
    EXPECT_NE(std::string::npos, from.find(";tag=")) << from;  // the framework's tag survives
    // The value of the tag is not fixed, so its presence is checked above and the rest is compared
    // without it.
    const std::string bare = from.substr(0, from.find(";tag="));
    EXPECT_EQ(c.from ? std::string(c.from) : "<" + identity_ + ";user=phone>", bare);
    EXPECT_EQ("presence", H(*sub, "Event"));
    EXPECT_EQ(c.list ? "30" : "0", H(*sub, "Expires"));
    EXPECT_EQ("gzip", H(*sub, "Accept-Encoding"));
    EXPECT_EQ(c.privacy, H(*sub, "Privacy"));
    // For Norvane and for lists this test makes no statement about the header.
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
      // A packed body is unpacked first, so both branches end in the same comparison with the
      // original document.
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

// The dialog is kept for the granted time plus the margin. The test looks one second before and
// one second after that end.
TEST_F(PresenceSubscribe, AnswerSetsTheDialogsLifetime) {
  // Margin 30 s. {extra headers of the 200, asked expiry, lifetime in s}
  struct Case {
    const char* name;
    std::string extra;
    int asked;
    unsigned lifetime;
  };
  // Expires comes first, then Min-Expires, then the asked expiry, each plus 30 s: 100 gives 130,
  // 200 gives 230, and with neither header the asked 60 gives 90.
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
    // For a lifetime of 130 s the dialog is seen at 129 s and is gone at 131 s.
    Seconds(c.lifetime - 1);
    EXPECT_EQ(1u, Dialogs());
    Seconds(2);
    EXPECT_EQ(0u, Dialogs());
    EXPECT_TRUE(Requests("SUBSCRIBE").empty()) << "the layer does not subscribe again by itself";
  }
}

// A 423 that names a minimum leads to one new SUBSCRIBE with that value; the enabler hears just
// the final outcome.
TEST_F(PresenceSubscribe, MinExpiresIsAskedForAgainOnce) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80003));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  Reply(*sub, 423, "Min-Expires: 1800\n");
  auto again = TakeSubscribe();
  ASSERT_NE(nullptr, again);
  // The peer's minimum of 1800 s takes the place of the 60 s first asked for.
  EXPECT_EQ("1800", H(*again, "Expires"));
  EXPECT_TRUE(rec_.got.empty()) << "the 423 the framework resolves is not reported";
  Reply(*again, 200, "Expires: 1800\n");
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_SUBSCRIBE_SUCCESS, rec_.got[0].kind);
  // 1800 s granted plus the margin of 30 s is 1830 s; this is one second less.
  Seconds(1829);
  EXPECT_EQ(1u, Dialogs());
  Seconds(2);
  EXPECT_EQ(0u, Dialogs());
}

TEST_F(PresenceSubscribe, FailuresEndTheDialogAndAreReported) {
  struct Case {
    int status;
    std::string extra;
    // True where a second SUBSCRIBE must come before the failure is reported.
    bool retried;
  };
  // The two 423 rows differ in Min-Expires: without it there is no value to ask again with, so the
  // failure is reported at once. The 503 is reported at once too, in spite of its Retry-After.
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
      // Sending the same minimum again shows that the new attempt is made once and does not go
      // round in a loop.
      Reply(*again, 423, c.extra);
    }
    ASSERT_EQ(1u, rec_.got.size());
    EXPECT_EQ(eENABLER_SUBSCRIBE_FAILURE, rec_.got[0].kind);
    EXPECT_EQ(c.status, rec_.got[0].status);
    EXPECT_EQ(0x80004u, rec_.got[0].requestId);
    // A failed subscription leaves the list at once, without the margin an answered one gets.
    EXPECT_EQ(0u, Dialogs());
  }
}

TEST_F(PresenceSubscribe, OneSubscriptionPerContactComparedWhole) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80005));
  ASSERT_NE(nullptr, TakeSubscribe());
  // A URI the first one's To contains as text is another contact.
  const std::string inside = "ob@" + peer_.hostport();
  // "ob@" and the host is the tail of bob's URI. A search for text within the To would take the
  // two for one contact and leave a single dialog.
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(inside.c_str(), "presence", 60, 0x80006));
  EXPECT_EQ(2u, Dialogs());
  // The same contact again replaces its subscription.
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 60, 0x80007));
  // The count alone cannot show a replacement, so the ids are looked up next: 0x80005 has to be
  // gone and 0x80007 present.
  EXPECT_EQ(2u, Dialogs());
  CommonComponentsBase* d = nullptr;
  // The getter returns a const list; the cast makes the lookup by id callable on it.
  IMSSubscribeList& list = const_cast<IMSSubscribeList&>(mgr_->GetSubscribeList());
  EXPECT_EQ(0, list.GetObjectMatchingParam(0x80005, &d));
  EXPECT_EQ(1, list.GetObjectMatchingParam(0x80007, &d));
  // The own identity may be subscribed more than once (lists).
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(identity_.c_str(), "presence", 60, 0x80008));
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(identity_.c_str(), "presence", 60, 0x80009));
  // Two contacts and two subscriptions to the own identity. Had the second of these replaced the
  // first, the count would be 3.
  EXPECT_EQ(4u, Dialogs());
}

TEST_F(PresenceSubscribe, UrisAreComparedWhole) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Angle brackets and parameters are dropped, the host is compared without regard to case, and a
  // URI without a scheme counts as sip. The case of the user part, another scheme, or a host that
  // merely begins alike keeps two URIs apart.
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
  // Removes the report of the answered SUBSCRIBE, so that the first entry below is the NOTIFY.
  rec_.got.clear();
  EXPECT_EQ(std::vector<int>{200}, Notify(*sub, "active;expires=600", "application/pidf+xml", Pidf(Bob())));
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_NOTIFY_RECEIVED, rec_.got[0].kind);
  EXPECT_EQ(0x8000Au, rec_.got[0].requestId);
  // "terminated" as a parameter value is no terminated state.
  Notify(*sub, "active;reason=terminated", "application/pidf+xml", Pidf(Bob()));
  // Had the parameter been read as the state, the dialog would have been left 30 s and be gone by
  // now.
  Seconds(31);
  EXPECT_EQ(1u, Dialogs());
  // A final NOTIFY leaves the dialog 30 s.
  Notify(*sub, "terminated;reason=timeout", "application/pidf+xml", Pidf(Bob()));
  // 29 s and then 31 s after the final NOTIFY lie on either side of the 30 s. The 600 s granted
  // before no longer count.
  Seconds(29);
  EXPECT_EQ(1u, Dialogs());
  Seconds(2);
  EXPECT_EQ(0u, Dialogs());
}

TEST_F(PresenceSubscribe, RemovalNeedsASubscription) {
  // No subscription has this id, so the call returns 0.
  EXPECT_EQ(0, mgr_->SvcMgrUnSubscribeUsingRequestID(0x80099, 0));
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 600, 0x8000B));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  Reply(*sub, 200, "Expires: 600\n");
  ASSERT_EQ(1, mgr_->SvcMgrUnSubscribeUsingRequestID(0x8000B, 0));
  auto un = TakeSubscribe();
  ASSERT_NE(nullptr, un);
  EXPECT_EQ("0", H(*un, "Expires"));
  // The removal has to stay in the dialog of the first SUBSCRIBE. With another Call-ID the peer
  // would see a new subscription, and the old one would stay.
  EXPECT_EQ(H(*sub, "Call-ID"), H(*un, "Call-ID"));
}

// Sets up two subscriptions, one answered and one still waiting. The clean-up ends both but
// reports the waiting one alone, as the other has had its outcome.
TEST_F(PresenceSubscribe, CleanUpReportsAWaitingSubscribeOnceWithStatusZero) {
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(Bob().c_str(), "presence", 600, 0x8000C));
  auto answered = TakeSubscribe();
  ASSERT_NE(nullptr, answered);
  Reply(*answered, 200, "Expires: 600\n");
  const std::string carol = "sip:carol@" + peer_.hostport();
  ASSERT_EQ(1, mgr_->SvcMgrSubscribeUser(carol.c_str(), "presence", 600, 0x8000D));
  ASSERT_NE(nullptr, TakeSubscribe());
  // Drops the success of the answered subscription, so that what follows comes from the clean-up.
  rec_.got.clear();
  mgr_->SvcMgrDeInit();
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_SUBSCRIBE_FAILURE, rec_.got[0].kind);
  EXPECT_EQ(0, rec_.got[0].status);
  EXPECT_EQ(0x8000Du, rec_.got[0].requestId);
  EXPECT_EQ(0u, Dialogs());
  // A second clean-up finds nothing left to report, so the count stays at 1.
  mgr_->SvcMgrDeInit();
  EXPECT_EQ(1u, rec_.got.size());
}

}  // namespace
