#pragma once

// The subscription dialogs of the presence SIP layer: a singly linked list
// of timed entries. Each entry holds one dialog and the request id the
// enabler gave it; its timer ends the dialog when the subscription lapses
// (the granted expiry plus a margin, or 30 s after a final NOTIFY).
// Task-only; no locks.

#include <stdint.h>

#include <string>
#include <vector>

#include "MafTimer.h"

class CommonComponentsBase;
class PresenceListItem;

class PresenceListItemListener {
 public:
  virtual ~PresenceListItemListener() = default;
  virtual void AllTimers_TimerCB(PresenceListItem* item) = 0;
};

// One list entry. Deleting it stops its timer; the dialog is not touched.
class PresenceListItem : public MafTimer {
 public:
  PresenceListItem(CommonComponentsBase* dialog, uint32_t requestId, PresenceListItemListener* list)
      : MafTimer(0, 0u), m_pDialog(dialog), m_dwRequestId(requestId), m_pListener(list) {}
  ~PresenceListItem() override { StopTimer(); }
  void TimerEventCallback() override;

  CommonComponentsBase* m_pDialog;
  uint32_t m_dwRequestId;
  PresenceListItemListener* m_pListener;
  PresenceListItem* m_pNext = nullptr;
  // The expiry the SUBSCRIBE asked for, in seconds: the dialog's lifetime
  // when the answer names none.
  uint32_t m_dwAskedExpiry = 0;
};

class IMSPresenceList : public PresenceListItemListener {
 public:
  IMSPresenceList() = default;
  ~IMSPresenceList() override;
  IMSPresenceList(const IMSPresenceList&) = delete;
  IMSPresenceList& operator=(const IMSPresenceList&) = delete;

  // Releases a dialog whose entry left the list (closes and deletes it).
  virtual void ReleaseObject(CommonComponentsBase* dialog) = 0;

  // Results are 1 found / done, 0 not (outputs 0).
  int AppendNode(CommonComponentsBase* dialog, uint32_t requestId, uint32_t askedExpiry = 0);
  int DeLinkNodeMatchingResponse(CommonComponentsBase* message, CommonComponentsBase** dialog, uint32_t* requestId);
  // The entry whose dialog's To URI is the user's URI (compared whole, the
  // scheme and host without regard to case; parameters are ignored).
  int DeLinkObjectMatchingUserID(const char* user, CommonComponentsBase** dialog, uint32_t* requestId);
  int DeLinkObjectMatchingParam(uint32_t requestId, CommonComponentsBase** dialog);
  int DeLinkObjectMatchingDialog(CommonComponentsBase* dialog, uint32_t* requestId);
  int GetObjectMatchingCallID(const char* callId, CommonComponentsBase** dialog, uint32_t* requestId);
  int GetObjectMatchingParam(uint32_t requestId, CommonComponentsBase** dialog);
  int GetParamMatchingResponse(CommonComponentsBase* dialog, uint32_t* requestId);
  PresenceListItem* FindByDialog(CommonComponentsBase* dialog) const;
  // (Re)starts the timer of the entry with that dialog; 1 found.
  int StartTimerUsingMatchingDialog(CommonComponentsBase* dialog, unsigned long long ms);
  int StartTimerUsingMatchingResponse(CommonComponentsBase* message, unsigned long long ms);
  int StartTimerUsingCallID(const char* callId, unsigned long long ms);
  // Unlinks the head entry (NULL when empty); the caller deletes it.
  PresenceListItem* PopFront();
  void DeleteList();
  unsigned Count() const;
  PresenceListItem* Head() const { return m_pHead; }

  void AllTimers_TimerCB(PresenceListItem* item) override;

  // The bare URI of a name-addr or of a bare URI: the text inside "<" ">" when
  // present, else up to the first ";"; blanks trimmed.
  static std::string BareUri(const char* value);
  // Two URIs name the same resource: user parts equal, scheme and host
  // equal without regard to case; URI parameters are ignored.
  static bool SameUri(const std::string& a, const std::string& b);

 private:
  // Unlinks the first entry matching pred; NULL when none.
  template <typename Pred>
  PresenceListItem* Unlink(Pred pred);
  static void Take(PresenceListItem* item, CommonComponentsBase** dialog, uint32_t* requestId);

  PresenceListItem* m_pHead = nullptr;
};

// The list of SUBSCRIBE dialogs. It also knows which of them still wait for
// the answer to their SUBSCRIBE.
class IMSSubscribeList : public IMSPresenceList {
 public:
  ~IMSSubscribeList() override;
  void ReleaseObject(CommonComponentsBase* dialog) override;
  void SetWaiting(CommonComponentsBase* dialog, bool waiting);
  bool IsWaiting(CommonComponentsBase* dialog) const;

 private:
  std::vector<CommonComponentsBase*> m_Waiting;
};
