#pragma once

// The pager-mode side of standalone messaging: every message the manager
// sends in pager mode leaves as one SIP MESSAGE through an
// InstantMessageService made for it alone, kept with its transaction id
// until its one final outcome. Task-only.
#include <stdint.h>

#include "CPIMParser.h"
#include "EventListener.h"
#include "IMSList.h"
#include "KSMRecords.h"
#include "RcsImXmlParserListener.h"
#include "RcsSmListener.h"

class CommonComponentsBase;
class IMSConfigMgr;
class IMSDevice;
class InstantMessageService;
class RcsImResourceListParser;
class RequestProcessor;

// {transaction id, service}, one per MESSAGE waiting for its outcome. The
// records are freed with the list; the services are not.
class IMSPagerModeObjList : public IMSList {
 public:
  struct Entry {
    uint32_t transId;
    CommonComponentsBase* service;
  };
  ~IMSPagerModeObjList() override { DeleteList(); }
  int FreeNodeData(void* item) override;
};

class RcsSmPagerMode : public ResponseListener, public RcsImXmlParserListener {
 public:
  static constexpr unsigned kBufferSize = 300;
  static constexpr unsigned kPagerLimit = 1299;

  RcsSmPagerMode();
  // Closes and deletes every service still waiting: nothing is reported.
  ~RcsSmPagerMode() override;
  RcsSmPagerMode(const RcsSmPagerMode&) = delete;
  RcsSmPagerMode& operator=(const RcsSmPagerMode&) = delete;

  // 1 stored; 0 when one of the four references is NULL. The tag name
  // ("+g.3gpp.icsi-ref") and value are copied; either may be NULL.
  int RcsSmPagerModeInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device,
                         RcsSmListener* listener, const char* featureTagValue, const char* featureTagName = nullptr);
  void SetPagerModeObjType(SM_SERVICE_MANAGER_TYPE type) { m_eSmEnablerType = type; }
  // 1 appended; 0 for a zero argument or no memory.
  int AppendTransIdtoList(uint32_t transId, CommonComponentsBase* service);
  // 1 sent; 0 failed, and then the service is closed, deleted and dropped.
  int HandleOutGoingMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, KRCS_REQ_STATUS* status,
                            CommonComponentsBase* service);
  int HandleOutGoingShortCodeMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, CommonComponentsBase* service);

  // --- ResponseListener: the one final outcome of a MESSAGE ---
  void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) override;

  // The Accept-Contact value for a tag: `*;<name>="<value>"` for a named
  // tag, else `*;<value>`; empty without a value.
  static void BuildAcceptContact(const char* name, const char* value, char* out, unsigned size);

  // --- Observation (tests) ---
  unsigned PendingCount();
  uint32_t IsGroupMessage() const { return m_bIsGroupMessage; }
  const char* GetPANI() const { return m_pPANI; }

  // Builds the message/CPIM text of a message into a new platform block
  // (freed with __free); NULL on every failure. kind: CONTENT_TYPE.
  char* CreateCPIMBody(KRCS_SM_MESSAGE_INFO* msg, int kind, KRCS_REQ_STATUS* status, unsigned* length);

 private:
  int SendSmMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri,
                    KRCS_REQ_STATUS* status);
  int AddSipHeaders(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri);
  void SetAcceptContactHeader(CommonComponentsBase* svc);
  char* CreateCPIMMessage(KRCS_SM_MESSAGE_INFO* msg, KRCS_REQ_STATUS* status, unsigned* length);
  int CreateMultipartMessage(InstantMessageService* svc, const char* boundary, KRCS_SM_MESSAGE_INFO* msg,
                             KRCS_REQ_STATUS* status);
  int SetMultipartMessage(InstantMessageService* svc, const char* boundary, const char* const types[],
                          const char* const bodies[], unsigned count);
  int CreateResourceList(KRCS_SM_MESSAGE_INFO* msg, char* out);
  int SendShortCodeMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri);
  uint32_t GetTransId(CommonComponentsBase* svc);
  void DeleteTransIdfromList(uint32_t transId);
  void CleanUpInstMsgSvc(CommonComponentsBase* svc);
  void FailSend(CommonComponentsBase* svc);
  unsigned OperatorMode() const;

  RequestProcessor* m_pRequestProcessorRef = nullptr;
  IMSConfigMgr* m_pConfigMgr = nullptr;
  IMSDevice* m_pDeviceRef = nullptr;
  RcsSmListener* m_pSmListnerRef = nullptr;
  char* m_pFeatureTag = nullptr;      // owned
  char* m_pFeatureTagName = nullptr;  // owned
  RcsImResourceListParser* m_pResourceListParser = nullptr;  // owned, tracked
  uint32_t m_bIsGroupMessage = 0;
  CPIMParser* m_pCpimParser = nullptr;  // owned, tracked
  char* m_pPANI = nullptr;              // owned
  IMSPagerModeObjList m_PagerModeObjList;
  uint32_t m_eSmEnablerType = SM_ENABLER_NORMAL;
};
