// Pager-mode receiving against sipp on loopback: a sipp UAC sends each kind
// of body (CPIM text asking for notifications, one and two IMDNs, plain
// text, a group message with its recipient list, an image in CPIM, SDP
// beside CPIM, an XML type nobody takes) and checks the 200; where a
// delivery notification is due, a second sipp takes it and checks its
// Request-URI (the IMDN-Record-Route before the sender), message id and
// recipient. The task runs on its own thread on the real clock; each test
// has its own reserved 127.0.0.N.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSRcs.h"
#include "KRCSServices_dplctx.h"
#include "KSMService.h"
#include "RcsSmSvcMgr.h"
#include "reserve.h"
#include "sipp_runner.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::Sipp;

// Drives one parameterised test over a table of message bodies. The fixture brings up the platform
// task and one messaging manager, a scenario written for the case sends its body to the core's
// port, and the listener callbacks turn what they are given into strings that are compared with
// the case's list. The taker has to be bound before the sender starts, because the notification
// may leave as soon as the message is taken. The task's thread appends to Host while the test's
// thread reads it, so both go through its mutex.
const char kCpmTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";

// Building a std::string from a null pointer is undefined, so a null field reads as an empty
// string here.
std::string S(const char* s) { return s ? s : ""; }

// What the host heard, as words, guarded: callbacks run on the task's thread.
struct Host {
  // The callbacks capture nothing and reach their Host through ud, the second pointer given when
  // the listener is added. Entries not set here stay null, as table is value-initialised.
  Host() {
    table.HandleIncomingMessage = [](void* ud, KRCS_SM_INCOMING_MSG_INFO* m) {
      std::string h = "message";
      const KRCS_SM_MESSAGE_INFO* i = m->pMsgInfo;
      // File information wins over text: content that carries both is reported as a file, under
      // its content type.
      if (i && i->pContent && i->pContent->pFileInfo)
        h += " file " + S(i->pContent->pFileInfo->pContentType);
      else if (i && i->pContent)
        h += " text " + S(i->pContent->pTextMsg);
      // The enum is written as its number. In the cases below, asking for delivery and display
      // gives 4, delivery alone gives 2 and no request gives 1.
      if (i) h += " dn " + std::to_string(i->eDNReq) + " recipients " + std::to_string(i->iRecipientCount);
      static_cast<Host*>(ud)->Add(h);
    };
    table.HandleDispositionStatus = [](void* ud, const KRCS_DELIVERY_STATUS_INFO* list, unsigned n) {
      std::string h = "dispositions";
      // One callback makes one entry however long its list is, so two IMDNs reported together read
      // "dispositions s1:1 s2:5"; two separate callbacks would make two entries and fail the
      // comparison.
      for (unsigned k = 0; k < n; ++k) h += " " + S(list[k].pMsgID) + ":" + std::to_string(list[k].eMsgStatus);
      static_cast<Host*>(ud)->Add(h);
    };
  }
  void Add(const std::string& h) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(h);
  }
  // Returns a copy, so the caller can compare or print it after the lock is released.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mu);
    return heard;
  }
  KRCS_SM_SERVICE_LISTENER table{};
  std::mutex mu;
  std::vector<std::string> heard;
};

// The heard list is matched whole and in order; an empty one means the host must hear nothing. The
// name also becomes the test's suffix and part of the scenario's file name, so it must be unique
// and hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::string type;   // the MESSAGE's Content-Type
  std::string body;   // its body; "ROUTE" stands for the notification taker's address
  const char* imdn;   // the taker's scenario, or NULL when none is due
  std::vector<std::string> heard;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A blank line must part the message headers from the content headers. The newline before
// Content-Type makes it, so a non-empty imdn has to end in a newline of its own. Content-Length
// counts the content alone ("hello sipp" gives 10), so putting an address in place of ROUTE in the
// headers later leaves it correct.
std::string Cpim(const std::string& type, const std::string& content, const std::string& imdn) {
  return "From: <sip:bob@example.org>\nTo: <sip:alice@example.org>\nDateTime: 2026-01-02T03:04:05Z\n"
         "NS: imdn <urn:ietf:params:imdn>\nimdn.Message-ID: m-sipp-1\n" + imdn + "\nContent-Type: " + type +
         "\nContent-Length: " + std::to_string(content.size()) + "\n\n" + content;
}

// The status picks the element around it: "displayed" goes into display-notification, any other
// status into delivery-notification.
std::string Imdn(const std::string& id, const char* status) {
  std::string kind = std::string(status) == "displayed" ? "display" : "delivery";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>" + id +
         "</message-id><datetime>2026-01-01T00:00:00Z</datetime><recipient-uri>sip:bob@example.org</recipient-uri><" +
         kind + "-notification><status><" + status + "/></status></" + kind + "-notification></imdn>";
}

class SmReceiveSipp : public ::testing::TestWithParam<Case> {
 protected:
  // Makes no service modules at start-up; SetUp makes the one manager under test itself.
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };
  void SetUp() override {
    addr_ = address_.Text();
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vanrich-smrxsipp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/downloads");
    zuDplTestSetSetting("state_dir", dir_.c_str());
    zuDplTestSetSetting("fs.download_dir", (dir_ + "/downloads").c_str());
    zuDplTestSetSetting("net.local_address", addr_.c_str());
    // With 0 the core takes any free port; the number it got is read back at the end of SetUp.
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", "sipp-secret");
    // Counted before the manager exists, so that TearDown can expect the same number once it is
    // deleted.
    baselineSm_ = tymemlog_outstanding(TYMEMLOG_CAT_SM);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Idle();
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
    OnTask([&] {
      IMSConfigMgr* cfg = IMSConfigMgr::PeekInstance();
      cfg->GetAutoConfigStore()->Config_GetServices()->standaloneMsgAuth = 1;
      cfg->RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG{0, 0, 1, 0});
      mgr_ = dynamic_cast<RcsSmSvcMgr*>(RcsGetManagerMakers().pMakeSm(kCpmTag));
    });
    // Checked outside the lambda, because a fatal assertion returns only from the function it
    // stands in. The cast gives null for an object of another type too.
    ASSERT_NE(nullptr, mgr_);
    OnTask([&] {
      ASSERT_TRUE(mgr_->isRegistered());
      mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
    });
    corePort_ = zuDplGetSipLocalPort();
    ASSERT_NE(0, corePort_) << "the SIP core did not open";
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so mgr_ may still be null, which
  // delete accepts, and dir_ may be empty. The manager is deleted on the task, where it was made,
  // and before the RCS object.
  void TearDown() override {
    OnTask([this] {
      delete mgr_;
      mgr_ = nullptr;
      IMSRcs::DeleteRcsObject();
    });
    zuDplTestReset();
    EXPECT_EQ(baselineSm_, tymemlog_outstanding(TYMEMLOG_CAT_SM)) << "messaging objects left";
    // These are the keys SetUp sets; a setting added there needs its name here as well.
    for (const char* k : {"state_dir", "fs.download_dir", "net.local_address", "sip.local_port",
                          "identity.public_user_id", "identity.private_user_id", "identity.home_domain",
                          "identity.password"})
      zuDplTestSetSetting(k, nullptr);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  static void OnTask(std::function<void()> fn) { ASSERT_TRUE(vanrichtest::RunOnTask(std::move(fn))); }
  // Running out of time is no failure here; the caller's comparison shows what is missing. The
  // final Idle lets work already on the task finish, so an entry beyond the n expected is seen
  // too. With n of 0 the loop is not entered and Idle is the only wait.
  void AwaitHost(size_t n, int seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (host_.All().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Idle();
  }
  // The UAC scenario that sends this case's MESSAGE and checks the 200,
  // written for the case (the body is the case's own); its path as the
  // runner takes it, relative to the scenario directory.
  std::string WriteUac(const Case& c, const std::string& route) {
    std::string body = c.body;
    // Ends because the search is case-sensitive: the address put in starts with "sip:route@" and
    // so never matches ROUTE again.
    for (size_t at; (at = body.find("ROUTE")) != std::string::npos;) body.replace(at, 5, route);
    // sipp fills in the bracketed words. The From address carries the taker's port, not the
    // sending sipp's, so a notification addressed to the sender reaches the taker. A header check
    // that fails makes the call fail and sipp exit non-zero. Reference is there because sipp
    // rejects a variable that is assigned and never used.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"incoming " + std::string(c.name) +
        "\">\n<send retrans=\"500\">\n<![CDATA[\n"
        "MESSAGE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
        "Max-Forwards: 70\n"
        "From: <sip:bob@" + addr_ + ":" + std::to_string(imdnPort_.Number()) + ">;tag=[pid]SIPpTag00[call_number]\n"
        "To: <sip:alice@example.org>\n"
        "Call-ID: [call_id]\n"
        "CSeq: 1 MESSAGE\n"
        "Accept-Contact: *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.msg\"\n"
        "Conversation-ID: conv-sipp\n"
        "Content-Type: " + c.type + "\n"
        "Content-Length: [len]\n\n" + body + "\n]]>\n</send>\n"
        "<recv response=\"200\">\n<action>\n"
        "<ereg regexp=\"CPM-Serv/1\\.0\" search_in=\"hdr\" header=\"User-Agent:\" check_it=\"true\" assign_to=\"1\" />\n"
        "<ereg regexp=\"conv-sipp\" search_in=\"hdr\" header=\"Conversation-ID:\" check_it=\"true\" assign_to=\"2\" />\n"
        "</action>\n</recv>\n<Reference variables=\"1,2\" />\n</scenario>\n";
    std::string path = dir_ + "/uac_" + c.name + ".xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // sipp opens it.
    std::ofstream(path) << xml;
    // Start puts VANRICH_SCENARIOS before a path without a leading slash, so this one climbs out
    // of that folder and down into dir_.
    return std::filesystem::relative(path, VANRICH_SCENARIOS).string();
  }

  // Must stay above the two ports: members are initialised in the order of declaration, and both
  // ports are reserved on this address.
  testnet::ReservedAddress address_;
  testnet::ReservedPort uacPort_{address_.Text()};
  testnet::ReservedPort imdnPort_{address_.Text()};
  App app_;
  Host host_;
  RcsSmSvcMgr* mgr_ = nullptr;
  std::string addr_, dir_;
  int corePort_ = 0;
  unsigned baselineSm_ = 0;
};

TEST_P(SmReceiveSipp, EachBodyReachesTheHostAndItsNotificationGoesBack) {
  const Case& c = GetParam();
  Sipp taker;
  if (c.imdn) {
    // An empty remote leaves sipp without a target, as a server waiting for the notification.
    ASSERT_TRUE(taker.Start(c.imdn, addr_, imdnPort_.Number(), ""));
    ASSERT_TRUE(taker.WaitBound(addr_, imdnPort_.Number()));
  }
  const std::string route = "sip:route@" + addr_ + ":" + std::to_string(imdnPort_.Number());
  Sipp sender;
  ASSERT_TRUE(sender.Start(WriteUac(c, route), addr_, uacPort_.Number(), addr_ + ":" + std::to_string(corePort_)));
  // Zero means that the 200 came and its headers matched; otherwise the files sipp wrote are
  // printed.
  EXPECT_EQ(0, sender.Wait()) << sender.Errors();
  if (c.imdn) {
    EXPECT_EQ(0, taker.Wait()) << taker.Errors();
  }
  AwaitHost(c.heard.size(), c.heard.empty() ? 1 : 15);
  EXPECT_EQ(c.heard, host_.All());
}

// Two entries, one "to" and one "cc", which is why the group case expects 2 recipients where the
// other messages have 1.
const std::string kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
    "xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\"><list><entry uri=\"sip:carol@example.org\" cp:copyControl=\"to\"/>"
    "<entry uri=\"sip:dave@example.org\" cp:copyControl=\"cc\"/></list></resource-lists>";

// Wraps two notifications in one CPIM message. Unlike Cpim it gives the multipart no
// Content-Length, only one for each part, so the closing --bb-- marks its end.
std::string TwoImdns() {
  std::string parts;
  for (auto [id, status] : {std::pair{"s1", "delivered"}, std::pair{"s2", "displayed"}}) {
    std::string doc = Imdn(id, status);
    parts += "--bb\nContent-Type: message/imdn+xml\nContent-Disposition: notification\nContent-Length: " +
             std::to_string(doc.size()) + "\n\n" + doc + "\n";
  }
  return "From: <sip:bob@example.org>\nTo: <sip:alice@example.org>\nDateTime: 2026-01-02T03:04:05Z\n"
         "NS: imdn <urn:ietf:params:imdn>\nimdn.Message-ID: n-sipp\n\nContent-Type: multipart/mixed; boundary=bb\n\n" +
         parts + "--bb--";
}

// Cases with a null scenario start no taker. The last case still needs its 200, though the host
// must hear nothing of it.
INSTANTIATE_TEST_SUITE_P(
    Sm, SmReceiveSipp,
    ::testing::Values(
        Case{"CpimTextToTheRecordRoute", "message/CPIM",
             Cpim("text/plain", "hello sipp",
                  "imdn.Disposition-Notification: positive-delivery, display\nimdn.IMDN-Record-Route: <ROUTE>\n"),
             "sm_uas_imdn_route.xml", {"message text hello sipp dn 4 recipients 1"}},
        Case{"CpimTextToTheSender", "message/CPIM",
             Cpim("text/plain", "hello sipp", "imdn.Disposition-Notification: positive-delivery\n"),
             "sm_uas_imdn_sender.xml", {"message text hello sipp dn 2 recipients 1"}},
        Case{"OneImdn", "message/CPIM", Cpim("message/imdn+xml", Imdn("s0", "delivered"), ""), nullptr,
             {"dispositions s0:1"}},
        Case{"TwoImdns", "message/CPIM", TwoImdns(), nullptr, {"dispositions s1:1 s2:5"}},
        Case{"PlainText", "text/plain", "hello plain", nullptr, {"message text hello plain dn 1 recipients 1"}},
        Case{"GroupWithRecipientList", "multipart/mixed;boundary=\"gg\"",
             "--gg\nContent-Type: application/resource-lists+xml\nContent-Disposition: recipient-list\n\n" + kList +
                 "\n--gg\nContent-Type: message/CPIM\n\n" + Cpim("text/plain", "hi group", "") + "\n--gg--",
             nullptr, {"message text hi group dn 1 recipients 2"}},
        Case{"ImageInCpim", "message/CPIM", Cpim("image/jpeg", "JFIF-bytes-here", ""), nullptr,
             {"message file image/jpeg dn 1 recipients 1"}},
        Case{"SdpBesideCpim", "multipart/mixed;boundary=\"ss\"",
             "--ss\nContent-Type: application/sdp\n\nv=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\n--ss\nContent-Type: message/CPIM\n\n" +
                 Cpim("text/plain", "beside sdp", "") + "\n--ss--",
             nullptr, {"message text beside sdp dn 1 recipients 1"}},
        Case{"XmlNobodyTakes", "application/xml", "<a/>", nullptr, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
