// In-call capabilities with the test kit's call events: the OPTIONS that an
// originated call's answer, hold, resume and end send to its party, the
// in-call capabilities and share SDP that only the party of a running call
// is shown, the tracking of at most two calls, the share codecs of in-library
// clients and the filtering of their results.
#include <string.h>

#include "cd_doubles.h"

namespace {

using cdtest::Answer;
using cdtest::CdTest;
using cdtest::HostListener;
using cdtest::UdpPeer;

ZuCallCtrlCbData PartyData(const std::string& party, int digitMode, uint8_t callId) {
  ZuCallCtrlCbData d{};
  __strlcpy(d.stParty.szParty, party.c_str(), sizeof d.stParty.szParty);
  d.stParty.eDigitMode = digitMode;
  d.stParty.uCallId = callId;
  return d;
}

ZuCallCtrlCbData CallIdData(uint8_t callId) {
  ZuCallCtrlCbData d{};
  d.uCallId = callId;
  return d;
}

dmx_app_sdp_media_line_type ShareLine(uint16_t port) {
  dmx_app_sdp_media_line_type line{};
  line.media.present = 1;
  line.media.kind = DMX_SDP_MEDIA_MESSAGE;
  line.media.port = port;
  line.media.port_flag = 1;
  line.media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  return line;
}

// A client that accepts one kind of share.
class ShareClient : public RcsCdSvcMgrPrivateListener {
 public:
  explicit ShareClient(int kind) : kind_(kind) {}
  void ListenerCdUpdate(KRCS_STATUSCODE, const char* uri, KRCSCDINFO* info, const OptionMsgInfo*) override {
    uris.push_back(uri ? uri : "(null)");
    if (info) records.push_back(*info);
  }
  int CheckInCallCodecs(int* kind, OptionMsgInfo* body) override {
    ++checks;
    if (body && body->pBody) sawBody = strstr(body->pBody, "m=message") != nullptr;
    *kind = kind_;
    return 1;
  }
  std::vector<std::string> uris;
  std::vector<KRCSCDINFO> records;
  int checks = 0;
  bool sawBody = false;

 private:
  int kind_;
};

class CdInCallTest : public CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    mgr_ = StartRoot();
    ASSERT_NE(nullptr, mgr_);
    ASSERT_TRUE(mgr_->isRegistered());
    ASSERT_EQ(1, mgr_->RcsCd_AddListener(&host_.table, &host_));
    KRCSCDINFO own{};
    own.Registered = 1;
    own.stCapabilities.bImSupported = 1;
    ASSERT_EQ(0, mgr_->RcsCd_SetMyCdInfo(&own));
  }
  void TearDown() override {
    mgr_->RcsCd_RemoveListener(&host_.table);
    CdTest::TearDown();
  }
  void Event(ZuCallCtrlCbType type, const ZuCallCtrlCbData& d) {
    ASSERT_EQ(0, zuDplTestCallCtrlEvent(type, &d));
    Run();
  }
  std::string PeerUri() const { return "sip:bob@" + peer_.hostport(); }
  // The OPTIONS the peer holds now, each answered with status.
  std::vector<std::unique_ptr<vanstack::SipMessage>> Serve(int status, const std::string& extra = "",
                                                          const std::string& body = "") {
    Run();
    auto all = peer_.ReceiveAll();
    for (auto& r : all) peer_.SendTo(Answer(*r, status, extra, body), LocalAddress(), sipPort_);
    Run();
    return all;
  }
  std::unique_ptr<vanstack::SipMessage> AskFrom(const std::string& from) {
    const std::string id = std::to_string(++n_);
    peer_.SendTo("OPTIONS sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n"
                 "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-c" + id + ";rport\n"
                 "Max-Forwards: 70\nFrom: <" + from + ">;tag=t" + id + "\nTo: <sip:alice@example.org>\n"
                 "Call-ID: call-in-" + id + "\nCSeq: 1 OPTIONS\nContact: <sip:x@h>\nContent-Length: 0\n\n",
                 LocalAddress(), sipPort_);
    Run();
    auto all = peer_.ReceiveAll();
    return all.empty() ? nullptr : std::move(all.back());
  }
  static bool Shows(const vanstack::SipMessage& m, const char* header, const char* value) {
    const std::string* v = m.Header(header);
    return v && v->find(value) != std::string::npos;
  }

  RcsCdSvcMgr* mgr_ = nullptr;
  HostListener host_;
  UdpPeer peer_{LocalAddress()};
  int n_ = 0;
};

struct Step {
  ZuCallCtrlCbType type;
  bool inCall;  // the OPTIONS sent shows image and video share
};

TEST_F(CdInCallTest, AnOriginatedCallsEventsEachSendTheParty) {
  Event(ZU_CALLCTRL_ORIGINATED, PartyData(PeerUri(), ZU_CALLCTRL_DIGIT_MODE_URI, 5));
  EXPECT_TRUE(peer_.ReceiveAll().empty()) << "dialling sends nothing";
  EXPECT_EQ(1, mgr_->GetCallInfo(0).bValid);
  const Step steps[] = {{ZU_CALLCTRL_ANSWERED, true},
                        {ZU_CALLCTRL_HOLD, false},
                        {ZU_CALLCTRL_ACTIVE, true},
                        {ZU_CALLCTRL_ENDED, false}};
  for (const Step& s : steps) {
    Event(s.type, CallIdData(5));
    auto sent = Serve(200, "Contact: <sip:bob@h>;video\n");
    ASSERT_EQ(1u, sent.size()) << "event " << s.type;
    EXPECT_EQ(PeerUri(), sent[0]->request_uri());
    EXPECT_EQ(s.inCall, Shows(*sent[0], "Accept-Contact", cdtest::kIariIs)) << "event " << s.type;
    EXPECT_EQ(s.inCall, Shows(*sent[0], "Accept-Contact", cdtest::kIariVs)) << "event " << s.type;
    EXPECT_TRUE(Shows(*sent[0], "Contact", cdtest::kIariIm));
  }
  EXPECT_EQ(0, mgr_->GetCallInfo(0).bValid) << "the end frees the record";
  EXPECT_EQ(0u, mgr_->GetSelfCap() & (KRCS_IS | KRCS_VS));
  EXPECT_EQ(4u, host_.Updates().size());
  EXPECT_EQ(0u, mgr_->GetSessionCount());
}

TEST_F(CdInCallTest, OnlyTheAnsweredReceivedCallsPartyIsShownTheInCallServicesAndShareSdp) {
  const dmx_app_sdp_media_line_type line = ShareLine(4444);
  ASSERT_EQ(0, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_IS, &line, 1));
  mgr_->setCapability(KRCS_IS, 1);
  Event(ZU_CALLCTRL_INCOMING, PartyData("+15550100", 0, 9));
  Event(ZU_CALLCTRL_ANSWERED, CallIdData(9));
  EXPECT_TRUE(peer_.ReceiveAll().empty()) << "a received call sends no OPTIONS";

  struct Ask {
    const char* from;
    bool inCall;
  };
  for (const Ask& a : {Ask{"sip:+15550100@example.org", true}, Ask{"sip:+155501009@example.org", false},
                       Ask{"sip:15550100@example.org", false}}) {
    auto answer = AskFrom(a.from);
    ASSERT_NE(nullptr, answer) << a.from;
    EXPECT_EQ(200, answer->status());
    EXPECT_EQ(a.inCall, Shows(*answer, "Contact", cdtest::kIariIs)) << a.from;
    EXPECT_EQ(a.inCall, answer->body().find("m=message 4444") != std::string::npos) << a.from;
    if (a.inCall) {
      EXPECT_EQ("application/sdp", *answer->Header("Content-Type"));
    }
  }
  Event(ZU_CALLCTRL_HOLD, CallIdData(9));
  auto held = AskFrom("sip:+15550100@example.org");
  ASSERT_NE(nullptr, held);
  EXPECT_FALSE(Shows(*held, "Contact", cdtest::kIariIs)) << "a held call does not count";
  EXPECT_TRUE(held->body().empty());
}

TEST_F(CdInCallTest, AThirdCallIsNotTracked) {
  Event(ZU_CALLCTRL_ORIGINATED, PartyData(PeerUri(), ZU_CALLCTRL_DIGIT_MODE_URI, 1));
  Event(ZU_CALLCTRL_INCOMING, PartyData("+15550101", 0, 2));
  Event(ZU_CALLCTRL_ORIGINATED, PartyData(PeerUri(), ZU_CALLCTRL_DIGIT_MODE_URI, 3));
  EXPECT_EQ(1u, mgr_->GetCallInfo(0).dwCallId);
  EXPECT_EQ(2u, mgr_->GetCallInfo(1).dwCallId);
  Event(ZU_CALLCTRL_ANSWERED, CallIdData(3));
  EXPECT_TRUE(peer_.ReceiveAll().empty()) << "the untracked call's events find no record";
  Event(ZU_CALLCTRL_ENDED, CallIdData(2));
  EXPECT_EQ(0, mgr_->GetCallInfo(1).bValid);
  EXPECT_EQ(1, mgr_->GetCallInfo(0).bValid);
}

TEST_F(CdInCallTest, InCallResultsKeepShareOnlyWhereAClientAcceptedTheCodecs) {
  ShareClient image(RcsCdSvcMgr::kShareKindImage);
  ASSERT_EQ(1, mgr_->RcsCd_AddPrivateListener(&image));
  const std::string tags = "Contact: <sip:bob@h>;+g.3gpp.iari-ref=\"" + std::string(cdtest::kIariIs) +
                           "\";+g.3gpp.cs-voice\nContent-Type: application/sdp\n";
  const std::string sdp = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=message 9 TCP/MSRP *\n";

  // No call: neither share counts, whatever the party says.
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), nullptr));
  Serve(200, tags, sdp);
  // A call, an answer with a body: only the accepted share stays.
  Event(ZU_CALLCTRL_ORIGINATED, PartyData(PeerUri(), ZU_CALLCTRL_DIGIT_MODE_URI, 4));
  Event(ZU_CALLCTRL_ANSWERED, CallIdData(4));
  Serve(200, tags, sdp);
  // A call, an answer without a body: both stay as advertised.
  Event(ZU_CALLCTRL_HOLD, CallIdData(4));
  Serve(200, "Contact: <sip:bob@h>;+g.3gpp.iari-ref=\"" + std::string(cdtest::kIariIs) + "\";+g.3gpp.cs-voice\n");

  auto updates = host_.Updates();
  ASSERT_EQ(3u, updates.size());
  EXPECT_EQ(0, updates[0].record.stCapabilities.bIsSupported);
  EXPECT_EQ(0, updates[0].record.stCapabilities.bVsDuringCSSupported);
  EXPECT_EQ(1, updates[1].record.stCapabilities.bIsSupported);
  EXPECT_EQ(0, updates[1].record.stCapabilities.bVsDuringCSSupported);
  EXPECT_TRUE(updates[1].hadBody);
  EXPECT_EQ(1, updates[2].record.stCapabilities.bIsSupported);
  EXPECT_EQ(1, updates[2].record.stCapabilities.bVsDuringCSSupported);
  EXPECT_EQ(1, image.checks) << "asked only for the body during the call";
  EXPECT_TRUE(image.sawBody);
  EXPECT_EQ(3u, image.records.size());
  EXPECT_EQ(1, mgr_->RcsCd_RemovePrivateListener(&image));
  EXPECT_EQ(0, mgr_->RcsCd_RemovePrivateListener(&image));
}

TEST_F(CdInCallTest, ShareCodecsBuildOneSdpWithTheOtherKindsLinesFirst) {
  const dmx_app_sdp_media_line_type image = ShareLine(1111), video = ShareLine(2222), image2 = ShareLine(3333);
  auto order = [this](const char* first, const char* second) {
    const char* body = mgr_->GetInCallBody().pBody;
    ASSERT_NE(nullptr, body);
    const char* a = strstr(body, first);
    const char* b = strstr(body, second);
    ASSERT_NE(nullptr, a) << body;
    ASSERT_NE(nullptr, b) << body;
    EXPECT_LT(a, b) << body;
  };
  ASSERT_EQ(0, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_IS, &image, 1));
  ASSERT_EQ(0, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_VS, &video, 1));
  order("m=message 1111", "m=message 2222");
  ASSERT_EQ(0, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_IS, &image2, 1));
  order("m=message 2222", "m=message 3333");
  EXPECT_EQ(nullptr, strstr(mgr_->GetInCallBody().pBody, "m=message 1111")) << "image lines replaced";
  EXPECT_STREQ("application/sdp", mgr_->GetInCallBody().pContentType);

  const char* before = mgr_->GetInCallBody().pBody;
  EXPECT_EQ(KRCS_NOT_SUPPORTED, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_IS, &image, 0));
  EXPECT_EQ(KRCS_NOT_SUPPORTED, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_FT, &image, 1));
  EXPECT_EQ(KRCS_NOT_SUPPORTED, mgr_->RcsCd_SetSupportedCodec(IMS_RCS_IS, nullptr, 1));
  EXPECT_EQ(before, mgr_->GetInCallBody().pBody) << "failures keep the previous body";
}

TEST_F(CdInCallTest, TheCacheMissesAndHandsOutABodyRecordOnlyDuringACall) {
  KRCSCDINFO* info = nullptr;
  OptionMsgInfo* body = reinterpret_cast<OptionMsgInfo*>(1);
  EXPECT_EQ(KRCS_NO_CACHED_RECORD, mgr_->RcsCd_GetCdInfoByPrivateClient("sip:bob@h", &info, &body));
  EXPECT_EQ(nullptr, info);
  EXPECT_EQ(nullptr, body);
  Event(ZU_CALLCTRL_INCOMING, PartyData("+15550100", 0, 7));
  EXPECT_EQ(KRCS_NO_CACHED_RECORD, mgr_->RcsCd_GetCdInfoByPrivateClient("sip:bob@h", &info, &body));
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(nullptr, body->pBody);
  RcsCdSvcMgr::RcsCd_FreeSdpInfo(body);
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, mgr_->RcsCd_GetCdInfoByPrivateClient("", &info, nullptr));

  ASSERT_EQ(1, mgr_->GetCache().AddRecord("sip:carol@h", KRCS_Registered | KRCS_FT, 1234));
  ASSERT_EQ(KRCS_SUCCESS, mgr_->RcsCd_GetCdInfoByPrivateClient("sip:carol@h", &info, nullptr));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(1, info->stCapabilities.bFtSupported);
  EXPECT_EQ(1234u, info->stCapabilities.uTime);
  mgr_->RcsCd_FreeCdInfo(info);
}

}  // namespace
