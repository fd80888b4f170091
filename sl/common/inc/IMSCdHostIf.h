#pragma once

#include "KCDService.h"

// The host operations of the capability-discovery manager, reached by the
// capability-discovery calls. The manager implements this interface next to
// IMSCdSvcMgrIf; a manager that does not is answered "not found". Results
// are KRCS_STATUSCODE values unless said otherwise. Task-only.
class IMSCdHostIf {
 public:
  virtual ~IMSCdHostIf();

  // "1.0" into version (bounded to 16 bytes); 5 for a NULL buffer.
  virtual int RcsCd_GetVersion(char* version, unsigned int* length) = 0;
  // 1 added (the table hears the availability at once), 0 not added.
  virtual int RcsCd_AddListener(KRCS_CD_SERVICE_LISTENER* table, void* userData) = 0;
  // 1 removed, 0 not registered.
  virtual int RcsCd_RemoveListener(KRCS_CD_SERVICE_LISTENER* table) = 0;
  virtual int RcsCd_SetMyCdInfo(KRCSCDINFO* info) = 0;
  virtual int RcsCd_GetMyCdInfo(KRCSCDINFO** out) = 0;
  // The strings are read during the call only.
  virtual int RcsCd_RequestCdInfo(const char* contactUri, void* requestUserData) = 0;
  virtual int RcsCd_RequestGivenContactsCdInfo(char** contacts, unsigned int count,
                                               void* requestUserData) = 0;
  virtual int RcsCd_FreeCdInfo(KRCSCDINFO* info) = 0;

 protected:
  IMSCdHostIf() = default;
};
