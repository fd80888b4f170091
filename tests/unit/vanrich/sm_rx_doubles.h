// Receiving-side helpers of the standalone-messaging tests: a fixture with
// a download directory of its own, a recorder of received messages and
// notifications (copies), and builders of incoming MESSAGEs and CPIM bodies.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sm_doubles.h"

namespace smtest {

// One received message flattened into copies, so a test can still read it after the callback has
// returned. hasText and hasFile keep what the strings lose, namely whether the pointer was null or
// the text merely empty.
struct Received {
  std::string from, text, msgId, dateTime, fileName, filePath, fileType, recordRoute, originalTo, asserted, listName;
  std::string conversationId, contributionId;
  uint32_t dn = 0, contentType = 0, contentLen = 0;
  bool hasText = false, hasFile = false;
  std::vector<std::string> recipients;
};

// One entry of the list given to HandleDispositionStatus, copied for the same reason.
struct Disposition {
  std::string msgId, recipient, dateTime;
  uint32_t status = 0;
};

// Makes null and "" look the same, so where the difference matters it has to be recorded
// separately.
inline std::string Str(const char* s) { return s ? s : ""; }

class SmRxTest : public SmTest {
 protected:
  void Configure() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vanrich-smrx-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // Two levels below a root of its own, so that a name climbing out of
    // the directory would be seen in the root.
    root_ = pattern;
    downloads_ = root_ + "/a/downloads";
    std::filesystem::create_directories(downloads_);
    zuDplTestSetSetting("fs.download_dir", downloads_.c_str());
  }
  void TearDown() override {
    // The base goes first, while the setting and the directory are still in place; only then are
    // both taken away.
    SmTest::TearDown();
    zuDplTestSetSetting("fs.download_dir", nullptr);
    // With an error code the removal does not throw, so a leftover directory cannot fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The manager with the receiving slots recorded as well.
  RcsSmSvcMgr* MakeRx(const char* tag) {
    if (!Make(tag)) return nullptr;
    // The listener is taken out, its table gets the two receiving slots, and then it is added
    // again, so that the manager is given the complete table.
    mgr_->RcsSmSvcMgr_RemoveListener(&host_.table);
    // The slots are plain function pointers, so the lambdas cannot capture the fixture and reach
    // it through this static pointer. It has to be set before either of them can run.
    self_ = this;
    host_.table.HandleIncomingMessage = [](void*, KRCS_SM_INCOMING_MSG_INFO* m) { self_->Record(m); };
    host_.table.HandleDispositionStatus = [](void*, const KRCS_DELIVERY_STATUS_INFO* list, unsigned n) {
      std::vector<Disposition> all;
      for (unsigned i = 0; i < n; ++i)
        all.push_back({Str(list[i].pMsgID), Str(list[i].pRecipientURI), Str(list[i].pDateTime), list[i].eMsgStatus});
      self_->dispositions_.push_back(all);
    };
    mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
    host_.Clear();
    return mgr_;
  }
  // Each nested record may be absent, so each level is checked before it is read, and what is
  // missing keeps the default value in Received.
  void Record(KRCS_SM_INCOMING_MSG_INFO* m) {
    Received r;
    r.msgId = Str(m->pMsgID);
    r.dateTime = Str(m->pDateTime);
    if (auto* c = m->pContactInfo) {
      r.from = Str(c->pFrom);
      r.recordRoute = Str(c->pIMDNRecordRoute);
      r.originalTo = Str(c->pOriginalTo);
      r.asserted = Str(c->pAssertedIdentity);
    }
    if (auto* i = m->pMsgInfo) {
      r.dn = i->eDNReq;
      r.listName = Str(i->pResourceListName);
      // A null list ends the loop at once, whatever the count says.
      for (uint32_t k = 0; i->pRecipientList && k < i->iRecipientCount; ++k)
        r.recipients.push_back(Str(i->pRecipientList[k].pContactURI));
      if (i->pIDHeaderInfo) {
        r.conversationId = Str(i->pIDHeaderInfo->pConversationID);
        r.contributionId = Str(i->pIDHeaderInfo->pContributionID);
      }
      if (auto* c = i->pContent) {
        r.contentType = c->eContentType;
        r.hasText = c->pTextMsg != nullptr;
        r.text = Str(c->pTextMsg);
        if (c->pContent) r.contentLen = c->pContent->iContentLen;
        if (c->pFileInfo) {
          r.hasFile = true;
          r.fileName = Str(c->pFileInfo->pFileName);
          r.filePath = Str(c->pFileInfo->pFilePath);
          r.fileType = Str(c->pFileInfo->pContentType);
        }
      }
    }
    received_.push_back(r);
  }

  // An incoming MESSAGE from the peer; the body is sent as given.
  std::string Incoming(const std::string& type, const std::string& body,
                       const std::string& extra = "Accept-Contact: *;+g.oma.sip-im\r\n") {
    // The new number goes into the branch, the From tag and the Call-ID. With a repeated branch
    // the stack could take the next MESSAGE for a retransmission and answer it without reporting
    // it.
    ++n_;
    std::string b = "z9hG4bKrx" + std::to_string(n_);
    std::string head = "MESSAGE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) +
                       " SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=" + b + ";rport\r\n"
                       "Max-Forwards: 70\r\n"
                       "From: <" + Bob() + ">;tag=b" + std::to_string(n_) + "\r\n"
                       "To: <sip:alice@example.org>\r\n"
                       "Call-ID: rx" + std::to_string(n_) + "@peer\r\n"
                       "CSeq: 1 MESSAGE\r\n" + extra;
    // An empty type leaves the header out altogether instead of sending it without a value.
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    // The length comes from the string's size, so zero bytes in the body are counted and sent.
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Sends it and returns the status of the answer (0 none); requests the
  // library sent meanwhile are kept in requests_.
  int Deliver(const std::string& wire) {
    peer_.SendTo(wire, LocalAddress(), sipPort_);
    return Collect();
  }
  // Runs the task; keeps the requests the peer got, answers the status of
  // the first response (0 none).
  int Collect() {
    Run();
    // 0 also serves as the mark that no response has been seen yet, so later responses are
    // dropped. If none arrives, last_answer_ still holds the one from an earlier call, so check
    // the status first.
    int status = 0;
    for (auto& m : peer_.ReceiveAll()) {
      if (m->IsRequest()) {
        requests_.push_back(std::move(m));
      } else if (!status) {
        status = m->status();
        last_answer_ = std::move(m);
      }
    }
    return status;
  }

  // Builds the CPIM headers, an empty line, the headers of the content, another empty line and the
  // content. Whatever is passed as imdn has to end with its own line end, because the line end
  // added after it forms the first empty line. An empty date or id leaves its header out.
  static std::string Cpim(const std::string& type, const std::string& content, const std::string& imdn = "",
                          const std::string& dateTime = "2026-01-02T03:04:05Z", const std::string& id = "m123") {
    std::string s = "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\n";
    if (!dateTime.empty()) s += "DateTime: " + dateTime + "\r\n";
    s += "NS: imdn <urn:ietf:params:imdn>\r\n";
    if (!id.empty()) s += "imdn.Message-ID: " + id + "\r\n";
    s += imdn + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" +
         content;
    return s;
  }
  static std::string Imdn(const std::string& id, const std::string& when, const char* status = "delivered") {
    // "displayed" goes into a display-notification element and any other status into a
    // delivery-notification, with the status itself as an empty element inside.
    std::string kind = std::string(status) == "displayed" ? "display" : "delivery";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>" + id +
           "</message-id><datetime>" + when +
           "</datetime><recipient-uri>sip:bob@example.org</recipient-uri><" + kind + "-notification><status><" +
           status + "/></status></" + kind + "-notification></imdn>";
  }
  static std::string Slurp(const std::filesystem::path& p) {
    // Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> DownloadNames() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(downloads_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make them comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  void SetDispositions(uint8_t sendDelivery, uint8_t sendDisplay) {
    KRCS_DISPOSITION_CONFIG d{0, 0, sendDelivery, sendDisplay};
    Cfg()->RcsConfig_SetDispositionConfig(d);
  }

  // Points to the fixture that called MakeRx() last and is null before the first call.
  static inline SmRxTest* self_ = nullptr;
  // Everything under root_ other than the download directory itself.
  std::vector<std::string> OutsideDownloads() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      std::string p = e.path().string();
      // rfind with position 0 tests for a prefix, which leaves out the download directory and what
      // is in it; its parent is left out by name.
      if (p != root_ + "/a" && p.rfind(downloads_, 0) != 0) out.push_back(p);
    }
    return out;
  }
  std::string root_, downloads_;
  std::vector<Received> received_;
  // One element for each call of the listener, holding the notifications of that call.
  std::vector<std::vector<Disposition>> dispositions_;
  // Grows over the whole test, as Collect() only appends to it.
  std::vector<std::unique_ptr<vanstack::SipMessage>> requests_;
  std::unique_ptr<vanstack::SipMessage> last_answer_;
  unsigned n_ = 0;
};

}  // namespace smtest
