/*
 * Keeps dialogs in a singly linked list whose nodes pair each dialog with a request id and a
 * timer, and finds them by Call-ID, To URI, request id or dialog address. The DeLink calls unlink
 * and delete the node and hand its dialog to the caller unreleased, while the Get calls leave the
 * node in place. When a node's timer runs out, the node calls back into the list, which drops it
 * and releases the dialog through ReleaseObject. For subscriptions that means leaving the waiting
 * set, stopping the re-subscribe timer, closing and deleting.
 */
#include "IMSPresenceList.h"

#include <string.h>

#include <algorithm>
#include <climits>

#include "CommonComponentsBase.h"
#include "IMSMemTrack.h"
#include "SubscribeService.h"
#include "vanplat.h"

namespace {

// A null argument or a dialog without a Call-ID is no match rather than an error. The comparison
// is byte for byte, so case matters.
bool SameCallId(CommonComponentsBase* dialog, const char* callId) {
  if (!dialog || !callId) return false;
  const char* mine = dialog->GetHeaderValue("Call-ID");
  return mine && strcmp(mine, callId) == 0;
}

// Clamps instead of truncating: with a 32-bit unsigned, 4294967296 ms would wrap to 0 and fire at
// once, whereas here it becomes 4294967295.
unsigned TimerMs(unsigned long long ms) { return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The listener deletes this node during the call when it is still listed, so nothing may touch the
// node's members afterwards.
void PresenceListItem::TimerEventCallback() {
  if (m_pListener) m_pListener->AllTimers_TimerCB(this);
}

IMSPresenceList::~IMSPresenceList() {
  // The subclass releases the dialogs (DeleteList); whatever is left here
  // only loses its entries.
  while (PresenceListItem* item = PopFront()) IMS_TrackDelete(TYMEMLOG_CAT_CORE, item);
}

// Reduces a header value to its URI: "<sip:a@h;x=1>;tag=5" gives "sip:a@h;x=1", and
// "sip:a@h;tag=5" gives "sip:a@h". Null or blank input gives an empty string, and a missing ">"
// takes the rest of the value.
std::string IMSPresenceList::BareUri(const char* value) {
  if (!value) return {};
  std::string v = value;
  size_t lt = v.find('<');
  if (lt != std::string::npos) {
    size_t gt = v.find('>', lt + 1);
    v = v.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  } else {
    // Without angle brackets, whatever follows the first ";" belongs to the header and not to the
    // URI.
    v = v.substr(0, v.find(';'));
  }
  size_t b = v.find_first_not_of(" \t");
  size_t e = v.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

// Compares scheme and host without case but the user part exactly, after dropping parameters and
// "?" headers. A missing scheme counts as "sip", so "SIP:a@Host;x=1" equals "a@host", while
// "sip:A@host" and "sip:a@host" differ.
bool IMSPresenceList::SameUri(const std::string& a, const std::string& b) {
  auto split = [](const std::string& u, std::string& scheme, std::string& user, std::string& host) {
    std::string s = u.substr(0, u.find(';'));
    s = s.substr(0, s.find('?'));
    size_t colon = s.find(':');
    scheme = colon == std::string::npos ? std::string() : s.substr(0, colon);
    std::string rest = colon == std::string::npos ? s : s.substr(colon + 1);
    size_t at = rest.rfind('@');
    user = at == std::string::npos ? std::string() : rest.substr(0, at);
    // A URI without "@", such as "tel:123", is held wholly in the host part, so it can still be
    // compared.
    host = at == std::string::npos ? rest : rest.substr(at + 1);
  };
  std::string sa, ua, ha, sb, ub, hb;
  split(a, sa, ua, ha);
  split(b, sb, ub, hb);
  if (sa.empty()) sa = "sip";
  if (sb.empty()) sb = "sip";
  // The host check keeps two empty URIs from counting as equal.
  return !ha.empty() && EqualNoCase(sa, sb) && ua == ub && EqualNoCase(ha, hb);
}

template <typename Pred>
PresenceListItem* IMSPresenceList::Unlink(Pred pred) {
  // Walks the address of the pointer that leads to each node, so removing the head and removing a
  // middle node are the same assignment.
  for (PresenceListItem** link = &m_pHead; *link; link = &(*link)->m_pNext) {
    PresenceListItem* item = *link;
    if (!pred(item)) continue;
    *link = item->m_pNext;
    item->m_pNext = nullptr;
    return item;
  }
  return nullptr;
}

// Fills the outputs before the node is deleted, and sets them to null and 0 when there is no node.
// The dialog is not released here: it passes to the caller, so a caller that leaves out the dialog
// pointer must already hold it.
void IMSPresenceList::Take(PresenceListItem* item, CommonComponentsBase** dialog, uint32_t* requestId) {
  if (dialog) *dialog = item ? item->m_pDialog : nullptr;
  if (requestId) *requestId = item ? item->m_dwRequestId : 0;
  if (item) IMS_TrackDelete(TYMEMLOG_CAT_CORE, item);
}

// Returns 0 when no node can be allocated; the list has then taken nothing and the dialog stays
// with the caller.
int IMSPresenceList::AppendNode(CommonComponentsBase* dialog, uint32_t requestId, uint32_t askedExpiry) {
  auto* item = IMS_NEW(TYMEMLOG_CAT_CORE, PresenceListItem, dialog, requestId, this);
  if (!item) return 0;
  item->m_dwAskedExpiry = askedExpiry;
  // New nodes go to the tail, so searches from the head meet the oldest match first.
  PresenceListItem** link = &m_pHead;
  while (*link) link = &(*link)->m_pNext;
  *link = item;
  return 1;
}

int IMSPresenceList::DeLinkNodeMatchingResponse(CommonComponentsBase* message, CommonComponentsBase** dialog,
                                                uint32_t* requestId) {
  const char* callId = message ? message->GetHeaderValue("Call-ID") : nullptr;
  // Copied because the search calls GetHeaderValue on the listed dialogs, and the comparison must
  // not rest on the earlier pointer.
  std::string id = callId ? callId : "";
  PresenceListItem* item = callId ? Unlink([&](PresenceListItem* i) { return SameCallId(i->m_pDialog, id.c_str()); })
                                  : nullptr;
  Take(item, dialog, requestId);
  return item ? 1 : 0;
}

int IMSPresenceList::DeLinkObjectMatchingUserID(const char* user, CommonComponentsBase** dialog,
                                                uint32_t* requestId) {
  PresenceListItem* item = nullptr;
  // A null or empty user removes nothing, but Take still clears the outputs.
  if (user && *user) {
    const std::string wanted = BareUri(user);
    item = Unlink([&](PresenceListItem* i) {
      const char* to = i->m_pDialog ? i->m_pDialog->GetHeaderValue("To") : nullptr;
      return to && SameUri(BareUri(to), wanted);
    });
  }
  Take(item, dialog, requestId);
  return item ? 1 : 0;
}

// Several nodes may carry the same id; one call removes the first of them.
int IMSPresenceList::DeLinkObjectMatchingParam(uint32_t requestId, CommonComponentsBase** dialog) {
  PresenceListItem* item = Unlink([&](PresenceListItem* i) { return i->m_dwRequestId == requestId; });
  Take(item, dialog, nullptr);
  return item ? 1 : 0;
}

int IMSPresenceList::DeLinkObjectMatchingDialog(CommonComponentsBase* dialog, uint32_t* requestId) {
  PresenceListItem* item = Unlink([&](PresenceListItem* i) { return i->m_pDialog == dialog; });
  Take(item, nullptr, requestId);
  return item ? 1 : 0;
}

// The dialog handed out still belongs to the list, and its node's timer can release it later.
int IMSPresenceList::GetObjectMatchingCallID(const char* callId, CommonComponentsBase** dialog,
                                             uint32_t* requestId) {
  for (PresenceListItem* i = m_pHead; i; i = i->m_pNext) {
    if (!SameCallId(i->m_pDialog, callId)) continue;
    if (dialog) *dialog = i->m_pDialog;
    if (requestId) *requestId = i->m_dwRequestId;
    return 1;
  }
  if (dialog) *dialog = nullptr;
  if (requestId) *requestId = 0;
  return 0;
}

int IMSPresenceList::GetObjectMatchingParam(uint32_t requestId, CommonComponentsBase** dialog) {
  for (PresenceListItem* i = m_pHead; i; i = i->m_pNext) {
    if (i->m_dwRequestId != requestId) continue;
    if (dialog) *dialog = i->m_pDialog;
    return 1;
  }
  if (dialog) *dialog = nullptr;
  return 0;
}

PresenceListItem* IMSPresenceList::FindByDialog(CommonComponentsBase* dialog) const {
  for (PresenceListItem* i = m_pHead; i; i = i->m_pNext)
    if (i->m_pDialog == dialog) return i;
  return nullptr;
}

int IMSPresenceList::GetParamMatchingResponse(CommonComponentsBase* dialog, uint32_t* requestId) {
  PresenceListItem* i = FindByDialog(dialog);
  if (requestId) *requestId = i ? i->m_dwRequestId : 0;
  return i ? 1 : 0;
}

// Restarts the node's timer with the new time. StartTimer reports success as 0, which is turned
// into 1 here; 0 means no such dialog or a failed start.
int IMSPresenceList::StartTimerUsingMatchingDialog(CommonComponentsBase* dialog, unsigned long long ms) {
  PresenceListItem* i = FindByDialog(dialog);
  if (!i) return 0;
  i->StopTimer();
  return i->StartTimer(TimerMs(ms)) == 0 ? 1 : 0;
}

int IMSPresenceList::StartTimerUsingMatchingResponse(CommonComponentsBase* message, unsigned long long ms) {
  const char* callId = message ? message->GetHeaderValue("Call-ID") : nullptr;
  return callId ? StartTimerUsingCallID(std::string(callId).c_str(), ms) : 0;
}

int IMSPresenceList::StartTimerUsingCallID(const char* callId, unsigned long long ms) {
  for (PresenceListItem* i = m_pHead; i; i = i->m_pNext) {
    if (!SameCallId(i->m_pDialog, callId)) continue;
    i->StopTimer();
    return i->StartTimer(TimerMs(ms)) == 0 ? 1 : 0;
  }
  return 0;
}

PresenceListItem* IMSPresenceList::PopFront() {
  PresenceListItem* item = m_pHead;
  if (item) {
    m_pHead = item->m_pNext;
    item->m_pNext = nullptr;
  }
  return item;
}

void IMSPresenceList::DeleteList() {
  while (PresenceListItem* item = PopFront()) {
    // The dialog pointer is read before its node is deleted, and the node is off the list before
    // the release, so a call back into the list would no longer find it.
    CommonComponentsBase* dialog = item->m_pDialog;
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, item);
    ReleaseObject(dialog);
  }
}

unsigned IMSPresenceList::Count() const {
  unsigned n = 0;
  for (PresenceListItem* i = m_pHead; i; i = i->m_pNext) ++n;
  return n;
}

void IMSPresenceList::AllTimers_TimerCB(PresenceListItem* expired) {
  // The expired pointer is only compared until it is found in the list, so a node that was already
  // unlinked is ignored without being read.
  if (!expired) return;
  // The entry whose timer ran, even when another carries the same id.
  PresenceListItem* item = Unlink([&](PresenceListItem* i) { return i == expired; });
  if (!item) return;
  CommonComponentsBase* dialog = item->m_pDialog;
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, item);
  ReleaseObject(dialog);
}

// This must happen here: once the base destructor runs, a call to ReleaseObject no longer reaches
// this class's version and the dialogs would not be closed.
IMSSubscribeList::~IMSSubscribeList() { DeleteList(); }

// Erasing first keeps a dialog in the set at most once, so a repeated call adds no duplicate. Null
// is not stored.
void IMSSubscribeList::SetWaiting(CommonComponentsBase* dialog, bool waiting) {
  m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), dialog), m_Waiting.end());
  if (waiting && dialog) m_Waiting.push_back(dialog);
}

bool IMSSubscribeList::IsWaiting(CommonComponentsBase* dialog) const {
  return std::find(m_Waiting.begin(), m_Waiting.end(), dialog) != m_Waiting.end();
}

void IMSSubscribeList::ReleaseObject(CommonComponentsBase* dialog) {
  auto* subscription = static_cast<SubscribeService*>(dialog);
  if (!subscription) return;
  // The set holds plain pointers, so the entry has to go before the object is deleted; a later
  // object at the same address would otherwise seem to be waiting.
  SetWaiting(dialog, false);
  subscription->StopReSubscribeTimer();
  subscription->Close(1);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, subscription);
}
