// Chats between two host programs in direct mode on loopback: opened,
// accepted, established and closed on both sides; rejected; cancelled
// before the answer; accepted at once by auto_accept. Every host stops with
// nothing left in the allocation tracker.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "HostProgram.h"
#include "autoconf_peer.h"
#include "reserve.h"
#include "session_hosts.h"
#include "sip_kamailio.h"

namespace {

using e2e::Find;
using e2e::HostProgram;
using e2e::QuitClean;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using nlohmann::json;
using testnet::ReservedAddress;
using testnet::ReservedPort;

// Starting a host and waiting for an ordinary event have separate limits. The waits for ready and
// chat_available use the first, the default of WaitChat and WaitRequest is tied to the second, and
// both values come from the shared session helpers, so the chat suites keep the same patience.
constexpr int kStartMs = e2e::kSessionStartMs;
constexpr int kEventMs = e2e::kSessionEventMs;

// A chat host: direct mode on its own address, or registered.
struct ChatHost : SessionHost {
  // The capability is passed with its TOML quotes because it lands inside a list. extraHost is raw
  // settings text, so each line in it has to bring its own newline, as in "auto_accept =
  // [\"chat\"]\n". Without a registrar port the host runs in direct mode.
  ChatHost(const TempDir& dir, const std::string& name, const std::string& extraHost = "",
           const ReservedPort* registrar = nullptr)
      : SessionHost(dir, name, "\"im\"", extraHost, registrar) {}
};

// Matches on the name and the chat number together, so an event of another chat cannot satisfy the
// wait: when waiting for chat_closed of 2, a chat_closed of 1 is passed over. An event without an
// id reads as -1 and does not match a real number. Callers test a field of the result with a
// failing default, which turns a wait that ran out into a failed check.
json WaitChat(HostProgram& p, const std::string& name, int id, int ms = kEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; }, ms);
}

// The answer to a command is a chat_request event that repeats the command's word. The word is
// part of the match because one chat gets several of them, for instance accept and later close
// under the same number. It tells only how the command was taken; the change of the chat itself
// comes as its own event.
json WaitRequest(HostProgram& p, const std::string& request, int id) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "chat_request" && j.value("id", -1) == id && j.value("request", "") == request;
  });
}


// Both ready; alice opens a chat with bob: alice's number and bob's.
void Open(ChatHost& alice, ChatHost& bob, int* aliceId, int* bobId) {
  // Both ends must be up before the INVITE leaves, since nothing here repeats the open if bob is
  // not yet listening. An ASSERT in this helper returns from the helper alone, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE: otherwise a test would go on with both numbers
  // still 0.
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  alice.program.Send("chat open " + bob.Uri("bob"));
  // The opening event is where alice learns the number of her chat, so it is read before anything
  // that is matched by number. A missing id reads as 0, which the check for a number above 0
  // rejects.
  json opening = WaitEvent(alice.program, "chat_opening");
  *aliceId = opening.value("id", 0);
  ASSERT_GT(*aliceId, 0) << opening.dump();
  json created = WaitChat(alice.program, "chat_created", *aliceId);
  ASSERT_EQ(0, created.value("status", -1)) << created.dump();
  // Bob's host numbers the same chat by itself. The two numbers need not be equal, so each later
  // command and wait has to use the number of the host it is addressed to.
  json incoming = WaitEvent(bob.program, "chat_incoming");
  *bobId = incoming.value("id", 0);
  ASSERT_GT(*bobId, 0) << incoming.dump();
  // A wrong caller URI is recorded without leaving the helper, because the chat can still be
  // driven by its numbers.
  EXPECT_EQ(alice.Identity("alice"), incoming.value("uri", "")) << incoming.dump();
}

// Walks one chat through its whole life: offered, pending, accepted, established, listed, closed.
// After each command the requesting side is checked for the command's answer first and then both
// sides for the resulting event, so a failure shows whether the command was refused or its effect
// did not reach the peer.
TEST(HostProgramE2e, ChatIsOpenedAcceptedEstablishedAndClosedOnBothSides) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  // Asked before the accept goes out, as pending is the state only until then. The outgoing flag
  // is read with the default true, so an answer lacking the field fails the check instead of
  // passing as an incoming chat.
  bob.program.Send("chat info " + std::to_string(b));
  json info = WaitChat(bob.program, "chat_info", b);
  EXPECT_EQ("pending", info.value("state", "")) << info.dump();
  EXPECT_FALSE(info.value("outgoing", true));
  bob.program.Send("chat accept " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  alice.program.Send("chat list");
  json list = WaitEvent(alice.program, "chat_list");
  // Comparing the whole list, not just looking for the number, also shows that no other chat is
  // left on alice's side. A missing list reads as empty and fails.
  EXPECT_EQ(std::vector<int>{a}, list.value("ids", std::vector<int>{})) << list.dump();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "close", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// Bob's refusal looks different from each end: he gets the answer to his command and a closed
// chat, while alice first gets an error that carries the SIP answer and only then the close.
TEST(HostProgramE2e, ChatRejectedByTheCalleeEndsOnBothSides) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  bob.program.Send("chat reject " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "reject", b).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  json error = WaitChat(alice.program, "chat_error", a);
  EXPECT_EQ(8, error.value("code", 0)) << error.dump();
  // find gives 0 only when the text begins with the SIP status: "486 Busy Here" passes, while
  // "error 486" would give 6 and a missing text npos.
  EXPECT_EQ(0u, error.value("text", "").find("486")) << error.dump();
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// No accept is sent, so the INVITE is still unanswered when alice withdraws it. Bob must hear
// chat_cancelled besides chat_closed; that is how his side can tell a withdrawn offer from a chat
// that simply ended.
TEST(HostProgramE2e, ChatCancelledBeforeTheAnswerIsReportedToTheCallee) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  alice.program.Send("chat cancel " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "cancel", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  EXPECT_EQ("chat_cancelled", WaitChat(bob.program, "chat_cancelled", b).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, ChatAcceptedAtOnceWithAutoAccept) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob", "auto_accept = [\"chat\"]\n");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  // The test sends bob no accept command. The request event still appears because the host issues
  // the accept itself, and it is checked like one typed in.
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  // Commands naming chats that do not exist, or refused arguments, block nothing.
  alice.program.Send("chat accept 99");
  json e = WaitEvent(alice.program, "error");
  EXPECT_EQ("chat", e.value("family", "")) << e.dump();
  alice.program.Send("chat open sip:bo?b@" + bob.sip.HostPort());
  // The chat opened earlier already produced a chat_created with status 0, so the search asks for
  // status 1 and uses 0 as the default for a missing field. The check after it repeats the
  // comparison with -1, which is what makes a wait that ran out fail.
  json refused = Find(alice.program, [](const json& j) {
    return j.value("event", "") == "chat_created" && j.value("status", 0) == 1;
  });
  EXPECT_EQ(1, refused.value("status", -1)) << refused.dump();
  // Closing the first chat after the two refused commands shows that they neither ended it nor
  // held up the command queue.
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// Both hosts registered with Kamailio (digest, GRUU, Service-Route): the
// INVITE goes through the proxy to bob's binding, and the in-dialog ACK and
// BYE, addressed to the other side's GRUU, through the proxy that
// record-routed the dialog.
TEST(HostProgramE2e, ChatIsEstablishedAndClosedOnBothSidesThroughKamailio) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  // The proxy gets an address and port of its own, apart from those of the two hosts, so it can
  // run beside other tests on loopback.
  ReservedAddress proxyAddress;
  ReservedPort proxy(proxyAddress.Text());
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob@rcs.example", "Sekr3t-e2e"}};
  siptest::Kamailio registrar;
  // The registrar has to run before the hosts are created, because they register while starting.
  // Its log is attached to the later checks, since a failure there is often only explained by what
  // the proxy did.
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxy.Number(), cfg)) << registrar.error();
  ChatHost alice(dir, "alice", "", &proxy);
  ChatHost bob(dir, "bob", "", &proxy);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b)) << registrar.Log();
  bob.program.Send("chat accept " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""))
      << registrar.Log();
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""))
      << registrar.Log();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "close", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", "")) << registrar.Log();
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", "")) << registrar.Log();
  // Exactly one relayed INVITE proves two things: the chat went through the proxy and not straight
  // to bob's address, and it was not sent a second time.
  EXPECT_EQ(1, registrar.CountInLog("relay INVITE from sip:alice@rcs.example")) << registrar.Log();
  // The ACK and the BYE were addressed to bob's GRUU and resolved there.
  EXPECT_EQ(1, registrar.CountInLog("gruu ACK from sip:alice@rcs.example to sip:bob@")) << registrar.Log();
  EXPECT_EQ(1, registrar.CountInLog("gruu BYE from sip:alice@rcs.example to sip:bob@")) << registrar.Log();
  QuitClean(alice);
  QuitClean(bob);
}

// The simple-IM variant on both hosts: opened with its first text, which
// bob is offered with the chat; 100 texts each way arrive whole and in
// order, each one delivered and displayed; composing reaches the other side.
constexpr const char* kSipImHost =
    "chat_tag = \"sip-im\"\n"
    "dispositions = [\"request-delivery\", \"request-display\", \"send-delivery\", \"send-display\"]\n"
    "auto_display = true\n";

// Runs one direction and leaves the chat open, so it can be called again with the ends swapped.
// The first loop proves arrival and gathers the message ids on the sending side; the second then
// looks for a delivered and a displayed report for each of those ids.
void TextsAcross(ChatHost& from, int fromId, ChatHost& to, int toId, const std::string& who) {
  const int kTexts = 100;
  std::set<std::string> ids;
  // One at a time: each text is sent once the previous one has arrived.
  for (int i = 0; i < kTexts; ++i) {
    // The running number makes the texts differ, so a match cannot come from an earlier one. The
    // command carries a backslash and an n for the line break, while the comparison uses a real
    // newline: the sender's host must have turned one into the other.
    const std::string text = who + " text " + std::to_string(i) + ", two lines";
    from.program.Send("chat send " + std::to_string(fromId) + " " + text + "\\nsecond line");
    json m = Find(to.program, [&](const json& j) {
      return j.value("event", "") == "chat_message" && j.value("id", -1) == toId &&
             j.value("text", "") == text + "\nsecond line";
    });
    ASSERT_EQ("chat_message", m.value("event", "")) << who << " text " << i;
    // The answer to a send holds the id given to that text. Ids already gathered are excluded, or
    // the answer to text 0 could be taken again for text 1 and the set would stop growing.
    json sent = Find(from.program, [&](const json& j) {
      return j.value("event", "") == "chat_request" && j.value("request", "") == "send" &&
             j.value("status", -1) == 0 && !ids.count(j.value("message_id", ""));
    });
    ids.insert(sent.value("message_id", ""));
  }
  EXPECT_EQ(static_cast<size_t>(kTexts), ids.size()) << "every text went with its own id";
  for (const char* status : {"delivered", "displayed"}) {
    std::set<std::string> told;
    // Reports are collected into a set because they may come in another order than the texts. Ids
    // already told are excluded by the search, so each round adds a new one: with 100 ids the loop
    // runs at most 100 times for a status.
    while (told.size() < ids.size()) {
      json d = Find(from.program, [&](const json& j) {
        return j.value("event", "") == "chat_delivery" && j.value("status", "") == status &&
               ids.count(j.value("message_id", "")) && !told.count(j.value("message_id", ""));
      });
      // Without this exit a single missing report would keep the loop going for good, since the
      // set could no longer grow. The size check after the loop then reports how many came.
      if (d.value("event", "") != "chat_delivery") break;
      told.insert(d.value("message_id", ""));
    }
    EXPECT_EQ(ids.size(), told.size()) << who << ": every text " << status;
  }
}

TEST(HostProgramE2e, SimpleImChatCarriesTextsNotificationsAndComposingBothWays) {
  TempDir dir;
  ChatHost alice(dir, "alice", kSipImHost);
  ChatHost bob(dir, "bob", kSipImHost);
  // Open cannot be used here: it sends no text and demands that the chat is created, which is
  // exactly what this variant refuses.
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  // This variant needs its first text.
  alice.program.Send("chat open " + bob.Uri("bob"));
  // A refused open still gets a number. It is kept so that the next search for chat_opening can
  // skip this event and find the second chat.
  const int refused = WaitEvent(alice.program, "chat_opening").value("id", 0);
  EXPECT_EQ(1, WaitChat(alice.program, "chat_created", refused).value("status", -1));
  alice.program.Send("chat open " + bob.Uri("bob") + " hello bob");
  const int a = Find(alice.program, [&](const json& j) {
                  return j.value("event", "") == "chat_opening" && j.value("id", 0) != refused;
                }).value("id", 0);
  ASSERT_GT(a, 0);
  ASSERT_EQ(0, WaitChat(alice.program, "chat_created", a).value("status", -1));
  json incoming = WaitEvent(bob.program, "chat_incoming");
  const int b = incoming.value("id", 0);
  ASSERT_GT(b, 0) << incoming.dump();
  EXPECT_EQ("hello bob", incoming.value("text", "")) << incoming.dump();
  // Waiting here, before the accept is sent, is what gives the check its meaning. After the accept
  // the report could have travelled over the established session instead.
  EXPECT_EQ("delivered", WaitChat(alice.program, "chat_delivery", a).value("status", ""))
      << "the first text's notification went while the INVITE was pending";
  bob.program.Send("chat accept " + std::to_string(b));
  ASSERT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  ASSERT_NO_FATAL_FAILURE(TextsAcross(alice, a, bob, b, "alice"));
  ASSERT_NO_FATAL_FAILURE(TextsAcross(bob, b, alice, a, "bob"));
  alice.program.Send("chat composing " + std::to_string(a) + " on");
  EXPECT_TRUE(WaitChat(bob.program, "chat_composing", b).value("active", false));
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// A CPM chat reaching a simple-IM host finds nobody serving its tag: 488.
TEST(HostProgramE2e, SimpleImHostRefusesACpmChatWith488) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  // Only bob's tag is set; alice keeps her default, and that difference is the whole cause of the
  // refusal. The helper Open does not fit, because it expects the offer to reach bob's program.
  ChatHost bob(dir, "bob", "chat_tag = \"sip-im\"\n");
  int a = 0;
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  alice.program.Send("chat open " + bob.Uri("bob"));
  a = WaitEvent(alice.program, "chat_opening").value("id", 0);
  ASSERT_GT(a, 0);
  json error = WaitChat(alice.program, "chat_error", a);
  EXPECT_EQ(0u, error.value("text", "").find("488")) << error.dump();
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace

// Provisioning values reach a host through the autoconfiguration port: once
// the document with firstMessageInvite 1 is taken, a chat opened without a
// first text is refused by the configuration (code 7).
TEST(HostProgramE2e, ProvisionedImValuesReachTheChatService) {
  // The order of the waits matters. The configuration service must exist before the peer can serve
  // it, and the open must follow config_success, or the chat would be judged by the values in
  // force before the document.
  TempDir dir;
  AutoconfPeer peer;
  ASSERT_TRUE(peer.ok());
  ChatHost alice(dir, "alice", "dispositions = [\"request-delivery\"]\n" + peer.SettingsToml());
  ASSERT_EQ("ready", WaitEvent(alice.program, "ready", kStartMs).value("event", ""));
  ASSERT_EQ(0, WaitEvent(alice.program, "config_service", kStartMs).value("status", -1));
  ASSERT_TRUE(peer.ServeDocument(AutoconfPeer::Document(5, AutoconfPeer::Im({{"firstMessageInvite", "1"}})),
                                 kStartMs))
      << "the host never subscribed";
  ASSERT_EQ("config_success", WaitEvent(alice.program, "config_success").value("event", ""));
  ASSERT_EQ("chat_available", WaitEvent(alice.program, "chat_available", kStartMs).value("event", ""));
  // The target is a user bob at alice's own address. No second host is started, because the
  // refusal is expected from alice's own configuration and needs no answer from a peer.
  alice.program.Send("chat open " + alice.Uri("bob"));
  const int id = WaitEvent(alice.program, "chat_opening").value("id", 0);
  ASSERT_GT(id, 0);
  json error = WaitChat(alice.program, "chat_error", id);
  EXPECT_EQ(7, error.value("code", -1)) << error.dump();
  QuitClean(alice);
}

// ---------------------------------------------------------------- messaging

// Both hosts ask for and send every notification; bob accepts at once and
// both send the display notification of every text.
const char* kAllReports =
    "dispositions = [\"request-delivery\", \"request-display\", \"send-delivery\", \"send-display\"]\n"
    "auto_display = true\n";

// A text as the command line carries it: \n and \\ are its escapes.
std::string Escaped(const std::string& text) {
  // The backslash has to be escaped as well as the newline, or a text that really holds a
  // backslash and an n would arrive as a line break. A backslash followed by a newline, for
  // example, goes out as three backslashes and an n. Other characters, a carriage return among
  // them, pass unchanged.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Chat, message and status must all match: one text yields several reports under the same message
// id, so a delivered report does not end a wait for displayed.
json WaitDelivery(HostProgram& p, int id, const std::string& messageId, const std::string& status) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "chat_delivery" && j.value("id", -1) == id &&
           j.value("message_id", "") == messageId && j.value("status", "") == status;
  });
}

// Sends texts from one host and checks the other receives each whole and
// in order, and that each is reported sent, delivered and displayed. The
// texts go in batches, and both hosts' events are read between them, so
// that neither host waits on a full output pipe.
void Exchange(HostProgram& from, int fromId, HostProgram& to, int toId, const std::vector<std::string>& texts) {
  // A batch of 20 leads to 60 awaited reports, three for each text. The end is capped by the
  // number of texts, so 45 texts go as 20, 20 and 5, and an empty list sends nothing.
  constexpr size_t kBatch = 20;
  for (size_t start = 0; start < texts.size(); start += kBatch) {
    const size_t end = std::min(texts.size(), start + kBatch);
    for (size_t i = start; i < end; ++i) from.Send("chat send " + std::to_string(fromId) + " " + Escaped(texts[i]));
    std::vector<std::string> ids;
    for (size_t i = start; i < end; ++i) {
      // Takes the next message of the chat without looking for a particular text. Comparing it
      // with the text of the same index is therefore what proves the order: a swapped pair fails
      // at its first member.
      json m = to.WaitFor(
          [&](const json& j) { return j.value("event", "") == "chat_message" && j.value("id", -1) == toId; }, kEventMs);
      ASSERT_EQ("chat_message", m.value("event", "")) << "text " << i << " of " << texts.size() << " missing";
      ASSERT_EQ(texts[i], m.value("text", "")) << "text " << i << " not whole or out of order";
      EXPECT_TRUE(m.value("display_asked", false));
      ids.push_back(m.value("message_id", ""));
    }
    // The reports come as the sender's next events: read once, in order
    // (looking back over everything seen would make the run quadratic).
    std::set<std::string> missing;
    // One key is built for each awaited report, such as "id/sent". The set shrinks as reports come
    // in, so their order among each other does not matter and a repeated report erases nothing.
    for (const std::string& mid : ids)
      for (const char* st : {"sent", "delivered", "displayed"}) missing.insert(mid + "/" + st);
    // The predicate does the bookkeeping itself: it strikes off the report it is shown and ends
    // the wait once nothing is missing. It must therefore see the events one after the other, and
    // the result of the wait is not needed.
    from.WaitFor(
        [&](const json& j) {
          if (j.value("event", "") == "chat_delivery" && j.value("id", -1) == fromId)
            missing.erase(j.value("message_id", "") + "/" + j.value("status", ""));
          return missing.empty();
        },
        kEventMs);
    // The streamed part is evaluated only when the assertion fails, that is when the set has a
    // first element, so reading it here is valid.
    ASSERT_TRUE(missing.empty()) << *missing.begin() << " not reported in the batch from " << start;
  }
}

TEST(HostProgramE2e, ChatMessagingTextsBothWaysWithEveryReportAndComposing) {
  TempDir dir;
  ChatHost alice(dir, "alice", kAllReports);
  ChatHost bob(dir, "bob", std::string(kAllReports) + "auto_accept = [\"chat\"]\n");
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  // The first text goes right after the INVITE (firstMessageInvite 0),
  // under the id the open reported.
  alice.program.Send("chat open " + bob.Uri("bob") + " hello bob");
  const int a = WaitEvent(alice.program, "chat_opening").value("id", 0);
  ASSERT_GT(a, 0);
  json created = WaitChat(alice.program, "chat_created", a);
  ASSERT_EQ(0, created.value("status", -1)) << created.dump();
  // The id reported at the open is kept to show that the same one reaches bob with the text and
  // comes back to alice in the displayed report.
  const std::string firstId = created.value("message_id", "");
  ASSERT_FALSE(firstId.empty()) << created.dump();
  const int b = WaitEvent(bob.program, "chat_incoming").value("id", 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  json first = WaitChat(bob.program, "chat_message", b);
  EXPECT_EQ("hello bob", first.value("text", "")) << first.dump();
  EXPECT_EQ(firstId, first.value("message_id", "")) << "one id for the first text";
  ASSERT_EQ("displayed", WaitDelivery(alice.program, a, firstId, "displayed").value("status", ""));

  // Texts of every shape, each way, in order and whole.
  std::vector<std::string> texts;
  // Four in each 250 texts are special or next to one: indexes 1, 251, 501 and 751 have several
  // lines and a backslash, the ones after them 8192 equal letters, and the next ones two-, three-
  // and four-byte UTF-8 characters. The long ones use different letters (c, s, i, y), so they
  // cannot be mistaken for each other, and they stay under the size limit tested below.
  for (int i = 0; i < 1000; ++i) {
    if (i % 250 == 1) texts.push_back("line one\nline two\r\nline three\\ with a backslash");
    else if (i % 250 == 2) texts.push_back(std::string(8192, static_cast<char>('a' + i % 26)));
    else if (i % 250 == 3) texts.push_back("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 " + std::to_string(i));
    else texts.push_back("text " + std::to_string(i));
  }
  ASSERT_NO_FATAL_FAILURE(Exchange(alice.program, a, bob.program, b, texts));
  ASSERT_NO_FATAL_FAILURE(Exchange(bob.program, b, alice.program, a, texts));

  // Is-composing, both states.
  alice.program.Send("chat composing " + std::to_string(a) + " on");
  json on = WaitChat(bob.program, "chat_composing", b);
  EXPECT_TRUE(on.value("active", false)) << on.dump();
  alice.program.Send("chat composing " + std::to_string(a) + " off");
  // The event for the "on" state was seen already, so the search asks for an inactive one. Active
  // is the default, which keeps an event without the field from counting as "off".
  json off = Find(bob.program, [&](const json& j) {
    return j.value("event", "") == "chat_composing" && j.value("id", -1) == b && !j.value("active", true);
  });
  EXPECT_EQ("chat_composing", off.value("event", "")) << off.dump();

  // A text above MaxSize1to1 (10240 by default) is refused: status 1.
  alice.program.Send("chat send " + std::to_string(a) + " " + std::string(10241, 'z'));
  // The texts sent before left many send answers with status 0, so the refusal is searched by its
  // status. The text has 10241 characters, one more than the limit allows.
  json refused = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "chat_request" && j.value("id", -1) == a && j.value("request", "") == "send" &&
           j.value("status", 0) == 1;
  });
  EXPECT_EQ("chat_request", refused.value("event", "")) << refused.dump();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// With firstMessageInvite 1 the first text travels in the INVITE: bob is
// offered it with the chat, and his delivery notification reaches alice in
// an in-dialog MESSAGE while the INVITE is still pending.
TEST(HostProgramE2e, ChatMessagingFirstTextInTheInviteIsConfirmedWhilePending) {
  TempDir dir;
  AutoconfPeer peer;
  ASSERT_TRUE(peer.ok());
  ChatHost alice(dir, "alice", std::string(kAllReports) + peer.SettingsToml());
  ChatHost bob(dir, "bob", kAllReports);
  // Serving the document comes before the wait for ready. The open below must find the provisioned
  // value in place, or the first text would follow the INVITE instead of travelling in it.
  ASSERT_TRUE(peer.ServeDocument(AutoconfPeer::Document(3, AutoconfPeer::Im({{"firstMessageInvite", "1"}})), kStartMs))
      << "alice never subscribed";
  ASSERT_EQ("config_success", WaitEvent(alice.program, "config_success").value("event", ""));
  // Ready, not only available: bob's delivery policy is in place from then.
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  // A line break and a three-byte character show that the text survives both the command line's
  // escapes and the body of the INVITE.
  const std::string text = "first line\nsecond line \xE2\x82\xAC";
  alice.program.Send("chat open " + bob.Uri("bob") + " " + Escaped(text));
  const int a = WaitEvent(alice.program, "chat_opening").value("id", 0);
  json created = WaitChat(alice.program, "chat_created", a);
  ASSERT_EQ(0, created.value("status", -1)) << created.dump();
  const std::string firstId = created.value("message_id", "");
  ASSERT_FALSE(firstId.empty());
  json incoming = WaitEvent(bob.program, "chat_incoming");
  const int b = incoming.value("id", 0);
  EXPECT_EQ(text, incoming.value("text", "")) << incoming.dump();
  EXPECT_EQ(firstId, incoming.value("message_id", "")) << incoming.dump();
  json delivered = WaitDelivery(alice.program, a, firstId, "delivered");
  ASSERT_EQ("delivered", delivered.value("status", "")) << "the notification of the pending chat";
  // Scans what alice's program has said up to this point. An established event among it would mean
  // that the report could have come after the answer. The accept is sent only after this check.
  bool pending = true;
  for (const json& j : alice.program.Seen())
    if (j.value("event", "") == "chat_established") pending = false;
  EXPECT_TRUE(pending) << "delivered before the chat was answered";
  bob.program.Send("chat accept " + std::to_string(b));
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  ASSERT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  // After the pending phase the chat must work as an ordinary one, so a text goes the other way,
  // and this time bob is the one who closes.
  bob.program.Send("chat send " + std::to_string(b) + " and back");
  EXPECT_EQ("and back", WaitChat(alice.program, "chat_message", a).value("text", ""));
  bob.program.Send("chat close " + std::to_string(b));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}
