#pragma once
// The file-transfer manager of the simple-IM (RCS-e) variant: one per
// file-transfer service the host creates with the RCS-e file-transfer tag.
// It receives transfers only. It opens no processor of its own: it
// registers its tag with the shared SIP service manager, which hands it new
// INVITEs and the OPTIONS no dialog claims; its sessions route their
// dialogs there by Call-ID. Outgoing transfers are not offered: TransferFile
// does nothing. Task-only.
#include "IMSSipSvcMgr.h"
#include "RcsFtSvcMgrBase.h"

class IMSConfigMgr;
class IMSDevice;
class SingoConfig;

class RcsFtSimpleSvcMgr : public IMSSipSvcMgrListener, public RcsFtSvcMgrBase {
 public:
  static constexpr unsigned kTagSize = 256;

  explicit RcsFtSimpleSvcMgr(const char* featureTag);
  ~RcsFtSimpleSvcMgr() override;

  // 1 ready; 0 failed (the caller deletes the manager): no configuration,
  // device, shared SIP service manager or SIP configuration, or a tag text
  // that would be cut.
  int RcsFTSvcMgrInit();

  // --- IMSSipSvcMgrListener ---
  // An OPTIONS for the tag that no dialog claims: nothing here serves it,
  // so it gets 488 and no session is touched.
  void HandleSipNotifyRequest(RequestHandler* request, zuErrorCodes code) override;
  // A new incoming INVITE for the tag.
  void HandleSipUpdate(EventObject& event) override;
  IMS_RCS_ENABLER_TYPE GetEnablerType() override { return IMS_RCS_FT; }

  // --- IMSEnablerBase ---
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  char* IMS_GetFeatureTagString() override { return IMSEnablerBase::IMS_GetFeatureTagString(); }

  // --- IMSFtEnabler ---
  // No outgoing transfer in this variant: no session, no callback; 0.
  int TransferFile(KRCS_FT_SESSION_LISTENER* table, void* userData, const KRCS_SESSION_CREATION_INFO* info,
                   KRCS_CONTENT_INFO* content, void* requestUserData) override;

  // The text registered with the shared SIP service manager.
  const char* GetRegisteredTag() const { return m_szFeatureTag; }

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  void WithdrawTag();

  IMSSipSvcMgr* m_pSipSvcmgr = nullptr;  // the task's shared manager, not owned
  char m_szFeatureTag[kTagSize] = {};
  uint32_t m_uRegistrationValue = 0;
  SingoConfig* m_pSingoConfig = nullptr;
};
