// The participants of a group chat as the focus reports them.
#include "RcsChatConference.h"

#include <string.h>

#include <algorithm>

#include "IMSSipText.h"
#include "RcsImConferenceInfo.h"

bool RcsChatParticipants::Usable(const char* uri) {
  // Counting stops at kMaxUri + 1, enough to tell an overlong URI from one of exactly kMaxUri
  // characters.
  return uri && uri[0] && strnlen(uri, kMaxUri + 1) <= kMaxUri && !IMSHasControl(uri);
}

bool RcsChatParticipants::Contains(const char* uri) const {
  return uri && std::find(m_Items.begin(), m_Items.end(), uri) != m_Items.end();
}

bool RcsChatParticipants::Add(const char* uri) {
  if (!Usable(uri)) return false;
  // A URI already listed is not added again but still counts as success; false means the URI
  // itself was refused. The comparison is exact, case included.
  if (!Contains(uri)) m_Items.emplace_back(uri);
  return true;
}

void RcsChatParticipants::Remove(const char* uri) {
  if (!uri) return;
  auto it = std::find(m_Items.begin(), m_Items.end(), uri);
  if (it != m_Items.end()) m_Items.erase(it);
}

uint32_t RcsChatParticipantState(unsigned status) {
  switch (status) {
    case RCS_IM_CONF_USER_JOINING:
      return 1;
    case RCS_IM_CONF_USER_CONNECTED:
      return 2;
    case RCS_IM_CONF_USER_DISCONNECTED:
      return 3;
    // A status without a case of its own reaches the host as 0.
    default:
      return 0;
  }
}

void RcsChatReportParticipant(const KRCS_IM_SESSION_LISTENER* table, void* sessionHandle, void* userData,
                              const char* uri, unsigned status) {
  if (!uri || !table || !table->pHandleConferenceEventFn) return;
  // The record and this copy of the URI live only until the callback returns, so a host that wants
  // to keep them must copy them.
  std::string copy(uri);
  KRCS_PARTICIPANT participant{copy.data(), nullptr, RcsChatParticipantState(status)};
  table->pHandleConferenceEventFn(sessionHandle, userData, &participant, 1);
}

void RcsChatApplyConferenceInfo(RcsChatParticipants& list, void* users,
                                const std::function<void(const char* uri, unsigned status)>& report) {
  auto* entries = static_cast<IMSList*>(users);
  if (!entries) return;
  for (void* item = entries->IteratorFirst(); item; item = entries->IteratorMoveNext()) {
    auto* user = static_cast<ConfInfo*>(item);
    // An entry this side could neither keep nor name to the host whole is
    // passed over.
    if (!RcsChatParticipants::Usable(user->pURI)) continue;
    // The report comes before the list changes: a callback that looks at the list still finds a
    // leaving participant and does not yet find a new one.
    if (report) report(user->pURI, user->uStatus);
    // Only the disconnected status removes an entry. Joining, connected and unknown statuses all
    // add, and a repeated report leaves a single entry because Add skips duplicates.
    if (user->uStatus == RCS_IM_CONF_USER_DISCONNECTED)
      list.Remove(user->pURI);
    else
      list.Add(user->pURI);
  }
}
