#pragma once

// The pager-mode side of standalone messaging: every message the manager
// sends in pager mode leaves as one SIP MESSAGE through an
// InstantMessageService made for it alone, kept with its transaction id
// until its one final outcome. Task-only.
#include <stdint.h>

#include "CPIMParser.h"
#include "EventListener.h"
#include "IMSFile.h"
#include "IMSList.h"
#include "KSMRecords.h"
#include "RcsImXmlParserListener.h"
#include "RcsSmListener.h"

class CommonComponentsBase;
class IMSConfigMgr;
class IMSDevice;
class InstantMessageService;
class RcsImImdnParser;
class RcsImResourceListParser;
class RcsSmDispositionResponseListener;
class RequestHandler;
class RequestProcessor;
struct SipMultipartMessageBody;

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

  // --- Receiving: every incoming MESSAGE is answered 200 and closed
  // before these return; what they report is valid during the report only.
  void HandleIncomingMessage(RequestHandler* request, zuErrorCodes code);
  // 1 handled; 0 for NULL, no memory or no Content-Type.
  int HandleIncomingShortCodeMessage(RequestHandler* request, zuErrorCodes code);
  // One message/CPIM text of length bytes: 1 a message, 2 notifications in
  // the disposition report, 0 nothing usable.
  // headerOnly: the header block of a file that follows elsewhere (a
  // large-mode transfer): its type is kept, nothing is written.
  int ParseSmMessage(const char* text, KRCS_SM_INCOMING_MSG_INFO* record, uint32_t length, bool headerOnly = false);
  // 1 walked; 0 for a NULL argument.
  int ParseMultipartMessage(SipMultipartMessageBody** parts, KRCS_SM_INCOMING_MSG_INFO* record);
  // 2 when at least one notification part was read, else 0.
  int ParseMultipleDisposition();
  // Releases an incoming record with everything it points to; NULL accepted.
  static void CleanSmIncomingMsgInfo(KRCS_SM_INCOMING_MSG_INFO* record);
  // A zeroed record with its message info (content and id headers) and
  // contact; NULL without memory.
  static KRCS_SM_INCOMING_MSG_INFO* NewIncomingRecord();
  // The sender (From, Reply-To, a trusted P-Asserted-Identity) and the
  // id headers of an incoming request into a record.
  void SetRemoteContactInfo(CommonComponentsBase* request, KRCS_INCOMING_CONTACT_INFO* contact,
                            KRCS_SM_MESSAGE_INFO* msg);
  void SetMessageIdInfo(CommonComponentsBase* request, KRCS_ID_HEADER_INFO* ids);

  // --- Disposition notifications ---
  // One IMDN MESSAGE about a received message; true when it left. contact
  // may be NULL.
  bool SendDispositionMessage(KRCS_SM_MESSAGE_INFO* message, const char* dateTime, const char* imdnMessageId,
                              const char* imdnDocument, KRCS_INCOMING_CONTACT_INFO* contact);
  // The delivery IMDN of the message just parsed, when configured and asked
  // for: 1 when the document was made, else 0.
  int SendDeliveryNotification(KRCS_SM_INCOMING_MSG_INFO* record);
  // The delivery IMDN of a message received otherwise; 1 handed on.
  int SendDeliveryMessage(KRCS_SM_MESSAGE_INFO* message, const char* dateTime, const char* receivedMessageId,
                          KRCS_INCOMING_CONTACT_INFO* contact);
  // A delivered document into the held document; 1 made. dateTime is the
  // confirmed message's (NULL: now).
  int CreateDeliveryConfirmationMessage(const char* messageId, const char* recipientUri, const char* originalToUri,
                                        const char* dateTime = nullptr);
  // A displayed document, held by this object, or NULL.
  const char* CreateDisplayConfirmationMessage(const KRCS_SM_NOTIFICATION_MESSAGE_INFO* notification);
  unsigned DispositionServiceCount();

  // --- RcsImXmlParserListener ---
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override;
  void ImdnDeliverStatusXml(const char* xml) override;
  void OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char* listName) override;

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
  // The kind of a file's header block alone (large mode): its length, no
  // bytes, and the blank line; the file follows on the channel.
  static constexpr int kFileHeaderBlock = -1;
  char* CreateCPIMBody(KRCS_SM_MESSAGE_INFO* msg, int kind, KRCS_REQ_STATUS* status, unsigned* length);
  // The recipient list of a message into out (RcsImResourceListParser's
  // output size); 1 written.
  int CreateResourceList(KRCS_SM_MESSAGE_INFO* msg, char* out);
  // A multipart body of count parts (the resource list with its
  // recipient-list disposition) on the request being built; 1 done.
  static int SetMultipartMessage(CommonComponentsBase* svc, const char* boundary, const char* const types[],
                                 const char* const bodies[], unsigned count);
  // A received recipient list into the record's message info; 1 read.
  int ReadRecipientList(const char* xml, KRCS_SM_INCOMING_MSG_INFO* record);

 private:
  int SendSmMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri,
                    KRCS_REQ_STATUS* status);
  int AddSipHeaders(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri);
  void SetAcceptContactHeader(CommonComponentsBase* svc);
  char* CreateCPIMMessage(KRCS_SM_MESSAGE_INFO* msg, KRCS_REQ_STATUS* status, unsigned* length);
  int CreateMultipartMessage(InstantMessageService* svc, const char* boundary, KRCS_SM_MESSAGE_INFO* msg,
                             KRCS_REQ_STATUS* status);
  int SendShortCodeMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri);
  uint32_t GetTransId(CommonComponentsBase* svc);
  void DeleteTransIdfromList(uint32_t transId);
  void CleanUpInstMsgSvc(CommonComponentsBase* svc);
  void FailSend(CommonComponentsBase* svc);
  unsigned OperatorMode() const;

  // This side's public identity without angle brackets into out
  // (kBufferSize bytes): the recipient its notifications name.
  void OwnIdentity(char* out) const;
  int ParseImdnXml(const char* xml);
  int ParseResourceList(const char* xml);
  int ReadPlainText(const char* body, unsigned length, KRCS_SM_MESSAGE_INFO* message, bool cutLineEnd);
  int SmWriteFile(const char* name, const char* data, uint32_t size, char** usedName);
  void ClearRxDisposition();
  void SmCleanDispoStatus();
  void ReportDispositions();
  void Report(RCS_SM_EVENT_TYPE event, void* object);
  bool TrustsAssertedIdentity() const;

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
  // Receiving.
  KRCS_SM_INCOMING_MSG_INFO* m_pSmIncomingMsgInfo = nullptr;  // set only while a multipart body is walked
  RcsImImdnParser* m_pImdnParser = nullptr;                     // owned, tracked
  uint32_t m_eRxDispoStatus = 0;
  char* m_pRxDispoMessageId = nullptr;  // owned
  char* m_pRecipientUri = nullptr;      // owned
  char* m_pRxDispoDateTime = nullptr;   // owned
  KRCS_DELIVERY_STATUS_INFO* m_pDispoStatusInfo = nullptr;  // owned
  uint32_t m_iDispoStatusCount = 0;
  FT_FILEService m_FileService;
  // Sending notifications.
  char* m_pImdnXmlStr = nullptr;  // owned
  RcsSmDispositionResponseListener* m_pDispositionResponseListener = nullptr;  // owned, tracked
  uint32_t m_eSmEnablerType = SM_ENABLER_NORMAL;
};
