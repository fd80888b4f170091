// The CPM file-transfer fixture: a live task on the virtual clock, SIP on a
// loopback address, a scripted SIP peer (UDP, and TCP on the same port for
// offers above the UDP limit), the manager made by the file-transfer maker,
// and host tables that log every callback. Shared by the manager, media and
// delivery-report tests.
#pragma once

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSRcs.h"
#include "KRCSCommonUtils.h"
#include "RcsFtCpmSvcMgr.h"
#include "rcs_init.h"
#include "service_task_fixture.h"
#include "session_doubles.h"
#include "sip_tcp_peer.h"

namespace fttest {


using namespace sesstest;  // NOLINT: the fixture is built on the session doubles
namespace fs = std::filesystem;

// The URN stands here with plain colons. SetUp passes this form both to the device and to the
// manager maker.
inline constexpr const char* kFtTag =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";
// Same URN with its colons written as %3A, as it stands in the Accept-Contact header of FtInvite.
// The leading "*;" is that header's wildcard contact value.
inline constexpr const char* kFtAccept =
    "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.filetransfer\"";

// The host's tables: every callback becomes one line of the fixture's log.
struct HostLog {
  // Kept in callback order, so a test can check sequence as well as presence.
  std::vector<std::string> lines;
  std::vector<void*> handles;  // from slot 3 and slot 4
  std::string offeredName;
  uint32_t offeredSize = 0;
  std::vector<uint32_t> progress;  // slot 3: the bytes the file holds
  void Add(std::string s) { lines.push_back(std::move(s)); }
  // Matches a whole line, not a part: "error" does not find "error:5".
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
};
// The cast is unchecked, so whoever registers one of the tables below must pass a HostLog as user
// data.
inline HostLog* Log(void* ud) { return static_cast<HostLog*>(ud); }

// Filled by position, so the order of the lambdas decides which event each one gets. Counting
// starts at 0 with the null entry, which makes the incoming offer slot 3 and the created session
// slot 4.
inline KRCS_FT_SERVICE_LISTENER kServiceTable = {
    nullptr,
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("available:" + std::to_string(s)); },
    [](void* ud, KRCS_STATUSCODE s) { Log(ud)->Add("unavailable:" + std::to_string(s)); },
    [](void* ud, KRCS_SESSION_INFO* info, const char*, KRCS_CONTENT_INFO* c) {
      Log(ud)->Add("incoming");
      Log(ud)->handles.push_back(info->pSessionHandle);
      // An offer with any other number of participants leaves no "from:" line.
      if (info->iParticipantListLen == 1 && info->pParticipantList)
        Log(ud)->Add(std::string("from:") + info->pParticipantList[0].pURI);
      if (c && c->pFileInfo) {
        // The name is copied into a string of the log, and a null name becomes "". A later offer
        // that carries file info overwrites both name and size.
        Log(ud)->offeredName = c->pFileInfo->pFileName ? c->pFileInfo->pFileName : "";
        Log(ud)->offeredSize = c->iTotalSize;
        if (c->pContent) Log(ud)->Add("icon:" + std::to_string(c->pContent->iContentLen));
      }
    },
    [](void* ud, KRCS_STATUSCODE s, void* handle, const char*, void*) {
      Log(ud)->Add("created:" + std::to_string(s));
      // A null handle is not stored, so the count of handles stays put and Transfer can tell that
      // no session came of the call.
      if (handle) Log(ud)->handles.push_back(handle);
    },
    [](void* ud, KRCS_DELIVERY_STATUS_INFO* list, uint16_t count) {
      // One line per entry, so a single callback with two reports gives two "delivery:" lines,
      // each of the form id, status, recipient. Null strings become empty fields.
      for (uint16_t i = 0; i < count; ++i)
        Log(ud)->Add("delivery:" + std::string(list[i].pMsgID ? list[i].pMsgID : "") + ":" +
                     std::to_string(list[i].eMsgStatus) + ":" + (list[i].pRecipientURI ? list[i].pRecipientURI : ""));
    },
};

// Also filled by position: progress is slot 3, and slot 6 is left null between the transferred and
// interrupted callbacks.
inline KRCS_FT_SESSION_LISTENER kSessionTable = {
    [](void*, void* ud) { Log(ud)->Add("established"); },
    [](void*, void* ud) { Log(ud)->Add("cancelled"); },
    [](void*, void* ud) { Log(ud)->Add("closed"); },
    [](void*, void* ud, KRCS_CONTENT_INFO* c) {
      // With a total of 900 and 300 remaining this stores 600. The fields are subtracted as they
      // come, so the value is meaningful only while the remainder does not exceed the total.
      Log(ud)->progress.push_back(c->iTotalSize - c->iTotalSizeRemaining);
    },
    [](void*, void* ud, KRCS_ERROR e, unsigned) {
      // Logged twice, so a test can ask for any error with "error" or for one code with the longer
      // line.
      Log(ud)->Add("error");
      Log(ud)->Add("error:" + std::to_string(e));
    },
    [](void*, void* ud, KRCS_CONTENT_INFO* c) {
      Log(ud)->Add("transferred:" + std::string(c && c->pFileInfo && c->pFileInfo->pFileName ? c->pFileInfo->pFileName
                                                                                          : ""));
    },
    nullptr,
    [](void*, void* ud, KRCS_CONTENT_INFO*) { Log(ud)->Add("interrupted"); },
    [](void*, void* ud, KRCS_REQ_STATUS* st) {
      Log(ud)->Add("status:" + std::to_string(st->eRequestId) + ":" + std::to_string(st->eStatusCode));
    },
};

// Returns the text from the prefix up to the next CRLF, without the CRLF, or "" when the prefix is
// absent. For an SDP made with setup "active", the prefix "a=setup:" gives "a=setup:active".
inline std::string Line(const std::string& sdp, const std::string& prefix) {
  // Finds the first match anywhere in the text, not just at a line start, so the prefix has to be
  // distinctive.
  size_t at = sdp.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = sdp.find("\r\n", at);
  // If no CRLF follows, end is npos and the length is huge. substr then clips it to the rest of
  // the text.
  return sdp.substr(at, end - at);
}

class FtCpmMgr : public ServiceTaskTest {
 public:
  void Configure() override {
    zuDplTestSetSetting("identity.password", "secret");
    zuDplTestSetSetting("device.imei", "35123456789012");
    // A writable array, because mkdtemp replaces the X characters in place. Each test so gets a
    // directory of its own.
    char tmpl[] = "/tmp/vanrich_ft_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    download_ = root_ / "download";
    fs::create_directories(download_);
    zuDplTestSetSetting("fs.download_dir", download_.c_str());
    ReserveMsrpPorts();
  }
  void SetUp() override {
    // The base comes first, then the device, then the manager that runs on it. The closing Run
    // lets work queued by these steps finish before the test body starts.
    SipTaskTest::SetUp();
    StartDevice(kFtTag);
    IMSFtEnabler* made = RcsMakeFtManager(kFtTag, 1);
    ASSERT_NE(nullptr, made);
    mgr_ = Adopt<RcsFtCpmSvcMgr>(made, 2);
    // The log goes in as user data, which is what Log() casts back in the callbacks.
    ASSERT_EQ(0, mgr_->AddListener(&kServiceTable, &log_));
    Run();
  }
  void Stop() override {
    // Undoes SetUp in reverse: the manager goes before the device it was started on.
    Release(mgr_);
    StopDevice();
  }
  void TearDown() override {
    SipTaskTest::TearDown();
    // Names the settings written in Configure together with the MSRP port range. A setting added
    // there belongs in this list too.
    EndDevice({"identity.password", "device.imei", "fs.download_dir", "msrp.port_min", "msrp.port_max"});
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::vector<std::string> Words(UdpPeer& peer) {
    // Drains what the peer has received and returns one word per message. UDP messages are listed
    // before TCP ones whatever their order of arrival, so the result shows no order between the
    // two transports.
    std::vector<std::string> out;
    for (auto& m : peer.Receive()) {
      out.push_back(Word(*m));
      last_[Word(*m)] = m;
      // The newest message decides the transport: a word seen earlier over TCP and now over UDP is
      // answered over UDP again.
      overTcp_.erase(Word(*m));
    }
    // An offer with its parts is above the UDP limit: it comes over TCP
    // to the same port.
    if (tcp_ && tcp_port_ == peer.port()) {
      while (auto m = tcp_->Take()) {
        std::shared_ptr<vanstack::SipMessage> shared(std::move(m));
        out.push_back(Word(*shared));
        last_[Word(*shared)] = shared;
        overTcp_.insert(Word(*shared));
      }
    }
    return out;
  }
  // Answers the request last seen as word on the transport it came by.
  void Reply(UdpPeer& peer, const std::string& word, const std::string& text) {
    // Relies on Words having drained the request first. A word it has not recorded as TCP is
    // answered over UDP.
    if (overTcp_.count(word) && tcp_)
      tcp_->Send(text);
    else
      Send(peer, text);
  }
  // A peer that also takes TCP on its port.
  void WithTcp(UdpPeer& peer) {
    // There is one TCP side at a time: a second call replaces the first, and Words then reads TCP
    // for the new peer's port only.
    tcp_.emplace(LocalAddress(), peer.port());
    tcp_port_ = peer.port();
  }
  // Throws std::out_of_range if Words has not seen this word. The reference holds until Words
  // stores a newer message under the same word.
  const vanstack::SipMessage& Last(const std::string& w) { return *last_.at(w); }

  // A file-transfer SDP; range "" leaves a=file-range out.
  static std::string Sdp(const std::string& setup, const std::string& dir, const std::string& name, uint64_t size,
                         const std::string& range, const std::string& extra = "") {
    std::string t = "v=0\r\no=- 1 1 IN IP4 127.0.0.201\r\ns=-\r\nc=IN IP4 127.0.0.201\r\nt=0 0\r\n"
                    "m=message 9 TCP/MSRP *\r\na=accept-types:*\r\na=path:msrp://127.0.0.201:9/peer1;tcp\r\n";
    // An empty setup or direction drops its line, just as an empty range does.
    if (!setup.empty()) t += "a=setup:" + setup + "\r\n";
    if (!dir.empty()) t += "a=" + dir + "\r\n";
    t += "a=file-selector:name:\"" + name + "\" type:text/plain size:" + std::to_string(size) + "\r\n";
    t += "a=file-transfer-id:ftid12345678abcdef\r\n";
    if (!range.empty()) t += "a=file-range:" + range + "\r\n";
    // The extra text follows the last attribute unchanged, so it must bring its own CRLFs.
    return t + extra;
  }
  static std::string Offer(const std::string& name = "report.txt", uint64_t size = 900,
                           const std::string& range = "1-900", const std::string& setup = "active") {
    // File ranges count from 1 and include both ends, so the default 1-900 is the whole of a
    // 900-byte file. A test that changes the size has to change the range with it.
    return Sdp(setup, "sendonly", name, size, range);
  }
  static std::string Cpim() {
    // The Message-ID fm1 is what a delivery notification for this offer refers to, and the
    // disposition line is what asks for one.
    return "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
           "imdn.Message-ID: fm1\r\nimdn.Disposition-Notification: positive-delivery\r\n\r\n";
  }
  static std::string Related(const std::string& sdp, const std::string& more = "") {
    // The boundary b1 has to agree with the default Content-Type of FtInvite. Further parts passed
    // in more go before the closing delimiter, so each must start with its own "--b1" line and end
    // with a CRLF.
    return "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--b1\r\nContent-Type: message/CPIM\r\n\r\n" +
           Cpim() + "\r\n" + more + "--b1--\r\n";
  }
  std::string FtInvite(UdpPeer& peer, const std::string& callId, const std::string& body,
                       const std::string& type = "multipart/related;type=\"application/sdp\";boundary=b1",
                       const std::vector<std::string>& drop = {}) {
    // Consulted for Contribution-ID and Conversation-ID only; other names in drop have no effect.
    auto keep = [&](const char* h) { return std::find(drop.begin(), drop.end(), h) == drop.end(); };
    std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    // The branch is derived from the Call-ID, so two offers need different ids or the second looks
    // like a retransmission of the first.
    t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\n";
    t += "Max-Forwards: 70\nFrom: \"Bob\" <sip:bob@example.org>;tag=bob1\n";
    t += "To: <sip:alice@example.org>\nCall-ID: " + callId + "\nCSeq: 1 INVITE\n";
    t += "Contact: <sip:bob@" + peer.hostport() + ">\n";
    t += std::string("Accept-Contact: ") + kFtAccept + "\n";
    if (keep("Contribution-ID")) t += "Contribution-ID: contrib-" + callId + "\n";
    if (keep("Conversation-ID")) t += "Conversation-ID: conv-" + callId + "\n";
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    // The length is taken from the body as Crlf returns it, since this text is put together with
    // bare newlines.
    t += "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
    return t;
  }
  std::string Cancel(const std::string& invite) {
    // Keeps everything before CSeq, that is Via with its branch, From, To and Call-ID, which a
    // CANCEL must share with its INVITE to be matched to it. This depends on FtInvite writing CSeq
    // after those headers. The sequence number stays 1 and only the method changes.
    std::string c = invite.substr(0, invite.find("CSeq:"));
    c.replace(0, 6, "CANCEL");
    return c + "CSeq: 1 CANCEL\nContent-Length: 0\n\n";
  }
  RcsFtSession* Session(void* handle) {
    // Goes through the interface type first, then dynamic_cast. An unknown handle or a session of
    // another class gives nullptr.
    auto* s = static_cast<IMSFtSessionIf*>(mgr_->GetSessionObjectBySessionHandle(handle));
    return s ? dynamic_cast<RcsFtSession*>(s) : nullptr;
  }
  void* LastHandle() { return log_.handles.empty() ? nullptr : log_.handles.back(); }
  // An incoming offer, seated and offered: its handle with our table added.
  void* Incoming(UdpPeer& peer, const std::string& callId, const std::string& body) {
    // Comparing counts keeps a handle left from an earlier offer from being taken for this one.
    size_t before = log_.handles.size();
    Send(peer, FtInvite(peer, callId, body));
    Run();
    if (log_.handles.size() == before) return nullptr;
    void* h = LastHandle();
    // The session table is added after Run, so the log has no session events from before this
    // point.
    Session(h)->AddSessionListener(&kSessionTable, &log_);
    return h;
  }
  std::string MakeFile(const std::string& name, size_t size) {
    fs::path p = root_ / "out";
    fs::create_directories(p);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The directory is returned without the name, because Transfer takes the two apart.
    std::ofstream(p / name, std::ios::binary) << std::string(size, 'f');
    return p.string();
  }
  // A transfer of dir/name to the peer; the handle from slot 4 or NULL.
  void* Transfer(UdpPeer& peer, const std::string& dir, const std::string& name, uint32_t offset = 0,
                 const std::string& uri = "", KRCS_CONTENT* icon = nullptr, const char* type = "application/pdf",
                 uint32_t sessionType = KRCS_SESSION_TYPE_FT_SEND, uint32_t totalSize = 0) {
    // The participant record points into this string, which therefore has to live until the call
    // and the Run after it are over.
    std::string to = uri.empty() ? "sip:bob@" + peer.hostport() : uri;
    KRCS_PARTICIPANT p{const_cast<char*>(to.c_str()), nullptr, 0};
    KRCS_SESSION_CREATION_INFO info{};
    info.eSessionType = sessionType;
    info.pParticipantList = &p;
    info.iParticipantListLen = 1;
    KRCS_FILE file{};
    file.pFileName = const_cast<char*>(name.c_str());
    file.pFilePath = const_cast<char*>(dir.c_str());
    file.pContentType = const_cast<char*>(type);
    file.iStartOffset = offset;
    KRCS_CONTENT_INFO content{};
    content.iTotalSize = totalSize;
    // The content type follows from the icon pointer, so the two cannot disagree.
    content.eContentType = icon ? KRCS_CONTENT_TYPE_FILE_AND_ICON : KRCS_CONTENT_TYPE_FILE;
    content.pFileInfo = &file;
    content.pContent = icon;
    size_t before = log_.handles.size();
    mgr_->TransferFile(&kSessionTable, &log_, &info, &content, nullptr);
    // The created callback is awaited here: its handle, if there is one, makes the count grow past
    // before.
    Run();
    return log_.handles.size() > before ? log_.handles.back() : nullptr;
  }
  std::string OkWith(const vanstack::SipMessage& inv, UdpPeer& peer, const std::string& sdp) {
    // The Contact names the peer's own address, so later requests in the dialog, such as ACK and
    // BYE, come back to it.
    return Answer(inv, 200, "Contact: <sip:bob@" + peer.hostport() + ">\nContent-Type: application/sdp\n", sdp);
  }

  RcsFtCpmSvcMgr* mgr_ = nullptr;
  // Registered by address with the manager and the sessions, so it must outlive their callbacks.
  HostLog log_;
  fs::path root_, download_;
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
  // Words whose latest message came over TCP; written by Words and read by Reply.
  std::set<std::string> overTcp_;
  std::optional<sippeer::TcpPeer> tcp_;
  uint16_t tcp_port_ = 0;
};

}  // namespace fttest
