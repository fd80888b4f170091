// The CPM chat session's group functions: the recipient list out and in,
// the conference-event subscription to the focus, and the participants the
// focus reports, each told to the host.
#include <stdio.h>
#include <string.h>

#include <string>

#include "IMSMemTrack.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "RcsChatText.h"
#include "RcsCpmImSession.h"
#include "RcsImConferenceInfo.h"
#include "RcsImResourceListParser.h"
#include "vanplat.h"

// Turns a group chat's participants into a multipart INVITE body, rebuilds them from a received
// resource list, and follows the conference through a subscription. Parsers are created on first
// use with the session as their owner, and their results come back through OnResourceListParsed
// and OnConferenceInfoParsed. Both directions share m_pRemoteContactList and the participant array
// in m_pSessionCreationInfo, which grow together. The subscription needs SetSubscribeUri to have
// stored a URI before StartSubsribeService, and NOTIFY content then flows through the conference
// parser to the listener.
#define CPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

// Returns 1 on success and 0 on failure, the reverse of the parser, whose 0 means success. The
// buffer's size is not passed, so the caller must supply RcsImResourceListParser::kOutputSize
// bytes, as PrepareGroupInvite does.
int RcsCpmImSession::CreateResourceList(SessionInputs* inputs, char* buffer) {
  if (!inputs || !buffer) return 0;
  if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImResourceListParser, this);
  if (!m_pResourceListParser) return 0;
  return m_pResourceListParser->GenerateResourceList(inputs, buffer) == 0 ? 1 : 0;
}

int RcsCpmImSession::ParseResourceList(char* document) {
  if (!document) return 0;
  if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImResourceListParser, this);
  if (!m_pResourceListParser) return 0;
  // The parser reports its entries through OnResourceListParsed, so the checks below read what
  // that callback stored, not a value returned here.
  if (m_pResourceListParser->ProcessResourceList(document) != 0) return 0;
  // A document whose lists named nobody usable is no group invitation.
  return m_pRemoteContactList && !m_pRemoteContactList->Items().empty() && m_pSessionCreationInfo &&
                 m_pSessionCreationInfo->pParticipantList && m_pSessionCreationInfo->iParticipantListLen > 0
             ? 1
             : 0;
}

void RcsCpmImSession::OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char*) {
  if (!list || count == 0) {
    NotifySessionError(0);
    return;
  }
  if (!m_pRemoteContactList) m_pRemoteContactList = IMS_NEW(TYMEMLOG_CAT_IM, RcsChatParticipants);
  if (!m_pRemoteContactList) {
    NotifySessionError(0);
    return;
  }
  // Every list of the document adds to the one participant array; an
  // entry without a usable URI is told and passed over, a repeated one
  // taken once.
  std::vector<const char*> taken;
  for (unsigned short i = 0; i < count; ++i) {
    const char* uri = list[i].pContactURI;
    if (!RcsChatParticipants::Usable(uri)) {
      NotifySessionError(0);
      continue;
    }
    // Since Add follows at once, this catches repeats within one list as well as across lists: A,
    // B, A leaves A and B in taken.
    if (m_pRemoteContactList->Contains(uri)) continue;
    m_pRemoteContactList->Add(uri);
    taken.push_back(uri);
  }
  // With nothing new the existing array stays untouched. The pointers in taken still belong to the
  // caller's list, which is why they are duplicated below.
  if (taken.empty() || !m_pSessionCreationInfo) return;
  const uint32_t old = m_pSessionCreationInfo->pParticipantList ? m_pSessionCreationInfo->iParticipantListLen : 0;
  auto* grown = static_cast<KRCS_PARTICIPANT*>(__malloc(sizeof(KRCS_PARTICIPANT) * (old + taken.size())));
  if (!grown) {
    NotifySessionError(0);
    return;
  }
  memset(grown, 0, sizeof(KRCS_PARTICIPANT) * (old + taken.size()));
  // The struct copy moves the old entries' string pointers into the new array, so only the old
  // array block is freed afterwards, never its strings.
  if (old) memcpy(grown, m_pSessionCreationInfo->pParticipantList, sizeof(KRCS_PARTICIPANT) * old);
  uint32_t n = old;
  for (const char* uri : taken) {
    grown[n].pURI = __strdup(uri);
    // A failed duplicate does not advance n, so the next URI reuses the slot and the counted
    // entries have no gaps. With 2 old and 3 new entries where the second copy fails, n ends at 4
    // in an array of 5.
    if (grown[n].pURI) ++n;
  }
  __free(m_pSessionCreationInfo->pParticipantList);
  m_pSessionCreationInfo->pParticipantList = grown;
  m_pSessionCreationInfo->iParticipantListLen = n;
}

void RcsCpmImSession::StartSubsribeService() {
  // An existing service object blocks a second subscription; EndSubscription clears the pointer,
  // after which a new one can start.
  if (!GetSubscribeUri() || m_pSubscribeService) return;
  // The focus is subscribed to as its Contact named it: that URI is the
  // GRUU itself when the focus gave one, and nothing is appended to it.
  m_pSubscribeService = IMS_NEW(TYMEMLOG_CAT_IM, RcsImSubcribeService, this);
  if (!m_pSubscribeService) return;
  if (m_pSubscribeService->StartSubscribeService(m_SubscribeUri, m_pRequestProcessorRef, m_pConfigMgr) != 1)
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the conference subscription did not start");
}

bool RcsCpmImSession::SetSubscribeUri(const char* uri) {
  // A rejected URI leaves the stored one unchanged. The length test keeps room for the terminator,
  // so the copy below never truncates: kTextSize - 1 characters fit, kTextSize do not.
  if (!uri || !uri[0] || strlen(uri) >= kTextSize || IMSHasControl(uri)) return false;
  if (!m_SubscribeUri) m_SubscribeUri = static_cast<char*>(__malloc(kTextSize));
  if (!m_SubscribeUri) return false;
  __strlcpy(m_SubscribeUri, uri, kTextSize);
  return true;
}

void RcsCpmImSession::EndSubscription() {
  if (!m_pSubscribeService) return;
  // One un-SUBSCRIBE, then no NOTIFY reaches this session any more.
  if (GetSubscribeUri()) m_pSubscribeService->StopSubscribeService(m_SubscribeUri);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pSubscribeService);
  m_pSubscribeService = nullptr;
}

// Returns a heap copy that the caller must free, or null when no URI is stored or none can be
// extracted from it.
char* RcsCpmImSession::getConferenceFocusId() {
  if (!GetSubscribeUri()) return nullptr;
  std::string focus = IMSUriOfNameAddr(m_SubscribeUri, kTextSize);
  return focus.empty() ? nullptr : __strdup(focus.c_str());
}

void RcsCpmImSession::NotifySubscribtionEvent(void* event) {
  auto* e = static_cast<RcsImSubscribeEvent*>(event);
  if (!e) return;
  if (e->kind == RCS_IM_SUBSCRIBE_NOTIFY) GetContactListFromNotifyContent(e->content);
  // A terminated subscription leaves the participant list as it is.
}

void RcsCpmImSession::GetContactListFromNotifyContent(const char* document) {
  if (!document) return;
  if (!m_pRcsImConferenceInfoParser) m_pRcsImConferenceInfoParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImConferenceInfo, this);
  if (!m_pRcsImConferenceInfoParser) return;
  if (m_pRcsImConferenceInfoParser->ProcessConferenceInfo(document) != 0)
    CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> conference information not usable: ignored");
}

void RcsCpmImSession::OnConferenceInfoParsed(unsigned int, void* users) {
  // Reports update an existing participant list and never create one, so conference information
  // arriving before the list exists is dropped.
  if (!users || !m_pRemoteContactList) return;
  RcsChatApplyConferenceInfo(*m_pRemoteContactList, users,
                             [this](const char* uri, unsigned status) { NotifyConferenceEvent(uri, status); });
}

void RcsCpmImSession::NotifyConferenceEvent(const char* uri, unsigned status) {
  RcsChatReportParticipant(m_pImSessionListener, m_pSessionHandle, m_ListenterHandleRef, uri, status);
}

// Returns 1 once the service holds the complete body and headers, otherwise 0. Neither inputs nor
// its creation info is checked for null, and the session's own m_pSessionCreationInfo must exist
// already.
int RcsCpmImSession::PrepareGroupInvite(SessionService* service, CpmImSessionInputs* inputs) {
  const KRCS_SESSION_CREATION_INFO* req = inputs->m_pSessionCreationInfo;
  if (inputs->m_bIsPrevSession == 1 && inputs->m_pPrevContributionId && inputs->m_pPrevContributionId[0]) {
    __free(m_pOldContribId);
    m_pOldContribId = __strdup(inputs->m_pPrevContributionId);
    if (!m_pOldContribId) return 0;
  }
  // An existing contact list means the participants were already set, by an earlier call or a
  // received resource list, so this succeeds at most once per session.
  if (m_pRemoteContactList || !req->pParticipantList) return 0;
  m_pRemoteContactList = IMS_NEW(TYMEMLOG_CAT_IM, RcsChatParticipants);
  if (!m_pRemoteContactList) return 0;
  // The participants up to the first one without a URI.
  uint32_t n = 0;
  while (n < req->iParticipantListLen && req->pParticipantList[n].pURI && req->pParticipantList[n].pURI[0]) ++n;
  // Counting stops at the first gap: URIs A, B, null, C give n = 2, and C is not invited.
  if (n == 0) return 0;
  KRCS_FreeParticipantList(m_pSessionCreationInfo->pParticipantList, m_pSessionCreationInfo->iParticipantListLen);
  m_pSessionCreationInfo->pParticipantList = KRCS_CopyParticipantList(req->pParticipantList, n);
  m_pSessionCreationInfo->iParticipantListLen = m_pSessionCreationInfo->pParticipantList ? n : 0;
  if (!m_pSessionCreationInfo->pParticipantList) return 0;
  for (uint32_t i = 0; i < n; ++i) m_pRemoteContactList->Add(req->pParticipantList[i].pURI);
  // The list names the session's own participants.
  KRCS_SESSION_CREATION_INFO* asked = inputs->m_pSessionCreationInfo;
  // CreateResourceList reads the participants through inputs, so the session's trimmed copy is
  // swapped in for that call. The caller's pointer is put back before the result is tested, so the
  // failure path restores it too.
  inputs->m_pSessionCreationInfo = m_pSessionCreationInfo;
  char list[RcsImResourceListParser::kOutputSize] = {};
  const int written = CreateResourceList(inputs, list);
  inputs->m_pSessionCreationInfo = asked;
  if (written != 1) return 0;
  char* sdp = GenerateSdpBody(1);
  char boundary[16] = {};
  // Fifteen characters leave the last byte of the zeroed array as terminator. The same string goes
  // into the Content-Type header and the delimiters, which must match for the receiver to split
  // the body.
  KRCS_GenerateRandomId(boundary, 15);
  std::string type = std::string("multipart/mixed;boundary=\"") + boundary + "\"";
  int ok = sdp && sdp[0] ? 1 : 0;
  if (ok) service->SetHeader("Content-Type", type.c_str(), 0);
  const char* types[2] = {"application/sdp", "application/resource-lists+xml"};
  const char* bodies[2] = {sdp, list};
  const unsigned lengths[2] = {sdp ? static_cast<unsigned>(strlen(sdp)) : 0u, static_cast<unsigned>(strlen(list))};
  if (ok) ok = SetMultipartMessage(service, boundary, types, bodies, lengths, 2);
  __free(sdp);
  // This SIP option tag obliges the receiving server to understand the recipient list or reject
  // the request.
  if (ok) service->AddHeader("Require", "recipient-list-invite", 0);
  return ok;
}

int RcsCpmImSession::SetMultipartMessage(SessionService* service, const char* boundary, const char* const* types,
                                         const char* const* bodies, const unsigned* lengths, int count) {
  // For boundary abc, each part opens with --abc and the body ends with --abc--.
  const std::string delimiter = std::string("--") + boundary;
  for (int i = 0; i < count; ++i) {
    if (!bodies[i]) continue;
    std::string len = std::to_string(lengths[i]);
    SipHeader ct("Content-Type", types[i]);
    SipHeader cl("Content-Length", len.c_str());
    SipHeader cd("Content-Disposition", "recipient-list");
    const bool list = strcmp(types[i], "application/resource-lists+xml") == 0;
    // The array ends at its first null, so the SDP part carries two headers and only the resource
    // list gets the Content-Disposition.
    SipHeader* headers[4] = {&ct, &cl, list ? &cd : nullptr, nullptr};
    if (service->Openboundary(delimiter.c_str()) != 1 || service->SetMultipartMsgBodyHeaders(headers) != 1 ||
        service->SetMultipartMsgbody(bodies[i], lengths[i]) != 1 || service->Openboundary("\r\n\r\n") != 1)
      return 0;
  }
  return service->Closeboundary((delimiter + "--").c_str()) == 1 ? 1 : 0;
}
