// The CPM chat manager: construction, registration, the host's service
// listeners, the session table, outgoing sessions, incoming INVITEs, the
// sessions' events and the rules that keep sessions apart.
#include "RcsCpmImSvcMgr.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "RcsChatSessionTable.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "KRCSServices_dplctx.h"
#include "CPIMParser.h"
#include "RcsChatMessage.h"
#include "RcsChatText.h"
#include "RcsImImdnParser.h"
#include "RcsImSvcMgr.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "ZuMsrpSessionManager.h"
#include "vanplat.h"

// Keeps the table of chats and links the host, the SIP stack and the sessions. Host calls find
// their session by handle, and stack events find it by Call-ID through update. Sessions report
// back through HandleSessionObjEvent, which gives out handles, judges incoming chats and settles
// which chat stays when two share a contact. A chat that ends moves from m_SessionList to
// m_EndedSessions and is deleted later, by its ended event or at teardown. SetEnablerInstanceIndex
// must run before the first chat, as it sets up the table, and DoRegInit must succeed before the
// host can open one.
#define MGR_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The chat family's maker, installed when the library is loaded.
const int g_installed = RcsSetManagerMaker(IMS_RCS_IM, &RcsMakeImManager);

}  // namespace

// Construction has two steps because a constructor cannot return a failure: a manager whose
// RcsCpmImSvcMgrInit does not give 1 is deleted here, and the caller gets null.
IMSImEnabler* RcsMakeImManager(const char* featureTag, int cpmVariant) {
  (void)g_installed;
  if (!featureTag) return nullptr;
  // Any tag but the CPM session ICSI makes the simple-IM manager.
  if (!cpmVariant) return RcsMakeSimpleImManager(featureTag);
  auto* mgr = new (std::nothrow) RcsCpmImSvcMgr(const_cast<char*>(featureTag));
  if (mgr && mgr->RcsCpmImSvcMgrInit() != 1) {
    delete mgr;
    mgr = nullptr;
  }
  return mgr;
}

// ---------------------------------------------------------------------------
// Life

RcsCpmImSvcMgr::RcsCpmImSvcMgr(char* featureTag) : IMSEnablerBase(featureTag) {
  // Only logged here; RcsCpmImSvcMgrInit looks for the same two managers and refuses to go on
  // without them.
  if (m_eIMSEnablerState == eIMS_ENABLER_STATE_NONE)
    MGR_LOG(ZU_LOG_ALERT, "<RcsCpmImSvcMgr> no device or configuration manager");
}

// The device's listener and service entries go first, so that it no longer calls into an object
// being torn down. This also runs for a manager whose set-up stopped halfway, hence the tests for
// what exists.
RcsCpmImSvcMgr::~RcsCpmImSvcMgr() {
  if (m_pFeatureTag && Device()) {
    Device()->IMSDevRemoveListener(this);
    Device()->IMSDevRemoveService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)));
  }
  // The sessions go first: they let go of the processor's dialogs.
  if (m_SessionList.InxList_IsListInitialized()) rcsImSvcMgr_DestroyAllSessions();
  // The walk restarts from the first entry each time, because the current one has just been
  // removed. Each session leaves the list before it is deleted.
  while (auto* s = static_cast<RcsCpmImSession*>(m_EndedSessions.IteratorFirst())) {
    m_EndedSessions.Remove(s);
    IMS_TrackDelete(TYMEMLOG_CAT_IM, s);
  }
  if (m_pRequestProcessor) {
    m_pRequestProcessor->Close(nullptr);
    m_pRequestProcessor->SetRequestListener(nullptr);
    m_pRequestProcessor->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pRequestProcessor);
    m_pRequestProcessor = nullptr;
  }
  // The configuration is a shared instance from SingoConfig::GetInstance, so the pointer is only
  // cleared.
  m_pSingoConfig = nullptr;
  m_ImListenerList.DeleteList();
}

// The casts give null both for a missing manager and for one of another type, so callers test the
// result.
IMSConfigMgr* RcsCpmImSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsCpmImSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

// On 0 the caller deletes the manager, and the destructor undoes whatever steps were done.
int RcsCpmImSvcMgr::RcsCpmImSvcMgrInit() {
  if (!Config() || !Device() || !m_pFeatureTag) return 0;
  m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_IM, RequestProcessor);
  if (!m_pRequestProcessor) return 0;
  // With port 5060 and tag "abc" this gives sip:5060;type="abc". DoRegInit later opens the
  // processor with this string.
  std::string app = "sip:" + std::to_string(Config()->GetSipPort()) + ";type=\"" + m_pFeatureTag + "\"";
  if (app.size() >= sizeof m_szSetupURI) return 0;  // a cut tag would serve another service
  __strlcpy(m_szSetupURI, app.c_str(), sizeof m_szSetupURI);
  m_pSingoConfig = SingoConfig::GetInstance();
  m_pMsrpSessionManager = ZuMsrpSessionManager::GetInstance();
  if (!m_pSingoConfig || !m_pMsrpSessionManager) return 0;
  if (EnablerBaseInit() != 1) return 0;
  Device()->IMSDevAddListener(this);
  // The first entry with exactly this tag supplies the service mask. A tag that is not in the list
  // adds no service, yet the set-up still succeeds.
  for (unsigned i = 0; i < IMS_RCS_FEATURE_TAG_ENTRIES; ++i) {
    const IMSRcsFeatureTagEntry& e = Config()->m_RcsCfg.CfgFeatureTagList[i];
    if (e.pFeatureTagValuePtr && strcmp(e.pFeatureTagValuePtr, m_pFeatureTag) == 0) {
      Device()->IMSDevAddService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)), e.dwMask);
      break;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Registration

int RcsCpmImSvcMgr::DoRegInit() {
  // Each failure below goes through FailRegistration, which closes and deletes the processor and
  // tells the host, so the next attempt starts with a new one.
  IMSConfigMgr* cfg = Config();
  IMSDevice* device = Device();
  if (!cfg || !device) {
    FailRegistration();
    return 0;
  }
  // A processor lost to an earlier failure is made again: the service is
  // never reported available without one serving its tag.
  if (!m_pRequestProcessor) m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_IM, RequestProcessor);
  if (!m_pRequestProcessor || !m_szSetupURI[0]) {
    FailRegistration();
    return 0;
  }
  // The connection profile and the network ids are set before Open, which starts the processor
  // with them.
  m_pRequestProcessor->SetDcmConnProfile(device->IMSDevGetDcmConnProfile(IMS_RCS_IM));
  m_pRequestProcessor->SetSingoId(0);
  m_pRequestProcessor->SetPdpId(static_cast<int>(device->IMSDevGetPdpID(IMS_RCS_IM)));
  const uint8_t flag = 0;
  // The success values differ from call to call: Open gives 0, SetRegistrationMode gives nonzero
  // and EnableSessionTimer gives 1.
  if (m_pRequestProcessor->Open(m_szSetupURI, flag, nullptr) != 0) {
    FailRegistration();
    return 0;
  }
  m_bOpened = true;
  m_pRequestProcessor->AddSipSessionListener(this);
  m_pRequestProcessor->SetRequestListener(this);
  if (m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(cfg->m_eRegMode)) == 0) {
    FailRegistration();
    return 0;
  }
  m_pRequestProcessor->SetConfigurationParams(&cfg->m_stAppConfigParams);
  // The timer is optional: if it is not configured or not applied, registration goes on without
  // it.
  zuSessionTimerConfigParams timer{};
  if (cfg->FillSessionTimerConfigParams(&timer) == 1 && m_pRequestProcessor->EnableSessionTimer(&timer) != 1)
    MGR_LOG(ZU_LOG_ALERT, "<RcsCpmImSvcMgr> the session timer was not applied");
  // The state changes before the listeners are told, so a host that calls back at once meets the
  // new state.
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  m_ImListenerList.Availability(true, KRCS_SUCCESS);
  return 1;
}

// Also works without a processor: then only the flag is cleared and the host is told. m_szSetupURI
// is kept, so DoRegInit can try again.
void RcsCpmImSvcMgr::FailRegistration() {
  if (m_pRequestProcessor) {
    m_pRequestProcessor->Close(nullptr);
    m_pRequestProcessor->SetRequestListener(nullptr);
    m_pRequestProcessor->RemoveSessionListener(this);
    // Sessions still in the table keep their dialogs' components: the
    // processor goes once they are gone.
    if (m_SessionList.InxList_IsListInitialized()) rcsImSvcMgr_DestroyAllSessions();
    IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pRequestProcessor);
    m_pRequestProcessor = nullptr;
  }
  m_bOpened = false;
  m_ImListenerList.Availability(false, KRCS_FAILURE);
}

// Only changes the state and tells the host; the sessions and the processor stay as they are.
// DoForceCleanup is the call that takes the sessions down.
int RcsCpmImSvcMgr::DoUnRegCleanup() {
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  m_ImListenerList.Availability(false, KRCS_FAILURE);
  return 1;
}

// The processor is closed but not deleted, so a later DoRegInit opens the same object again.
int RcsCpmImSvcMgr::DoForceCleanup() {
  if (m_pRequestProcessor) {
    m_pRequestProcessor->Close(nullptr);
    m_pRequestProcessor->SetRequestListener(nullptr);
  }
  m_bOpened = false;
  rcsImSvcMgr_DestroyAllSessions();
  return 1;
}

// ---------------------------------------------------------------------------
// Service listeners

int RcsCpmImSvcMgr::AddListener(KRCS_IM_SERVICE_LISTENER* table, void* userData) {
  return m_ImListenerList.AddTable(table, userData, isRegistered());
}

int RcsCpmImSvcMgr::RemoveListener(KRCS_IM_SERVICE_LISTENER* table) { return m_ImListenerList.RemoveTable(table); }

void RcsCpmImSvcMgr::NotifyListener_HandleIncomingsession(KRCS_SESSION_INFO* info,
                                                          KRCS_INCOMING_CONTACT_INFO* contact) {
  auto* session = static_cast<RcsCpmImSession*>(GetSessionObjectBySessionHandle(info->pSessionHandle));
  const char* id = session ? session->GetFirstMessageId() : nullptr;
  KRCS_CONTENT_INFO* first = session ? session->GetFirstMessage() : nullptr;
  // The first message's id and content go to the host together or not at all; if either is
  // missing, both become null.
  if (!id || !first) id = nullptr, first = nullptr;
  m_ImListenerList.Incoming(info, contact, id, first);
}

// ---------------------------------------------------------------------------
// Session table

void RcsCpmImSvcMgr::SetEnablerInstanceIndex(unsigned char index) {
  m_ucInstanceIndex = index;
  // Until this has run the table cannot give out handles. The key comes from the instance index,
  // and kMaxSessions is the size each loop over the table relies on.
  m_SessionList.InxList_Init(RcsChatSessionKey(index), kMaxSessions);
}

void* RcsCpmImSvcMgr::GetSessionObjectBySessionHandle(void* handle) { return Lookup(handle); }

// Null comes back for a null handle and for one that is not in the table, such as that of a chat
// that has ended. The host calls below depend on that test.
RcsCpmImSession* RcsCpmImSvcMgr::Lookup(void* handle) const {
  return handle ? static_cast<RcsCpmImSession*>(m_SessionList.InxList_GetObject(handle)) : nullptr;
}

// An empty slot gives null, so each loop over the table covers all kMaxSessions slots and tests
// every result.
RcsCpmImSession* RcsCpmImSvcMgr::SessionAt(unsigned short index) const {
  return static_cast<RcsCpmImSession*>(m_SessionList.InxList_GetObjectByIndex(index));
}

// Counts each session that holds a slot, pending ones included; ended sessions have left the table
// and do not count. Both limit checks use this number.
unsigned RcsCpmImSvcMgr::LiveSessions() const {
  unsigned n = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i)
    if (SessionAt(i)) ++n;
  return n;
}

// Walks with the list's own iterator, so it must not be called from inside another walk of
// m_EndedSessions.
size_t RcsCpmImSvcMgr::EndedCount() {
  size_t n = 0;
  for (void* s = m_EndedSessions.IteratorFirst(); s; s = m_EndedSessions.IteratorMoveNext()) ++n;
  return n;
}

// The comparison is exact, since Call-IDs are case-sensitive. A null id, as from an event without
// that header, matches nothing.
RcsCpmImSession* RcsCpmImSvcMgr::rcsImSvcMgr_GetSessionByCallID(const char* callId) const {
  if (!callId) return nullptr;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsCpmImSession* s = SessionAt(i);
    const char* own = s ? s->GetSessionCallId() : nullptr;
    if (own && strcmp(own, callId) == 0) return s;
  }
  return nullptr;
}

// An empty id is treated like a missing one, so it cannot match a session.
RcsCpmImSession* RcsCpmImSvcMgr::rcsImSvcMgr_GetSessionByContribId(const char* id) const {
  if (!id || !id[0]) return nullptr;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsCpmImSession* s = SessionAt(i);
    const char* own = s ? s->GetContributionId() : nullptr;
    if (own && strcmp(own, id) == 0) return s;
  }
  return nullptr;
}

int RcsCpmImSvcMgr::isSessionReplaceIDPresent(const char* id) const {
  return rcsImSvcMgr_GetSessionByContribId(id) ? 1 : 0;
}

// The output array needs room for kMaxSessions entries. The result includes the session that is
// asking if it is in the table, so callers skip it themselves. No match is still a 1, with *count
// at 0.
int RcsCpmImSvcMgr::rcsCpmImSvcMgr_GetSessionsByRemoteContact(const char* contact, RcsCpmImSession** out,
                                                               unsigned short* count) const {
  if (!contact || !out || !count) return 0;
  *count = 0;
  // Without a registrar the chats we open name the peer with its port and
  // the ones it opens name it without.
  SingoConfig* identity = SingoConfig::GetInstance();
  const bool direct = identity && identity->IsDirectMode();
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsCpmImSession* s = SessionAt(i);
    const char* remote = s ? s->GetImRemoteContact() : nullptr;
    if (remote && chattext::SameContact(remote, contact, direct)) out[(*count)++] = s;
  }
  return 1;
}

// Also used for a session that failed to start, which may have no handle yet. Callers must not use
// the pointer afterwards.
void RcsCpmImSvcMgr::rcsImSvcMgr_RemoveSessionObj(RcsCpmImSession* session) {
  chatsessions::Remove(m_SessionList, m_EndedSessions, session);
}

void RcsCpmImSvcMgr::rcsImSvcMgr_DestroyAllSessions() {
  chatsessions::RemoveAll<RcsCpmImSession>(m_SessionList, m_EndedSessions, kMaxSessions);
}

void RcsCpmImSvcMgr::rcsImSvcMgr_ImSessionExpired(void* handle) {
  chatsessions::RemoveExpired<RcsCpmImSession>(m_SessionList, m_EndedSessions, handle);
}

int RcsCpmImSvcMgr::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  // The base class sees each event first. This class adds only the ended event, whose parameter is
  // the session's handle; it completes the removal begun at IM_SESSION_TERMINATED.
  IMSEnablerBase::IMS_EventHandler(event);
  if (event->m_EvtType == eIMS_EVT_TYPE_IM_SESSION && event->m_EvtId == RCS_IM_SESSION_EVT_ENDED && event->m_Param)
    rcsImSvcMgr_ImSessionExpired(event->m_Param);
  return 1;
}

// ---------------------------------------------------------------------------
// Outgoing

int RcsCpmImSvcMgr::rcsImSvcMgr_GenerateSetUpUri(const char* remote, char* out) {
  IMSConfigMgr* cfg = Config();
  if (!remote || !out || !m_pRequestProcessor || !cfg) return 0;
  // The output buffer must hold kSetupUriSize bytes, as that size is assumed here and not passed
  // in.
  return IMSMakeSetupUri(cfg, m_pRequestProcessor, remote, out, kSetupUriSize);
}

// Returns 0 and gives the host a handle, or returns 1 and reports KRCS_FAILURE with the same
// request data. The arguments are checked before a session is made, so an early refusal leaves
// nothing to undo.
int RcsCpmImSvcMgr::CreateSession(void*, KRCS_IM_SESSION_LISTENER* table, void* userData,
                                  const KRCS_SESSION_CREATION_INFO* info, const KRCS_CONTENT_INFO* firstMessage,
                                  void* requestUserData, KRCS_PREVIOUS_IMSESSION_DATA* previous) {
  auto* im = Config() ? static_cast<RCS_IM_CONFIG*>(Config()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM)) : nullptr;
  auto fail = [&](const char* why) {
    MGR_LOG(ZU_LOG_ALERT, "<RcsCpmImSvcMgr> CreateSession refused: %s", why);
    m_ImListenerList.SessionHandle(KRCS_FAILURE, nullptr, nullptr, requestUserData);
    return 1;
  };
  if (!isRegistered() || !m_pRequestProcessor) return fail("the service is not available");
  // The new chat is not in the table yet, hence >=: with a limit of 5, five live sessions refuse
  // the sixth. A limit of 0 or no configuration means no limit of this kind.
  if (im && im->dwMaxConcurrentSession > 0 && LiveSessions() >= static_cast<unsigned>(im->dwMaxConcurrentSession))
    return fail("too many sessions");
  if (!info) return fail("no creation record");
  // The Request-URI by type: the peer, the conference factory, the focus.
  const char* remote = nullptr;
  switch (info->eSessionType) {
    case KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT:
      if (previous) return fail("a one-to-one chat replaces nothing");
      remote = info->pParticipantList && info->iParticipantListLen ? info->pParticipantList[0].pURI : nullptr;
      break;
    case KRCS_SESSION_TYPE_GROUP_CHAT:
    case KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND:
      // Without a configuration the factory address is null, and the general test for a missing
      // remote URI below refuses the chat.
      remote = im ? im->conf_fcty_uri : nullptr;
      if (!info->pParticipantList || info->iParticipantListLen == 0) return fail("a group without participants");
      for (uint32_t i = 0; i < info->iParticipantListLen; ++i) {
        const char* p = info->pParticipantList[i].pURI;
        // Each entry becomes a list URI: none may break out of it.
        if (!p || !IMSIsUsableRemoteUri(p) || strlen(p) > 255) return fail("an unusable participant URI");
      }
      break;
    case KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN:
      remote = info->pConferenceFocusURI;
      break;
    default:
      return fail("no chat session type");
  }
  if (!remote || !remote[0]) return fail("no remote URI");
  // The URI ends the set-up string after its last "?" and becomes the
  // Request-URI and To: anything that could split or extend them is refused.
  if (!IMSIsUsableRemoteUri(remote)) return fail("unusable remote URI");
  char setupUri[kSetupUriSize] = {};
  if (rcsImSvcMgr_GenerateSetUpUri(remote, setupUri) != 1) return fail("no set-up URI");
  IMSConfigMgr* cfg = Config();
  // The record only borrows its pointers: the creation data, the local set-up string and the
  // previous chat's ids must stay valid until HandleOutGoingSession has returned.
  CpmImSessionInputs inputs{};
  inputs.m_pSessionCreationInfo = const_cast<KRCS_SESSION_CREATION_INFO*>(info);
  inputs.m_pSetupUri = setupUri;
  inputs.m_pDisplayName = cfg->m_stAppConfigParams.m_arrSipDisplayName;
  inputs.m_pFirstMessage = firstMessage;
  if (previous) {
    inputs.m_bIsPrevSession = 1;
    inputs.m_pPrevContributionId = previous->pPrevContributionID;
    inputs.m_pPrevRemoteContact = previous->pPrevRemoteContact;
  }
  auto wipe = [&] { memset(setupUri, 0, sizeof setupUri); };
  auto* session = IMS_NEW(TYMEMLOG_CAT_IM, RcsCpmImSession, this);
  if (!session) {
    wipe();
    return fail("no memory");
  }
  // The handle is tested as well, because the table may have had none to give. The host could not
  // address a chat without one.
  if (session->SessionInit(m_pRequestProcessor, cfg, Device(), m_pMsrpSessionManager, nullptr) != 1 ||
      !session->GetSessionHandle()) {
    rcsImSvcMgr_RemoveSessionObj(session);
    wipe();
    return fail("no session could be made");
  }
  // The listener is attached before the INVITE goes out, so events raised while it is being sent
  // already reach the host.
  session->AddSessionListener(table, userData);
  void* handle = session->GetSessionHandle();
  if (session->HandleOutGoingSession(&inputs, remote) != 1) {
    // Nothing went out: the slot is free again for the next chat.
    rcsImSvcMgr_RemoveSessionObj(session);
    wipe();
    return fail("the INVITE was not sent");
  }
  wipe();
  // The first message's id goes out with the handle, so the host can match later delivery statuses
  // to the text it passed in.
  m_ImListenerList.SessionHandle(KRCS_SUCCESS, handle, session->GetOutgoingFirstMessageId(), requestUserData);
  return 0;
}

int RcsCpmImSvcMgr::AddParticipants(void* sessionHandle, const KRCS_PARTICIPANT* participants, unsigned int count,
                                    void* requestUserData) {
  RcsCpmImSession* old = Lookup(sessionHandle);
  // The new chat takes over the old one's listener and user data, so both must be there.
  if (!old || !old->GetSessionListener() || !old->GetSessionListenerUserData()) return 1;
  // A new group chat in place of this one; the old one stays until the
  // new one is connected, then it is replaced and closed.
  KRCS_SESSION_CREATION_INFO record{};
  record.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND;
  record.pParticipantList = const_cast<KRCS_PARTICIPANT*>(participants);
  // A null list forces the count to 0, and CreateSession then refuses it as a group without
  // participants.
  record.iParticipantListLen = participants ? count : 0;
  KRCS_PREVIOUS_IMSESSION_DATA previous{};
  // These pointers belong to the old session and are only lent for the call. Once the new chat is
  // up, OnGroupEstablished uses the contribution id to find the old chat and close it.
  previous.pPrevContributionID = const_cast<char*>(old->GetContributionId());
  previous.pPrevConversationID = const_cast<char*>(old->GetConversationId());
  previous.pPrevRemoteContact = const_cast<char*>(old->GetImRemoteContact());
  // The conversation id is carried over, so the new group continues the same conversation; the
  // contribution id is left empty in the new record.
  record.sIDHeaderInfo.pConversationID = previous.pPrevConversationID;
  return CreateSession(nullptr, old->GetSessionListener(), old->GetSessionListenerUserData(), &record, nullptr,
                       requestUserData, &previous);
}

// Returns 1 on failure and also when nothing matches, and leaves *list and *count unchanged in
// both cases. On 0 the caller owns the array and releases it with FreeSessionList.
int RcsCpmImSvcMgr::GetActiveSessions(void*, void*** list, unsigned int* count, const char* filter) {
  if (!list || !count) return 1;
  // Sized for a full table, so the loop cannot run past its end.
  auto* array = static_cast<void**>(__malloc(sizeof(void*) * kMaxSessions));
  if (!array) return 1;
  unsigned n = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsCpmImSession* s = SessionAt(i);
    if (!s || !s->GetSessionHandle()) continue;
    // No filter lists every session.
    const char* remote = s->GetImRemoteContact();
    // The filter has to equal the stored contact character for character; the looser comparison
    // used to find chats of the same contact is not applied.
    if (filter && (!remote || strcmp(remote, filter) != 0)) continue;
    array[n++] = s->GetSessionHandle();
  }
  if (n == 0) {
    __free(array);
    return 1;
  }
  *list = array;
  *count = n;
  return 0;
}

int RcsCpmImSvcMgr::FreeSessionList(void*, void** list, unsigned int) {
  // The array only: the sessions it names live on.
  if (!list) return 1;
  __free(list);
  return 0;
}

// ---------------------------------------------------------------------------
// Session calls

int RcsCpmImSvcMgr::AddSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table, void* userData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  // User data is required too: AddParticipants later refuses a chat that lacks either.
  if (!s || !table || !userData) return 1;
  s->AddSessionListener(table, userData);
  return 0;
}

int RcsCpmImSvcMgr::RemoveSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  if (!s || !table) return 1;
  return s->RemoveSessionListener(table);
}

// An unknown handle gives 1 and no status callback, as there is no session to report through.
// Accept, reject and cancel below behave the same way.
int RcsCpmImSvcMgr::CloseSession(void* sessionHandle, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_CloseSession(requestUserData) : 1;
}

int RcsCpmImSvcMgr::AcceptSession(void* sessionHandle, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_UserAcceptIncomingSession(sessionHandle, requestUserData) : 1;
}

int RcsCpmImSvcMgr::RejectSession(void* sessionHandle, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_RejectSession(sessionHandle, requestUserData) : 1;
}

int RcsCpmImSvcMgr::CancelSession(void* sessionHandle, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_CancelSession(sessionHandle, requestUserData) : 1;
}

// The record handed out is a copy the host must release with FreeSessionInfo.
int RcsCpmImSvcMgr::GetSessionInfo(void* sessionHandle, KRCS_SESSION_INFO** out) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_GetSessionInfo(out) : 1;
}

int RcsCpmImSvcMgr::FreeSessionInfo(void* sessionHandle, KRCS_SESSION_INFO* info) {
  // The record is a deep copy of its own: it is freed whole even when its
  // session has gone meanwhile.
  if (!sessionHandle || !info) return 1;
  KRCS_FreeSessionInfo(info);
  return 0;
}

int RcsCpmImSvcMgr::SendTextMessage(void* sessionHandle, const char* text, KRCS_DN_REQ request,
                                    void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  // A null text stops here with no status callback. An empty one goes on to the session, which
  // refuses it and reports the failure.
  if (!s || !text) return 1;
  return s->rcsCpmImSession_SendTextMessage(sessionHandle, text, request, requestUserData);
}
// Returns the code directly and makes no callback.
int RcsCpmImSvcMgr::SendMMMessage(void*, const KRCS_CONTENT_INFO*, void*) { return KRCS_NOT_SUPPORTED; }
int RcsCpmImSvcMgr::SetIsComposingStatus(void* sessionHandle, unsigned char isComposing, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  return s ? s->rcsCpmImSession_SetIsComposingStatus(isComposing, requestUserData) : 1;
}
int RcsCpmImSvcMgr::SendDisplayStatus(void* sessionHandle, const char* messageId, void* requestUserData) {
  RcsCpmImSession* s = Lookup(sessionHandle);
  if (!s || !messageId) return 1;
  return s->rcsCpmImSession_SendDisplayStatus(messageId, requestUserData);
}

// ---------------------------------------------------------------------------
// Platform

void RcsCpmImSvcMgr::update(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event || !event->GetComponent()) return;
  // A new INVITE has no session yet, so one is made for it. Other events belong to an existing
  // chat.
  if (event->GetEvent() == ZUE_SIP_SESSION_INCOMING_EV) {
    auto* session = IMS_NEW(TYMEMLOG_CAT_IM, RcsCpmImSession, this);
    if (!session) return;  // unanswered: the platform refuses the INVITE
    // The event is passed in, unlike for an outgoing chat, which passes null. A session that
    // cannot be set up is removed before it has handled the INVITE.
    if (session->SessionInit(m_pRequestProcessor, Config(), Device(), m_pMsrpSessionManager, event) != 1) {
      rcsImSvcMgr_RemoveSessionObj(session);
      return;
    }
    session->HandleIncomingSession(event);
    return;
  }
  // Only sessions in the table are searched, so an event for a chat that has already ended finds
  // nothing and is ignored.
  RcsCpmImSession* session = rcsImSvcMgr_GetSessionByCallID(event->GetComponent()->GetHeaderValue("Call-ID", 0, 0));
  if (session) session->update(ev);
}

namespace {

// The URI of a name-addr ("Name" <uri>;params) or of a bare URI.
std::string AddressOf(const char* value) {
  if (!value) return "";
  std::string v(value);
  // Inside angle brackets the URI keeps its own parameters: "B" <sip:b;x=1>;tag=2 gives sip:b;x=1.
  // An opening bracket without a closing one gives an empty result.
  size_t open = v.find('<');
  if (open != std::string::npos) {
    size_t close = v.find('>', open);
    return close == std::string::npos ? "" : v.substr(open + 1, close - open - 1);
  }
  // In a bare URI, whatever follows the first semicolon belongs to the header: sip:b;tag=2 gives
  // sip:b. Without a semicolon the whole value is kept, and blanks around it are trimmed.
  size_t semi = v.find(';');
  v = v.substr(0, semi);
  size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  return b == std::string::npos ? "" : v.substr(b, e - b + 1);
}

// The statuses of one received IMDN document, kept until the sender is
// checked.
struct ImdnStatuses : RcsImXmlParserListener {
  struct Entry {
    std::string id, dateTime, recipient;
    KRCS_DELIVERY_STATUS status;
  };
  std::vector<Entry> entries;
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override {
    // The strings are copied, since they are read after the parser's callback has returned. A null
    // becomes an empty text.
    entries.push_back({messageId ? messageId : "", dateTime ? dateTime : "", recipient ? recipient : "", status});
  }
};

}  // namespace

void RcsCpmImSvcMgr::notifyRequest(RequestHandler* request, zuErrorCodes) {
  if (!request) return;
  const char* method = request->GetMethod();
  if (!method || strcmp(method, "MESSAGE") != 0) return;  // the platform's answer
  // 415 is the answer for a wrong type, an empty body or one above kRcsChatCpimMax; only a body
  // that passes these tests gets a status of its own.
  int status = 415;
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  const unsigned n = request->GetBodyLength(0);
  if (type && strncasecmp(type, "message/cpim", 12) == 0 && n > 0 && n <= kRcsChatCpimMax) {
    std::string body(n + 1, '\0');
    request->GetBody(body.data(), n + 1, 0);
    body.resize(n);
    // With a registrar the network asserts the sender; in direct mode the
    // From is all there is.
    const bool registrar = m_pSingoConfig && !m_pSingoConfig->IsDirectMode();
    const char* asserted = request->GetHeaderValue("P-Asserted-Identity", 0, 0);
    std::string sender = AddressOf(registrar && asserted ? asserted : request->GetHeaderValue("From", 0, 0));
    status = HandleDeliveryNotifyOutSideSession(body.data(), n, sender.c_str());
  }
  // One response goes out for each MESSAGE, whatever the outcome, but only if it could be set up.
  if (request->InitResponse(status) == 0) request->ZuSendMessage();
}

// Returns the SIP status to answer with: 500 without a parser, 415 for anything but a readable
// notification, 403 for the wrong sender, 200 once reported. It makes its own parser, as no
// session is involved.
int RcsCpmImSvcMgr::HandleDeliveryNotifyOutSideSession(const char* body, unsigned length, const char* sender) {
  auto* parser = IMS_NEW(TYMEMLOG_CAT_IM, CPIMParser);
  if (!parser) return 500;
  RcsChatCpimIn in;
  int status = 415;
  if (RcsChatReadCpim(parser, body, length, &in) == RCS_CHAT_CPIM_IMDN) {
    // The parser reports into this collector and not to the manager, so the host hears nothing
    // until all entries have been checked.
    ImdnStatuses statuses;
    RcsImImdnParser imdn(&statuses);
    const std::string xml(in.pContent, in.uLength);
    if (imdn.ParseImdnXml(xml.c_str()) != 0 || statuses.entries.empty()) {
      status = 415;
    } else {
      // Only the party a notification speaks for may send it: any other
      // sender is refused, and nothing of it is reported.
      status = 200;
      // One mismatch refuses the whole document: entries for A, A and B sent by A give 403, and
      // not even A's are reported. An empty sender matches nobody.
      for (const auto& e : statuses.entries)
        if (!sender || !sender[0] || strcasecmp(AddressOf(e.recipient.c_str()).c_str(), sender) != 0) status = 403;
      if (status == 200) {
        for (auto& e : statuses.entries)
          ImdnDeliveryStatus(e.id.data(), e.dateTime.data(), e.status, e.recipient.data());
      } else {
        MGR_LOG(ZU_LOG_ALERT, "<RcsCpmImSvcMgr> a notification from another party than its recipient: 403");
      }
    }
  }
  // Deleted only here, after the last use of the content it read, and on every path that made it.
  IMS_TrackDelete(TYMEMLOG_CAT_IM, parser);
  return status;
}

// These notifications arrive outside any chat, so they go to the service listeners and not to a
// session's listener. The record is valid only during the call.
void RcsCpmImSvcMgr::ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status,
                                        char* recipient) {
  KRCS_DELIVERY_STATUS_INFO info{messageId, recipient, dateTime, status};
  m_ImListenerList.Delivery(&info);
}

// ---------------------------------------------------------------------------
// The sessions' events

int RcsCpmImSvcMgr::HandleSessionObjEvent(RCS_IM_EVENT_TYPE event, void* object) {
  // The meaning of the result depends on the event: for IM_SESSION_INIT it is 1 if a handle was
  // given, for IM_SESSION_INCOMING it is the verdict on the INVITE.
  auto* session = static_cast<RcsCpmImSession*>(object);
  if (!session) return 0;
  switch (event) {
    case IM_SESSION_INIT: {
      // A full table gives a null handle. It is stored as it is, and CreateSession and OnIncoming
      // test for it.
      void* handle = m_SessionList.InxList_CreateHandle(session, nullptr);
      session->SetSessionHandle(handle);
      return handle ? 1 : 0;
    }
    case IM_SESSION_OUTGOING:
      return 1;
    case IM_SESSION_INCOMING:
      return OnIncoming(session);
    case IM_SESSION_CONNECTED:
      OnConnected(session);
      return 0;
    case IM_SESSION_GROUP_ESTABLISHED:
      return OnGroupEstablished(session);
    // The session itself reports this, so it may still be running and must not be deleted here. It
    // is held only if it was in the table, so a second report does not add it twice.
    case IM_SESSION_TERMINATED:
      // Off the table, held until its ended event deletes it.
      if (m_SessionList.InxList_RemoveItemByObject(session) == 1 && !m_EndedSessions.Append(session))
        MGR_LOG(ZU_LOG_ALERT, "<RcsCpmImSvcMgr> an ended session cannot be held: it goes with the manager");
      return 1;
    default:
      return 0;
  }
}

// Returns RCS_IM_VERDICT_OFFERED when the host has been told, RCS_IM_VERDICT_NO_SUCH_CALL when the
// chat to be replaced is unknown, and 0 when nothing was offered, including when a rejection has
// already been sent.
int RcsCpmImSvcMgr::OnIncoming(RcsCpmImSession* session) {
  if (!session->GetSessionHandle()) return 0;
  const char* replaces = session->GetOldContributionId();
  if (replaces && !isSessionReplaceIDPresent(replaces)) return RCS_IM_VERDICT_NO_SUCH_CALL;
  if (session->GetSessionType() == KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND) {
    // A group chat the network offers is not held to the one-to-one rules.
    KRCS_SESSION_INFO* group = nullptr;
    if (session->rcsCpmImSession_GetSessionInfo(&group) != 0 || !group) return 0;
    // Changes only the copy the host receives, not the session's own state.
    group->eSessionState = 2;
    NotifyListener_HandleIncomingsession(group, session->GetIncomingContactInfo());
    KRCS_FreeSessionInfo(group);
    return RCS_IM_VERDICT_OFFERED;
  }
  auto* im = Config() ? static_cast<RCS_IM_CONFIG*>(Config()->RcsConfig_GetXMLConfigGroup(eAutoConfigIM)) : nullptr;
  // The new session counts: above the limit it is refused (one 486), and
  // no other chat is closed to make room.
  const int limit = im ? im->dwMaxConcurrentSession : 0;
  // This session already holds a slot, hence > where CreateSession has >=: with a limit of 3, a
  // third chat passes and a fourth is refused.
  if (limit > 0 && LiveSessions() > static_cast<unsigned>(limit)) {
    session->rcsCpmImSession_RejectSession(session->GetSessionHandle(), nullptr);
    return 0;  // answered already: nothing more goes out
  }
  KRCS_SESSION_INFO* info = nullptr;
  if (session->rcsCpmImSession_GetSessionInfo(&info) != 0 || !info) return 0;
  info->eSessionState = 2;
  const char* contact = session->GetImRemoteContact();
  // Sized for a full table, since every session could have the same contact. The new session is in
  // the result too, and both loops skip it.
  RcsCpmImSession* same[kMaxSessions] = {};
  unsigned short count = 0;
  if (!contact || !rcsCpmImSvcMgr_GetSessionsByRemoteContact(contact, same, &count)) {
    KRCS_FreeSessionInfo(info);
    return 0;
  }
  // Two INVITEs that cross (each side's own chat still pending): both
  // sides keep the one whose Call-ID sorts lower, so they keep the same
  // one. When ours sorts lower the crossing INVITE is refused.
  const char* theirs = session->GetSessionCallId();
  for (unsigned short i = 0; i < count; ++i) {
    RcsCpmImSession* other = same[i];
    if (other == session || other->GetImSessionState() != 2 || other->IsAnsweringSide()) continue;
    const char* mine = other->GetSessionCallId();
    // With ours "a1" and theirs "b7", ours sorts lower and the INVITE is refused; the peer
    // compares the same two ids and gives up its own. This loop finishes before any chat is
    // cancelled, so a refused INVITE leaves the others as they were.
    if (mine && theirs && strcmp(mine, theirs) < 0) {
      KRCS_FreeSessionInfo(info);
      session->rcsCpmImSession_RejectSession(session->GetSessionHandle(), nullptr);
      return 0;  // answered already
    }
  }
  int replaced = 0;
  for (unsigned short i = 0; i < count; ++i) {
    RcsCpmImSession* other = same[i];
    // Only pending chats give way now. Connected ones stay until the new chat is itself connected,
    // when OnConnected closes them.
    if (other == session || other->GetImSessionState() != 2) continue;
    // The host learns of the replacement before the old chat is ended, so it can tie the old
    // handle to the new chat first.
    m_ImListenerList.Replaced(other->GetSessionHandle(), info);
    // A pending chat of our own is cancelled; one we were offered, refused.
    if (other->IsAnsweringSide())
      other->rcsCpmImSession_RejectSession(other->GetSessionHandle(), nullptr);
    else
      other->rcsCpmImSession_CancelSession(other->GetSessionHandle(), nullptr);
    ++replaced;
  }
  // If a chat was replaced, the host already knows the new one from that notice, so it is not
  // announced again as incoming.
  if (replaced == 0) NotifyListener_HandleIncomingsession(info, session->GetIncomingContactInfo());
  KRCS_FreeSessionInfo(info);
  return RCS_IM_VERDICT_OFFERED;
}

int RcsCpmImSvcMgr::OnGroupEstablished(RcsCpmImSession* session) {
  RcsCpmImSession* previous = rcsImSvcMgr_GetSessionByContribId(session->GetOldContributionId());
  // Most chats replace nothing and end here. The second test keeps a session from closing itself
  // if the id leads back to it.
  if (!previous || previous == session) return 1;
  // The host hears of the replacement of a chat it opened; one it was
  // offered just ends.
  if (!previous->IsAnsweringSide()) {
    KRCS_SESSION_INFO* info = nullptr;
    if (session->rcsCpmImSession_GetSessionInfo(&info) == 0 && info) {
      m_ImListenerList.Replaced(previous->GetSessionHandle(), info);
      KRCS_FreeSessionInfo(info);
    }
  }
  // Closed only now that the new group is up, so a failed set-up leaves the old chat in place.
  previous->CloseSession();
  return 1;
}

void RcsCpmImSvcMgr::OnConnected(RcsCpmImSession* session) {
  const uint32_t type = session->GetSessionType();
  // Groups are left out: several of them may run side by side, and OnGroupEstablished handles
  // their replacement.
  if (type != KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) return;
  const char* contact = session->GetImRemoteContact();
  RcsCpmImSession* same[kMaxSessions] = {};
  unsigned short count = 0;
  if (!contact || !rcsCpmImSvcMgr_GetSessionsByRemoteContact(contact, same, &count)) return;
  // One connected chat per contact: the newest one stays.
  for (unsigned short i = 0; i < count; ++i)
    if (same[i] != session && same[i]->GetImSessionState() == 3) same[i]->CloseSession();
}
