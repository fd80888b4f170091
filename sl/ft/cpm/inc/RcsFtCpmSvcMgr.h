#pragma once
// The file-transfer manager of the OMA CPM variant: one per file-transfer
// service the host creates with the CPM file-transfer tag. It owns its own
// platform request processor opened on "sip:<port>;type=\"<tag>\"", starts
// outgoing transfers, seats incoming transfer INVITEs, and routes the later
// events of each dialog to its session. Task-only.
#include "EventListener.h"
#include "RcsFtSvcMgrBase.h"

class IMSConfigMgr;
class IMSDevice;
class RequestProcessor;
class SingoConfig;

class RcsFtCpmSvcMgr : public SipListener, public RequestListener, public RcsFtSvcMgrBase {
 public:
  static constexpr unsigned kSetupUriSize = 300;
  static constexpr unsigned kAppStringSize = 256;

  explicit RcsFtCpmSvcMgr(const char* featureTag);
  ~RcsFtCpmSvcMgr() override;

  // 1 ready; 0 failed (the caller deletes the manager).
  int RcsFTSvcMgrInit();

  // --- IMSEnablerBase ---
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  char* IMS_GetFeatureTagString() override { return IMSEnablerBase::IMS_GetFeatureTagString(); }

  // --- IMSFtEnabler ---
  int TransferFile(KRCS_FT_SESSION_LISTENER* table, void* userData, const KRCS_SESSION_CREATION_INFO* info,
                   KRCS_CONTENT_INFO* content, void* requestUserData) override;
  // Busy refusal of a session of the table (486, or BYE once connected).
  void RejectIncomingSession(void* handle);

  // --- Platform ---
  void update(EventObject& event) override;
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;

  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }
  const char* GetSetupAppString() const { return m_szSetupURI; }

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  void CloseProcessor();
  // Reads a delivery report MESSAGE and tells the host: the answer's code
  // (200, 413 over kRcsFtMaxReportBody, 415 not CPIM).
  int handleDeliveryMessage(RequestHandler* request);
  void FailRegistration();

  RequestProcessor* m_pRequestProcessor = nullptr;  // owned, tracked
  char m_szSetupURI[kAppStringSize] = {};
  SingoConfig* m_pSingoConfig = nullptr;
};
