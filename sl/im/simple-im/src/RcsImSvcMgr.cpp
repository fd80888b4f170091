// The simple-IM chat manager: construction, registration with the shared
// SIP service manager, the host's service listeners, the session table,
// outgoing sessions and group upgrades, incoming INVITEs, the sessions'
// events and the rules that keep sessions apart.
#include "RcsImSvcMgr.h"

#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "RcsChatSessionTable.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "KRCSRecordHelpers.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "ZuMsrpSessionManager.h"
#include "vanplat.h"

#define MGR_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// A URI that ends the set-up string after its last "?" and becomes the
// Request-URI and To: anything that could split or extend them is refused.
bool UsableUri(const char* uri) {
  // A URI must leave room for its terminator in a buffer of kTextSize bytes. strnlen stops at that
  // size, so an overlong string is not read to its end.
  if (!uri || !uri[0] || strnlen(uri, RcsImSession::kTextSize) >= RcsImSession::kTextSize) return false;
  // Read as unsigned bytes: with a signed char, bytes from 0x80 up would be negative, fall under
  // the 0x20 test and be refused as control characters.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(uri); *c; ++c)
    if (*c <= 0x20 || *c == 0x7F || strchr("?<>\"'", *c)) return false;
  return true;
}

}  // namespace

// Makes a manager that is ready for use, or answers null. The caller owns the result. A failed
// init goes through the destructor, which is why that tests its pointers before it uses them.
IMSImEnabler* RcsMakeSimpleImManager(const char* featureTag) {
  if (!featureTag) return nullptr;
  auto* mgr = new (std::nothrow) RcsImSvcMgr(const_cast<char*>(featureTag));
  if (mgr && mgr->RcsImSvcMgrInit() != 1) {
    delete mgr;
    mgr = nullptr;
  }
  return mgr;
}

// ---------------------------------------------------------------------------
// Life

RcsImSvcMgr::RcsImSvcMgr(char* featureTag) : IMSEnablerBase(featureTag) {
  // A constructor cannot answer failure, so this only logs. RcsImSvcMgrInit checks the same things
  // again and refuses.
  if (m_eIMSEnablerState == eIMS_ENABLER_STATE_NONE)
    MGR_LOG(ZU_LOG_ALERT, "<RcsImSvcMgr> no device or configuration manager");
}

// Cuts the manager off from the device and the SIP service first, so that no new work arrives
// while its sessions are taken apart.
RcsImSvcMgr::~RcsImSvcMgr() {
  if (m_pFeatureTag && Device()) {
    Device()->IMSDevRemoveListener(this);
    Device()->IMSDevRemoveService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)));
  }
  // No INVITE may reach a deleted manager.
  if (m_pSipSvcMgrRef && m_pSipSvcMgrRef->IsFeatureTagPresent(m_szSetupURI, this) == 0)
    m_pSipSvcMgrRef->RemoveSupportForFeatureTag(m_szSetupURI, this);
  if (m_SessionList.InxList_IsListInitialized()) rcsImSvcMgr_DestroyAllSessions();
  // Sessions whose ended event has not come are deleted here. Each is removed from the list before
  // its deletion and the walk starts again from the first, so the iterator never stands on a freed
  // session.
  while (auto* s = static_cast<RcsImSession*>(m_EndedSessions.IteratorFirst())) {
    m_EndedSessions.Remove(s);
    IMS_TrackDelete(TYMEMLOG_CAT_IM, s);
  }
  // These are shared instances obtained from GetInstance: the pointers are dropped, the objects
  // are not this manager's to delete.
  m_pSipSvcMgrRef = nullptr;
  m_pMsrpSessionManager = nullptr;
  m_pSingoConfig = nullptr;
  m_ImListenerList.DeleteList();
}

// Gives null both when the base holds no pointer and when the object is of another class, so
// callers test this result and not the member.
IMSConfigMgr* RcsImSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsImSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

// Collects the shared services and prepares the tag; answers 1 when all of them are there. The tag
// is not yet offered for incoming INVITEs here: DoRegInit does that on registration.
int RcsImSvcMgr::RcsImSvcMgrInit() {
  m_pConfigMgr = IMSConfigMgr::GetInstance();
  if (!Config() || !Device() || !m_pFeatureTag) return 0;
  m_pSipSvcMgrRef = IMSSipSvcMgr::GetInstance();
  if (!m_pSipSvcMgrRef) return 0;
  m_pSipSvcMgrRef->InitSipService();
  // A tag whose quotes do not balance gets its closing quote; a complete
  // one is taken as it stands, so that it matches what peers send.
  std::string tag = m_pFeatureTag;
  // Counts quotes to find a cut value: a tag with one quote gets a second at its end, one with two
  // is left alone. The tag equal to kSipImTag skips the check.
  if (tag != kSipImTag) {
    size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2 == 1) tag += '"';
  }
  // Equal length is refused too, because the terminator needs the last byte.
  if (tag.size() >= sizeof m_szSetupURI) return 0;  // a cut tag would serve another service
  __strlcpy(m_szSetupURI, tag.c_str(), sizeof m_szSetupURI);
  m_pSingoConfig = SingoConfig::GetInstance();
  m_pMsrpSessionManager = ZuMsrpSessionManager::GetInstance();
  if (!m_pSingoConfig || !m_pMsrpSessionManager) return 0;
  Device()->IMSDevAddListener(this);
  // The configuration is searched with the tag as it was given, not the completed one, and the
  // destructor removes the service under that same text. The first match ends the search; with no
  // match no service is added and init still succeeds.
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

int RcsImSvcMgr::DoRegInit() {
  // Every way out tells the listeners whether the service is available, so a host that waits for
  // it also hears of a failure.
  if (!Config() || !Device() || !m_pSipSvcMgrRef) {
    m_ImListenerList.Availability(false, KRCS_FAILURE);
    return 0;
  }
  // The shared service may have lost its processor to an earlier clean-up.
  m_pSipSvcMgrRef->InitSipService();
  // The tag must be taken by the SIP service before the host hears that chats are possible, or
  // INVITEs could arrive with no manager to take them.
  if (m_pSipSvcMgrRef->AddFeatureTag(m_szSetupURI, this) != 1) {
    m_ImListenerList.Availability(false, KRCS_FAILURE);
    return 0;
  }
  // The state is set before the listeners are called, so one that calls straight back into the
  // manager meets the new state.
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  m_ImListenerList.Availability(true, KRCS_SUCCESS);
  return 1;
}

// Marks the service as unavailable but leaves the sessions and the feature tag in place. The tag
// is withdrawn by DoForceCleanup.
int RcsImSvcMgr::DoUnRegCleanup() {
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  m_ImListenerList.Availability(false, KRCS_FAILURE);
  return 1;
}

int RcsImSvcMgr::DoForceCleanup() {
  if (m_pSipSvcMgrRef) m_pSipSvcMgrRef->RemoveSupportForFeatureTag(m_szSetupURI, this);
  return 1;
}

// ---------------------------------------------------------------------------
// Service listeners

int RcsImSvcMgr::AddListener(KRCS_IM_SERVICE_LISTENER* table, void* userData) {
  // The present registration state goes in with the table, so that a listener added late need not
  // wait for the next change to be placed correctly.
  return m_ImListenerList.AddTable(table, userData, isRegistered());
}

int RcsImSvcMgr::RemoveListener(KRCS_IM_SERVICE_LISTENER* table) { return m_ImListenerList.RemoveTable(table); }

// Tells the host that one chat takes the place of another. Only the new handle is filled in; the
// rest of the record is zero, and a host that wants details asks with GetSessionInfo.
void RcsImSvcMgr::NotifyReplaced(void* oldHandle, void* newHandle) {
  KRCS_SESSION_INFO info{};
  info.pSessionHandle = newHandle;
  m_ImListenerList.Replaced(oldHandle, &info);
}

void RcsImSvcMgr::NotifyListener_HandleIncomingsession(RcsImSession* session) {
  KRCS_SESSION_INFO* info = nullptr;
  // The record is a copy made for this call, so the state written next does not touch the session,
  // and it must be freed below.
  if (session->GetSessionInfo(&info) != 0 || !info) return;
  info->eSessionState = 2;
  KRCS_CONTENT_INFO first{};
  KRCS_CONTENT_INFO* content = nullptr;
  const char* id = session->GetFirstMessageId();
  std::string text;
  // The first text is offered only together with its id, since the host needs the id to confirm a
  // display. The content record points into the local string, so it is valid only during the
  // callback.
  if (id && session->GetFirstText(&text)) {
    first.eContentType = KRCS_CONTENT_TYPE_TEXT;
    first.pTextMsg = text.data();
    first.iTotalSize = static_cast<uint32_t>(text.size());
    content = &first;
  }
  m_ImListenerList.Incoming(info, session->GetIncomingContactInfo(), id, content);
  KRCS_FreeSessionInfo(info);
}

// ---------------------------------------------------------------------------
// Session table

void RcsImSvcMgr::SetEnablerInstanceIndex(unsigned char index) {
  // Sets up the session table under a key made from the instance index. It must run before the
  // first session is made, because SessionInit needs a handle from this table; the destructor asks
  // whether it ever ran.
  m_ucInstanceIndex = index;
  m_SessionList.InxList_Init(RcsChatSessionKey(index), kMaxSessions);
}

void* RcsImSvcMgr::GetSessionObjectBySessionHandle(void* handle) { return Lookup(handle); }

// Turns a host's handle into a session. A null handle is answered here and does not reach the
// table, so the calls below need just one test.
RcsImSession* RcsImSvcMgr::Lookup(void* handle) const {
  return handle ? static_cast<RcsImSession*>(m_SessionList.InxList_GetObject(handle)) : nullptr;
}

RcsImSession* RcsImSvcMgr::SessionAt(unsigned short index) const {
  return static_cast<RcsImSession*>(m_SessionList.InxList_GetObjectByIndex(index));
}

// Walks with the list's own iterator, which the walk moves. It must not be called from inside
// another walk over the ended sessions.
size_t RcsImSvcMgr::EndedCount() {
  size_t n = 0;
  for (void* s = m_EndedSessions.IteratorFirst(); s; s = m_EndedSessions.IteratorMoveNext()) ++n;
  return n;
}

// An empty id matches nothing, so sessions without a contribution id are not mistaken for each
// other. Sessions that have left the table are not searched.
RcsImSession* RcsImSvcMgr::rcsImSvcMgr_GetSessionByContribId(const char* id) const {
  if (!id || !id[0]) return nullptr;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsImSession* s = SessionAt(i);
    const char* own = s ? s->GetContributionId() : nullptr;
    if (own && strcmp(own, id) == 0) return s;
  }
  return nullptr;
}

void RcsImSvcMgr::rcsImSvcMgr_RemoveSessionObj(RcsImSession* session) {
  chatsessions::Remove(m_SessionList, m_EndedSessions, session);
}

void RcsImSvcMgr::rcsImSvcMgr_DestroyAllSessions() {
  chatsessions::RemoveAll<RcsImSession>(m_SessionList, m_EndedSessions, kMaxSessions);
}

void RcsImSvcMgr::rcsImSvcMgr_ImSessionExpired(void* handle) {
  chatsessions::RemoveExpired<RcsImSession>(m_SessionList, m_EndedSessions, handle);
}

int RcsImSvcMgr::IMS_EventHandler(IMSEvent* event) {
  // The base class sees each event first. The answer below is 1 for any event that is not null,
  // whether or not it was about a chat session.
  IMSEnablerBase::IMS_EventHandler(event);
  if (!event) return 0;
  if (event->m_EvtType == eIMS_EVT_TYPE_IM_SESSION && event->m_EvtId == RCS_IM_SESSION_EVT_ENDED && event->m_Param)
    rcsImSvcMgr_ImSessionExpired(event->m_Param);
  return 1;
}

// ---------------------------------------------------------------------------
// Outgoing

int RcsImSvcMgr::rcsImSvcMgr_GenerateSetUpUri(const char* remote, char* out) {
  // Needs the private user id from the request processor, so it fails with 0 until that is set.
  // The buffer behind out must hold kSetupUriSize bytes, whatever the length of the remote URI.
  IMSConfigMgr* cfg = Config();
  RequestProcessor* processor = m_pSipSvcMgrRef ? m_pSipSvcMgrRef->GetRequestProcessor() : nullptr;
  if (!remote || !out || !cfg || !processor || !processor->GetSipPrivateUserId()) return 0;
  return IMSMakeSetupUri(cfg, processor, remote, out, kSetupUriSize);
}

// Checks the request, builds the set-up string, makes a session with a table entry, attaches the
// listener and sends the INVITE, in that order. It answers 0 or 1, and the service listeners get
// the same result together with requestUserData. The checks come before the session is made, so a
// refused request takes no table entry.
int RcsImSvcMgr::CreateSession(void*, KRCS_IM_SESSION_LISTENER* table, void* userData,
                               const KRCS_SESSION_CREATION_INFO* info, const KRCS_CONTENT_INFO* firstMessage,
                               void* requestUserData, KRCS_PREVIOUS_IMSESSION_DATA* previous) {
  // Every refusal reaches the host: a request nobody answers is lost.
  auto fail = [&](const char* why) {
    // Yields 1, so that "return fail(...)" both reports the refusal and ends the call.
    MGR_LOG(ZU_LOG_ALERT, "<RcsImSvcMgr> CreateSession refused: %s", why);
    m_ImListenerList.SessionHandle(KRCS_FAILURE, nullptr, nullptr, requestUserData);
    return 1;
  };
  IMSConfigMgr* cfg = Config();
  if (!isRegistered() || !cfg || !m_pSipSvcMgrRef) return fail("the service is not available");
  if (!info) return fail("no creation record");
  // May be null. The size limits are then not applied, and a group chat is refused further down
  // because its remote URI is missing.
  auto* im = static_cast<RCS_IM_CONFIG*>(cfg->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  if (firstMessage && firstMessage->eContentType != KRCS_CONTENT_TYPE_TEXT) return fail("a first message that is not a text");
  const char* text = firstMessage ? firstMessage->pTextMsg : nullptr;
  // Counts bytes, not characters, and a limit of 0 or less means none. With a limit of 100, a text
  // of 100 bytes passes and one of 101 is refused; an accented letter in UTF-8 counts as two.
  if (text && im && im->MaxSize1to1 > 0 && strlen(text) > static_cast<size_t>(im->MaxSize1to1))
    return fail("the first message is too long");
  const char* remote = nullptr;
  switch (info->eSessionType) {
    case KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT:
      if (info->iParticipantListLen != 1 || !info->pParticipantList) return fail("a one-to-one chat has one participant");
      // The INVITE carries the first text: without one no INVITE could go.
      if (!text || !text[0]) return fail("a one-to-one chat needs its first text");
      remote = info->pParticipantList[0].pURI;
      break;
    case KRCS_SESSION_TYPE_GROUP_CHAT:
      if (info->iParticipantListLen == 0 || !info->pParticipantList) return fail("a group chat without participants");
      // Counts the listed participants only, not the local user: with a limit of 10, ten entries
      // pass and eleven are refused.
      if (im && im->max_adhoc_group_size > 0 && info->iParticipantListLen > static_cast<uint32_t>(im->max_adhoc_group_size))
        return fail("too many participants");
      for (uint32_t i = 0; i < info->iParticipantListLen; ++i)
        if (!UsableUri(info->pParticipantList[i].pURI)) return fail("an unusable participant URI");
      // The INVITE of a group goes to the conference factory. The participants travel in the
      // creation record, which is why their URIs are checked separately above.
      remote = im ? im->conf_fcty_uri : nullptr;
      break;
    default:
      return fail("a session type this variant does not make");
  }
  if (!UsableUri(remote)) return fail("unusable remote URI");
  char setupUri[kSetupUriSize] = {};
  if (rcsImSvcMgr_GenerateSetUpUri(remote, setupUri) != 1) return fail("no set-up URI");
  // Called on each way out once the string is built. It must come after HandleOutGoingSession,
  // because the inputs only point to the buffer and do not hold a copy.
  auto wipe = [&] { memset(setupUri, 0, sizeof setupUri); };
  ImSessionInputs inputs{};
  inputs.m_pSessionCreationInfo = const_cast<KRCS_SESSION_CREATION_INFO*>(info);
  inputs.m_pSetupUri = setupUri;
  inputs.m_pDisplayName = cfg->m_stAppConfigParams.m_arrSipDisplayName;
  inputs.m_pFirstMessage = firstMessage;
  // Set when a one-to-one chat grows into a group. The earlier contribution id lets
  // OnGroupEstablished find and end the old chat later.
  if (previous) {
    inputs.m_bIsPrevSession = 1;
    inputs.m_pPrevContributionId = previous->pPrevContributionID;
    inputs.m_pPrevRemoteContact = previous->pPrevRemoteContact;
  }
  auto* session = IMS_NEW(TYMEMLOG_CAT_IM, RcsImSession, this);
  if (!session) {
    wipe();
    return fail("no memory");
  }
  // The handle comes from the IM_SESSION_INIT case of HandleSessionObjEvent. It is tested
  // separately because neither the host nor the table could reach a session without one.
  if (session->SessionInit(m_pSipSvcMgrRef, cfg, Device()) != 1 || !session->GetSessionHandle()) {
    rcsImSvcMgr_RemoveSessionObj(session);
    wipe();
    return fail("no session could be made");
  }
  // Attached before the INVITE goes out, so that events raised while it is being sent already
  // reach the host.
  session->AddSessionListener(table, userData);
  void* handle = session->GetSessionHandle();
  int sent = session->HandleOutGoingSession(&inputs, remote);
  wipe();
  if (sent != 1) {
    // Nothing went out: the entry is free again for the next chat.
    rcsImSvcMgr_RemoveSessionObj(session);
    return fail("the INVITE was not sent");
  }
  // The id the host hears is the one the first message carries.
  std::string id = session->GetFirstMessageId() ? session->GetFirstMessageId() : "";
  m_ImListenerList.SessionHandle(KRCS_SUCCESS, handle, id.empty() ? nullptr : id.c_str(), requestUserData);
  return 0;
}

void RcsImSvcMgr::RcsImSvcMgr_UpgradeToGroupChat(void* sessionHandle, const KRCS_PARTICIPANT* list,
                                                 unsigned int count, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  // The new group reports to the same listener as the old chat, so without a listener and its user
  // data there is nobody to hand the group to, and the upgrade is refused.
  if (!s || !s->GetSessionListener() || !s->GetSessionListenerUserData()) {
    m_ImListenerList.SessionHandle(KRCS_FAILURE, nullptr, nullptr, requestUserData);
    return;
  }
  KRCS_SESSION_CREATION_INFO record{};
  record.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
  record.pParticipantList = const_cast<KRCS_PARTICIPANT*>(list);
  record.iParticipantListLen = count;
  // Copies, because CreateSession calls the host, and a host that closes the old chat there would
  // take the session's own strings with it.
  std::string contribution = s->GetContributionId() ? s->GetContributionId() : "";
  std::string contact = s->GetImRemoteContact() ? s->GetImRemoteContact() : "";
  KRCS_PREVIOUS_IMSESSION_DATA previous{};
  previous.pPrevContributionID = contribution.data();
  previous.pPrevRemoteContact = contact.data();
  // No first text is passed, which a group may leave out. The old chat goes on until
  // OnGroupEstablished ends it, so a failed upgrade does not cost the user the chat.
  CreateSession(nullptr, s->GetSessionListener(), s->GetSessionListenerUserData(), &record, nullptr, requestUserData,
                &previous);
}

// Gives out an array with one place for each table entry, null where the entry is free. The count
// is the table's size, not the number of chats: with a single chat at index 2, only list[2] is set
// and the count is still kMaxSessions. The caller frees the array with FreeSessionList.
int RcsImSvcMgr::GetActiveSessions(void*, void*** list, unsigned int* count, const char*) {
  if (!list || !count) return 1;
  auto* array = static_cast<void**>(__malloc(sizeof(void*) * kMaxSessions));
  if (!array) return 1;
  // Handles, which every other call takes; never the session objects.
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsImSession* s = SessionAt(i);
    array[i] = s ? s->GetSessionHandle() : nullptr;
  }
  *list = array;
  *count = kMaxSessions;
  return 0;
}

int RcsImSvcMgr::FreeSessionList(void*, void** list, unsigned int) {
  // The array only: the sessions it names live on.
  if (!list) return 1;
  __free(list);
  return 0;
}

// ---------------------------------------------------------------------------
// Session calls

int RcsImSvcMgr::AddSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table, void* userData) {
  RcsImSession* s = Lookup(sessionHandle);
  if (!s || !table) return 1;
  s->AddSessionListener(table, userData);
  return 0;
}

int RcsImSvcMgr::RemoveSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table) {
  RcsImSession* s = Lookup(sessionHandle);
  if (!s || !table) return 1;
  return s->RemoveSessionListener(table);
}

// As in the other session calls here, an unknown handle answers 1 and no listener is called, so
// the return value is then the host's only sign about its request data.
int RcsImSvcMgr::CloseSession(void* sessionHandle, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->UserTerminate(requestUserData) : 1;
}

int RcsImSvcMgr::AcceptSession(void* sessionHandle, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->UserAcceptIncomingSession(requestUserData) : 1;
}

int RcsImSvcMgr::RejectSession(void* sessionHandle, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->UserRejectIncomingSession(requestUserData) : 1;
}

int RcsImSvcMgr::CancelSession(void* sessionHandle, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->UserCancelOutgoingSession(requestUserData) : 1;
}

int RcsImSvcMgr::GetSessionInfo(void* sessionHandle, KRCS_SESSION_INFO** out) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->GetSessionInfo(out) : 1;
}

int RcsImSvcMgr::FreeSessionInfo(void* sessionHandle, KRCS_SESSION_INFO* info) {
  // A deep copy of its own: freed whole even when its session has gone.
  if (!sessionHandle || !info) return 1;
  KRCS_FreeSessionInfo(info);
  return 0;
}

// A group sends a REFER in its own dialog. A one-to-one chat cannot grow, so a new group session
// is made to replace it. That path answers 0 even if the upgrade is refused; the outcome reaches
// the host through the service listeners' session-handle callback.
int RcsImSvcMgr::AddParticipants(void* sessionHandle, const KRCS_PARTICIPANT* list, unsigned int count,
                                 void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  if (!s) return 1;
  if (s->GetSessionType() == KRCS_SESSION_TYPE_GROUP_CHAT) return s->AddParticipants(list, count, requestUserData);
  if (s->GetSessionType() == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
    RcsImSvcMgr_UpgradeToGroupChat(sessionHandle, list, count, requestUserData);
    return 0;
  }
  // No participants can be added to a chat whose kind is not known yet.
  s->HandleSessionRequestStatus(KRCS_REQ_ID_IM_ADD_PARTICIPANTS, requestUserData, KRCS_FAILURE);
  return 1;
}

int RcsImSvcMgr::SendTextMessage(void* sessionHandle, const char* text, KRCS_DN_REQ request, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->SendInstantMessage(text, request, requestUserData) : 1;
}

int RcsImSvcMgr::SendMMMessage(void* sessionHandle, const KRCS_CONTENT_INFO* content, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->SendMMMessage(content, requestUserData) : 1;
}

int RcsImSvcMgr::SetIsComposingStatus(void* sessionHandle, unsigned char isComposing, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->SetIsComposingStatus(isComposing, requestUserData) : 1;
}

int RcsImSvcMgr::SendDisplayStatus(void* sessionHandle, const char* messageId, void* requestUserData) {
  RcsImSession* s = Lookup(sessionHandle);
  return s ? s->SetDisplayStatusForReceivedMessage(messageId, requestUserData) : 1;
}

// ---------------------------------------------------------------------------
// Incoming INVITEs

void RcsImSvcMgr::HandleSipUpdate(EventObject& ev) {
  // Other kinds of event give null here and are ignored, as are session events without a
  // component.
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event || !event->GetComponent()) return;
  if (event->GetEvent() != ZUE_SIP_SESSION_INCOMING_EV) {
    // Dialog events go to the sessions by Call-ID through the shared
    // manager's routes; one that reaches here belongs to no session.
    MGR_LOG(ZU_LOG_NORMAL, "<RcsImSvcMgr> session event %d of no session", event->GetEvent());
    return;
  }
  // Each new INVITE gets its own session object before anything in it is read.
  // HandleIncomingSession does the reading, and OnIncoming decides how the host is told.
  auto* session = IMS_NEW(TYMEMLOG_CAT_IM, RcsImSession, this);
  if (!session) return;  // unanswered: the platform refuses the INVITE
  if (session->SessionInit(m_pSipSvcMgrRef, Config(), Device()) != 1) {
    rcsImSvcMgr_RemoveSessionObj(session);
    return;
  }
  session->HandleIncomingSession(event);
}

// ---------------------------------------------------------------------------
// The sessions' events

int RcsImSvcMgr::HandleSessionObjEvent(RCS_IM_EVENT_TYPE event, void* object) {
  // The object must be an RcsImSession, as the cast cannot check it. For IM_SESSION_INIT the
  // answer tells whether the session got a handle; the terminated and group events give 0 even
  // when they succeed.
  auto* session = static_cast<RcsImSession*>(object);
  if (!session) return 0;
  switch (event) {
    case IM_SESSION_INIT: {
      void* handle = m_SessionList.InxList_CreateHandle(session, nullptr);
      session->SetSessionHandle(handle);
      return handle ? 1 : 0;
    }
    case IM_SESSION_OUTGOING:
      return 1;
    case IM_SESSION_INCOMING:
      return OnIncoming(session);
    case IM_SESSION_GROUP_ESTABLISHED:
      OnGroupEstablished(session);
      return 0;
    // The session reports its own end, so deleting it here would free an object whose methods are
    // still running. It is appended only if it was on the table, so a second report does not put
    // it on the ended list twice.
    case IM_SESSION_TERMINATED:
      // Off the table, held until its ended event deletes it.
      if (m_SessionList.InxList_RemoveItemByObject(session) == 1 && !m_EndedSessions.Append(session))
        MGR_LOG(ZU_LOG_ALERT, "<RcsImSvcMgr> an ended session cannot be held: it goes with the manager");
      return 0;
    default:
      return 0;
  }
}

int RcsImSvcMgr::OnIncoming(RcsImSession* session) {
  if (!session->GetSessionHandle()) return 0;
  // A chat whose kind is not known yet is treated like a one-to-one chat, since only a known group
  // is let past this rule.
  if (session->GetSessionType() != KRCS_SESSION_TYPE_GROUP_CHAT) {
    // One chat per contact: the others with the same party give way, and
    // the host learns of the new one as their replacement.
    const char* contact = session->GetImRemoteContact();
    // The matches are collected first and ended afterwards, because ending a session can take it
    // off the table during the walk. The new session is left out, so at most kMaxSessions - 1
    // places are used.
    RcsImSession* same[kMaxSessions] = {};
    unsigned short count = 0;
    for (unsigned short i = 0; contact && i < kMaxSessions; ++i) {
      RcsImSession* s = SessionAt(i);
      const char* remote = s && s != session ? s->GetImRemoteContact() : nullptr;
      if (remote && strcmp(remote, contact) == 0) same[count++] = s;
    }
    for (unsigned short i = 0; i < count; ++i) {
      // Read before the old session is ended, while the handle is sure to be the one the host
      // knows.
      void* old = same[i]->GetSessionHandle();
      same[i]->UserRejectIncomingSession(nullptr);
      NotifyReplaced(old, session->GetSessionHandle());
    }
    // A replacement is announced instead of an incoming chat, not as well as one. If two old chats
    // matched, the host gets two notices with the same new handle and no incoming notice.
    if (count > 0) return 0;
  }
  NotifyListener_HandleIncomingsession(session);
  return 0;
}

void RcsImSvcMgr::OnGroupEstablished(RcsImSession* session) {
  // The new group carries the contribution id of the chat it grew from. With no such id, or when
  // the old chat has already left the table, there is nothing to end. The test against the session
  // itself keeps a group from ending itself when both ids are equal.
  RcsImSession* previous = rcsImSvcMgr_GetSessionByContribId(session->GetOldContributionId());
  if (!previous || previous == session) return;
  // Only a chat this device started is announced as replaced; on the answering side the old chat
  // simply ends. The notice goes out before the old chat is ended, so the host can move to the new
  // handle first.
  if (!previous->IsAnsweringSide()) NotifyReplaced(previous->GetSessionHandle(), session->GetSessionHandle());
  previous->UserTerminate(nullptr);
}
