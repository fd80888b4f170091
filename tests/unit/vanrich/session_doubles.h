// Helpers for the session-base and shared SIP service manager tests: the
// platform task run by hand on the virtual clock with SIP on a loopback
// address, a scripted SIP peer on a loopback UDP socket, and a minimal
// session class standing in for the chat, file-transfer and large-message
// sessions, with the manager that owns and deletes it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSMemTrack.h"
#include "IMSSessionBase.h"
#include "RequestProcessor.h"
#include "SipMessage.h"
#include "reserve.h"
#include "sip_udp_peer.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace sesstest {

using namespace sippeer;

inline constexpr const char* kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=message 9 TCP/MSRP *\r\na=accept-types:text/plain\r\na=path:msrp://127.0.0.1:9/s1;tcp\r\n";

class TestSession;

// What owns the sessions: it deletes one when the session posts that it is
// done, as the chat and file-transfer managers do.
class SessionOwner : public IMSEventBase {
 public:
  static constexpr uint32_t kDeleteMe = 1;
  int IMS_EventHandler(IMSEvent* e) override;
  std::vector<TestSession*> sessions;
  int deleted = 0;
  std::vector<int> finalStates;
  std::vector<unsigned> finalErrors;
};

// The minimal session: records what the base tells it and reports every
// state move; on TERMINATED it asks its owner to delete it.
class TestSession : public IMSSessionBase {
 public:
  explicit TestSession(SessionOwner* owner) : owner_(owner) {}
  // What the session was told stays readable after its deletion.
  ~TestSession() override {
    owner_->finalStates = states;
    owner_->finalErrors = errors;
  }
  int Init(CommonComponentsBase* component) {
    m_pComponent = component;
    return SessionBaseInit(this);
  }
  void UpdateSessionState(int state) override {
    states.push_back(state);
    if (state == IMS_RCS_SESSION_TERMINATED)
      IMSEventBase::IMS_PostEvent(owner_, IMS_NEW(TYMEMLOG_CAT_CORE, IMSEvent, 0u, SessionOwner::kDeleteMe, this));
  }
  void CloseSession() override {}
  void HandleIncomingSipRequest(RequestHandler* r, zuErrorCodes) override {
    requests.push_back(r->GetMethod() ? r->GetMethod() : "");
    if (r->InitResponse(200) == 0) r->ZuSendMessage();
  }
  void HandleIncomingResponse(CommonComponentsBase*, zuErrorCodes) override {}
  int HandleSdpReceived(char* sdp) override {
    receivedSdp = sdp ? sdp : "";
    return acceptSdp;
  }
  void NotifySessionError(unsigned code) override { errors.push_back(code); }
  void SetAcceptContactHeader(CommonComponentsBase* c) override {
    c->SetHeader("Accept-Contact", "*;+g.oma.sip-im", 0);
  }
  void UpdateContactHeader(CommonComponentsBase*) override { ++contactUpdates; }
  // Records the body of each in-dialog MESSAGE; answers it 200 and takes it
  // while messageVerdicts (used front first) says 1, refuses it otherwise.
  int HandleSipMessageReceived(RequestHandler* r) override {
    const unsigned n = r->GetBodyLength(0);
    std::string body(n + 1, '\0');
    r->GetBody(body.data(), n + 1, 0);
    body.resize(n);
    messages.push_back(body);
    const int take = messageVerdicts.empty() ? 0 : messageVerdicts.front();
    if (!messageVerdicts.empty()) messageVerdicts.erase(messageVerdicts.begin());
    if (take != 1) return 0;
    if (r->InitResponse(200) == 0) r->ZuSendMessage();
    return 1;
  }
  CommonComponentsBase* Component() const { return m_pComponent; }
  // The derived sessions release their service when they are done; the
  // base is told first by clearing the pointer.
  void ForgetComponent() { m_pComponent = nullptr; }
  const char* RemoteGruu() const { return m_pRemoteGruu; }
  const char* SipInstanceTag() const { return m_pSipInstanceTag; }
  const char* LocalSipInstance() const { return m_pLocalSipInstance; }

  std::vector<int> states;
  std::vector<unsigned> errors;
  std::vector<std::string> requests;
  std::vector<std::string> messages;
  std::vector<int> messageVerdicts;
  std::string receivedSdp;
  int acceptSdp = 1;
  int contactUpdates = 0;

 private:
  SessionOwner* owner_;
};

inline int SessionOwner::IMS_EventHandler(IMSEvent* e) {
  if (!e || e->m_EvtId != kDeleteMe) return 0;
  auto* s = static_cast<TestSession*>(e->m_Param);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (*it == s) {
      sessions.erase(it);
      IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
      ++deleted;
      break;
    }
  }
  return 1;
}

// The task in manual-loop mode on the virtual clock, SIP on a reserved
// loopback address and port that no other test process takes meanwhile.
class SipTaskTest : public ::testing::Test {
 public:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };
  const char* LocalAddress() const { return address_.c_str(); }
  virtual void Configure() {}

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    sentToCore_ = 0;
    zuDplTestSetExitHook([](int) {});
    sipPortHold_.emplace(LocalAddress());
    sipPort_ = sipPortHold_->Number();
    zuDplTestSetSetting("net.local_address", LocalAddress());
    zuDplTestSetSetting("sip.local_port", std::to_string(sipPort_).c_str());
    zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
    zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    Configure();
    baselineCore_ = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
    baselineIm_ = tymemlog_outstanding(TYMEMLOG_CAT_IM);
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Run();
  }
  void TearDown() override {
    Stop();
    zuDplTestReset();
    EXPECT_EQ(baselineCore_, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "core objects left after stop";
    EXPECT_EQ(baselineIm_, tymemlog_outstanding(TYMEMLOG_CAT_IM)) << "service objects left after stop";
    for (const char* k : {"net.local_address", "sip.local_port", "identity.public_user_id", "identity.private_user_id",
                          "identity.home_domain"})
      zuDplTestSetSetting(k, nullptr);
  }
  // What the test made on the task goes before the task ends.
  virtual void Stop() {}

  // Runs the task until every datagram handed to the core with Send has
  // been read and handled and nothing is left to run. A datagram can still
  // be on its way through the loopback when sendto returns, so this waits
  // for the core to have read it, with a deadline that fails the test.
  static void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (zuDplTestRunUntilIdle(100000) > 0) {
      }
      if (zuStackTestUdpDatagramsRead() >= sentToCore_) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the core read " << zuStackTestUdpDatagramsRead() << " of the " << sentToCore_
                      << " datagrams sent to it within 10 s";
        return;
      }
      std::this_thread::yield();
    }
  }
  // Runs the task until pred holds; false when the real-time bound passes.
  static bool RunUntil(const std::function<bool()>& pred, int realMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      Run();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  static void Advance(unsigned long long ms) {
    zuDplTestAdvanceClock(ms);
    Run();
  }

  // An INVITE from the peer to the library.
  std::string Invite(UdpPeer& peer, const std::string& callId, const std::string& acceptContact = "*;+g.oma.sip-im",
                     const std::string& extra = "", const std::string& body = kSdp,
                     const std::string& type = "application/sdp") {
    std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\n";
    t += "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=bob1\nTo: <sip:alice@example.org>\n";
    t += "Call-ID: " + callId + "\nCSeq: 1 INVITE\n";
    t += "Contact: <sip:bob@" + peer.hostport() + ">\n";
    if (!acceptContact.empty()) t += "Accept-Contact: " + acceptContact + "\n";
    t += extra;
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    t += "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
    return t;
  }
  // An in-dialog request from the peer after the library's answer.
  std::string InDialog(UdpPeer& peer, const vanstack::SipMessage& answer, const std::string& method, int cseq,
                       const std::string& branch) {
    std::string t = method + " sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" + branch + ";rport\n";
    t += "Max-Forwards: 70\nFrom: " + *answer.Header("From") + "\nTo: " + *answer.Header("To") + "\n";
    t += "Call-ID: " + *answer.Header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " " + method + "\n";
    t += "Content-Length: 0\n\n";
    return t;
  }
  void Send(UdpPeer& peer, const std::string& text) {
    peer.SendTo(text, LocalAddress(), sipPort_);
    ++sentToCore_;
  }

  testnet::ReservedAddress address_;
  std::optional<testnet::ReservedPort> sipPortHold_;
  App app_;
  uint16_t sipPort_ = 0;
  // Datagrams handed to the core with Send since the kit's reset.
  static inline long sentToCore_ = 0;
  unsigned baselineCore_ = 0, baselineIm_ = 0;
};

}  // namespace sesstest
