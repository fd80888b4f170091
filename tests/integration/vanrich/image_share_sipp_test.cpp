// The image-share service on the platform task (its own thread, the real
// clock) with sipp as the other party: during an answered call, the party's
// OPTIONS gets the share SDP with the image media the service registered; an
// image-share INVITE gets 488. Every exported image-share call answers as
// its header says, with the real manager and no session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IMSRcs.h"
#include "KFTService.h"
#include "KISService.h"
#include "KRCSServices.h"
#include "RcsCdSvcMgr.h"
#include "reserve.h"
#include "sipp_runner.h"
#include "task_fixture.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "zu_callctrl.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::RunOnTask;
using vanrichtest::Sipp;

char kIsIari[] = "urn:urn-7:3gpp-application.ims.iari.rcse.is";
char kRcseFtTag[] = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";

// The image-share session calls, each answering as for an unknown session.
void ExpectNoImageShareSession(void* h) {
  EXPECT_EQ(nullptr, KISSession_GetSessionID(h));
  EXPECT_EQ(nullptr, KISSession_GetRemoteContact(h));
  EXPECT_EQ(0u, KISSession_GetSessionState(h));
  EXPECT_EQ(nullptr, KISSession_GetFilename(h));
  EXPECT_EQ(0u, KISSession_GetFilesize(h));
  EXPECT_EQ(nullptr, KISSession_GetFileType(h));
  EXPECT_EQ(0u, KISSession_GetFilesizeRemaining(h));
  EXPECT_EQ(3, KISSession_AcceptSession(h));
  EXPECT_EQ(3, KISSession_RejectSession(h));
  EXPECT_EQ(3, KISSession_CancelSession(h));
  EXPECT_EQ(3, KISSession_AddSessionListener(h, nullptr, nullptr));
  EXPECT_EQ(3, KISSession_RemoveSessionListener(h, nullptr));
}

// The RCS-e file-transfer service's host side: its handle and the handle of
// the transfer offered to it.
struct FtHost {
  std::atomic<void*> service{nullptr};
  std::atomic<void*> incoming{nullptr};
  std::atomic<int> reqStatus{-1};
  KRCS_FT_SERVICE_LISTENER table{};
  KRCS_FT_SESSION_LISTENER session{};
  FtHost() {
    table.pServiceCreatedFn = [](void* ud, const char*, KRCS_STATUSCODE s, void* h) {
      if (s == KRCS_SUCCESS) static_cast<FtHost*>(ud)->service = h;
    };
    table.pHandleIncomingSessionFn = [](void* ud, KRCS_SESSION_INFO* info, const char*, KRCS_CONTENT_INFO*) {
      if (info) static_cast<FtHost*>(ud)->incoming = info->pSessionHandle;
    };
    session.pHandleSessionReqStatusFn = [](void*, void* ud, KRCS_REQ_STATUS* st) {
      if (st) static_cast<FtHost*>(ud)->reqStatus = static_cast<int>(st->eStatusCode);
    };
  }
};

class ImageShareSipp : public vanrichtest::TaskTest {
 protected:
  void SetUp() override {
    baselineIs_ = tymemlog_outstanding(TYMEMLOG_CAT_IS);
    addr_ = address_.Text();
    StartTask({{"net.local_address", addr_},
               {"sip.local_port", std::to_string(corePort_.Number())},
               {"identity.public_user_id", "sip:alice@example.org"},
               {"identity.private_user_id", "alice@example.org"},
               {"identity.home_domain", "example.org"},
               {"ip_call.volte_disabled", "1"}});
    if (HasFatalFailure()) return;
    // As a host makes it: through the exported creation.
    listener_.pServiceAvailableFn = [](void* ud, KRCS_STATUSCODE s) {
      static_cast<ImageShareSipp*>(ud)->available_ = static_cast<int>(s);
    };
    service_ = KRCSCreateISService(kIsIari, &listener_, this);
    ASSERT_NE(nullptr, service_);
    ASSERT_TRUE(Await([this] { return available_ == 0; }, 5)) << "the service is registered";
  }
  void TearDown() override {
    if (service_) KRCSDestroyISService(service_);
    StopTask();
    EXPECT_EQ(baselineIs_, tymemlog_outstanding(TYMEMLOG_CAT_IS)) << "image-share objects left";
  }
  static void CallEvent(ZuCallCtrlCbType type, const ZuCallCtrlCbData& data) {
    ASSERT_EQ(0, zuDplTestCallCtrlEvent(type, &data));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }
  int RunSipp(const std::string& scenario) {
    Sipp sipp;
    if (!sipp.Start(scenario, addr_, sippPort_.Number(), corePort_.HostPort())) return -1;
    int rc = sipp.Wait();
    if (rc != 0) ADD_FAILURE() << sipp.Errors();
    return rc;
  }

  testnet::ReservedAddress address_;
  testnet::ReservedPort corePort_{address_.Text()};
  testnet::ReservedPort sippPort_{address_.Text()};
  std::string addr_;
  KRCS_IS_LISTENER listener_{};
  std::atomic<int> available_{-1};
  void* service_ = nullptr;
  unsigned baselineIs_ = 0;
};

TEST_F(ImageShareSipp, TheAnsweredCallsPartyGetsTheImageMediaInTheOptionsAnswer) {
  // The own capabilities show image share (as a host with "is" sets them).
  ASSERT_TRUE(RunOnTask([] { RcsCdSvcMgr::PeekInstance()->setCapability(KRCS_IS, 1); }));
  ZuCallCtrlCbData party{};
  __strlcpy(party.stParty.szParty, "+15550100", sizeof party.stParty.szParty);
  party.stParty.uCallId = 9;
  ASSERT_NO_FATAL_FAILURE(CallEvent(ZU_CALLCTRL_INCOMING, party));
  ZuCallCtrlCbData call{};
  call.uCallId = 9;
  ASSERT_NO_FATAL_FAILURE(CallEvent(ZU_CALLCTRL_ANSWERED, call));
  EXPECT_EQ(0, RunSipp("is_uac_incall_options.xml"));
  ASSERT_NO_FATAL_FAILURE(CallEvent(ZU_CALLCTRL_ENDED, call));
}

TEST_F(ImageShareSipp, AnImageShareOfferGets488) { EXPECT_EQ(0, RunSipp("is_uac_offer_488.xml")); }

TEST_F(ImageShareSipp, EveryServiceAndSessionCallAnswersWithoutASession) {
  char version[8] = {};
  unsigned length = 0;
  EXPECT_EQ(0, KISService_GetVersion(service_, version, &length));
  EXPECT_STREQ("1.0", version);
  EXPECT_EQ(3u, length);
  EXPECT_EQ(5, KISService_GetVersion(service_, nullptr, &length));
  KRCS_IS_LISTENER other{};
  EXPECT_EQ(0, KISService_AddListener(service_, &other, nullptr));
  EXPECT_EQ(0, KISService_RemoveListener(service_, &other));
  EXPECT_EQ(3, KISService_RemoveListener(service_, &other));
  EXPECT_EQ(0, KISService_TransferFile(service_, "pic.png", nullptr, "sip:bob@example.org"));
  EXPECT_EQ(1, KISService_GetActiveImageShareSessions(service_, nullptr, nullptr));
  void** list = nullptr;
  unsigned count = 7;
  EXPECT_EQ(0, KISService_GetImageShareSessionWithContact(service_, "sip:bob@example.org", &list, &count));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(5, KISService_GetImageShareSessionWithContact(service_, nullptr, &list, &count));
  KISService_FreeSessionList(service_, reinterpret_cast<void**>(&list), 0);
  // An unknown service handle.
  void* forged = reinterpret_cast<void*>(0x7777);
  EXPECT_EQ(3, KISService_GetVersion(forged, version, &length));
  EXPECT_EQ(3, KISService_AddListener(forged, &other, nullptr));
  // Session calls with handles that name no session: a forged one, and the
  // service handle itself.
  for (void* h : {forged, service_, static_cast<void*>(nullptr), reinterpret_cast<void*>(3)}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    ExpectNoImageShareSession(h);
  }
}

// A live file transfer's handle names no image-share session: every
// image-share session call answers as for an unknown one, and the transfer
// is untouched (its own reject still works).
TEST_F(ImageShareSipp, AFileTransferHandleNamesNoImageShareSession) {
  FtHost ft;
  ASSERT_EQ(0, KRCSCreateFTService(kRcseFtTag, &ft.table, &ft));
  ASSERT_TRUE(Await([&] { return ft.service.load() != nullptr; }, 5)) << "the RCS-e service is created";
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("ft_uac_rcse_reject.xml", addr_, sippPort_.Number(), corePort_.HostPort()));
  ASSERT_TRUE(Await([&] { return ft.incoming.load() != nullptr; }, 10)) << sipp.Errors();
  void* transfer = ft.incoming.load();
  ExpectNoImageShareSession(transfer);
  ASSERT_EQ(0, KFTSession_AddListener(transfer, &ft.session, &ft));
  ASSERT_EQ(0, KFTSession_Reject(transfer, &ft));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_TRUE(Await([&] { return ft.reqStatus.load() == 0; }, 5)) << "the reject was done";
  KRCSDestroyFTService(ft.service.load());
}

}  // namespace
