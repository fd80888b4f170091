// Helpers for the presence tests: the capability-discovery fixture's task
// (virtual clock, real configuration and device managers, direct mode) with
// the presence enabler on top, a scripted SIP peer that the own identity
// points at (in direct mode a PUBLISH goes to the identity's host and port),
// and a host table that records every presence callback with copies.
#pragma once

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IMSPresenceEnabler.h"
#include "IMSPresenceServiceMgr.h"
#include "KPresService.h"
#include "PublishService.h"
#include "SipStreamFramer.h"
#include "cd_doubles.h"
#include "zu_memlog.h"

namespace prestest {

using namespace sippeer;

// One presence callback as the host heard it.
struct PresHeard {
  std::string slot;  // available, unavailable, status, trigger, response
  void* userData = nullptr;
  uint32_t cmd = 0, status = 0, requestId = 0, retryAfter = 0, type = 0;
  void* requestUserData = nullptr;
  std::string reason;
  bool hadReason = false;
  // contact and list: the presentity (list: of each resource, "" without
  // one), the feature tags (list: of every resource), the list's URI.
  std::vector<std::string> presentities;
  std::vector<std::string> tags;
  std::string listUri;
  unsigned count = 0;
};

struct PresHost {
  PresHost() {
    table.ServiceAvailableFn = [](void* ud, KRCS_STATUSCODE s) {
      PresHeard h;
      h.slot = "available";
      h.status = s;
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.ServiceUnavailableFn = [](void* ud, KRCS_STATUSCODE s) {
      PresHeard h;
      h.slot = "unavailable";
      h.status = s;
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.CmdStatusFn = [](void* ud, const KRCS_PRES_CMD_STATUS* st) {
      PresHeard h;
      h.slot = "status";
      h.cmd = st->eCmdId;
      h.status = st->eStatus;
      h.requestUserData = st->pUserData;
      h.requestId = st->uRequestId;
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.PublishTriggerIndFn = [](void* ud, KRCS_PRES_PUBLISH_TRIGGER_TYPE t) {
      PresHeard h;
      h.slot = "trigger";
      h.type = t;
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.SipResponseReceivedFn = [](void* ud, const KRCS_PRES_SIP_RESPONSE* r) {
      PresHeard h;
      h.slot = "response";
      h.cmd = r->eCmdId;
      h.requestId = r->uRequestId;
      h.status = r->uSipStatusCode;
      h.retryAfter = r->uRetryAfter;
      if (r->pReasonPhrase) {
        h.hadReason = true;
        h.reason = r->pReasonPhrase;
      }
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.ContactCapInfoReceivedFn = [](void* ud, const char* presentity, const KRCS_PRES_TUPLE_INFO* tuples,
                                        unsigned n) {
      PresHeard h;
      h.slot = "contact";
      h.presentities.push_back(presentity ? presentity : "");
      for (unsigned i = 0; i < n; ++i) h.tags.push_back(tuples[i].pFeatureTag ? tuples[i].pFeatureTag : "");
      h.count = n;
      static_cast<PresHost*>(ud)->Add(h);
    };
    table.ContactListCapInfoReceivedFn = [](void* ud, const KRCS_PRES_RLMI_INFO* rlmi, const KRCS_PRES_RES_INFO* res,
                                            unsigned n) {
      PresHeard h;
      h.slot = "list";
      h.listUri = rlmi->pListUri ? rlmi->pListUri : "";
      h.requestId = rlmi->uRequestId;
      h.status = rlmi->eSubscriptionState;
      for (unsigned i = 0; i < n; ++i) {
        h.presentities.push_back(res[i].pPresentity ? res[i].pPresentity : "");
        for (unsigned t = 0; t < res[i].uTupleCount; ++t)
          h.tags.push_back(res[i].pTuples[t].pFeatureTag ? res[i].pTuples[t].pFeatureTag : "");
      }
      h.count = n;
      static_cast<PresHost*>(ud)->Add(h);
    };
  }
  PresHost(const PresHost&) = delete;
  PresHost& operator=(const PresHost&) = delete;

  void Add(const PresHeard& h) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(h);
  }
  std::vector<PresHeard> Slot(const std::string& slot) const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<PresHeard> out;
    for (const PresHeard& h : heard)
      if (h.slot == slot) out.push_back(h);
    return out;
  }
  std::vector<std::string> Slots() const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const PresHeard& h : heard) out.push_back(h.slot);
    return out;
  }
  std::vector<uint32_t> Triggers() const {
    std::vector<uint32_t> out;
    for (const PresHeard& h : Slot("trigger")) out.push_back(h.type);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    heard.clear();
  }

  KRCS_PRES_LISTENER table{};
  mutable std::mutex mu;
  std::vector<PresHeard> heard;
};


// A SIP peer on one loopback address and port for UDP and TCP alike: a
// PUBLISH with a rich document is larger than the UDP limit and arrives
// over TCP. Answers go back the way their request came.
class SipPeer {
 public:
  explicit SipPeer(const char* addr) : udp_(addr), addr_(addr) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp_.port());
    inet_pton(AF_INET, addr, &a.sin_addr);
    tcpOk_ = bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 8) == 0;
    fcntl(listen_, F_SETFL, fcntl(listen_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~SipPeer() {
    for (auto& c : conns_) close(c.first);
    if (listen_ >= 0) close(listen_);
  }
  SipPeer(const SipPeer&) = delete;
  SipPeer& operator=(const SipPeer&) = delete;

  bool tcpOk() const { return tcpOk_; }
  uint16_t port() const { return udp_.port(); }
  std::string hostport() const { return udp_.hostport(); }

  // Everything received since the last call; each message remembers its way.
  std::vector<std::shared_ptr<vanstack::SipMessage>> Receive() {
    std::vector<std::shared_ptr<vanstack::SipMessage>> out = udp_.Receive();
    for (;;) {
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) break;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
      conns_[fd];
    }
    for (auto& [fd, framer] : conns_) {
      char buf[65536];
      for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        framer.Feed(std::string_view(buf, static_cast<size_t>(r)));
      }
      std::string text;
      while (framer.Next(&text) == vanstack::SipStreamFramer::Result::kMessage) {
        std::shared_ptr<vanstack::SipMessage> m = vanstack::SipMessage::Parse(text);
        if (!m) continue;
        way_.emplace_back(m, fd);
        out.push_back(m);
      }
    }
    return out;
  }
  void Reply(const vanstack::SipMessage& req, const std::string& text, uint16_t toPort) {
    // The messages that came over TCP are held, so their addresses stay
    // unique while they are looked up.
    for (auto& [m, fd] : way_) {
      if (m.get() != &req) continue;
      std::string wire = Crlf(text);
      ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
      return;
    }
    udp_.SendTo(text, addr_, toPort);
  }

 private:
  UdpPeer udp_;
  std::string addr_;
  int listen_ = -1;
  bool tcpOk_ = false;
  std::map<int, vanstack::SipStreamFramer> conns_;
  std::vector<std::pair<std::shared_ptr<vanstack::SipMessage>, int>> way_;
};

// The recorded calls to the registration monitor, as "METHOD code".
inline std::vector<std::string> MonitorCalls() {
  std::vector<std::string> out;
  char text[128];
  unsigned code = 0;
  for (int i = 0; zuStackTestRecordedCall(i, text, sizeof text, &code); ++i) {
    std::string t = text;
    const std::string prefix = "MethodResponse ";
    if (t.rfind(prefix, 0) == 0) out.push_back(t.substr(prefix.size()) + " " + std::to_string(code));
  }
  return out;
}

class PresenceTest : public cdtest::CdTest {
 protected:
  // Operator mode as the raw item: 0 Pelmar, 2 Norvane, 9 ZNT.
  virtual const char* OperationMode() const { return "0"; }
  // Further settings, before the start.
  virtual void PresenceSettings() {}

  void Set(const char* key, const char* value) {
    zuDplTestSetSetting(key, value);
    keys_.push_back(key);
  }

  void Configure() override {
    identity_ = "sip:alice@" + peer_.hostport();
    Set("identity.public_user_id", identity_.c_str());
    Set("nv.ims_operation_mode", OperationMode());
    Set("presence.volte_provisioned", "1");
    Set("ip_call.volte_disabled", "0");
    PresenceSettings();
  }

  void SetUp() override {
    cdtest::CdTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartRoot());
  }

  void TearDown() override {
    if (enabler_) enabler_->RemoveListener(&host_.table);
    enabler_ = nullptr;
    // The host's stop: the root releases the presence enabler.
    if (IMSRcs* root = IMSRcs::PeekRcsObject()) root->IMSRcs_StopService();
    Run();
    cdtest::CdTest::TearDown();
    for (const char* k : keys_) zuDplTestSetSetting(k, nullptr);
    EXPECT_EQ(nullptr, IMSPresenceEnabler::peekInstance()) << "the root's stop deletes the enabler";
    EXPECT_EQ(0u, tymemlog_outstanding_total()) << "tracked objects left after the stop";
  }

  // The enabler made, initialised and given the host's table, as the
  // creation of the presence service does; direct mode registers at once.
  IMSPresenceEnabler* StartPresence() {
    enabler_ = IMSPresenceEnabler::getInstance();
    EXPECT_NE(nullptr, enabler_);
    if (!enabler_) return nullptr;
    EXPECT_EQ(1, enabler_->IMSPresenceEnablerInit());
    EXPECT_EQ(1, enabler_->AddListener(&host_.table, &host_));
    Run();
    return enabler_;
  }

  // The capabilities a host would publish.
  static KRCS_PRES_CAP_INFO Caps(std::initializer_list<uint8_t KRCSCAPABILITIES::*> flags, uint8_t value = 1) {
    KRCS_PRES_CAP_INFO info{};
    for (auto f : flags) info.stCapabilities.*f = value;
    return info;
  }
  int Publish(std::initializer_list<uint8_t KRCSCAPABILITIES::*> flags, void* ud = nullptr) {
    KRCS_PRES_CAP_INFO info = Caps(flags);
    return enabler_->PublishMyCap(&info, ud);
  }

  // Every PUBLISH the peer got since the last call (retransmissions folded).
  std::vector<std::shared_ptr<vanstack::SipMessage>> Publishes() {
    Run();
    std::vector<std::shared_ptr<vanstack::SipMessage>> out;
    for (auto& m : peer_.Receive()) {
      if (!m->IsRequest() || m->method() != "PUBLISH") continue;
      bool again = false;
      for (auto& o : out) again = again || o->TopViaBranch() == m->TopViaBranch();
      if (!again) out.push_back(m);
    }
    return out;
  }
  std::shared_ptr<vanstack::SipMessage> TakePublish() {
    auto all = Publishes();
    return all.empty() ? nullptr : all.back();
  }
  void Reply(const vanstack::SipMessage& req, int status, const std::string& extra = "") {
    peer_.Reply(req, Answer(req, status, extra), sipPort_);
    Run();
  }
  static void Seconds(unsigned long long s) { Advance(s * 1000ull); }

  // The last "response" the host heard for publication request id.
  std::vector<PresHeard> ResponsesFor(uint32_t id) const {
    std::vector<PresHeard> out;
    for (const PresHeard& h : host_.Slot("response"))
      if (h.requestId == id) out.push_back(h);
    return out;
  }
  uint32_t LastAcceptedId() const {
    auto st = host_.Slot("status");
    return st.empty() ? 0 : st.back().requestId;
  }

  // On the fixture's reserved address, where every port is the test's.
  SipPeer peer_{address_.c_str()};
  std::string identity_;
  PresHost host_;
  IMSPresenceEnabler* enabler_ = nullptr;
  std::vector<const char*> keys_;
};

}  // namespace prestest
