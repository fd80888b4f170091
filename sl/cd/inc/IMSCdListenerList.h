#pragma once

// The capability-discovery manager's two listener lists. Task-only.

#include "IMSList.h"
#include "KCDService.h"

class RcsCdSvcMgrPrivateListener;

// One host callback table with the host's user data.
struct IMSCdListenerNode {
  KRCS_CD_SERVICE_LISTENER* pListener;  // the host's, not owned
  void* pUserData;
};

// The host's tables; the list owns its nodes, never the tables.
class IMSCdListenerList : public IMSList {
 public:
  ~IMSCdListenerList() override;
  int FreeNodeData(void* item) override;
};

// In-library clients; the list frees nothing.
class IMSCdPrivateListenerList : public IMSList {
 public:
  ~IMSCdPrivateListenerList() override;
};
