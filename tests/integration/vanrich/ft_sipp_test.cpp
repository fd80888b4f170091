// CPM file transfers through the file-transfer manager against sipp on
// loopback: an outgoing offer whose headers, parts and file attributes sipp
// checks and answers with a resume from byte 501 (the sender adopts offset
// 500); five offers sipp rings and holds, and a sixth refused; incoming
// offers answered 180 and accepted (a planted 200-byte partial makes the
// answer's range 201-900), or refused with exactly one 480 or 488. sipp's
// exit status is the peer's verdict. Each case has its own reserved
// loopback address and ports.
#define VANSTACK_SIPP VANRICH_SIPP
// These macros must be defined before the include of sip_sipp.cpp, which compiles the shared
// harness as source inside this test.
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include <filesystem>
#include <fstream>

#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "host_lines.h"
#include "msrp_peer.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "RcsFtCpmSvcMgr.h"
#include "rcs_init.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace {

using siptest::Sipp;
namespace fs = std::filesystem;

constexpr const char* kFtTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";
// Written relative to VANSTACK_SCENARIOS: it climbs out of vanstack/scenarios and back down into
// vanrich/scenarios, so the shared harness can run this folder's scenarios.
const std::string kFt = "../../vanrich/scenarios/";

// Adds the handles the callbacks deliver to the recorded lines. Both fields are written on the
// task's thread and read on the test's, so each access takes the inherited mu. A later offer
// overwrites incoming, while created keeps the handles in order.
struct HostLog : vanrichtest::HostLines {
  void* incoming = nullptr;
  std::vector<void*> created;
};
// The cast back from void* is unchecked, so whoever registers one of these tables must pass a
// HostLog pointer as the user data.
HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

// Filled by position, so the entries must stay in the order of the struct's fields; null marks a
// callback these tests don't record.
KRCS_FT_SESSION_LISTENER kSessionTable = {
    nullptr,
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    nullptr,
    [](void*, void* ud, KRCS_ERROR, unsigned) { Log(ud)->Add("error"); },
    [](void*, void* ud, KRCS_CONTENT_INFO*) { Log(ud)->Add("transferred"); },
    nullptr,
    nullptr,
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      // The request id comes first, then the code: "status:9:0" is awaited after an accept and
      // "status:11:0" after a cancel.
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

KRCS_FT_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, const char*, KRCS_CONTENT_INFO*) {
      {
        // The inner scope releases mu before Add, which locks the same non-recursive mutex and
        // would otherwise deadlock. Storing the handle before adding the line means that a test
        // woken by "incoming" finds it set.
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        Log(ud)->incoming = info->pSessionHandle;
      }
      Log(ud)->Add("incoming");
    },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char*, void*) {
      {
        std::lock_guard<std::mutex> lock(Log(ud)->mu);
        // A null handle is left out, so created can be shorter than the number of "created:"
        // lines.
        if (handle) Log(ud)->created.push_back(handle);
      }
      Log(ud)->Add("created:" + std::to_string(s));
    },
    [](void* ud, KRCS_DELIVERY_STATUS_INFO* list, uint16_t count) {
      // Writes one line per list entry, with an empty id where the pointer is null, so a report
      // for message X with status 1 reads "delivery:X:1".
      for (uint16_t i = 0; i < count; ++i)
        Log(ud)->Add("delivery:" + std::string(list[i].pMsgID ? list[i].pMsgID : "") + ":" +
                     std::to_string(list[i].eMsgStatus));
    },
};

// Configure prepares folders and ports, StartFt brings up the service and the manager, and a test
// then drives transfers through Transfer or sipp. The manager and its sessions belong to the
// platform task, so calls into them go through OnTask, and results come back through log_ or
// captured variables.
class FtCpmMgrSipp : public siptest::SipIntegrationTest {
 protected:
  void Configure() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vanrich_ftsipp_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    fs::create_directories(root_ / "download");
    zuDplTestSetSetting("fs.download_dir", (root_ / "download").c_str());
    msrp_.emplace(addr_, 10);
    min_ = std::to_string(msrp_->Number());
    // The range is inclusive: first port plus 9 gives the ten ports asked for above. With a first
    // port of 40000 it is 40000 to 40009.
    max_ = std::to_string(msrp_->Number() + 9);
    zuDplTestSetSetting("msrp.port_min", min_.c_str());
    zuDplTestSetSetting("msrp.port_max", max_.c_str());
  }
  // The order matters: the service starts, is announced as available for the tag, and only then is
  // the manager made. Waiting for idle in between lets the work queued by one step finish before
  // the next.
  void StartFt() {
    StartPlatform();
    OnTask([] {
      zuStackTestDisableRegistrationClient();
      IMSCdSvcMgrIf::SetProvider(nullptr);
      IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([] { zuStackTestServiceAvailable(0, 0, kFtTag); });
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    OnTask([this] {
      mgr_ = static_cast<RcsFtCpmSvcMgr*>(IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, RcsMakeFtManager(kFtTag, 1)));
      // A failed assertion leaves only this lambda. The listener is then not added, and the wait
      // for "available:0" below fails too.
      ASSERT_NE(nullptr, mgr_);
      mgr_->SetEnablerInstanceIndex(2);
      mgr_->AddListener(&kServiceTable, &log_);
    });
    ASSERT_TRUE(log_.Wait("available:0", 5)) << log_.All();
  }
  // The manager is deleted on the task first, so that the count of outstanding transfer objects is
  // taken after its sessions should have gone. The singletons follow, then the base teardown, and
  // the settings and folder go last. If setup stopped before a manager existed, the task step is
  // skipped.
  void TearDown() override {
    if (mgr_) {
      OnTask([this] {
        // Pairs with the IMS_Track call in StartFt, with the same category.
        IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
        mgr_ = nullptr;
        EXPECT_EQ(0u, tymemlog_outstanding(TYMEMLOG_CAT_FT)) << "every transfer object went with the manager";
        IMSRcs::DeleteRcsObject();
        RcsInit::DeleteRcsInitObject();
      });
    }
    SipIntegrationTest::TearDown();
    IMSCdSvcMgrIf::SetProvider(nullptr);
    for (const char* k : {"fs.download_dir", "msrp.port_min", "msrp.port_max"}) zuDplTestSetSetting(k, nullptr);
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  std::vector<std::string> Keys(const std::vector<std::string>& pairs) const {
    std::vector<std::string> out = CoreKey();
    // Each pair becomes three arguments, so {"range", "1-900"} adds -key range 1-900. A last name
    // without a value is dropped.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      out.push_back("-key");
      out.push_back(pairs[i]);
      out.push_back(pairs[i + 1]);
    }
    return out;
  }
  // Returns the folder, not the file's path, because Transfer passes folder and name as separate
  // fields.
  std::string MakeFile(const std::string& name, size_t size) {
    fs::create_directories(root_ / "out");
    std::ofstream(root_ / "out" / name, std::ios::binary) << std::string(size, 'f');
    return (root_ / "out").string();
  }
  // The request structures live on the lambda's stack and last only for the TransferFile call. The
  // outcome is read from the "created:" lines, not from a return value. An icon switches the
  // content type to file and icon.
  void Transfer(const std::string& dir, const std::string& name, const char* type, KRCS_CONTENT* icon = nullptr) {
    std::string uri = "sip:peer@" + addr_ + ":" + std::to_string(sipp_port_);
    OnTask([&] {
      KRCS_PARTICIPANT p{const_cast<char*>(uri.c_str()), nullptr, 0};
      KRCS_SESSION_CREATION_INFO info{};
      info.eSessionType = KRCS_SESSION_TYPE_FT_SEND;
      info.pParticipantList = &p;
      info.iParticipantListLen = 1;
      KRCS_FILE file{};
      file.pFileName = const_cast<char*>(name.c_str());
      file.pFilePath = const_cast<char*>(dir.c_str());
      file.pContentType = const_cast<char*>(type);
      KRCS_CONTENT_INFO content{};
      content.eContentType = icon ? KRCS_CONTENT_TYPE_FILE_AND_ICON : KRCS_CONTENT_TYPE_FILE;
      content.pFileInfo = &file;
      content.pContent = icon;
      mgr_->TransferFile(&kSessionTable, &log_, &info, &content, nullptr);
    });
  }
  // Gives null when the lookup finds nothing or the object is of another class. Call it inside
  // OnTask, and look the session up again in each step instead of keeping the pointer, since the
  // session can end in between.
  RcsFtSession* Session(void* h) {
    auto* s = static_cast<IMSFtSessionIf*>(mgr_->GetSessionObjectBySessionHandle(h));
    return s ? dynamic_cast<RcsFtSession*>(s) : nullptr;
  }
  bool WaitGone(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      // Starts at 1 so that only a count really read from the manager can end the wait. Fifty
      // polls of 20 ms make up each second, so 10 seconds means 500 polls.
      size_t n = 1;
      OnTask([this, &n] { n = mgr_->SessionCount(); });
      if (n == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  RcsFtCpmSvcMgr* mgr_ = nullptr;
  HostLog log_;
  fs::path root_;
  std::optional<testnet::ReservedPort> msrp_;
  std::string min_, max_;
};

TEST_F(FtCpmMgrSipp, AnOfferSippChecksIsResumedFrom501AndTheSenderAdoptsOffset500) {
  StartFt();
  testnet::ReservedPort dead(addr_);  // named in the answer, never listened on
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + "ft_uas_resume.xml", addr_, sipp_port_, "", true,
                         Keys({"msrp_port", std::to_string(dead.Number())})));
  // The offer must not leave before sipp has its port open.
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  // No NUL byte: sipp's checks read the body as text.
  uint8_t png[] = {0x89, 'P', 'N', 'G', 'i', 'c', 'o', 'n'};
  KRCS_CONTENT icon{nullptr, const_cast<char*>("image/png"), sizeof png, png};
  Transfer(MakeFile("report.txt", 900), "report.txt", "text/plain", &icon);
  ASSERT_TRUE(log_.Wait("created:0", 10)) << log_.All();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    h = log_.created.empty() ? nullptr : log_.created.back();
  }
  uint32_t offset = 0;
  bool connected = false;
  for (int i = 0; i < 250 && !connected; ++i) {
    OnTask([&] {
      RcsFtSession* s = Session(h);
      connected = s && s->GetUserSessionState() == IMS_RCS_SESSION_CONNECTED;
      // State and offset are read in the same task step, so the offset belongs to the connected
      // session.
      if (connected) offset = s->GetStartOffset();
    });
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connected) << sipp.Errors();
  // The range counts bytes from 1 and the offset counts bytes to skip, so a start at 501 gives
  // 500.
  EXPECT_EQ(500u, offset);
  OnTask([&] { Session(h)->CancelSession(nullptr); });
  EXPECT_TRUE(log_.Wait("status:11:0", 10)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(10));
}

// The file's bytes to a plain-socket MSRP end that sipp's answer names:
// its paths are the SDP paths (";tcp" included), its one chunk carries the
// Byte-Range and the file's type; then sipp's delivery report reaches the
// host.
TEST_F(FtCpmMgrSipp, AFileGoesToAPlainMsrpEndAndSippsReportReachesTheHost) {
  StartFt();
  msrptest::MsrpPeer msrp;
  // Listening comes first because the port goes into sipp's answer through the msrp_port key.
  ASSERT_TRUE(msrp.Listen(addr_));
  const size_t size = 3000;
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + "ft_uas_msrp.xml", addr_, sipp_port_, "", true,
                         Keys({"msrp_port", std::to_string(msrp.Port()), "fsize", std::to_string(size)})));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  Transfer(MakeFile("report.txt", size), "report.txt", "text/plain");
  ASSERT_TRUE(log_.Wait("created:0", 10)) << log_.All();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    h = log_.created.back();
  }
  std::string id, local;
  // The id and the local path are taken while the session still exists; the checks below need them
  // after it has gone.
  OnTask([&] {
    RcsFtSession* s = Session(h);
    ASSERT_NE(nullptr, s);
    id = s->GetMessageIDRef();
    char url[RcsFtSession::kTextSize];
    s->ConstructMsrpUrl(url, 1);
    local = url;
  });
  ASSERT_TRUE(log_.Wait("transferred", 20)) << log_.All() << sipp.Errors();
  EXPECT_TRUE(log_.Wait("delivery:" + id + ":1", 20)) << log_.All() << sipp.Errors();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(10));
  std::vector<msrptest::MsrpSend> sends = msrp.Sends();
  ASSERT_EQ(2u, sends.size());
  for (const msrptest::MsrpSend& s : sends) {
    EXPECT_EQ("msrp://" + addr_ + ":" + std::to_string(msrp.Port()) + "/peer1;tcp", s.toPath);
    EXPECT_EQ(local, s.fromPath);
  }
  // First byte, last byte and total, counted from 1: all 3000 bytes travel in this one message.
  EXPECT_EQ("1-3000/3000", sends[1].byteRange);
  EXPECT_EQ("text/plain", sends[1].contentType);
  EXPECT_EQ(std::string(size, 'f'), sends[1].body);
  // A completed transfer is reported by "transferred" alone, without a "closed" line.
  EXPECT_FALSE(log_.All().find("closed") != std::string::npos) << log_.All();
}

TEST_F(FtCpmMgrSipp, ASixthOutgoingTransferIsRefusedWhileFiveRing) {
  StartFt();
  Sipp sipp;
  std::vector<std::string> keys = Keys({});
  // With -m 5 sipp exits after five calls, which lets its exit status be collected below.
  keys.insert(keys.end(), {"-m", "5"});
  ASSERT_TRUE(sipp.Start(kFt + "ft_uas_hold.xml", addr_, sipp_port_, "", true, keys));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, true));
  std::string dir = MakeFile("a.bin", 10);
  for (int i = 0; i < 5; ++i) Transfer(dir, "a.bin", "application/octet-stream");
  ASSERT_TRUE(log_.Wait("created:0", 10, 5)) << log_.All();
  Transfer(dir, "a.bin", "application/octet-stream");
  EXPECT_TRUE(log_.Wait("created:1", 10)) << log_.All();
  // Once all five ring, each is cancelled.
  std::vector<void*> handles;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    handles = log_.created;
  }
  int ringing = 0;
  for (int i = 0; i < 250 && ringing < 5; ++i) {
    // Reset on each round so the total is one snapshot. Without it, three ringing sessions seen
    // twice would add up to six and end the loop early.
    ringing = 0;
    OnTask([&] {
      for (void* h : handles)
        if (RcsFtSession* s = Session(h)) ringing += s->GetUserSessionState() == IMS_RCS_SESSION_PENDING ? 1 : 0;
    });
    if (ringing < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(5, ringing) << handles.size() << " " << log_.All();
  OnTask([&] {
    for (void* h : handles)
      if (RcsFtSession* s = Session(h)) s->CancelSession(nullptr);
  });
  EXPECT_TRUE(log_.Wait("status:11:0", 10, 5)) << log_.All();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(10));
}

TEST_F(FtCpmMgrSipp, APlantedPartialMakesTheAnswerResumeAt201) {
  StartFt();
  // Planted before sipp starts, so the partial is there when the offer arrives. sipp offers
  // 101-900 and the 200 bytes at hand cover up to 200, so the first byte still needed is 201.
  std::ofstream(root_ / "download" / ".report.txt.part", std::ios::binary) << std::string(200, 'p');
  testnet::ReservedPort named(addr_);
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + "ft_uac_accept.xml", addr_, sipp_port_, Remote(), false,
                         Keys({"range", "101-900", "contrib", "Contribution-ID", "msrp_port",
                               std::to_string(named.Number())})));
  ASSERT_TRUE(log_.Wait("incoming", 10)) << log_.All() << sipp.Errors();
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(log_.mu);
    h = log_.incoming;
  }
  std::string answer;
  OnTask([&] {
    RcsFtSession* s = Session(h);
    ASSERT_NE(nullptr, s);
    // Added before the accept so that its status line can't be missed.
    s->AddSessionListener(&kSessionTable, &log_);
    s->RcsFtSession_AcceptSession(nullptr, nullptr);
    if (char* text = RcsFtSession::GenerateSdpBodyFromContainer(s->LocalSdp())) {
      answer = text;
      // The generated text belongs to the caller, who must free it.
      __free(text);
    }
  });
  EXPECT_TRUE(log_.Wait("status:9:0", 5)) << log_.All();
  EXPECT_NE(std::string::npos, answer.find("a=file-range:201-900")) << answer;
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(log_.Wait("closed", 10)) << log_.All();
  EXPECT_TRUE(WaitGone(10));
}

// {name, scenario, -key range, -key contrib}: one final answer each.
struct RefusedCase {
  const char* name;
  const char* scenario;
  const char* range;
  // Passed to sipp as the contrib key; X-Unused stands in where the case is to have no
  // Contribution-ID.
  const char* contrib;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class FtCpmMgrSippRefused : public FtCpmMgrSipp, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FtCpmMgrSippRefused, GetsExactlyOneFinalAnswer) {
  const RefusedCase& c = GetParam();
  StartFt();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(kFt + c.scenario, addr_, sipp_port_, Remote(), false,
                         Keys({"range", c.range, "contrib", c.contrib, "msrp_port", "9"})));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(WaitGone(10));
  // Shows that the listener was attached and heard the service, so the missing "incoming" below
  // means something. Both are checked after sipp has exited and the sessions have gone.
  EXPECT_NE(std::string::npos, log_.All().find("available")) << "nothing offered: " << log_.All();
  EXPECT_EQ(std::string::npos, log_.All().find("incoming"));
}

// Ranges count from 1, so 0-900 starts too early and 1-901 ends one byte past a 900-byte file. The
// names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    FtCpmMgrSipp, FtCpmMgrSippRefused,
    ::testing::Values(RefusedCase{"NoContributionId", "ft_uac_refused_480.xml", "1-900", "X-Unused"},
                      RefusedCase{"RangeFromZero", "ft_uac_refused_488.xml", "0-900", "Contribution-ID"},
                      RefusedCase{"RangePastTheSize", "ft_uac_refused_488.xml", "1-901", "Contribution-ID"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

}  // namespace
