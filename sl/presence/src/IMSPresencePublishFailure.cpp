// What the presence enabler does when a PUBLISH or a refresh fails: the
// rules by status, reason phrase and operator mode, the retries (back-off,
// the 403 pacing, Retry-After), the recovery timer, the republication after
// 412, disabling presence, and what the host and the registration monitor
// are told. The host hears the final outcome of its request once; a retry
// in progress is not an outcome.
#include <string.h>

#include "CommonComponentsBase.h"
#include "IMSPresenceEnabler.h"
#include "MafTimer.h"
#include "vanplat.h"

// HandlePublishFailure takes a failed initial or modifying PUBLISH and HandleRepublishFailure a
// failed refresh. The first hands the status to imspSipPublishErrorHandler, which picks the rules
// by operator mode; a nonzero return holds back the final answer to the host, and the code written
// through the pointer is what the registration monitor may get. m_iRetryCnt and m_wRetryStatusCode
// carry a retry series from one failure to the next: how far it has gone and for which status it
// runs. The refresh path uses neither and starts no retry timer itself.
#define PRES_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr unsigned kBackoffFirstMs = 60000;
// Also bounds the shift in Backoff and Retry807: it is 3 at most, which gives 480000 ms. Each step
// added here doubles the longest wait.
constexpr uint8_t kBackoffRetries = 4;
constexpr unsigned kPacingWindowSeconds = 3600;

// The reason phrases arrive upper-cased (or not at all).
bool Holds(const char* reason, const char* text) { return reason && strstr(reason, text) != nullptr; }

// The phrase sets this refusal apart: a 403 with another phrase, or with none, does not match and
// is never paced.
bool NotAuthorizedForPresence(unsigned short status, const char* reason) {
  return status == 403 && Holds(reason, "NOT AUTHORIZED FOR PRESENCE");
}

}  // namespace

// ---------------------------------------------------------------------------
// Answer kind 1: an initial (or modifying) PUBLISH failed

void IMSPresenceEnabler::HandlePublishFailure(CommonComponentsBase* message, unsigned short status,
                                              const char* reason, uint32_t requestId) {
  // With 806 or 807 the flag keeps its value, unless m_bPublishOnPowerUp is set; every other
  // status clears it.
  if ((status != 806 && status != 807) || m_bPublishOnPowerUp) m_bSubscribeAllowed = 0;
  m_bPublishRespReceived = 1;
  StopIfRunning(m_pSipNoRespTimer);
  const uint32_t retryAfter = GetRetryAfterTime(message);
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  // A failure for a request that is no longer the current one is reported under its own id and
  // goes no further, so it cannot disturb the retry count or code of the pending publication.
  if (requestId != m_dwPublishReqId) {
    PRES_LOG(ZU_LOG_NORMAL, "No retry while new publish is pending");
    ReportPublication(requestId, status, reason);
    return;
  }
  // Starts as the plain status because the handler can return without writing it, as it does when
  // there is no configuration.
  unsigned short code = status;
  const int retry = imspSipPublishErrorHandler(message, status, reason, requestId, &code, retryAfter);
  PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> PUBLISH failed [%d]: retry [%d], code [%d]", status, retry, code);
  // Clearing m_bPublishRespToUI is what makes the final answer single: a later failure with the
  // same id no longer enters this branch.
  if (!retry && m_bPublishRespToUI == 1) {
    m_bPublishRespToUI = 0;
    m_bPublishOnPowerUp = 0;
    ReportPublication(requestId, status, reason);
  } else if (NotAuthorizedForPresence(status, reason)) {
    // The host hears each refusal; its request still waits for the end of
    // the pacing.
    ReportPublication(m_dwPublishReqId, 403, reason);
  }
  // Outside Norvane mode the handler leaves 412 in code when the republication was sent or
  // throttled, and the monitor is then not told. If the republication failed, the code is
  // kRmNeutral and is passed on.
  if (m_eIMSPState != eIMSP_STATE_REGISTERED || code == 412) return;
  // Under provisioning, Backoff sets kRmFail for 806 at every step. Returning here keeps that from
  // the monitor until the retries are used up and retry is 0.
  if (retry && (status == 806 || status == 807) && IsPresenceBasedProvisioning()) return;
  MethodResponse("PUBLISH", code);
}

int IMSPresenceEnabler::imspSipPublishErrorHandler(CommonComponentsBase*, unsigned short status, const char* reason,
                                                   unsigned int, unsigned short* rmCode, unsigned int retryAfter) {
  unsigned short ignored = status;
  unsigned short* c = rmCode ? rmCode : &ignored;
  if (IsPresenceBasedProvisioning() && status != 403 && status != 408 && status != 806 && status != 807)
    StopIfRunning(m_pPowerupPublishRetryTimer);
  // A different failure while a retry runs.
  if (m_iRetryCnt && m_wRetryStatusCode && status != m_wRetryStatusCode) {
    const uint16_t previous = m_wRetryStatusCode;
    // A series goes on if the new status is one of these, or if it was running for 806 or 408.
    // Anything else ends it: a 503 during a 500 series clears the count and returns 0, with no new
    // delay.
    const bool keeps = status == 404 || status == 408 || status == 412 || status == 806 || status == 807;
    if (!keeps && previous != 806 && previous != 408) {
      PRES_LOG(ZU_LOG_NORMAL, "Stop retry since a different type of status code is received %d != %d", status,
               previous);
      m_iRetryCnt = 0;
      m_wRetryStatusCode = 0;
      *c = kRmNeutral;
      // In this branch the refusal disables presence at once. One that follows 806 or 408 does not
      // come this way: its count is cleared below and, outside Norvane mode, it reaches
      // PaceNotAuthorized with no retries spent.
      if (NotAuthorizedForPresence(status, reason)) {
        *c = kRmFail;
        imspSetInitPublish();
        imspDisablePresence();
      }
      return 0;
    }
    // Other changes of status inherit the count: a 500 after two 408 retries enters Backoff with 2
    // and waits 240 seconds.
    if (status == 806 || status == 408 || (status == 403 && (previous == 806 || previous == 408)))
      m_iRetryCnt = 0;  // the back-off starts again
  }
  if (!Config()) return 0;
  if (IsNorvane()) return NorvanePublishFailure(status, c);
  return PublishFailureByStatus(status, reason, retryAfter, c);
}

// No timed retry exists in this mode; a return of 1 comes from a 412 whose republication was sent
// or throttled.
int IMSPresenceEnabler::NorvanePublishFailure(unsigned short status, unsigned short* c) {
  switch (status) {
    case 489:
      m_bTriggerOnRegistration = 1;
      *c = kRmFail;
      imspDisablePresence();
      imspSetInitPublish();
      Persist();
      return 0;
    case 412: {
      *c = kRmNeutral;
      int rc = imspPublishErrorEtagExpiredHandler();
      return rc == eIMSP_PUBLISH_SENT || rc == eIMSP_PUBLISH_THROTTLED ? 1 : 0;
    }
    case 403:
    case 408:
      *c = status;
      return 0;
    default:
      *c = kRmNeutral;
      return 0;
  }
}

int IMSPresenceEnabler::PublishFailureByStatus(unsigned short status, const char* reason, unsigned int retryAfter,
                                               unsigned short* c) {
  const bool znt = IsZnt();
  switch (status) {
    case 403:
      if (Holds(reason, "USER NOT REGISTERED")) {
        m_bTriggerOnRegistration = 1;
        *c = kRmUserNotRegistered;
        return 0;
      }
      if (Holds(reason, "NOT AUTHORIZED FOR PRESENCE")) return PaceNotAuthorized(c);
      *c = kRmNeutral;
      return 0;
    case 404:
      PRES_LOG(ZU_LOG_NORMAL, "Received 404 Error and thus Device shall not retry:Do Nothing");
      m_iRetryCnt = 0;
      m_wRetryStatusCode = 0;
      imspDisablePresence();
      *c = kRmFail;
      return 0;
    case 408:
    case 500:
      // ZNT mode bypasses the counted back-off. Returning 0 makes this failure the final answer to
      // the host even though a default retry is set up.
      if (!znt) return Backoff(status, c);
      SetZNTDefaultPublishRetry();
      m_wRetryStatusCode = status;
      *c = kRmNeutral;
      return 0;
    case 412: {
      *c = kRmNeutral;
      int rc = imspPublishErrorEtagExpiredHandler();
      if (rc != eIMSP_PUBLISH_SENT && rc != eIMSP_PUBLISH_THROTTLED) return 0;
      *c = 412;
      return 1;
    }
    case 413:
      PRES_LOG(ZU_LOG_NORMAL, "Received 413 Error and thus Device shall not retry:Do Nothing");
      *c = kRmNeutral;
      return 0;
    case 423:
      // The framework has already re-sent once with the Min-Expires value.
      *c = kRmNeutral;
      return 0;
    case 503:
      // Tested before the back-off so that an outage does not enter it: the publish timer is
      // stopped and 0 is returned.
      if (!znt && Holds(reason, "OUTAGE")) {
        StopIfRunning(m_pPublishTimer);
        m_bTriggerOnRegistration = 1;
        *c = kRmOutage;
        return 0;
      }
      if (!znt) return Backoff(status, c);
      m_wRetryStatusCode = 503;
      *c = kRmNeutral;
      // With a Retry-After value the attempt counts as a retry and the host's final answer waits;
      // without one the default retry is set and the host is answered now. The other statuses
      // ignore retryAfter.
      if (retryAfter == 0) {
        SetZNTDefaultPublishRetry();
        return 0;
      }
      RetryPublishAfter(retryAfter);
      return 1;
    case 603:
    case 806:
      if (!znt) return Backoff(status, c);
      SetZNTDefaultPublishRetry();
      *c = kRmNeutral;
      return 0;
    case 807:
      return Retry807(c);
    default:
      PRES_LOG(ZU_LOG_NORMAL, "Publish Failed statusCode = [%d]: Catch-all bucket  Device shall not retry.", status);
      if (znt) SetZNTDefaultPublishRetry();
      m_iRetryCnt = 0;
      *c = kRmNeutral;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Retry schedules

int IMSPresenceEnabler::ScheduleRetry(unsigned delayMs) {
  m_bPublishBodyReady = 1;
  m_bDelayedPublishDueToSRC_THROTTLE = 1;
  StopIfRunning(m_pPublishTimer);
  if (m_pPublishTimer && m_pPublishTimer->StartTimer(delayMs) != 0)
    PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> the retry timer did not start");
  // Callers compute the delay before this increment, so the count they see is the number of
  // retries already scheduled.
  ++m_iRetryCnt;
  return 1;
}

void IMSPresenceEnabler::BackoffUsedUp() {
  // With the code at 0, the next failure is not compared with this series as a different type.
  m_wRetryStatusCode = 0;
  StopIfRunning(m_pRecoveryPublishTimer);
  if (m_bRecoveryTriggered) {
    // The publication the recovery asked for failed too: nothing more until
    // the host or the network asks again.
    m_bRecoveryTriggered = 0;
    return;
  }
  IMSConfigMgr* cfg = Config();
  // A missing configuration reads as an interval of 0, which means no recovery. The interval is in
  // seconds, unlike the back-off delays.
  const uint32_t interval = cfg ? cfg->m_stPresenceSettings.dwPublishRecoveryInterval : 0;
  if (interval == 0) {
    PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> no recovery interval: no recovery timer");
    return;
  }
  StartTimerSeconds(m_pRecoveryPublishTimer, interval);
}

int IMSPresenceEnabler::Backoff(unsigned short status, unsigned short* c) {
  PRES_LOG(ZU_LOG_NORMAL, "Received status code %d, previous status code = %d, number of retry = %d", status,
           m_wRetryStatusCode, m_iRetryCnt);
  const bool provisioning = IsPresenceBasedProvisioning();
  *c = (status == 806 && provisioning) ? kRmFail : kRmNeutral;
  // A failure while m_bRecoveryTriggered is set skips the back-off and goes to BackoffUsedUp,
  // which clears the flag without starting another recovery timer.
  if (m_iRetryCnt < kBackoffRetries && !m_bRecoveryTriggered) {
    m_wRetryStatusCode = status;
    // The first failure finds a count of 0 and waits 60 seconds, then 120, 240 and 480; the fifth
    // finds 4 and falls through.
    return ScheduleRetry(kBackoffFirstMs << m_iRetryCnt);
  }
  PRES_LOG(ZU_LOG_NORMAL, "Max retry = %d is done. Start the recovery timer", m_iRetryCnt);
  if (status == 806 && provisioning) imspDisablePresence();
  BackoffUsedUp();
  if (provisioning && (status == 806 || status == 408)) StopIfRunning(m_pPowerupPublishRetryTimer);
  return 0;
}

int IMSPresenceEnabler::PaceNotAuthorized(unsigned short* c) {
  PRES_LOG(ZU_LOG_NORMAL, "Received 403: retry count = [%d] MaxRetryCnt = [%d]", m_iRetryCnt, m_iMaxRetryCnt);
  if (DmEnabled() && DmEab()) {
    PRES_LOG(ZU_LOG_NORMAL, "OMA_DM is enabled, no retry attempt for 403 error");
    imspSetInitPublish();
    m_wRetryStatusCode = 0;
    imspDisablePresence();
    *c = kRmNeutral;
    return 0;
  }
  *c = kRmFail;
  // Pacing needs the two flags to agree, both on or both off. If just one is set, the refusal is
  // final and presence is disabled at once.
  if ((!m_bVoLTEOn && m_bPublishOnPowerUp) || (m_bVoLTEOn && !m_bPublishOnPowerUp)) {
    PRES_LOG(ZU_LOG_NORMAL, "VoLTE is [%d] and PublishonPowerUp[%d], no retry for  403 Not Authorized for Presence",
             m_bVoLTEOn, m_bPublishOnPowerUp);
    m_wRetryStatusCode = 0;
    imspDisablePresence();
    return 0;
  }
  // This test also guards the division: a maximum of 0 goes straight to disabling. With a maximum
  // of 4, each wait is 3600 / 4 = 900 seconds, evenly spaced rather than doubling.
  if (m_iRetryCnt < m_iMaxRetryCnt) {
    // The retries are spread over one hour.
    m_wRetryStatusCode = 403;
    return ScheduleRetry((kPacingWindowSeconds / m_iMaxRetryCnt) * 1000u);
  }
  PRES_LOG(ZU_LOG_NORMAL, "Max retry[%d] was reached thus Diabling VoLTE Service", m_iMaxRetryCnt);
  m_wRetryStatusCode = 0;
  imspDisablePresence();
  return 0;
}

// An 807 is not recorded in m_wRetryStatusCode. It continues the series already running, on that
// series' schedule, and uses up one of its attempts.
int IMSPresenceEnabler::Retry807(unsigned short* c) {
  unsigned delayMs;
  uint8_t limit;
  if (m_wRetryStatusCode == 403 && m_iRetryCnt < m_iMaxRetryCnt) {
    PRES_LOG(ZU_LOG_NORMAL, "807 response during 403 retry");
    *c = kRmFail;
    limit = m_iMaxRetryCnt;
    delayMs = (kPacingWindowSeconds / m_iMaxRetryCnt) * 1000u;
  } else {
    *c = kRmNeutral;
    // If the code is still 0 here, a following 500 is not taken as a change of type: it enters
    // Backoff with a count of 1 and waits 120 seconds.
    if (m_iRetryCnt == 0) return ScheduleRetry(kBackoffFirstMs);
    PRES_LOG(ZU_LOG_NORMAL, "807 response during other retry");
    limit = kBackoffRetries;
    if (m_wRetryStatusCode == 806 && IsPresenceBasedProvisioning()) *c = kRmFail;
    // Only used below the limit, where the shift stays small.
    delayMs = m_iRetryCnt < kBackoffRetries ? kBackoffFirstMs << m_iRetryCnt : 0;
  }
  if (m_iRetryCnt >= limit) {
    PRES_LOG(ZU_LOG_NORMAL, "Max retry = %d is done. Start the recovery timer", m_iRetryCnt);
    // A series for 806 or 403 ends with presence disabled and no recovery timer; one for 500, say,
    // goes on to the recovery rules.
    if (m_wRetryStatusCode == 806 || m_wRetryStatusCode == 403) {
      PRES_LOG(ZU_LOG_NORMAL, "Disabling Presence as Max retry  = %d is done for 403 or 806", m_iRetryCnt);
      imspDisablePresence();
      m_wRetryStatusCode = 0;
    } else {
      BackoffUsedUp();
    }
    return 0;
  }
  return ScheduleRetry(delayMs);
}

// ---------------------------------------------------------------------------
// 412: the server no longer knows the publication

int IMSPresenceEnabler::imspPublishErrorEtagExpiredHandler() {
  // Without a stored ETag there is no publication to replace, so this fails before any state
  // changes.
  if (!m_stPublishInfo.szLastSipETag[0]) return eIMSP_PUBLISH_FAILED;
  m_bPublishBodyReady = 1;
  // Has to come before imspTimeToPublish: a PUBLISH still naming the old ETag would meet another
  // 412.
  imspSetInitPublish();
  StopIfRunning(m_pPublishTimer);
  return imspTimeToPublish(1);
}

void IMSPresenceEnabler::RequestFullRepublication() {
  PRES_LOG(ZU_LOG_NORMAL, "Sending Full Publish for 412 error received");
  imspSetInitPublish();
  // Left running, this timer would ask the host a second time for what the trigger below already
  // requests.
  StopIfRunning(m_pETagExpiredTimer);
  IMSP_Helper_SendPublishTriggerInd(1);
}

// ---------------------------------------------------------------------------
// Answer kind 3: a refresh failed

void IMSPresenceEnabler::HandleRepublishFailure(unsigned short status, const char* reason) {
  m_bSubscribeAllowed = 0;
  if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  if (IsNorvane()) {
    switch (status) {
      case 412: RequestFullRepublication(); break;
      case 489:
        StopIfRunning(m_pETagExpiredTimer);
        imspDisablePresence();
        MethodResponse("PUBLISH", kRmFail);
        Persist();
        break;
      case 403:
      case 408: MethodResponse("PUBLISH", status); break;
      default: break;
    }
    return;
  }
  // Outside Norvane mode the publication is gone with its refresh; a
  // running ETag-expired timer still asks the host again at the expiry.
  imspSetInitPublish();
  // Statuses not listed, such as 408 or 500, tell the monitor nothing and start no retry.
  switch (status) {
    case 412: RequestFullRepublication(); break;
    case 503:
      if (Holds(reason, "OUTAGE")) {
        MethodResponse("PUBLISH", kRmOutage);
        m_bTriggerOnRegistration = 1;
      }
      break;
    case 403:
      if (Holds(reason, "USER NOT REGISTERED")) {
        MethodResponse("PUBLISH", kRmUserNotRegistered);
        m_bTriggerOnRegistration = 1;
      } else if (Holds(reason, "NOT AUTHORIZED FOR PRESENCE")) {
        // Unlike the same refusal of an initial PUBLISH, this is neither paced nor followed by
        // disabling presence here.
        MethodResponse("PUBLISH", kRmFail);
      }
      break;
    case 404:
      MethodResponse("PUBLISH", kRmFail);
      // Otherwise the expiry would prompt the host to publish after presence has been disabled.
      StopIfRunning(m_pETagExpiredTimer);
      imspDisablePresence();
      break;
    default: break;
  }
}
