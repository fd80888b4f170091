// The simple-IM (RCS-e) file-transfer manager against sipp on loopback: an
// SDP-only offer without CPM ids is rung, accepted by the test as a host
// would, answered passive and receive-only; an OPTIONS outside the dialog
// with the transfer's Call-ID gets 488 while the transfer goes on; a plain
// MSRP end sends the file, which arrives byte for byte, and the session
// ends at the peer's BYE without a notification of its own; once the
// service is gone, an OPTIONS for its tag still gets 488. sipp's exit
// status is the peer's verdict. Each case has its own reserved loopback
// address and ports.
#define VANSTACK_SIPP VANRICH_SIPP
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "host_lines.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsFtSimpleSvcMgr.h"
#include "msrp_peer.h"
#include "rcs_init.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace {

using siptest::Sipp;
namespace fs = std::filesystem;

constexpr const char* kRcseTag = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";
const std::string kFt = "../../vanrich/scenarios/";

// What the host heard, read from the test's thread with deadlines.
struct Heard : vanrichtest::HostLines {
  void* incoming = nullptr;
};
Heard* Of(void* ud) { return static_cast<Heard*>(ud); }

KRCS_FT_SESSION_LISTENER kSession = {
    [](void*, void* ud) { Of(ud)->Add("established"); },
    [](void*, void* ud) { Of(ud)->Add("cancelled"); },
    [](void*, void* ud) { Of(ud)->Add("closed"); },
    nullptr,
    [](void*, void* ud, KRCS_ERROR, unsigned) { Of(ud)->Add("error"); },
    [](void*, void* ud, KRCS_CONTENT_INFO* c) {
      Of(ud)->Add(std::string("transferred:") + (c && c->pFileInfo && c->pFileInfo->pFileName ? c->pFileInfo->pFileName : ""));
    },
    nullptr,
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      Of(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

KRCS_FT_SERVICE_LISTENER kService = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Of(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Of(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, const char*, KRCS_CONTENT_INFO* content) {
      {
        std::lock_guard<std::mutex> lock(Of(ud)->mu);
        Of(ud)->incoming = info ? info->pSessionHandle : nullptr;
      }
      Of(ud)->Add(info && content && content->pFileInfo && content->pFileInfo->pFileName
                      ? std::string("incoming:") + content->pFileInfo->pFileName
                      : std::string("incoming without records"));
    },
    nullptr,
    nullptr,
};

class FtSimpleSipp : public siptest::SipIntegrationTest {
 protected:
  void Configure() override {
    char tmpl[] = "/tmp/vanrich_ftsimple_sipp_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    zuDplTestSetSetting("fs.download_dir", root_.c_str());
    msrp_.emplace(addr_, 10);
    min_ = std::to_string(msrp_->Number());
    max_ = std::to_string(msrp_->Number() + 9);
    zuDplTestSetSetting("msrp.port_min", min_.c_str());
    zuDplTestSetSetting("msrp.port_max", max_.c_str());
  }
  void StartFt() {
    StartPlatform();
    OnTask([] {
      zuStackTestDisableRegistrationClient();
      IMSCdSvcMgrIf::SetProvider(nullptr);
      IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([] { zuStackTestServiceAvailable(0, 0, kRcseTag); });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([this] {
      mgr_ = dynamic_cast<RcsFtSimpleSvcMgr*>(RcsMakeFtManager(kRcseTag, 0));
      ASSERT_NE(nullptr, mgr_);
      IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, mgr_);
      mgr_->SetEnablerInstanceIndex(2);
      mgr_->AddListener(&kService, &heard_);
    });
    ASSERT_TRUE(heard_.Wait("available:0", 5)) << heard_.All();
  }
  void DropManager() {
    OnTask([this] {
      IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
      mgr_ = nullptr;
      EXPECT_EQ(0u, tymemlog_outstanding(TYMEMLOG_CAT_FT)) << "every transfer object went with the manager";
    });
  }
  void TearDown() override {
    if (mgr_) DropManager();
    OnTask([] {
      IMSRcs::DeleteRcsObject();
      RcsInit::DeleteRcsInitObject();
    });
    SipIntegrationTest::TearDown();
    IMSCdSvcMgrIf::SetProvider(nullptr);
    for (const char* k : {"fs.download_dir", "msrp.port_min", "msrp.port_max"}) zuDplTestSetSetting(k, nullptr);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  bool WaitGone(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      size_t n = 1;
      OnTask([this, &n] { n = mgr_->SessionCount(); });
      if (n == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // True once the library has logged text.
  static bool Logged(const char* text) {
    for (int i = 0; i < zuDplTestLogLineCount(); ++i)
      if (strstr(zuDplTestLogLine(i), text)) return true;
    return false;
  }
  // One UDP datagram to sipp from a reserved port of our own.
  void SendToSipp(const std::string& text) {
    testnet::ReservedPort from(addr_);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(from.Number()));
    inet_pton(AF_INET, addr_.c_str(), &a.sin_addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    a.sin_port = htons(static_cast<uint16_t>(sipp_port_));
    EXPECT_EQ(static_cast<ssize_t>(text.size()),
              sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(fd);
  }

  RcsFtSimpleSvcMgr* mgr_ = nullptr;
  Heard heard_;
  fs::path root_;
  std::optional<testnet::ReservedPort> msrp_;
  std::string min_, max_;
};

TEST_F(FtSimpleSipp, AnOfferWithoutCpmIdsIsReceivedWholeWhileAnOptionsMidwayGets488) {
  StartFt();
  OnTask([] { zuDplTestCaptureLog(1); });
  testnet::ReservedPort named(addr_);  // the peer's MSRP port in its offer
  const std::string peerUrl = "msrp://" + addr_ + ":" + std::to_string(named.Number()) + "/sipprcse;tcp";
  std::vector<std::string> keys = CoreKey();
  for (const std::string& k : {std::string("-key"), std::string("msrp_port"), std::to_string(named.Number())})
    keys.push_back(k);
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + "ft_uac_rcse.xml", addr_, sipp_port_, Remote(), false, keys));
  ASSERT_TRUE(heard_.Wait("incoming:photo.jpg", 10)) << heard_.All() << sipp.Errors();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(heard_.mu);
    h = heard_.incoming;
  }
  std::string callId, ourUrl;
  OnTask([&] {
    auto* s = dynamic_cast<RcsFtSession*>(static_cast<IMSFtSessionIf*>(mgr_->GetSessionObjectBySessionHandle(h)));
    ASSERT_NE(nullptr, s);
    s->AddSessionListener(&kSession, &heard_);
    s->RcsFtSession_AcceptSession(nullptr, nullptr);
    if (const char* id = s->GetSessionCallId()) callId = id;
    char url[RcsFtSession::kTextSize] = {};
    s->ConstructMsrpUrl(url, 1);
    ourUrl = url;
  });
  EXPECT_TRUE(heard_.Wait("status:9:0", 5)) << heard_.All();
  ASSERT_FALSE(callId.empty());
  ASSERT_FALSE(ourUrl.empty());
  // sipp's OPTIONS came after its ACK and was refused; the transfer goes on.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    OnTask([&] { refused = Logged("OPTIONS outside the dialog refused"); });
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(refused) << sipp.Errors();
  // The file: every byte value, CR LF and NUL among them.
  std::string bytes(700, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 13) & 0xFF);
  bytes.replace(100, 4, "\r\n\r\n");
  msrptest::MsrpPeer msrp;
  ASSERT_TRUE(msrp.Connect(peerUrl, ourUrl));
  ASSERT_TRUE(heard_.Wait("established", 10)) << heard_.All();
  auto send = [&](const std::string& tid, const std::string& range, const std::string& body, char flag) {
    return "MSRP " + tid + " SEND\r\nTo-Path: " + ourUrl + "\r\nFrom-Path: " + peerUrl +
           "\r\nMessage-ID: rcse1\r\nByte-Range: " + range + "\r\nContent-Type: image/jpeg\r\n\r\n" + body +
           "\r\n-------" + tid + flag + "\r\n";
  };
  ASSERT_TRUE(msrp.Write(send("rcse0001", "1-300/700", bytes.substr(0, 300), '+')));
  ASSERT_TRUE(msrp.Write(send("rcse0002", "301-700/700", bytes.substr(300), '$')));
  ASSERT_TRUE(heard_.Wait("transferred:photo.jpg", 10)) << heard_.All();
  std::ifstream in(root_ / "photo.jpg", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == bytes) << "the file arrives byte for byte (" << got.str().size() << " bytes)";
  // The host has it: sipp hangs up. A simple-IM receive sends no delivered
  // notification, so nothing keeps the session after the BYE (a MESSAGE
  // nobody answers would hold it for its transaction).
  SendToSipp("INFO sip:bob@" + addr_ + ":" + std::to_string(sipp_port_) + " SIP/2.0\r\n"
             "Via: SIP/2.0/UDP " + addr_ + ":9;branch=z9hG4bK-rcse-info\r\n"
             "Max-Forwards: 70\r\nFrom: <sip:test@" + addr_ + ">;tag=t1\r\nTo: <sip:bob@" + addr_ + ">\r\n"
             "Call-ID: " + callId + "\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(5));
  EXPECT_FALSE(heard_.Wait("error", 0)) << heard_.All();
  EXPECT_FALSE(heard_.Wait("closed", 0)) << "a complete receive is not reported closed: " << heard_.All();
}

TEST_F(FtSimpleSipp, OnceTheServiceIsGoneAnOptionsForItsTagGets488) {
  StartFt();
  DropManager();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + "ft_uac_rcse_options.xml", addr_, sipp_port_, Remote(), false, CoreKey()));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

}  // namespace
