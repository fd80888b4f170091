// The publication side of the presence enabler: the host's request, the
// document, the decision to send or hold back, the answers, the timers and
// the withdrawal of the publication.
#include <string.h>

#include "CommonComponentsBase.h"
#include "RequestHandler.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSPresenceEnabler.h"
#include "IMSPresenceXmlParser.h"
#include "MafTimer.h"
#include "vanplat.h"

#define PRES_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Capability flags are read as set whenever they are not 0.
uint8_t Flag(uint8_t v) { return v ? 1 : 0; }

KRCSCAPABILITIES Normalised(const KRCSCAPABILITIES& in) {
  KRCSCAPABILITIES c = in;
  // Walks a list of member pointers, turning a value such as 3 into 1. A newly added flag is
  // normalised only if it is listed here.
  for (uint8_t KRCSCAPABILITIES::*f :
       {&KRCSCAPABILITIES::bImSupported, &KRCSCAPABILITIES::bFtSupported, &KRCSCAPABILITIES::bFtThumbSupported,
        &KRCSCAPABILITIES::bFtSnFSupported, &KRCSCAPABILITIES::bFtHttpSupported, &KRCSCAPABILITIES::bIsSupported,
        &KRCSCAPABILITIES::bVsDuringCSSupported, &KRCSCAPABILITIES::bVsSupported, &KRCSCAPABILITIES::bSpSupported,
        &KRCSCAPABILITIES::bCDViaPresenceSupported, &KRCSCAPABILITIES::bIPVoiceSupported,
        &KRCSCAPABILITIES::bIPVideoSupported, &KRCSCAPABILITIES::bGeoPullFtSupported,
        &KRCSCAPABILITIES::bGeoPullSupported, &KRCSCAPABILITIES::bGeoPushSupported, &KRCSCAPABILITIES::bSMSupported,
        &KRCSCAPABILITIES::bFullSnFGroupChatSupported})
    c.*f = Flag(c.*f);
  // The host's extension list is not kept past the call.
  c.ppExtensionList = nullptr;
  // Cleared together with the pointer, so no reader walks a null list.
  c.uExtensionCount = 0;
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's request

int IMSPresenceEnabler::PublishMyCap(const KRCS_PRES_CAP_INFO* info, void* userData) {
  // Adjusts the host's capabilities to the operator and access, stores them and runs the publish
  // event through the state machine. Failures do not return early: each outcome becomes a status
  // that is sent to the listeners and also returned.
  uint32_t requestId = 0;
  int status;
  IMSConfigMgr* cfg = Config();
  if (!cfg || !m_pDevice) {
    status = KRCS_FAILURE;
  } else if (!info) {
    status = KRCS_INVALID_ARGUMENT;
  } else if (!imspCanPublish()) {
    PRES_LOG(ZU_LOG_NORMAL, "imspCanPublish() returns FALSE");
    status = KRCS_FAILURE;
  } else {
    // The presentity is the own public user identity, held whole.
    std::string presentity = cfg->m_stAppConfigParams.m_arrSipPublicUserId;
    KRCS_PRES_CAP_INFO local{};
    local.uReserved = info->uReserved;
    local.stCapabilities = Normalised(info->stCapabilities);
    KRCSCAPABILITIES& c = local.stCapabilities;
    // Set whatever the host asked for.
    c.bCDViaPresenceSupported = 1;
    // Keeps the host's wish, because the branches below overwrite the video flag.
    const uint8_t video = c.bIPVideoSupported;
    bool skipLast = false;
    IMSDevice* dev = Device();
    const bool iwlan = m_eNetState == ePRES_NET_STATE_IWLAN;
    if (IsZnt()) {
      c.bIPVideoSupported = (video && DmLvc() && cfg->m_bIR94VideoAuthEnabled) ? 1 : 0;
    } else if (IsNorvane()) {
      // In this branch the voice flag follows the host's video flag, so a request without video
      // also drops voice.
      c.bIPVoiceSupported = video;
    } else {
      c.bIPVideoSupported = (video && DmLvc()) ? 1 : 0;
      // On IWLAN without VoWiFi support both flags are cleared, and skipLast keeps the later block
      // from being applied on top.
      if (IsPelmar() && iwlan && dev && dev->VoWiFiSupported() == 0) {
        c.bIPVoiceSupported = c.bIPVideoSupported = 0;
        skipLast = true;
      }
    }
    if (!skipLast) {
      // These two lines must stay in this order. With IsPelmar on IWLAN, VoLTE off and VoWiFi
      // supported, both flags are first cleared and then voice is set again, leaving voice 1 and
      // video 0.
      if (!m_bVoLTEOn || m_eNetState == ePRES_NET_STATE_eHRPD) c.bIPVoiceSupported = c.bIPVideoSupported = 0;
      if (IsPelmar() && iwlan && dev && dev->VoWiFiSupported() == 1) c.bIPVoiceSupported = 1;
    }
    // Stored before the event is raised, because imspTimeToPublish compares this member with the
    // last published set and snapshots it for the answer.
    m_stMyCaps = c;
    m_strPresentity = presentity;
    requestId = IMSP_GetRequestID(eIMSP_REQ_PUBLISH);
    local.pContactUri = m_strPresentity.data();
    // The context and the record it points to live on this stack frame, so they are valid only
    // while the event is being handled.
    imsp_client_req_context ctx{nullptr, requestId, &local};
    int rc = IMSP_HandleMessage(ePRES_EVT_UI_TRIGGER_PUBLISH_RICH, &ctx);
    if (rc == eIMSP_PUBLISH_UNCHANGED) {
      status = KRCS_CAPABILITIES_UNCHANGED;
    } else if (rc == eIMSP_PUBLISH_SENT || rc == eIMSP_PUBLISH_THROTTLED) {
      status = KRCS_SUCCESS;
      if (rc == eIMSP_PUBLISH_SENT && IsPresenceBasedProvisioning() && m_pPowerupPublishRetryTimer &&
          !m_pPowerupPublishRetryTimer->IsRunning()) {
        // Started only when not yet running: a start would restart it.
        PRES_LOG(ZU_LOG_NORMAL, "Start 1 hr provisioning timer");
        m_pPowerupPublishRetryTimer->StartTimer(kPowerupRetryMs);
      }
    } else if (rc == eIMSP_PUBLISH_NO_MEMORY) {
      status = KRCS_OUT_OF_MEMORY;
    } else {
      status = KRCS_FAILURE;
    }
  }
  // The request id is given only on success; with any other status, including unchanged
  // capabilities, the host gets 0 and has no id to wait for.
  KRCS_PRES_CMD_STATUS st{KRCS_PRES_CMD_PUBLISH_MY_CAP, static_cast<uint32_t>(status), userData,
                          status == KRCS_SUCCESS ? requestId : 0};
  ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
    if (l->CmdStatusFn) l->CmdStatusFn(ud, &st);
  });
  return status;
}

// Second step of a publish: encodes the record as PIDF and raises the next event with the text.
// The return code travels back through the event calls to PublishMyCap.
int IMSPresenceEnabler::imspDoConvertToPublishXML(imsp_client_req_context* ctx) {
  auto* info = static_cast<const KRCS_PRES_CAP_INFO*>(ctx->pPayload);
  if (!info || !m_pXmlParser) return eIMSP_PUBLISH_BAD_COMMAND;
  // The encoder is given a modifiable copy, so the caller's record stays as it is.
  KRCS_PRES_CAP_INFO copy = *info;
  const char* document = m_pXmlParser->encodePidfXml(&copy, IsPelmar() ? 0 : 1);
  if (!document) return eIMSP_PUBLISH_BAD_COMMAND;
  imsp_client_req_context next{ctx->pUserData, ctx->dwRequestId, const_cast<char*>(document)};
  return IMSP_HandleMessage(ePRES_EVT_RICH_DOCUMENT_READY, &next);
}

// Takes over a finished document as the current publication and tries to send it. A request that
// still waits for its report is replaced by the new one.
int IMSPresenceEnabler::imspDoRichPublish(const char* document, uint32_t requestId) {
  if (!document || !*document) {
    PRES_LOG(ZU_LOG_NORMAL, "Rich Presence Info is NULL");
    return eIMSP_PUBLISH_BAD_COMMAND;
  }
  if (m_eIMSPState != eIMSP_STATE_REGISTERED) return eIMSP_PUBLISH_NOT_ALLOWED;
  if ((m_dwPublishReqId & 0xFFFF) && m_bPublishRespToUI == 1) {
    // A newer request overrides the one the host still waits for.
    if (m_bPublishRespReceived || m_bDelayedPublishDueToSRC_THROTTLE) {
      ReportPublication(m_dwPublishReqId, 0, nullptr);
      StopIfRunning(m_pSipNoRespTimer);
    }
    m_bPublishRespToUI = 0;
  }
  // Copied before the old body is freed, so running out of memory leaves the previous document in
  // place.
  char* copy = __strdup(document);
  if (!copy) return eIMSP_PUBLISH_NO_MEMORY;
  __free(m_pPidfBody);
  m_pPidfBody = copy;
  m_dwPublishReqId = requestId;
  m_bPublishBodyReady = 1;
  m_bPublishRespToUI = 1;
  // With a count of 0, imspTimeToPublish reads a running publish timer as the throttle and waits
  // for it, instead of cancelling it as a retry.
  m_iRetryCnt = 0;
  return imspTimeToPublish(0);
}

// The unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 seconds.
// Exactly at the expiry the publication still counts as valid. With time and expiry both 0, any
// later time is expired.
bool IMSPresenceEnabler::imspIsLastPublishExpired(uint32_t lastTime, uint32_t now, uint32_t expiry) {
  return static_cast<uint32_t>(now - lastTime) > expiry;
}

// Decides whether the stored document goes out now, waits for the throttle or is not needed. The
// full argument, when not 0, drops the stored ETag and skips the comparison of capabilities.
int IMSPresenceEnabler::imspTimeToPublish(int full) {
  if (!imspCanPublish()) {
    PRES_LOG(ZU_LOG_NORMAL, "Publish Failed:Not registered");
    return eIMSP_PUBLISH_NOT_ALLOWED;
  }
  if (IsTimerRunning(kPublishTimer)) {
    // The same timer serves as throttle and as retry delay. Only a retry, with both a count and a
    // status code, gives way to the new request; otherwise the document waits for OnPublishTimer.
    if (m_iRetryCnt == 0 || m_wRetryStatusCode == 0) {
      m_bDelayedPublishDueToSRC_THROTTLE = 1;
      PRES_LOG(ZU_LOG_NORMAL, "SRC THROTTLE timer is running....");
      return eIMSP_PUBLISH_THROTTLED;
    }
    PRES_LOG(ZU_LOG_NORMAL, "Receive new publish req, cancel existing retry");
    m_pPublishTimer->StopTimer();
  }
  const auto now = static_cast<uint32_t>(zuDplGetTimeInSeconds());
  const bool expired =
      imspIsLastPublishExpired(m_stPublishInfo.iLastPublishTime, now, m_stPublishInfo.iNegotiatedExpiry);
  // Stays null for a full or expired publication, is an empty string when no ETag is stored, and
  // is the stored ETag for a changed one. IsNorvane keeps using its stored ETag after the expiry.
  const char* etag = nullptr;
  if (full || (expired && !IsNorvane())) {
    m_strIfMatchETag.clear();
  } else {
    m_strIfMatchETag = m_stPublishInfo.szLastSipETag;
    if (m_strIfMatchETag.empty()) {
      etag = "";
    } else if (imspCapabilityChanged(m_stLastPublishedCaps, m_stMyCaps) == 0) {
      MethodResponse("PUBLISH", kRmNeutral);
      PRES_LOG(ZU_LOG_NORMAL, "Capabilities have not changed! No need to send publish req");
      return eIMSP_PUBLISH_UNCHANGED;
    } else {
      etag = m_strIfMatchETag.c_str();
    }
  }
  // Worked out here because it depends on the current capabilities and access, which may have
  // changed while the request was waiting.
  m_dwPublishExpires = imspGetPublishExpiredTime();
  if (!m_bPublishBodyReady || !m_pPidfBody) {
    PRES_LOG(ZU_LOG_NORMAL, "PIDF is null");
    return eIMSP_PUBLISH_FAILED;
  }
  // The service manager returns 1 when the request went out; the flags and timers below change
  // only after that.
  if (!m_pPresenceSvcMgr || m_pPresenceSvcMgr->SvcMgrRichPublish(m_pPidfBody, etag, m_dwPublishExpires,
                                                                 m_dwPublishReqId) != 1)
    return eIMSP_PUBLISH_FAILED;
  m_bPublishRespReceived = 0;
  // m_stMyCaps may change before the answer comes, so what was really sent is remembered here.
  // HandlePublishSuccess makes it the last published set.
  m_stCapsInFlight = m_stMyCaps;
  // From here the publish timer acts as the throttle for the next request.
  if (m_pPublishTimer) m_pPublishTimer->StartTimer(ThrottleMs());
  // The old publication must not expire while its replacement is on the way; a success with a
  // positive Expires starts this timer again.
  StopIfRunning(m_pETagExpiredTimer);
  if (m_pSipNoRespTimer) m_pSipNoRespTimer->StartTimer(kSipNoResponseMs);
  return eIMSP_PUBLISH_SENT;
}

// Returns 1 if a listed flag differs or m_bPublishRegardless forces it. Flags outside the list,
// such as bGeoPushSupported, do not cause a new PUBLISH by themselves.
int IMSPresenceEnabler::imspCapabilityChanged(const KRCSCAPABILITIES& last, const KRCSCAPABILITIES& current) const {
  if (m_bPublishRegardless) {
    PRES_LOG(ZU_LOG_NORMAL, "Do publish regardless if capability has been changed after initial registration");
    return 1;
  }
  for (uint8_t KRCSCAPABILITIES::*f :
       {&KRCSCAPABILITIES::bIPVideoSupported, &KRCSCAPABILITIES::bIPVoiceSupported, &KRCSCAPABILITIES::bFtSupported,
        &KRCSCAPABILITIES::bImSupported, &KRCSCAPABILITIES::bFullSnFGroupChatSupported,
        &KRCSCAPABILITIES::bSMSupported, &KRCSCAPABILITIES::bFtSnFSupported, &KRCSCAPABILITIES::bFtThumbSupported,
        &KRCSCAPABILITIES::bFtHttpSupported, &KRCSCAPABILITIES::bGeoPullFtSupported})
    if (Flag(last.*f) != Flag(current.*f)) return 1;
  return 0;
}

// Uses the general setting when there is no presence group. With IsPelmar the group's timer
// applies only if a messaging or file flag is set, or video on LTE, so a voice-only set gets the
// general setting.
uint32_t IMSPresenceEnabler::imspGetPublishExpiredTime() {
  IMSConfigMgr* cfg = Config();
  const uint32_t settingsExpiry = cfg ? cfg->m_stPresenceSettings.dwPublishExpiry : 0;
  uint32_t publishTimer = 0;
  if (!PresenceGroup(&publishTimer, nullptr)) return settingsExpiry;
  if (IsPelmar()) {
    const KRCSCAPABILITIES& c = m_stMyCaps;
    bool rich = c.bImSupported || c.bFtSupported || c.bFullSnFGroupChatSupported ||
                (m_eNetState == ePRES_NET_STATE_LTE && c.bIPVideoSupported);
    return rich ? publishTimer : settingsExpiry;
  }
  return publishTimer;
}

// Withdraws the publication. A request still waiting is ended first with status 0, because its
// document is discarded below and could no longer be sent.
int IMSPresenceEnabler::imspTimeToPublishClosedState() {
  if (m_eIMSPState != eIMSP_STATE_REGISTERED) return eIMSP_PUBLISH_NOT_ALLOWED;
  if ((m_dwPublishReqId & 0xFFFF) && m_bPublishRespToUI == 1) {
    m_bPublishRespToUI = 0;
    ReportPublication(m_dwPublishReqId, 0, nullptr);
  }
  uint32_t unpublishId = IMSP_GetRequestID(eIMSP_REQ_UNPUBLISH);
  StopIfRunning(m_pPublishTimer);
  StopIfRunning(m_pETagExpiredTimer);
  // Drops the document only. The ETag and times stay until the withdrawal is answered or its timer
  // expires.
  imspResetPublishInfo();
  if (!m_pPresenceSvcMgr || m_pPresenceSvcMgr->SvcMgrUnPublishUsingRequestID(m_dwPublishReqId, unpublishId) != 1) {
    PRES_LOG(ZU_LOG_NORMAL, "Failed to send Unpublish, Inform RM to do deregistration");
    MethodResponse("UNPUBLISH", kRmFail);
    return eIMSP_PUBLISH_FAILED;
  }
  // Bounds the wait: if no answer arrives, OnUnpublishTimer reports the failure.
  if (m_pUnpublishTimer) m_pUnpublishTimer->StartTimer(kUnpublishMs);
  return eIMSP_PUBLISH_SENT;
}

// Makes the next attempt start afresh: with time and expiry 0 the last publication counts as
// expired, and there is no ETag to refer to. This changes memory only; storing it takes a separate
// call to Persist.
void IMSPresenceEnabler::imspSetInitPublish() {
  m_stPublishInfo.iLastPublishTime = 0;
  m_stPublishInfo.iNegotiatedExpiry = 0;
  m_stPublishInfo.szLastSipETag[0] = '\0';
}

void IMSPresenceEnabler::imspResetPublishInfo() {
  __free(m_pPidfBody);
  // Cleared so that a later free does not touch the old buffer and imspTimeToPublish sees that
  // there is no document.
  m_pPidfBody = nullptr;
  m_bPublishBodyReady = 0;
}

void IMSPresenceEnabler::Persist() {
  if (IMSConfigMgr* cfg = Config()) cfg->UpdatePublishInfo(&m_stPublishInfo);
}

// The kind sent is the same for good and bad outcomes, so the result lies in the status: 0 when
// there is no SIP answer to pass on, 999 for unchanged, 888 for a delayed request that was not
// sent.
void IMSPresenceEnabler::ReportPublication(uint32_t requestId, uint32_t status, const char* reason) {
  IMSP_Helper_SendStatusResponseInd(eENABLER_PUBLISH_SUCCESS, requestId, status, reason, 0);
}

// ---------------------------------------------------------------------------
// Retry support

uint32_t IMSPresenceEnabler::GetRetryAfterTime(CommonComponentsBase* message) {
  const char* value = message ? message->GetHeaderValue("Retry-After") : nullptr;
  // 0 stands for a missing header as well as for an unusable one, and RetryPublishAfter does
  // nothing with 0.
  if (!value) return 0;
  while (*value == ' ' || *value == '\t') ++value;
  unsigned long long v = 0;
  bool digits = false;
  for (; *value >= '0' && *value <= '9'; ++value) {
    digits = true;
    // Past the maximum the value stops growing while the remaining digits are still consumed, so a
    // very long number cannot overflow and ends up clamped. "120;duration=60" gives 120 and "12x"
    // gives 0.
    if (v <= kMaxRetryAfterSeconds) v = v * 10 + static_cast<unsigned>(*value - '0');
  }
  // Anything from the first ";" or blank on (a comment, parameters) is
  // ignored; any other character makes the value unusable.
  if (!digits || (*value != '\0' && *value != ';' && *value != ' ' && *value != '\t')) return 0;
  // Held in 64 bits and clamped, so the milliseconds cannot wrap.
  return static_cast<uint32_t>(v > kMaxRetryAfterSeconds ? kMaxRetryAfterSeconds : v);
}

// Arms the publish timer as a retry delay. Both flags are needed, because OnPublishTimer sends
// nothing unless a document is ready and marked as delayed.
void IMSPresenceEnabler::RetryPublishAfter(uint32_t seconds) {
  if (seconds == 0) return;
  StartTimerSeconds(m_pPublishTimer, seconds);
  m_bPublishBodyReady = 1;
  m_bDelayedPublishDueToSRC_THROTTLE = 1;
}

// Waits for the negotiated expiry, or else the configured publish time, and then lets
// OnETagExpiredTimer ask for a new publication. If both are 0 no timer is started.
void IMSPresenceEnabler::SetZNTDefaultPublishRetry() {
  uint32_t delay = m_stPublishInfo.iNegotiatedExpiry;
  if (delay == 0 && Config()) delay = Config()->m_PresCfg.iPublishTimer;
  if (delay) StartTimerSeconds(m_pETagExpiredTimer, delay);
}

void IMSPresenceEnabler::imspUpdateMaxRetryCount() {
  m_iMaxRetryCnt = 0;
  uint32_t publishTimer = 0;
  // The lower bound also keeps the quotient below within 8 bits: 121 gives 29, whereas 10 would
  // give 360. A timer of 1200 allows 3 retries, and one above 3600 allows none.
  if (!PresenceGroup(&publishTimer, nullptr) || publishTimer <= 120) return;
  if (m_eNetState == ePRES_NET_STATE_LTE ||
      (m_eNetState == ePRES_NET_STATE_eHRPD && IsPresenceBasedProvisioning()))
    m_iMaxRetryCnt = static_cast<uint8_t>(3600u / publishTimer);
}

// HandlePublishSuccess clears m_bPublishOnPowerUp, so this turns false after the first successful
// PUBLISH.
bool IMSPresenceEnabler::IsPresenceBasedProvisioning() {
  return IsPelmar() && m_bPublishOnPowerUp && DmEnabled() == 0;
}

// Returns 1 when a running retry absorbs the change of access, and 0 when the caller should handle
// it as usual. Only the listed status codes count as such a retry.
int IMSPresenceEnabler::RetryPublishDuringPowerup(IMSP_NET_STATE state) {
  const uint16_t s = m_wRetryStatusCode;
  if (!IsPresenceBasedProvisioning() || m_iRetryCnt == 0 || !IsTimerRunning(kPublishTimer) ||
      !(s == 403 || s == 408 || s == 806 || s == 807))
    return 0;
  // The running retry sends a document rebuilt for the new access instead
  // of asking the host again.
  PRES_LOG(ZU_LOG_NORMAL, "Ignoring New Rat Indication as Publish is already in retry mode  m_iRetryCnt[%d]",
           m_iRetryCnt);
  // On eHRPD the document can be rebuilt at once without voice and video. On LTE that waits for
  // the preference query, and its flag is set first so that it already holds if the answer comes
  // during the call.
  if (state == ePRES_NET_STATE_eHRPD) {
    m_eLastTriggerType = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD;
    HandleIRATPublishRetry(0);
  } else if (state == ePRES_NET_STATE_LTE) {
    m_bWaitForIRATVoPS = 1;
    zuDcmGetIMSPrefInfo();
  }
  return 1;
}

// Replaces the stored document for the new access but does not send it; the running publish timer
// does that. Changes go into a copy, so m_stMyCaps keeps what the host asked for.
void IMSPresenceEnabler::HandleIRATPublishRetry(int vops) {
  if (!m_pXmlParser || m_strPresentity.empty()) return;
  KRCS_PRES_CAP_INFO record{};
  record.pContactUri = m_strPresentity.data();
  record.stCapabilities = m_stMyCaps;
  KRCSCAPABILITIES& c = record.stCapabilities;
  if (vops) {
    m_eLastTriggerType = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED;
    int mobile = 0, vt = 0, voLTE = 0;
    IMSConfigMgr* cfg = Config();
    // Voice is added only if the call settings can be read and VoLTE is on; video needs both the
    // mobile and the vt setting as well. Otherwise the flags stay as they were.
    if (cfg && cfg->GetKipcallConfig(&mobile, &vt, &voLTE) == 1 && m_bVoLTEOn) {
      c.bIPVoiceSupported = 1;
      if (mobile && vt) c.bIPVideoSupported = 1;
    }
  } else {
    c.bIPVoiceSupported = c.bIPVideoSupported = 0;
  }
  const char* document = m_pXmlParser->encodePidfXml(&record, IsPelmar() ? 0 : 1);
  if (!document) return;
  // If the copy fails, the previous document stays and the retry still has something to send.
  if (char* copy = __strdup(document)) {
    __free(m_pPidfBody);
    m_pPidfBody = copy;
  }
}

void IMSPresenceEnabler::HandlePowerupPublishRetryExpiry() {
  PRES_LOG(ZU_LOG_NORMAL, "Powerup Publish Retry Timer (1hr) expired");
  // Saved now because the member is cleared further down, while the final report to the host still
  // needs the code.
  const uint16_t s = m_wRetryStatusCode;
  if (!IsPresenceBasedProvisioning() || m_iRetryCnt == 0 || !(s == 403 || s == 408 || s == 806 || s == 807)) return;
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  PRES_LOG(ZU_LOG_NORMAL, "Disabling Publish until next power cycle");
  imspDisablePresence();
  m_wRetryStatusCode = 0;
  StopIfRunning(m_pPublishTimer);
  m_bDelayedPublishDueToSRC_THROTTLE = 0;
  // The request waiting for the cancelled retry ends here, with the failure
  // that started the retry; otherwise the host would wait forever.
  if (m_bPublishRespToUI == 1) {
    m_bPublishRespToUI = 0;
    ReportPublication(m_dwPublishReqId, s, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Answers

int IMSPresenceEnabler::imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind,
                                               unsigned short status, char* reason, unsigned int requestId) {
  // Answers that arrive while the enabler is being torn down are dropped, yet still count as
  // handled.
  if (m_bDying) return 1;
  switch (kind) {
    case eENABLER_PUBLISH_SUCCESS: HandlePublishSuccess(message, status, reason, requestId); break;
    case eENABLER_PUBLISH_FAILURE: HandlePublishFailure(message, status, reason, requestId); break;
    case eENABLER_REPUBLISH_SUCCESS: HandleRepublishSuccess(message); break;
    case eENABLER_REPUBLISH_FAILURE: HandleRepublishFailure(status, reason); break;
    case eENABLER_UNPUBLISH_SUCCESS: HandleUnpublishAnswer(true, status); break;
    case eENABLER_UNPUBLISH_FAILURE: HandleUnpublishAnswer(false, status); break;
    case eENABLER_INTERNAL_TIMEOUT: HandleNoAnswer(message ? message->GetMethod() : nullptr); break;
    case eENABLER_SUBSCRIBE_SUCCESS:
    case eENABLER_SUBSCRIBE_FAILURE: HandleSubscribeResponse(message, kind, status, reason, requestId); break;
    // For this kind the message has to be a RequestHandler; the cast does not check it.
    case eENABLER_NOTIFY_RECEIVED: imspHandleIncomingNotify(static_cast<RequestHandler*>(message), requestId); break;
    default: break;
  }
  return 1;
}

// A missing or too long ETag leaves the earlier one in place. The length must stay below the
// buffer size to leave room for the terminating null, which the copy includes.
void IMSPresenceEnabler::StoreETag(CommonComponentsBase* message) {
  const char* etag = message ? message->GetHeaderValue("SIP-ETag") : nullptr;
  if (!etag) return;
  size_t n = strlen(etag);
  if (n >= sizeof m_stPublishInfo.szLastSipETag) {
    // Longer than any header the framework accepts: refused, not cut.
    PRES_LOG(ZU_LOG_ALERT, "ETAG is Too long (%u characters): not kept", static_cast<unsigned>(n));
    return;
  }
  if (n >= 128) PRES_LOG(ZU_LOG_NORMAL, "ETAG is Too long for the presence item (%u characters)",
                         static_cast<unsigned>(n));
  memcpy(m_stPublishInfo.szLastSipETag, etag, n + 1);
}

// Ends the wait, records the expiry, ETag and time of the new publication, and reports to the
// host. It then clears the retry state, so the next request starts without old counts.
void IMSPresenceEnabler::HandlePublishSuccess(CommonComponentsBase* message, unsigned short status,
                                              const char* reason, uint32_t requestId) {
  m_bSubscribeAllowed = 1;
  m_bPublishRespReceived = 1;
  StopIfRunning(m_pSipNoRespTimer);
  StopIfRunning(m_pPowerupPublishRetryTimer);
  const char* expiresText = message ? message->GetHeaderValue("Expires") : nullptr;
  // A non-numeric or negative value counts as missing.
  long long expires = IMSPresenceServiceMgr::ParseSeconds(expiresText);
  if (expires < 0) PRES_LOG(ZU_LOG_NORMAL, "Expire is not part of Server response, Which is wrong");
  // Without a positive expiry the previous one is kept and the ETag timer is not started.
  if (expires > 0) {
    m_stPublishInfo.iNegotiatedExpiry = static_cast<uint32_t>(expires);
    StartTimerSeconds(m_pETagExpiredTimer, static_cast<unsigned long long>(expires));
  }
  // Only the presence of the header counts here, so an ETag refused for its length does not lead
  // to the service being closed.
  const bool hasETag = message && message->GetHeaderValue("SIP-ETag");
  StoreETag(message);
  if (expires <= 0 && !hasETag) {
    PRES_LOG(ZU_LOG_NORMAL, "Received 200 OK response for publish with expires = 0; close publish");
    if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  }
  m_bPublishBodyReady = 0;
  // Restarts the throttle, so the gap before the next PUBLISH is measured from the answer and not
  // from the sending.
  if (m_pPublishTimer) m_pPublishTimer->StartTimer(ThrottleMs());
  m_stPublishInfo.iLastPublishTime = static_cast<uint32_t>(zuDplGetTimeInSeconds());
  Persist();
  m_stLastPublishedCaps = m_stCapsInFlight;
  if (m_bPublishRespToUI == 1) {
    ReportPublication(requestId, status, reason);
    // If request 5 is answered while 6 is waiting, 5 is reported but the waiting flag stays set,
    // and request 6 is sent by OnPublishTimer.
    if (requestId == m_dwPublishReqId) {
      m_bPublishRespToUI = 0;
    } else {
      // A newer request waits: its document goes out at the throttle expiry.
      m_bDelayedPublishDueToSRC_THROTTLE = 1;
      // Set again because it was cleared above, although the stored document is now that of the
      // newer request.
      m_bPublishBodyReady = 1;
    }
    if (m_bVoLTEOn || !m_bPublishOnPowerUp) MethodResponse("PUBLISH", kRmNeutral);
  }
  m_bPublishRegardless = 0;
  m_iRetryCnt = 0;
  m_wRetryStatusCode = 0;
  // With VoLTE off, the power-up publication is withdrawn as soon as it has succeeded.
  if (IsPelmar() && !m_bVoLTEOn && m_bPublishOnPowerUp &&
      (m_eNetState == ePRES_NET_STATE_eHRPD || m_eNetState == ePRES_NET_STATE_LTE))
    imspTimeToPublishClosedState();
  // Cleared last, since the conditions above still read it.
  m_bPublishOnPowerUp = 0;
}

// Extends the expiry after a refresh. The capabilities and the host's pending request are left
// alone, because a refresh carries no new answer for the host.
void IMSPresenceEnabler::HandleRepublishSuccess(CommonComponentsBase* message) {
  long long expires = IMSPresenceServiceMgr::ParseSeconds(message ? message->GetHeaderValue("Expires") : nullptr);
  if (expires > 0) {
    m_stPublishInfo.iNegotiatedExpiry = static_cast<uint32_t>(expires);
    PRES_LOG(ZU_LOG_NORMAL, "Reset ETagExpiredTimer to %u seconds when Republish is successful.",
             static_cast<unsigned>(expires));
    StartTimerSeconds(m_pETagExpiredTimer, static_cast<unsigned long long>(expires));
  }
  // The publication time is renewed and stored only together with an ETag.
  if (message && message->GetHeaderValue("SIP-ETag")) {
    StoreETag(message);
    m_stPublishInfo.iLastPublishTime = static_cast<uint32_t>(zuDplGetTimeInSeconds());
    Persist();
  }
}

void IMSPresenceEnabler::HandleUnpublishAnswer(bool success, unsigned short status) {
  // If the timer has already run out, OnUnpublishTimer has reported the failure, so a late answer
  // is not reported a second time and only the clean-up below is done.
  if (IsTimerRunning(kUnpublishTimer)) {
    m_pUnpublishTimer->StopTimer();
    if (success && status == 200)
      MethodResponse("UNPUBLISH", kRmNeutral);
    else if (IsNorvane() && (status == 403 || status == 408))
      MethodResponse("UNPUBLISH", status);
    else
      MethodResponse("UNPUBLISH", kRmFail);
  }
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  // After a failed withdrawal IsNorvane keeps the stored ETag and times; otherwise they are reset
  // and saved.
  if (success || !IsNorvane()) {
    imspSetInitPublish();
    Persist();
  }
}

void IMSPresenceEnabler::HandleNoAnswer(const char* method) {
  // The framework's time-out and the enabler's own no-response timer are one
  // outcome: whichever comes first ends the wait.
  StopIfRunning(m_pSipNoRespTimer);
  // Clearing the flag means the host gets one report even if both time-outs occur. Status 0 says
  // that there was no SIP answer.
  if (m_bPublishRespToUI == 1) {
    m_bPublishRespToUI = 0;
    ReportPublication(m_dwPublishReqId, 0, nullptr);
  }
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  m_bTriggerOnRegistration = 1;
  // A null or empty method name is treated as PUBLISH.
  MethodResponse(method && *method ? method : "PUBLISH", kRmTimeout);
}

// ---------------------------------------------------------------------------
// Timer expiries

void IMSPresenceEnabler::OnUnpublishTimer() {
  // No answer counts as a failed withdrawal, and the reset below follows the same rule as in
  // HandleUnpublishAnswer.
  MethodResponse("UNPUBLISH", kRmFail);
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  if (!IsNorvane()) {
    imspSetInitPublish();
    Persist();
  }
}

void IMSPresenceEnabler::OnETagExpiredTimer() {
  // IsNorvane keeps its record, in line with imspTimeToPublish, which goes on using its ETag after
  // the expiry. Nothing is sent from here; the indication asks for a new publish.
  if (!IsNorvane()) imspSetInitPublish();
  IMSP_Helper_SendPublishTriggerInd(1);
}

void IMSPresenceEnabler::OnRecoveryTimer() {
  // Set before the indication, so a publish started during that call already sees it.
  m_bRecoveryTriggered = 1;
  IMSP_Helper_SendPublishTriggerInd(0);
}

void IMSPresenceEnabler::OnPublishTimer() {
  // The timer also runs as a plain throttle; if no document was held back meanwhile, its expiry
  // needs no action.
  if (!m_bDelayedPublishDueToSRC_THROTTLE || !m_bPublishBodyReady) return;
  // Cleared before the attempt because imspTimeToPublish may set it again.
  m_bDelayedPublishDueToSRC_THROTTLE = 0;
  int rc = imspTimeToPublish(0);
  // A request that ends here without being sent gets no SIP answer, so the host is told now: 999
  // if nothing had changed, 888 for any other result.
  if (rc != eIMSP_PUBLISH_SENT && m_bPublishRespToUI == 1) {
    m_bPublishRespToUI = 0;
    ReportPublication(m_dwPublishReqId, rc == eIMSP_PUBLISH_UNCHANGED ? 999u : 888u, nullptr);
  }
}

// Takes the same path as the framework's own time-out, with the method fixed because this timer is
// started for a PUBLISH.
void IMSPresenceEnabler::OnSipNoRespTimer() { HandleNoAnswer("PUBLISH"); }
