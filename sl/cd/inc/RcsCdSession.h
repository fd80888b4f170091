#pragma once

// One OPTIONS transaction of capability discovery, outgoing (a query of a
// party's capabilities) or incoming (the answer to a party's query). It
// reports through its manager and, when done, posts the manager an event on
// which the manager deletes it, so it is never deleted inside the framework
// callback that ends it. Task-only.

#include <stdint.h>

#include "EventListener.h"
#include "IMSEventBase.h"
#include "KRCSCDTypes.h"
#include "RcsCdTypes.h"

class IMSConfigMgrIf;
class IMSHandleInxListMgr;
class OptionService;
class RequestProcessor;
class SingoConfig;

class RcsCdSession : public ResponseListener, public RequestListener, public IMSEventBase {
 public:
  RcsCdSession();
  ~RcsCdSession() override;

  // Every argument must be present and the SIP identity must load; the
  // transaction then enters the manager's session table. 1 ready, 0 not
  // (the caller deletes it).
  int SessionInit(RequestProcessor* processor, IMSConfigMgrIf* config, IMSHandleInxListMgr* table,
                  RcsCdSessionListener* listener, void* userData);
  // Sends the OPTIONS to uri with the own capability string (NULL: no
  // capability headers) and an optional body. 1 sent, 0 not.
  int SessionFetchCapability(const char* capabilities, const char* uri, KRCSCDINFO** unused,
                             OptionMsgInfo* body);
  // Answers an incoming OPTIONS (delivered with code) with the own
  // capabilities and an optional body; the transaction is done afterwards.
  // The identity is the remote party's URI the manager found for it.
  void HandleIncomingSession(const char* capabilities, RequestHandler* handler, const char* identity,
                             OptionMsgInfo* body);

  // The remote party's capabilities from its joined Contact text (NULL:
  // none); 1, or 0 without memory for the record.
  int extractCdInfo(const char* text);
  // The record of a failed query; 1, or 0 without memory.
  int extractCdInfoFromErrorCode(unsigned status);
  // A new heap text of the values joined by ","; NULL for none or no memory.
  static char* getCompleteContactHeaderValue(const char* const* values);

  // --- ResponseListener ---
  void notifyResponse(CommonComponentsBase* response, zuErrorCodes code) override;
  // --- RequestListener: nothing reaches a transaction this way ---
  void notifyRequest(RequestHandler*, zuErrorCodes) override {}
  // --- IMSEventBase: the transaction takes no events ---
  int IMS_EventHandler(IMSEvent*) override { return 0; }

  void* GetHandle() const { return m_pHandle; }
  const char* GetRemoteUri() const { return m_pRemoteUri; }
  KRCSCDINFO* GetCdInfo() const { return m_pCdInfo; }
  uint32_t GetRemoteCap() const { return m_RemoteCap; }

 private:
  // Posts the deletion event to the manager.
  void doneWithMe();
  // The set-up string (a platform block the caller wipes and frees), or NULL.
  char* BuildSetupString(const char* uri) const;
  void Report(unsigned sipCode, OptionMsgInfo* body);
  void CloseService(CommonComponentsBase* component);

  RequestProcessor* m_pRequestProcessor = nullptr;  // the manager's
  IMSConfigMgrIf* m_pConfigMgr = nullptr;
  SingoConfig* m_pSingoConfig = nullptr;
  OptionService* m_pOptionService = nullptr;  // outgoing only, owned
  IMSHandleInxListMgr* m_pSessionTable = nullptr;
  void* m_pHandle = nullptr;
  char* m_pRemoteUri = nullptr;  // own copy
  KRCSCDINFO* m_pCdInfo = nullptr;  // owned
  uint32_t m_RemoteCap = 0;
  RcsCdSessionListener* m_pListener = nullptr;
  void* m_pUserData = nullptr;
  bool m_bDone = false;
};
