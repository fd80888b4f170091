// Creation and destruction of the seven services, on the task: the root
// object's tables hold the managers; the asynchronous creations report
// their outcome through the creation slot of the host's table.
#include "KRCSServices_dplctx.h"

#include "IMSCdHostIf.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSConfigHostIf.h"
#include "IMSConfigMgrIf.h"
#include "IMSEnablerBase.h"
#include "IMSFtEnabler.h"
#include "IMSImEnabler.h"
#include "IMSIsEnabler.h"
#include "IMSMemTrack.h"
#include "IMSPresenceEnablerIf.h"
#include "IMSRcs.h"
#include "IMSSmEnabler.h"
#include "rcs_handler.h"
#include "vanplat.h"

#define SVC_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

const char kCpmSessionTag[] = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
const char kCpmFtTag[] = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";
const char kSimpleFtTag[] = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";
const char kCpmMsgTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";
const char kSipImTag[] = "+g.oma.sip-im";

RcsManagerMakers g_makers{};

using UntaggedCreatedFn = void (*)(void*, KRCS_STATUSCODE, void*);

IMSHandleInxListMgr* Table(IMSRcs* root, int type) {
  return root ? root->IMSRcs_GetHandleList(type) : nullptr;
}

void ReportUntagged(const void* listener, void* userData, KRCS_STATUSCODE status, void* handle) {
  if (auto fn = RcsListenerSlot<UntaggedCreatedFn>(listener, 0)) fn(userData, status, handle);
}

void ReportTagged(const void* listener, unsigned slot, void* userData, const char* tag,
                  KRCS_STATUSCODE status, void* handle) {
  if (auto fn = RcsListenerSlot<KRCS_TAGGED_SERVICE_CREATED_FN>(listener, slot))
    fn(userData, tag, status, handle);
}

// A handle in the table, with the slot index (index non-NULL) or without.
void* MakeHandle(IMSHandleInxListMgr* table, void* object, unsigned short* index) {
  return table ? table->InxList_CreateHandle(object, index) : nullptr;
}

}  // namespace

void RcsSetManagerMakers(const RcsManagerMakers* makers) {
  g_makers = makers ? *makers : RcsManagerMakers{};
}

RcsManagerMakers RcsGetManagerMakers() { return g_makers; }

int RcsSetManagerMaker(int family, IMSImEnabler* (*fn)(const char*, int)) {
  if (family != IMS_RCS_IM) return 1;
  g_makers.pMakeIm = fn;
  return 0;
}

int RcsSetManagerMaker(int family, IMSFtEnabler* (*fn)(const char*, int)) {
  if (family != IMS_RCS_FT) return 1;
  g_makers.pMakeFt = fn;
  return 0;
}

int RcsSetManagerMaker(int family, IMSEnablerBase* (*fn)(const char*)) {
  if (family == IMS_RCS_IS)
    g_makers.pMakeIs = fn;
  else if (family == IMS_RCS_SM)
    g_makers.pMakeSm = fn;
  else
    return 1;
  return 0;
}

// ---- capability discovery: one manager behind every handle ----

uintptr_t KRCSCreateCDService_dplctx(RcsEvtData* r) {
  auto* listener = RcsArg<KRCS_CD_SERVICE_LISTENER*>(r, 3);
  void* userData = RcsArg<void*>(r, 4);
  IMSRcs* root = IMSRcs::PeekRcsObject();
  IMSHandleInxListMgr* table = Table(root, IMS_RCS_CD);
  IMSCdSvcMgrIf* mgr = root ? root->IMSRcs_GetCdSvcMgr() : nullptr;
  void* handle = nullptr;
  RcsHandleListeners::Node* node = RcsHandleListeners::Reserve(IMS_RCS_CD, nullptr, listener);
  if (table && node) {
    if (!mgr) {
      // The start went on without it: try again now.
      mgr = IMSCdSvcMgrIf::GetInstance();
      if (mgr && dynamic_cast<IMSCdHostIf*>(mgr) && mgr->RcsCdEnablerInit() == 1) {
        unsigned short index = 0;
        handle = MakeHandle(table, mgr, &index);
        if (handle) mgr->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
        root->IMSRcs_SetCdSvcMgr(mgr);
      }
    }
    if (mgr && !handle && dynamic_cast<IMSCdHostIf*>(mgr)) handle = MakeHandle(table, mgr, nullptr);
  }
  if (!handle) {
    RcsHandleListeners::Release(node);
    SVC_LOG(ZU_LOG_ALERT, "<RCS> KRCSCreateCDService: no capability-discovery service");
    ReportUntagged(listener, userData, KRCS_OUT_OF_MEMORY, nullptr);
    return KRCS_OUT_OF_MEMORY;
  }
  RcsHandleListeners::Reset(IMS_RCS_CD, handle);
  ReportUntagged(listener, userData, KRCS_SUCCESS, handle);
  auto* host = dynamic_cast<IMSCdHostIf*>(mgr);
  RcsHandleListeners::SetHandle(node, handle);
  if (host->RcsCd_AddListener(listener, userData) == 1)
    RcsHandleListeners::Keep(node);
  else
    RcsHandleListeners::Release(node);
  return KRCS_SUCCESS;
}

uintptr_t KRCSDestroyCDService_dplctx(RcsEvtData* r) {
  void* handle = RcsArg<void*>(r, 3);
  auto* mgr = static_cast<IMSCdSvcMgrIf*>(RcsServiceObject(IMS_RCS_CD, r));
  if (!mgr) return 0;
  if (auto* host = dynamic_cast<IMSCdHostIf*>(mgr))
    RcsHandleListeners::Withdraw(IMS_RCS_CD, handle, host, [](void* m, void* t) {
      static_cast<IMSCdHostIf*>(m)->RcsCd_RemoveListener(static_cast<KRCS_CD_SERVICE_LISTENER*>(t));
    });
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_CD)->InxList_RemoveItemByHandle(handle);
  return 0;
}

// ---- configuration: the configuration singleton behind every handle ----

uintptr_t KRCSCreateConfigService_dplctx(RcsEvtData* r) {
  auto* listener = RcsArg<KRCS_CONFIG_SERVICE_LISTENER*>(r, 3);
  void* userData = RcsArg<void*>(r, 4);
  IMSRcs* root = IMSRcs::PeekRcsObject();
  IMSHandleInxListMgr* table = Table(root, IMS_RCS_CONFIG);
  IMSConfigMgrIf* mgr = root ? root->IMSRcs_GetConfigMgr() : nullptr;
  IMSConfigHostIf* host = nullptr;
  void* handle = nullptr;
  RcsHandleListeners::Node* node = RcsHandleListeners::Reserve(IMS_RCS_CONFIG, nullptr, listener);
  if (table && node) {
    bool known = mgr != nullptr;
    if (!known) mgr = IMSConfigMgrIf::GetInstance();
    host = dynamic_cast<IMSConfigHostIf*>(mgr);
    if (host && !known) {
      unsigned short index = 0;
      handle = MakeHandle(table, mgr, &index);
      if (handle) host->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
      root->IMSRcs_SetConfigMgr(mgr);
    }
    if (host && !handle) {
      handle = MakeHandle(table, mgr, nullptr);
      host->RcsConfig_SubscribeRcsConfigStatus();
    }
  }
  if (!handle) {
    RcsHandleListeners::Release(node);
    SVC_LOG(ZU_LOG_ALERT, "<RCS> KRCSCreateConfigService: no configuration service");
    ReportUntagged(listener, userData, KRCS_OUT_OF_MEMORY, nullptr);
    return KRCS_OUT_OF_MEMORY;
  }
  RcsHandleListeners::Reset(IMS_RCS_CONFIG, handle);
  ReportUntagged(listener, userData, KRCS_SUCCESS, handle);
  RcsHandleListeners::SetHandle(node, handle);
  if (host->RcsConfig_AddListener(listener, userData) == 1)
    RcsHandleListeners::Keep(node);
  else
    RcsHandleListeners::Release(node);
  return KRCS_SUCCESS;
}

uintptr_t KRCSDestroyConfigService_dplctx(RcsEvtData* r) {
  void* handle = RcsArg<void*>(r, 3);
  auto* mgr = static_cast<IMSConfigMgrIf*>(RcsServiceObject(IMS_RCS_CONFIG, r));
  if (!mgr) return 0;
  if (auto* host = dynamic_cast<IMSConfigHostIf*>(mgr))
    RcsHandleListeners::Withdraw(IMS_RCS_CONFIG, handle, host, [](void* m, void* t) {
      static_cast<IMSConfigHostIf*>(m)->RcsConfig_RemoveListener(
          static_cast<KRCS_CONFIG_SERVICE_LISTENER*>(t));
    });
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_CONFIG)->InxList_RemoveItemByHandle(handle);
  return 0;
}

// ---- presence: the presence enabler behind every handle ----

uintptr_t KRCSCreatePresService_dplctx(RcsEvtData* r) {
  auto* listener = RcsArg<KRCS_PRES_LISTENER*>(r, 3);
  void* userData = RcsArg<void*>(r, 4);
  IMSHandleInxListMgr* table = Table(IMSRcs::PeekRcsObject(), IMS_RCS_CDONPRESENCE);
  IMSPresenceEnablerIf* pres = IMSPresenceEnablerIf::GetInstance();
  if (!table || !pres) return 0;
  if (pres->GetPresenceEnablerState() == eIMS_ENABLER_STATE_CREATED && pres->IMSPresenceEnablerInit() == 0)
    return 0;
  RcsHandleListeners::Node* node = RcsHandleListeners::Reserve(IMS_RCS_CDONPRESENCE, nullptr, listener);
  if (!node) return 0;
  int added = pres->AddListener(listener, userData);
  void* handle = MakeHandle(table, pres, nullptr);
  if (!handle) {
    // No handle could ever withdraw the table: take it back now.
    if (added == 1) pres->RemoveListener(listener);
    RcsHandleListeners::Release(node);
    return 0;
  }
  RcsHandleListeners::Reset(IMS_RCS_CDONPRESENCE, handle);
  RcsHandleListeners::SetHandle(node, handle);
  if (added == 1)
    RcsHandleListeners::Keep(node);
  else
    RcsHandleListeners::Release(node);
  return reinterpret_cast<uintptr_t>(handle);
}

uintptr_t KRCSDestroyPresService_dplctx(RcsEvtData* r) {
  void* handle = RcsArg<void*>(r, 3);
  auto* pres = static_cast<IMSPresenceEnablerIf*>(RcsServiceObject(IMS_RCS_CDONPRESENCE, r));
  if (!pres) return 0;
  RcsHandleListeners::Withdraw(IMS_RCS_CDONPRESENCE, handle, pres, [](void* m, void* t) {
    static_cast<IMSPresenceEnablerIf*>(m)->RemoveListener(static_cast<KRCS_PRES_LISTENER*>(t));
  });
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_CDONPRESENCE)->InxList_RemoveItemByHandle(handle);
  return 0;
}

// ---- chat, file transfer, image share, messaging: one manager per handle ----

uintptr_t KRCSCreateIMService_dplctx(RcsEvtData* r) {
  const char* tag = RcsArg<const char*>(r, 3);
  void* listener = RcsArg<void*>(r, 4);
  void* userData = RcsArg<void*>(r, 5);
  IMSHandleInxListMgr* table = Table(IMSRcs::PeekRcsObject(), IMS_RCS_IM);
  IMSImEnabler* mgr = nullptr;
  if (tag && table && g_makers.pMakeIm)
    mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, g_makers.pMakeIm(tag, __strcmp(tag, kCpmSessionTag) == 0));
  unsigned short index = 0;
  void* handle = mgr ? MakeHandle(table, mgr, &index) : nullptr;
  if (!handle) {
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
    SVC_LOG(ZU_LOG_ALERT, "<RCS> KRCSCreateIMService: no chat service for [%s]", tag);
    ReportTagged(listener, 0, userData, tag, KRCS_FAILURE, nullptr);
    return KRCS_FAILURE;
  }
  mgr->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
  if (RcsListenerSlot<KRCS_TAGGED_SERVICE_CREATED_FN>(listener, 0)) {
    ReportTagged(listener, 0, userData, tag, KRCS_SUCCESS, handle);
    mgr->AddListener(static_cast<KRCS_IM_SERVICE_LISTENER*>(listener), userData);
  }
  return KRCS_SUCCESS;
}

uintptr_t KRCSDestroyIMService_dplctx(RcsEvtData* r) {
  auto* mgr = static_cast<IMSImEnabler*>(RcsServiceObject(IMS_RCS_IM, r));
  if (!mgr) return 0;
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_IM)->InxList_RemoveItemByHandle(RcsArg<void*>(r, 3));
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
  return 0;
}

uintptr_t KRCSCreateFTService_dplctx(RcsEvtData* r) {
  const char* tag = RcsArg<const char*>(r, 3);
  void* listener = RcsArg<void*>(r, 4);
  void* userData = RcsArg<void*>(r, 5);
  IMSHandleInxListMgr* table = Table(IMSRcs::PeekRcsObject(), IMS_RCS_FT);
  bool cpm = tag && __strcmp(tag, kCpmFtTag) == 0;
  bool simple = tag && __strcmp(tag, kSimpleFtTag) == 0;
  if (tag && !cpm && !simple) SVC_LOG(ZU_LOG_ALERT, "<RCS> Not supported pARI =[%s] !!!!!!!!!!!!!!!!!", tag);
  IMSFtEnabler* mgr = nullptr;
  if ((cpm || simple) && table && g_makers.pMakeFt)
    mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, g_makers.pMakeFt(tag, cpm ? 1 : 0));
  auto* base = dynamic_cast<IMSEnablerBase*>(mgr);
  unsigned short index = 0;
  void* handle = base ? MakeHandle(table, mgr, &index) : nullptr;
  if (!handle) {
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
    ReportTagged(listener, 0, userData, tag, KRCS_FAILURE, nullptr);
    return KRCS_FAILURE;
  }
  base->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
  if (RcsListenerSlot<KRCS_TAGGED_SERVICE_CREATED_FN>(listener, 0)) {
    ReportTagged(listener, 0, userData, tag, KRCS_SUCCESS, handle);
    mgr->AddListener(static_cast<KRCS_FT_SERVICE_LISTENER*>(listener), userData);
  }
  return KRCS_SUCCESS;
}

uintptr_t KRCSDestroyFTService_dplctx(RcsEvtData* r) {
  auto* mgr = static_cast<IMSFtEnabler*>(RcsServiceObject(IMS_RCS_FT, r));
  if (!mgr) return 0;
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_FT)->InxList_RemoveItemByHandle(RcsArg<void*>(r, 3));
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
  return 0;
}

uintptr_t KRCSCreateISService_dplctx(RcsEvtData* r) {
  const char* tag = RcsArg<const char*>(r, 3);
  auto* listener = RcsArg<KRCS_IS_LISTENER*>(r, 4);
  void* userData = RcsArg<void*>(r, 5);
  IMSHandleInxListMgr* table = Table(IMSRcs::PeekRcsObject(), IMS_RCS_IS);
  if (!tag || !table || !g_makers.pMakeIs) return 0;
  IMSEnablerBase* mgr = IMS_Track(TYMEMLOG_CAT_IS, __FILE__, __LINE__, g_makers.pMakeIs(tag));
  auto* is = dynamic_cast<IMSIsEnabler*>(mgr);
  unsigned short index = 0;
  void* handle = nullptr;
  if (is) {
    is->RcsIs_AddListener(listener, userData);
    handle = MakeHandle(table, mgr, &index);
  }
  if (!handle) {
    IMS_TrackDelete(TYMEMLOG_CAT_IS, mgr);
    return 0;
  }
  mgr->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
  return reinterpret_cast<uintptr_t>(handle);
}

uintptr_t KRCSDestroyISService_dplctx(RcsEvtData* r) {
  auto* mgr = static_cast<IMSEnablerBase*>(RcsServiceObject(IMS_RCS_IS, r));
  if (!mgr) return 0;
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_IS)->InxList_RemoveItemByHandle(RcsArg<void*>(r, 3));
  IMS_TrackDelete(TYMEMLOG_CAT_IS, mgr);
  return 0;
}

uintptr_t KRCSCreateSMService_dplctx(RcsEvtData* r) {
  const char* tag = RcsArg<const char*>(r, 3);
  auto* listener = RcsArg<KRCS_SM_SERVICE_LISTENER*>(r, 4);
  void* userData = RcsArg<void*>(r, 5);
  IMSHandleInxListMgr* table = Table(IMSRcs::PeekRcsObject(), IMS_RCS_SM);
  bool supported = !tag || __strcmp(tag, kCpmMsgTag) == 0 || __strcmp(tag, kSipImTag) == 0;
  IMSEnablerBase* mgr = nullptr;
  if (!supported) {
    SVC_LOG(ZU_LOG_ALERT, "<RCS> IMSRcs::KRCSCreateSMService() pARI[%s] NOT SUPPORTED", tag);
  } else if (table && g_makers.pMakeSm) {
    mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, g_makers.pMakeSm(tag));
    if (!mgr) SVC_LOG(ZU_LOG_ALERT, "<RCS> IMSRcs::KRCSCreateSMService() Enabler Init Failed");
  }
  auto* sm = dynamic_cast<IMSSmEnabler*>(mgr);
  unsigned short index = 0;
  void* handle = sm ? MakeHandle(table, mgr, &index) : nullptr;
  if (!handle) {
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
    ReportTagged(listener, 2, userData, tag, KRCS_FAILURE, nullptr);
    return KRCS_FAILURE;
  }
  mgr->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
  ReportTagged(listener, 2, userData, tag, KRCS_SUCCESS, handle);
  sm->RcsSmSvcMgr_AddListener(listener, userData);
  return KRCS_SUCCESS;
}

uintptr_t KRCSDestroySMService_dplctx(RcsEvtData* r) {
  auto* mgr = static_cast<IMSEnablerBase*>(RcsServiceObject(IMS_RCS_SM, r));
  if (!mgr) return 0;
  IMSRcs::PeekRcsObject()->IMSRcs_GetHandleList(IMS_RCS_SM)->InxList_RemoveItemByObject(mgr);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
  return 0;
}
