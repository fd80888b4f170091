// Helpers for the standalone-messaging tests: the capability-discovery
// fixture's task (real configuration and device managers, direct mode, the
// virtual clock), a messaging manager made by the installed maker, a host
// table that records every callback with copies, and message builders.
#pragma once

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "IMSConfigMgrApi.h"
#include "KRCSServices_dplctx.h"
#include "KSMService.h"
#include "RcsSmPagerMode.h"
#include "RcsSmSvcMgr.h"
#include "cd_doubles.h"
#include "sm_message.h"

namespace smtest {

// A TCP listener on the UDP peer's port: requests above the UDP limit come
// over TCP to the same address and port. Reads whole messages by their
// Content-Length and answers on the same connection.
class TcpPeer {
 public:
  TcpPeer(const std::string& addr, uint16_t port) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 4);
    fcntl(lfd_, F_SETFL, fcntl(lfd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~TcpPeer() {
    if (cfd_ >= 0) close(cfd_);
    if (lfd_ >= 0) close(lfd_);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;
  // The next whole message received, or NULL.
  std::unique_ptr<vanstack::SipMessage> Take() {
    if (cfd_ < 0) {
      cfd_ = accept(lfd_, nullptr, nullptr);
      if (cfd_ < 0) return nullptr;
      fcntl(cfd_, F_SETFL, fcntl(cfd_, F_GETFL, 0) | O_NONBLOCK);
    }
    char buf[65536];
    for (;;) {
      ssize_t r = recv(cfd_, buf, sizeof buf, 0);
      if (r <= 0) break;
      data_.append(buf, static_cast<size_t>(r));
    }
    size_t end = data_.find("\r\n\r\n");
    if (end == std::string::npos) return nullptr;
    size_t length = 0;
    size_t cl = data_.find("Content-Length:");
    if (cl != std::string::npos && cl < end) length = std::stoul(data_.substr(cl + 15));
    if (data_.size() < end + 4 + length) return nullptr;
    auto m = vanstack::SipMessage::Parse(std::string_view(data_.data(), end + 4 + length));
    data_.erase(0, end + 4 + length);
    return m;
  }
  void Send(const std::string& text) {
    std::string wire = sippeer::Crlf(text);
    if (cfd_ >= 0) (void)send(cfd_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

 private:
  int lfd_ = -1, cfd_ = -1;
  std::string data_;
};

inline const std::string kCpmTag =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";
inline const std::string kSipImTag = "+g.oma.sip-im";

struct SmHeard {
  SmHeard() = default;
  SmHeard(std::string s, unsigned i, int st) : slot(std::move(s)), id(i), status(st) {}
  std::string slot;
  unsigned id = 0;
  int status = -1;
  unsigned mode = 0;
  std::string msgId;
  bool hadIds = false;
  std::string text;
};

struct SmHost {
  SmHost() {
    table.ServiceAvailable = [](void* ud, KRCS_STATUSCODE s) { Self(ud)->Add({"available", 0, s}); };
    table.ServiceUnavailable = [](void* ud, KRCS_STATUSCODE s) { Self(ud)->Add({"unavailable", 0, s}); };
    table.HandleSmResponseSuccess = [](void* ud, unsigned id, KRCS_IMDN_REQ_INFO*) {
      Self(ud)->Add({"success", id, 0});
    };
    table.HandleSmError = [](void* ud, unsigned id, KRCS_ERROR e, const char* text) {
      SmHeard h{"error", id, static_cast<int>(e)};
      h.text = text ? text : "";
      Self(ud)->Add(h);
    };
    table.HandleServiceReqStatus = [](void* ud, unsigned id, const KRCS_REQ_STATUS* s) {
      SmHeard h{"status", id, s ? static_cast<int>(s->eStatusCode) : -1};
      if (s) {
        h.mode = s->iMode;
        if (s->pIMDNReqInfo && s->pIMDNReqInfo->pMsgID) h.msgId = s->pIMDNReqInfo->pMsgID;
        h.hadIds = s->pIDHeaderInfo != nullptr;
        EXPECT_EQ(ud, s->pRequestUserData);
      }
      Self(ud)->Add(h);
    };
  }
  static SmHost* Self(void* ud) { return static_cast<SmHost*>(ud); }
  void Add(const SmHeard& h) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(h);
  }
  std::vector<SmHeard> Of(const std::string& slot) const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<SmHeard> out;
    for (const SmHeard& h : heard)
      if (h.slot == slot) out.push_back(h);
    return out;
  }
  // The outcomes after the request status: successes and errors.
  std::vector<SmHeard> Outcomes() const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<SmHeard> out;
    for (const SmHeard& h : heard)
      if (h.slot == "success" || h.slot == "error") out.push_back(h);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    heard.clear();
  }
  KRCS_SM_SERVICE_LISTENER table{};
  mutable std::mutex mu;
  std::vector<SmHeard> heard;
};

class SmTest : public cdtest::CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    baselineSm_ = tymemlog_outstanding(TYMEMLOG_CAT_SM);
    ASSERT_NE(nullptr, StartRoot());
    Store()->Config_GetServices()->standaloneMsgAuth = 1;
    Store()->Config_GetCPM()->MaxSizeStandalone = 100000;
    Store()->Config_GetIM()->max_adhoc_group_size = 5;
  }
  void TearDown() override {
    Drop();
    Run();
    EXPECT_EQ(baselineSm_, tymemlog_outstanding(TYMEMLOG_CAT_SM)) << "messaging objects left";
    CdTest::TearDown();
  }
  static IMSConfigMgr* Cfg() { return IMSConfigMgr::PeekInstance(); }
  static IMSConfigMgrApi* Store() { return Cfg()->GetAutoConfigStore(); }
  static void SetMode(unsigned mode) { Cfg()->m_RcsCfg.eOperationMode = mode; }

  // The manager as the messaging creation makes it, with the host table.
  RcsSmSvcMgr* Make(const char* tag) {
    Drop();
    auto maker = RcsGetManagerMakers().pMakeSm;
    EXPECT_NE(nullptr, maker) << "the messaging module installs its maker";
    if (!maker) return nullptr;
    mgr_ = dynamic_cast<RcsSmSvcMgr*>(maker(tag));
    if (!mgr_) return nullptr;
    Run();
    host_.Clear();
    mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
    return mgr_;
  }
  void Drop() {
    delete mgr_;
    mgr_ = nullptr;
  }
  std::string Bob() const { return "sip:bob@" + peer_.hostport(); }
  // The newest request the peer holds (older ones are retransmissions).
  std::unique_ptr<vanstack::SipMessage> Take() {
    Run();
    auto all = peer_.ReceiveAll();
    return all.empty() ? nullptr : std::move(all.back());
  }
  void Reply(const vanstack::SipMessage& req, int code) {
    peer_.SendTo(sippeer::Answer(req, code), LocalAddress(), sipPort_);
    Run();
  }
  // Sends and expects one request status; returns it.
  SmHeard Send(Message& m) {
    host_.Clear();
    mgr_->RcsSmSvcMgr_SendStandaloneMessage(&m.info, &host_);
    Run();
    auto s = host_.Of("status");
    EXPECT_EQ(1u, s.size());
    return s.empty() ? SmHeard{} : s[0];
  }

  RcsSmSvcMgr* mgr_ = nullptr;
  SmHost host_;
  sippeer::UdpPeer peer_{LocalAddress()};
  unsigned baselineSm_ = 0;
};

}  // namespace smtest
