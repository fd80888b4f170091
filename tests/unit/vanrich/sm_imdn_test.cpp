// Disposition notifications of standalone messaging against a scripted
// loopback peer: the delivery IMDN of a received message (when asked and
// configured; its Request-URI, ids and document), the display IMDN the
// host asks for (request 13), and the services of unanswered IMDNs.
#include "sm_rx_doubles.h"

namespace {

using smtest::SmRxTest;

class SmImdn : public SmRxTest {
 protected:
  // The CPIM text of a message asking for delivery and display.
  static std::string Asking(const std::string& imdnExtra = "", const std::string& id = "m123") {
    return Cpim("text/plain", "hello alice",
                "imdn.Disposition-Notification: positive-delivery, display\r\n" + imdnExtra,
                "2026-01-02T03:04:05Z", id);
  }
  static std::string H(const vanstack::SipMessage& m, const char* name) {
    const std::string* v = m.Header(name);
    return v ? *v : "(none)";
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(SmImdn, DeliveryNotificationGoesBackBeforeTheMessageIsReported) {
  SetDispositions(1, 0);
  ASSERT_NE(nullptr, MakeRx(smtest::kCpmTag.c_str()));
  // The report order: the IMDN left before the host heard of the message.
  size_t sentBeforeReport = 0;
  static size_t* seen = nullptr;
  seen = &sentBeforeReport;
  static RcsSmPagerMode* pager = nullptr;
  pager = mgr_->GetPagerModeObj();
  auto record = host_.table.HandleIncomingMessage;
  static decltype(record) inner = nullptr;
  inner = record;
  host_.table.HandleIncomingMessage = [](void* ud, KRCS_SM_INCOMING_MSG_INFO* m) {
    *seen = pager->DispositionServiceCount();
    inner(ud, m);
  };
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking(), "Accept-Contact: *;+g.oma.sip-im\r\nConversation-ID: c9\r\n"
                                                            "InReplyTo-Contribution-ID: r9\r\n")));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(1u, sentBeforeReport);
  ASSERT_EQ(1u, requests_.size());
  const vanstack::SipMessage& imdn = *requests_[0];
  EXPECT_EQ("MESSAGE", imdn.method());
  EXPECT_EQ(Bob(), imdn.request_uri()) << "no route and no device id: the sender";
  EXPECT_EQ("message/CPIM", H(imdn, "Content-Type"));
  EXPECT_EQ("CPM-client/OMA1.0", H(imdn, "User-Agent"));
  EXPECT_EQ("*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\"", H(imdn, "Accept-Contact"));
  EXPECT_EQ("c9", H(imdn, "Conversation-ID"));
  EXPECT_EQ("r9", H(imdn, "InReplyTo-Contribution-ID"));
  EXPECT_NE("(none)", H(imdn, "Contribution-ID"));
  const std::string& body = imdn.body();
  EXPECT_TRUE(Has(body, "To: <" + Bob() + ">")) << body;
  EXPECT_TRUE(Has(body, "From: <sip:alice@example.org>")) << body;
  EXPECT_TRUE(Has(body, "Content-Type: message/imdn+xml")) << body;
  EXPECT_TRUE(Has(body, "Content-Disposition: notification")) << body;
  EXPECT_TRUE(Has(body, "<message-id>m123</message-id>")) << body;
  EXPECT_TRUE(Has(body, "<recipient-uri>sip:alice@example.org</recipient-uri>")) << body;
  EXPECT_TRUE(Has(body, "<datetime>2026-01-02T03:04:05Z</datetime>")) << "the message's date" << body;
  EXPECT_TRUE(Has(body, "<delivered/>")) << body;
  EXPECT_FALSE(Has(body, "imdn.Message-ID: m123")) << "the notification has an id of its own";
  // Its answer disposes of the service; nothing reaches the host.
  host_.Clear();
  peer_.SendTo(sippeer::Answer(imdn, 200), LocalAddress(), sipPort_);
  Run();
  EXPECT_EQ(0u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  EXPECT_TRUE(host_.heard.empty());
}

TEST_F(SmImdn, RequestUriFollowsTheRecordRouteThenTheSender) {
  SetDispositions(1, 0);
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  const std::string routed = "sip:route@" + peer_.hostport();
  struct Row {
    const char* name;
    std::string extra, uri;
  } rows[] = {{"record route", "imdn.IMDN-Record-Route: <" + routed + ">\r\n", routed}, {"sender", "", Bob()}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    requests_.clear();
    received_.clear();
    ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking(r.extra))));
    ASSERT_EQ(1u, requests_.size());
    EXPECT_EQ(r.uri, requests_[0]->request_uri());
    ASSERT_EQ(1u, received_.size());
    EXPECT_EQ(r.extra.empty() ? "" : routed, received_[0].recordRoute);
    peer_.SendTo(sippeer::Answer(*requests_[0], 200), LocalAddress(), sipPort_);
    Run();
  }
}

TEST_F(SmImdn, NoDeliveryNotificationUnlessAskedAndConfigured) {
  struct Row {
    const char* name;
    uint8_t send;
    std::string values;
    unsigned mode;
    size_t imdns;
  } rows[] = {{"not configured", 0, "positive-delivery", 0, 0},
              {"display only", 1, "display", 0, 0},
              {"delivery", 1, "positive-delivery", 0, 1},
              {"operator mode 6", 1, "positive-delivery", eIMS_OPRT_MODE_OTHER, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetDispositions(r.send, 0);
    SetMode(r.mode);
    ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
    requests_.clear();
    ASSERT_EQ(200, Deliver(Incoming("message/cpim",
                                    Cpim("text/plain", "x", "imdn.Disposition-Notification: " + r.values + "\r\n"),
                                    "Accept-Contact: *;+g.oma.sip-im\r\nConversation-ID: c1\r\n")));
    ASSERT_EQ(r.imdns, requests_.size());
    if (r.imdns && r.mode == eIMS_OPRT_MODE_OTHER) {
      EXPECT_EQ("(none)", H(*requests_[0], "Conversation-ID"));
      EXPECT_EQ("(none)", H(*requests_[0], "Contribution-ID"));
      EXPECT_EQ("CPM-client/OMA1.0", H(*requests_[0], "User-Agent"));
      EXPECT_EQ("*;+g.oma.sip-im", H(*requests_[0], "Accept-Contact"));
    }
  }
}

TEST_F(SmImdn, DisplayNotificationReportsRequest13WithAFreshTransaction) {
  ASSERT_NE(nullptr, MakeRx(smtest::kCpmTag.c_str()));
  KRCS_SM_NOTIFICATION_MESSAGE_INFO n{};
  std::string remote = Bob(), id = "m77", when = "2026-03-03T03:03:03Z";
  n.pRemoteContact = remote.data();
  n.pMsgID = id.data();
  n.pDateTime = when.data();
  struct Row {
    const char* name;
    uint8_t sendDisplay;
    bool null;
    int result, status;
    size_t imdns;
  } rows[] = {{"not configured", 0, false, 0, 0, 0},
              {"sent", 1, false, 0, 0, 1},
              {"no notification", 1, true, 1, KRCS_INVALID_ARGUMENT, 0}};
  unsigned last = mgr_->GetTransId();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetDispositions(0, r.sendDisplay);
    host_.Clear();
    requests_.clear();
    EXPECT_EQ(r.result, mgr_->RcsSmSvcMgr_SendDisplayNotification(r.null ? nullptr : &n, &host_));
    Collect();
    auto s = host_.Of("status");
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(r.status, s[0].status);
    EXPECT_EQ(last + 1, s[0].id) << "a fresh transaction id";
    last = s[0].id;
    ASSERT_EQ(r.imdns, requests_.size());
    if (r.imdns) {
      EXPECT_EQ(Bob(), requests_[0]->request_uri());
      const std::string& body = requests_[0]->body();
      EXPECT_TRUE(Has(body, "<message-id>m77</message-id>")) << body;
      EXPECT_TRUE(Has(body, "<displayed/>")) << body;
      EXPECT_TRUE(Has(body, "<recipient-uri>sip:alice@example.org</recipient-uri>")) << body;
      EXPECT_TRUE(Has(body, "<datetime>2026-03-03T03:03:03Z</datetime>")) << body;
    }
  }
  // Before the service is available: 12.
  mgr_->DoUnRegCleanup();
  host_.Clear();
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_SendDisplayNotification(&n, &host_));
  ASSERT_EQ(1u, host_.Of("status").size());
  EXPECT_EQ(KRCS_SERVICE_NOT_REGISTERED, host_.Of("status")[0].status);
}

// Two IMDNs in a row: two services with their own Contribution-IDs, each
// gone with its own answer; those never answered go with the manager.
TEST_F(SmImdn, EveryNotificationServiceIsDisposedOf) {
  SetDispositions(1, 0);
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking("", "a1"))));
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking("", "a2"))));
  ASSERT_EQ(2u, requests_.size());
  EXPECT_NE(H(*requests_[0], "Contribution-ID"), H(*requests_[1], "Contribution-ID"));
  EXPECT_EQ(2u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  peer_.SendTo(sippeer::Answer(*requests_[1], 200), LocalAddress(), sipPort_);
  Run();
  EXPECT_EQ(1u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  peer_.SendTo(sippeer::Answer(*requests_[0], 486), LocalAddress(), sipPort_);
  Run();
  EXPECT_EQ(0u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  // Unanswered: the manager's end takes them (the fixture's tracker checks).
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking("", "a3"))));
  EXPECT_EQ(1u, mgr_->GetPagerModeObj()->DispositionServiceCount());
}

TEST_F(SmImdn, UnansweredNotificationEndsOnItsTimer) {
  SetDispositions(1, 0);
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Asking())));
  EXPECT_EQ(1u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  Advance(40000);
  EXPECT_EQ(0u, mgr_->GetPagerModeObj()->DispositionServiceCount());
  EXPECT_TRUE(host_.Outcomes().empty());
}

}  // namespace
