#pragma once

// The capability-discovery manager: asks parties for their RCS services by
// SIP OPTIONS, answers their OPTIONS with the device's own capabilities,
// keeps the device's own capability word, follows up to two voice calls to
// show the call's party the in-call services and the share SDP, and serves
// the host's capability-discovery calls and in-library clients such as
// image share. One per task, in registry slot 14, alive as long as the
// task. Task-only: it takes no locks.

#include <stdint.h>

#include "EventListener.h"
#include "IMSCdDB.h"
#include "IMSCdHostIf.h"
#include "IMSCdListenerList.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSDevEvent.h"
#include "IMSEnablerBase.h"
#include "IMSHandleInxListMgr.h"
#include "IMSRcs.h"
#include "RcsCdTypes.h"
#include "ZuSingletonBaseClass.h"
#include "dmx_app_sdp.h"

class IMSConfigMgr;
class IMSDevice;
class RcsCdSession;
class RequestProcessor;

class RcsCdSvcMgr final : public ZuSingletonBaseClass,
                          public IMSEnablerBase,
                          public SipListener,
                          public RequestListener,
                          public RcsCdSessionListener,
                          public IMSCdSvcMgrIf,
                          public IMSCdHostIf {
 public:
  static constexpr unsigned short kSessionTableSize = 3000;
  static constexpr unsigned kAppStringSize = 256;
  static constexpr unsigned kCallCount = 2;
  static constexpr unsigned kMaxCallUriLength = 127;
  static constexpr unsigned kSdpBufferSize = DMX_SDP_DEFAULT_BUFFER;
  static constexpr int kShareKindNone = 22;
  static constexpr int kShareKindImage = 1;
  static constexpr int kShareKindVideo = 6;

  // The task's manager, made and registered on first use; NULL off the task
  // or without memory.
  static RcsCdSvcMgr* GetInstance();
  // The manager if it exists, without making it.
  static RcsCdSvcMgr* PeekInstance();

  ~RcsCdSvcMgr() override;

  // --- IMSCdSvcMgrIf: the root's start ---
  int RcsCdEnablerInit() override;
  void SetEnablerInstanceIndex(unsigned char index) override;

  // --- IMSEnablerBase ---
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void* GetSessionObjectBySessionHandle(void* handle) override;
  int IMS_EventHandler(IMSEvent* event) override;

  // --- SipListener: the manager follows no dialog ---
  void update(EventObject&) override {}
  // --- RequestListener: incoming OPTIONS ---
  void notifyRequest(RequestHandler* handler, zuErrorCodes code) override;

  // --- RcsCdSessionListener ---
  void CdUpdate(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, unsigned remoteCap, OptionMsgInfo* body,
                unsigned sipCode, void* userData) override;
  void* CdSessionCreated(RcsCdSession* session) override;
  int IsInCallWithRemoteParty(const char* uri) override;
  void CdSessionExpired(void* handle, RcsCdSession* session, KRCS_STATUSCODE status) override;

  // --- IMSCdHostIf: the host's calls ---
  int RcsCd_GetVersion(char* version, unsigned int* length) override;
  int RcsCd_AddListener(KRCS_CD_SERVICE_LISTENER* table, void* userData) override;
  int RcsCd_RemoveListener(KRCS_CD_SERVICE_LISTENER* table) override;
  int RcsCd_SetMyCdInfo(KRCSCDINFO* info) override;
  int RcsCd_GetMyCdInfo(KRCSCDINFO** out) override;
  // The host's query: as RcsCd_SendRequest, and a query that finds the
  // service not registered is reported to the host listeners with 12.
  int RcsCd_RequestCdInfo(const char* contactUri, void* requestUserData) override;
  int RcsCd_RequestGivenContactsCdInfo(char** contacts, unsigned int count, void* requestUserData) override;
  int RcsCd_FreeCdInfo(KRCSCDINFO* info) override;

  // One OPTIONS query: 5 for a URI that cannot be sent (empty, too long,
  // with "?"), 12 while not available, 0 sent, 1 not set up or not sent.
  int RcsCd_SendRequest(const char* uri, void* userData);

  // --- In-library clients ---
  int RcsCd_AddPrivateListener(RcsCdSvcMgrPrivateListener* client);
  // 1 removed, 0 absent.
  int RcsCd_RemovePrivateListener(RcsCdSvcMgrPrivateListener* client);
  // Keeps a copy of the media lines of image share (1) or video share (6)
  // and rebuilds the in-call SDP; 0, or 10 on every failure.
  int RcsCd_SetSupportedCodec(IMS_RCS_ENABLER_TYPE type, const dmx_app_sdp_media_line_type* lines,
                              unsigned short count);
  // The cache lookup, then a query to the network; a NULL or empty URI
  // starts nothing (5).
  int RcsCd_RequestCdInfoByPrivateClient(const char* uri, KRCSCDINFO** info, OptionMsgInfo** body);
  // 0 found, 5 bad arguments, 8 no memory, 11 not cached.
  int RcsCd_GetCdInfoByPrivateClient(const char* uri, KRCSCDINFO** info, OptionMsgInfo** body);
  static int RcsCd_FreeSdpInfo(OptionMsgInfo* info);

  // --- The own capability word ---
  void setCapability(uint32_t bits, int add);
  void updateSelfCapability();
  // The own capability string as a new heap text; NULL without memory.
  char* generateAcceptContactlist(int bIsInCall);

  // --- Observation (tests, diagnostics) ---
  uint32_t GetSelfCap() const { return m_SelfCap; }
  uint32_t GetCfgCap() const { return m_CfgCap; }
  const char* GetAppString() const { return m_szAppString; }
  const RcsCDCallInfo& GetCallInfo(unsigned i) const { return m_CallInfo[i < kCallCount ? i : 0]; }
  const OptionMsgInfo& GetInCallBody() const { return m_stInCallBody; }
  IMSHandleInxListMgr& GetSessionTable() { return m_SessionList; }
  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }
  IMSCdDB& GetCache() { return m_CapDB; }
  unsigned GetSessionCount() const;

 private:
  RcsCdSvcMgr();

  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  unsigned OperatorMode() const;
  void ReadIpCallFlags();
  bool ReadDmFlags();
  void NotifyAvailability(bool available, KRCS_STATUSCODE status);
  void NotifyListener_CdUpdate(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, OptionMsgInfo* body,
                               unsigned sipCode, void* userData);
  void CdUpdateToPrivateClients(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, OptionMsgInfo* body);
  void ReportNotRegistered(const char* uri, void* userData);
  // pCdUpdateFn with status, an empty record and code 0, for a request that
  // never left.
  void ReportRefused(KRCS_STATUSCODE status, const char* uri, void* userData);
  void DeleteSession(RcsCdSession* session);
  void DeleteProcessor();
  bool EnsureProcessor();
  void handoffIncomingSessionInfo(RequestHandler* handler);

  // In-call behaviour.
  void HandleCallEvent(const IMS_DEV_CALL_CTRL_DATA* data);
  int RcsCd_GetNewCallIndex() const;
  int RcsCd_GetCallStorageCallIndex(unsigned char callId) const;
  void RcsCd_SendOptionRequest(const RcsCDCallInfo* call, int bIsInCall);
  int InitSdpContainer(dmx_app_sdp_container_type* container);
  bool AnyCallTracked() const;

  IMSCdListenerList m_CdListenerList;
  IMSCdPrivateListenerList m_PrivateListenerList;
  RequestProcessor* m_pRequestProcessor = nullptr;  // owned, tracked
  char m_szAppString[kAppStringSize] = {};
  uint32_t m_CfgCap = 0;
  IMSHandleInxListMgr m_SessionList;
  IMSCdDB m_CapDB;
  unsigned char m_ucEnablerInstanceIndex = 0;
  uint32_t m_SelfCap = 0;
  char* m_pPresenceTagValue = nullptr;
  OptionMsgInfo m_stInCallBody = {nullptr, nullptr};
  dmx_app_sdp_media_line_type* m_pIsLines = nullptr;  // platform block
  unsigned short m_uIsLineCount = 0;
  dmx_app_sdp_media_line_type* m_pVsLines = nullptr;  // platform block
  unsigned short m_uVsLineCount = 0;
  RcsCDCallInfo m_CallInfo[kCallCount] = {};
  int32_t m_bVoLTEEnabled = 0;
  int32_t m_bVTCallingEnabled = 0;
  int32_t m_bDMEnabled = 0;
  int32_t m_bDMVoLTEEnabled = 1;
  int32_t m_bDMVTCallingEnabled = 1;
  int32_t m_bDMEABEnabled = 1;
  bool m_bInitialised = false;
};
