/*
 * Turns a conference-info document into a list of users with their connection state and hands it
 * to the listener in one call. The document is unmarshalled first, then its state picks the kind
 * of report, and then each user with exactly one endpoint and a non-empty entity becomes a
 * ConfInfo node. The list lives only for that call, and its URIs are borrowed from the parsed
 * elements, so a listener has to copy what it wants to keep.
 */
#include "RcsImConferenceInfo.h"
#include "TrackedXml.h"

#include "ConferenceInfoDataBinder.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_string.h"

namespace {

constexpr int kModule = 6070;


// Endpoint status values in their schema order and the user state each
// gives; anything else counts as connected.
struct StatusMap {
  const char* text;
  unsigned int status;
};
const StatusMap kEndpointStatus[] = {
    {"pending", RCS_IM_CONF_USER_JOINING},       {"dialing-out", RCS_IM_CONF_USER_JOINING},
    {"dialing-in", RCS_IM_CONF_USER_JOINING},    {"alerting", RCS_IM_CONF_USER_JOINING},
    {"on-hold", RCS_IM_CONF_USER_CONNECTED},     {"connected", RCS_IM_CONF_USER_CONNECTED},
    {"muted-via-focus", RCS_IM_CONF_USER_CONNECTED}, {"disconnecting", RCS_IM_CONF_USER_DISCONNECTED},
    {"disconnected", RCS_IM_CONF_USER_DISCONNECTED},
};

// A missing status is treated like an unknown one. Note that "disconnecting" already counts as
// disconnected, while "on-hold" still counts as connected.
unsigned int MapStatus(const char* text) {
  if (text)
    for (const StatusMap& m : kEndpointStatus)
      if (__strcmp(text, m.text) == 0) return m.status;
  return RCS_IM_CONF_USER_CONNECTED;
}

}  // namespace

// The early return on lack of memory in ProcessConferenceInfo relies on this to release the nodes
// appended so far.
RcsImConferenceInfoList::~RcsImConferenceInfoList() { DeleteList(); }

// Frees the node alone. Its pURI points at text of the parsed document and must not be freed here.
int RcsImConferenceInfoList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

RcsImConferenceInfo::RcsImConferenceInfo(RcsImXmlParserListener* listener) : m_pListener(listener) {}

RcsImConferenceInfo::~RcsImConferenceInfo() = default;

// Returns 0 once the user list was gone through, even if no user qualified or no listener is set,
// and 1 when nothing was reported.
int RcsImConferenceInfo::ProcessConferenceInfo(const char* text) {
  if (!text) return 1;
  TrackedXml xml(2);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* unmarshaller = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!unmarshaller || !ctx->GetDataBinder()) return 1;
  auto* root = xml.Document(dynamic_cast<zu_conferenceType*>(unmarshaller->UnMarshall(text)));
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImConferenceInfo> document refused: %s",
                           unmarshaller->GetLastError());
    return 1;
  }
  const char* state = root->getStateValue();
  unsigned int type;
  // The kind matters to the receiver: users absent from a full list are gone, while those absent
  // from a partial one are merely unchanged. Another state is therefore refused and not guessed.
  if (state && __strcmp(state, "full") == 0) {
    type = RCS_IM_CONF_INFO_FULL;
  } else if (state && __strcmp(state, "partial") == 0) {
    type = RCS_IM_CONF_INFO_PARTIAL;
  } else {
    zuLogModuleEventSimple(3, kModule, __FILE__, __LINE__, "<RcsImConferenceInfo> state %s not reported", state);
    return 1;
  }
  zu_usersType* users = root->getUsers();
  ZuSingleElementList* userList = users ? users->getUserList() : nullptr;
  if (!userList) return 1;

  RcsImConferenceInfoList list;
  for (unsigned short i = 0; i < userList->GetCount(); ++i) {
    auto* user = dynamic_cast<zu_userType*>(userList->GetKeyAtIndex(i));
    if (!user) continue;
    ZuSingleElementList* endpoints = user->getEndpointList();
    // No endpoint at all is skipped here just like two or more. Only this user is left out and the
    // loop goes on with the next.
    if (!endpoints || endpoints->GetCount() != 1) {
      zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__,
                             "<RcsImConferenceInfo> the same user cannot have multiple Endpoints");
      continue;
    }
    const char* entity = user->getEntityValue();
    if (!entity || entity[0] == '\0') continue;  // nobody to name
    auto* endpoint = dynamic_cast<zu_endpointType*>(endpoints->GetKeyAtIndex(0));
    auto* info = static_cast<ConfInfo*>(__malloc(sizeof(ConfInfo)));
    if (!info || !list.Append(info)) {
      // Half a list would tell the owner that the others left.
      __free(info);
      zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImConferenceInfo> no memory for the users");
      return 1;
    }
    info->pURI = const_cast<char*>(entity);
    // An endpoint element of an unexpected type gives a null status, which MapStatus turns into
    // connected.
    info->uStatus = MapStatus(endpoint ? endpoint->getStatusValue() : nullptr);
  }
  if (m_pListener) m_pListener->OnConferenceInfoParsed(type, &list);
  list.DeleteList();
  return 0;
}
