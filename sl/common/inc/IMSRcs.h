#pragma once

#include <stdint.h>

#include "IMSDeviceListener.h"
#include "IMSHandleInxListMgr.h"

class IMSCdSvcMgrIf;
class IMSConfigMgrIf;
class IMSDeviceIf;

// Index of the root object's handle tables.
enum IMS_RCS_ENABLER_TYPE : int {
  IMS_RCS_IM = 0,
  IMS_RCS_IS = 1,
  IMS_RCS_FT = 2,
  IMS_RCS_VS = 3,
  IMS_RCS_IPVOICE = 4,
  IMS_RCS_IPVIDEO = 5,
  IMS_RCS_CDONPRESENCE = 8,
  IMS_RCS_CD = 9,
  IMS_RCS_SM = 13,
  IMS_RCS_CONFIG = 14,
  IMS_RCS_ENABLER_MAX = 22,
};

// The root object on the platform task: one handle table per enabler type,
// the lookups of the service managers by service and session handle, and
// the data-service status of the device passed on to the host.
//
// What each table holds (the pointer stored is the one named here, so that
// the lookups and the stop can use it as such):
//   0 chat           IMSImEnabler*  (tracker category 13)
//   1 image share    IMSEnablerBase* of the manager (category 12)
//   2 file transfer  IMSFtEnabler*  (category 13)
//   8 presence       the presence enabler (not owned by the table)
//   9 capability     IMSCdSvcMgrIf* (the singleton; not owned)
//  13 messaging      IMSEnablerBase* of the manager (category 13)
//  14 configuration  IMSConfigMgrIf* (the singleton; not owned)
// The stop deletes what tables 0, 1, 2 and 13 hold. Task-only.
class IMSRcs : public IMSDeviceListener {
 public:
  // The singleton, made on first call (NULL when no memory was left).
  static IMSRcs* GetRcsObject();
  // The singleton or NULL, without making it.
  static IMSRcs* PeekRcsObject() { return m_pSelf; }
  // Deletes the singleton, if any.
  static void DeleteRcsObject();

  // Installs the release of the presence enabler singleton run by the stop
  // (NULL: none, the stop reports it missing).
  static void IMSRcs_SetPresenceRelease(void (*fn)());

  // Runs the start and reports 1 (started) or 0 (the device or
  // configuration manager missing) to the status callback; nothing when the
  // platform's network initialisation refuses.
  void IMSRcs_StartService(void (*statusListener)(unsigned int));
  // Deletes the chat, image-share, file-transfer and messaging managers and
  // releases the presence enabler. The slots are left as they are: the root
  // is deleted next.
  void IMSRcs_StopService();
  uint32_t IMSRcs_IsServiceStarted() const { return m_bIsInitialized; }

  // The object a service handle names in the type's table, or NULL.
  void* IMSRcs_GetObject(int type, void* handle) const;
  // The manager named by the low byte of a session handle, or NULL.
  void* IMSRcs_GetServiceObjectBySessionHandle(int type, void* sessionHandle) const;
  // The table of a type (for the creation and destruction calls), or NULL.
  IMSHandleInxListMgr* IMSRcs_GetHandleList(int type);
  // The capability-discovery manager taken at start (NULL when it was
  // missing or its initialisation failed) and the configuration manager;
  // the creation calls retry and record them here.
  IMSCdSvcMgrIf* IMSRcs_GetCdSvcMgr() const { return m_pCdSvcMgr; }
  void IMSRcs_SetCdSvcMgr(IMSCdSvcMgrIf* mgr) { m_pCdSvcMgr = mgr; }
  IMSConfigMgrIf* IMSRcs_GetConfigMgr() const { return m_pConfigMgr; }
  void IMSRcs_SetConfigMgr(IMSConfigMgrIf* mgr) { m_pConfigMgr = mgr; }

  // Data-service ready and closed become host status 3 and 2.
  int IMS_EventHandler(IMSEvent* event) override;
  char* IMS_GetFeatureTagString() override { return nullptr; }

  ~IMSRcs() override;

 private:
  IMSRcs() = default;
  static IMSRcs* m_pSelf;

  IMSHandleInxListMgr m_EnablerHandleList[IMS_RCS_ENABLER_MAX];
  uint32_t m_bIsInitialized = 0;
  IMSDeviceIf* m_pDevice = nullptr;
  IMSConfigMgrIf* m_pConfigMgr = nullptr;
  IMSCdSvcMgrIf* m_pCdSvcMgr = nullptr;
  void (*m_pStatusListener)(unsigned int) = nullptr;
};
