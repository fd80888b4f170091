#pragma once
// The shared SIP service manager: one platform request processor shared by
// the enablers that do not open their own. Enablers register a feature tag
// with themselves as listener; new INVITEs go to the listener of the tag
// their Accept-Contact carries, dialog events and OPTIONS go by Call-ID to
// the session registered for it, and what nobody serves is answered 488. It
// also makes the outgoing platform services of those enablers' sessions.
// One per task, in registry slot 16. Task-only. Results: 1 success, 0
// failure.
#include <stdint.h>

#include <string>

#include "EventListener.h"
#include "IMSEnablerBase.h"
#include "IMSList.h"
#include "IMSRcs.h"
#include "RequestProcessor.h"
#include "ZuSingletonBaseClass.h"

class CommonComponentsBase;
class IMSSessionBase;
class RequestHandler;

// What an enabler implements to receive SIP from the shared processor.
class IMSSipSvcMgrListener {
 public:
  virtual ~IMSSipSvcMgrListener();
  // An OPTIONS for the listener's tag that no dialog claims. The handler
  // serves only during the call.
  virtual void HandleSipNotifyRequest(RequestHandler* request, zuErrorCodes code) = 0;
  // A new incoming INVITE (session event 7); the event is a SipSessionEvent.
  virtual void HandleSipUpdate(EventObject& event) = 0;
  // 0 chat, 2 file transfer: splits the one OMA SIMPLE IM tag between them.
  virtual IMS_RCS_ENABLER_TYPE GetEnablerType() = 0;
};

// {Call-ID, session} routes. The Call-ID is a copy the list frees; the
// session is not owned.
struct IMSSipListenerNode {
  char* pCallId;
  IMSSessionBase* pSession;
};
class IMSSipListenerList : public IMSList {
 public:
  ~IMSSipListenerList() override;
  int FreeNodeData(void* item) override;
};

// {feature tag, listeners in registration order} entries.
struct IMSSipFeatureTagNode {
  char szFeatureTag[300];
  IMSList listeners;  // of IMSSipSvcMgrListener*, not owned
  // The application string the tag was opened with, split the way the
  // framework matches it.
  vanstack::SipAppString app;
};
class IMSSipFeatureTagList : public IMSList {
 public:
  ~IMSSipFeatureTagList() override;
  int FreeNodeData(void* item) override;
  IMSSipFeatureTagNode* Find(const char* tag);
  // 1 the listener was taken out and the tag keeps its entry (or the tag is
  // unknown); 0 the entry of a tag with a single listener was removed.
  int RemoveFeatureTag(const char* tag, IMSSipSvcMgrListener* listener);
};

class IMSSipSvcMgr final : public ZuSingletonBaseClass,
                           public RequestListener,
                           public SipListener,
                           public IMSEnablerBase {
 public:
  static constexpr unsigned kTextSize = 300;
  static constexpr IMS_RCS_ENABLER_TYPE kEnablerType = static_cast<IMS_RCS_ENABLER_TYPE>(21);

  // The task's manager, made and registered on first use; NULL off the task
  // or without memory.
  static IMSSipSvcMgr* GetInstance();
  // The manager if it exists, without making it.
  static IMSSipSvcMgr* PeekInstance();

  ~IMSSipSvcMgr() override;

  int InitSipService();
  void DeInitSipService();
  int IsSipServiceAvailable() const { return m_pRequestProcessor && m_bIsSipServiceAvailable == 1 ? 1 : 0; }

  int AddFeatureTag(const char* tag, IMSSipSvcMgrListener* listener);
  void RemoveSupportForFeatureTag(const char* tag, IMSSipSvcMgrListener* listener);
  // -1 unknown tag, 0 registered with this listener, 1 known without it.
  int IsFeatureTagPresent(const char* tag, IMSSipSvcMgrListener* listener);

  int SetSipListener(const char* callId, IMSSessionBase* session);
  void RemoveSipListener(const char* callId);
  // Every route of the session goes (a deleted session keeps none).
  void RemoveSipListener(IMSSessionBase* session);
  IMSSessionBase* FindSession(const char* callId);

  // A new platform service on the shared processor (tracked under the chat
  // category); the caller owns it and deletes it with
  // IMS_TrackDelete(TYMEMLOG_CAT_IM, ...). NULL for another type or
  // without processor.
  CommonComponentsBase* CreateOutgoingSipService(int type);

  // --- Platform entry points ---
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;
  void update(EventObject& ev) override;

  // --- IMSEnablerBase: the manager does not follow device events ---
  int IMS_EventHandler(IMSEvent*) override { return 0; }
  char* IMS_GetFeatureTagString() override { return nullptr; }
  void* GetSessionObjectBySessionHandle(void*) override { return nullptr; }
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void SetEnablerInstanceIndex(unsigned char index) override { m_ucEnablerInstanceIndex = index; }

  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }
  IMS_RCS_ENABLER_TYPE GetEnablerType() const { return m_eEnablerType; }

 private:
  IMSSipSvcMgr();
  IMSSipSvcMgrListener* GetServingSvcMgr(CommonComponentsBase* request);
  IMSSipSvcMgrListener* SplitSipIm(IMSSipFeatureTagNode* entry, CommonComponentsBase* request);
  static IMSSipSvcMgrListener* ListenerOfType(IMSSipFeatureTagNode* entry, int type);
  static void Refuse(CommonComponentsBase* component);
  void DeleteProcessor();
  std::string AppString(const char* tag) const;

  IMS_RCS_ENABLER_TYPE m_eEnablerType = kEnablerType;
  RequestProcessor* m_pRequestProcessor = nullptr;   // owned, tracked
  IMSSipListenerList* m_pSipListenerList = nullptr;  // owned, tracked
  IMSSipFeatureTagList* m_pFeatureTagList = nullptr; // owned, tracked
  int m_bIsSipServiceAvailable = 0;
  uint8_t m_ucEnablerInstanceIndex = 0;
};
