// Subscriptions against sipp as the presence server, in Pelmar mode over
// TCP: a contact fetch whose NOTIFY comes before the 200 (answered once, its
// service reported), and a list SUBSCRIBE at the own URI (its body sent
// gzip-compressed) answered by one multipart NOTIFY with an RLMI part and
// 250 PIDF parts: one 200, then the host hears 100, 100 and 50 resources.
// The own URI's sipp first grants the publication that subscribing needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KPresService.h"
#include "SipMessage.h"
#include "SipStreamFramer.h"
#include "presence_notify_bodies.h"
#include "presence_task.h"
#include "reserve.h"
#include "sipp_runner.h"
#include "sipp_trace.h"

namespace {

using vanrichtest::Sipp;
using namespace presnotify;

// The own URI's server, for two calls: the PUBLISH granted for an hour
// (subscribing needs it); the list SUBSCRIBE answered 200, then the NOTIFY
// with the RLMI list and n PIDF parts, whose answer must be 200.
std::string ListScenario(int n) {
  // Short documents: sipp reads scenario files of at most 64 KiB.
  std::vector<std::pair<std::string, std::string>> resources, parts;
  for (int i = 0; i < n; ++i) resources.push_back({"sip:u" + std::to_string(i) + "@x.o", "c" + std::to_string(i)});
  parts.push_back({"Content-Type: application/rlmi+xml\r\n", Rlmi("sip:alice@example.org", resources)});
  for (int i = 0; i < n; ++i)
    parts.push_back({"Content-ID: <c" + std::to_string(i) + ">\r\n",
                     "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" + resources[i].first + "\"/>"});
  std::string body = Multipart(parts);
  // sipp sends its lines with CRLF itself.
  std::string lines;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find("\r\n", at);
    lines += body.substr(at, end - at) + "\n";
    at = end == std::string::npos ? body.size() : end + 2;
  }
  return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="presence list">
  <recv request="PUBLISH" optional="true" next="publish" />
  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp="eventlist" search_in="hdr" header="Supported:" check_it="true" assign_to="1" />
      <ereg regexp="gzip" search_in="hdr" header="Content-Encoding:" check_it="true" assign_to="2" />
      <ereg regexp="&lt;([^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="contact,curi" />
    </action>
  </recv>
  <Reference variables="1,2,contact" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:rls@[local_ip]:[local_port];transport=[transport]>
      Expires: 30
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      NOTIFY [$curi] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: [last_To:];tag=[pid]SIPpTag01[call_number]
      To: [last_From:]
      [last_Call-ID:]
      CSeq: 1 NOTIFY
      Contact: <sip:rls@[local_ip]:[local_port];transport=[transport]>
      Max-Forwards: 70
      Event: presence
      Subscription-State: active;expires=30
      Require: eventlist
      Content-Type: )" + MultipartType() + R"(
      Content-Length: [len]

)" + lines + R"(    ]]>
  </send>
  <recv response="200" />
  <nop next="end" />
  <label id="publish" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag02[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      SIP-ETag: once-1
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
  <label id="end" />
</scenario>
)";
}

using vanrichtest::SippReceived;

class PresenceSubscribe : public vanrichtest::PresenceTaskTest {};

TEST_F(PresenceSubscribe, SippServerAnswersAContactAndAListOverTcp) {
  testnet::ReservedAddress addr;
  testnet::ReservedPort ownPort(addr.Text()), bobPort(addr.Text());
  const std::string own = addr.Text() + ":" + std::to_string(ownPort.Number());
  StartTask({{"net.local_address", addr.Text()},
             {"sip.local_port", "0"},
             {"sip.transport", "tcp"},
             {"identity.public_user_id", "sip:alice@" + own},
             {"identity.private_user_id", "alice@example.org"},
             {"identity.home_domain", "example.org"},
             {"identity.password", "sipp-secret"},
             {"nv.ims_operation_mode", "0"},
             {"presence.volte_provisioned", "1"},
             {"presence.subscribe", "1"},
             {"presence.gzip", "1"},
             {"presence.throttle", "1"}});
  const std::string scenario = stateDir_ + "/uas_presence_list.xml";
  std::ofstream(scenario) << ListScenario(250);
  Sipp server;
  ASSERT_TRUE(server.Start(scenario, addr.Text(), ownPort.Number(), "", "t1", {"-m", "2"}));
  ASSERT_TRUE(server.WaitBound(addr.Text(), ownPort.Number(), true)) << server.Errors();
  ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 10));
  ASSERT_EQ(0, Publish(false));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 10)) << server.Errors();

  // One contact: the NOTIFY before the 200.
  {
    Sipp bob;
    ASSERT_TRUE(bob.Start("uas_presence_subscribe_one.xml", addr.Text(), bobPort.Number(), "", "t1"));
    ASSERT_TRUE(bob.WaitBound(addr.Text(), bobPort.Number(), true));
    std::string uri = "sip:bob@" + addr.Text() + ":" + std::to_string(bobPort.Number());
    ASSERT_EQ(0, KPresService_GetContactCap(handle_, uri.data(), nullptr));
    ASSERT_TRUE(Await([this] { return host_.Contacts() >= 1 && host_.Answers() >= 2; }, 15)) << bob.Errors();
    EXPECT_EQ(0, bob.Wait()) << bob.Errors();
    std::lock_guard<std::mutex> lock(host_.mu);
    EXPECT_EQ(200u, host_.answers[1].second);
    EXPECT_EQ("sip:bob@example.org", host_.contacts[0].first);
    EXPECT_EQ(std::vector<std::string>{"+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.ftstandfw\""},
              host_.contacts[0].second);
  }

  // The list at the own URI, answered by 250 resources in one NOTIFY.
  std::string a = "sip:u1@example.org", b = "sip:u2@example.org";
  char* contacts[] = {a.data(), b.data()};
  ASSERT_EQ(0, KPresService_GetContactListCap(handle_, contacts, 2, nullptr));
  ASSERT_TRUE(Await([this] { return host_.Lists() >= 3; }, 20)) << server.Errors();
  EXPECT_EQ(0, server.Wait()) << server.Errors();
  {
    std::lock_guard<std::mutex> lock(host_.mu);
    ASSERT_EQ(3u, host_.lists.size());
    EXPECT_EQ(100u, host_.lists[0].second.size());
    EXPECT_EQ(100u, host_.lists[1].second.size());
    EXPECT_EQ(50u, host_.lists[2].second.size());
    EXPECT_EQ("sip:u0@x.o", host_.lists[0].second.front());
    EXPECT_EQ("sip:u249@x.o", host_.lists[2].second.back());
  }
  // The list went gzip-compressed (the scenario checks Content-Encoding;
  // sipp's trace cuts a binary body at its first NUL, so only its start is
  // looked at here; the unit case inflates it whole).
  std::shared_ptr<vanstack::SipMessage> list;
  for (auto& m : SippReceived(server.dir()))
    if (m->IsRequest() && m->method() == "SUBSCRIBE") list = m;
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->Header("Content-Encoding"));
  EXPECT_EQ("gzip", *list->Header("Content-Encoding"));
  EXPECT_EQ(0u, list->body().rfind("\x1f\x8b", 0)) << "a gzip member";
  EXPECT_NE(std::string::npos, list->request_uri().find(";pres-list=dummy-rfc5367")) << list->request_uri();
}

}  // namespace
