#pragma once

// The store of the RCS parameters provisioned by the operator's
// autoconfiguration server. It reads WAP-provisioning documents (nested
// <characteristic type=".."> elements holding <parm name=".." value=".."/>),
// recognises each characteristic and parameter through the key table
// xml_data and keeps every value in the fixed group records of
// KRCSConfigTypes.h, which the services read and the host copies out.
//
// Owned by the configuration manager; used on the platform task only, so it
// takes no locks.

#include <cstdint>

#include "KRCSConfigTypes.h"

// Row index of the key table. Characteristic rows carry the type's name,
// parameter rows the characteristic and parameter names.
enum RCS_XML_ELEMENT_IDENTIFIER : int {
  eRcsXml_VERS = 0,
  eRcsXml_VERS_version,
  eRcsXml_VERS_validity,
  eRcsXml_TOKEN,
  eRcsXml_TOKEN_token,
  eRcsXml_MSG,
  eRcsXml_MSG_title,
  eRcsXml_MSG_message,
  eRcsXml_MSG_Accept_btn,
  eRcsXml_MSG_Reject_btn,
  eRcsXml_APPLICATION,  // 10
  eRcsXml_APPLICATION_AppID,
  eRcsXml_APPLICATION_Name,
  eRcsXml_APPLICATION_AppRef,
  eRcsXml_ConRefs,
  eRcsXml_ConRefs_ConRef,
  eRcsXml_APPLICATION_PDP_ContextOperPref,
  eRcsXml_APPLICATION_Timer_T1,
  eRcsXml_APPLICATION_Timer_T2,
  eRcsXml_APPLICATION_Timer_T4,
  eRcsXml_APPLICATION_Private_User_Identity,  // 20
  eRcsXml_Public_User_Identity_List,
  eRcsXml_Public_User_Identity_List_Public_User_Identity,
  eRcsXml_APPLICATION_Home_network_domain_name,
  eRcsXml_Ext,
  eRcsXml_Ext_NatUrlFmt,
  eRcsXml_Ext_IntUrlFmt,
  eRcsXml_Ext_Q_Value,
  eRcsXml_SecondaryDevicePar,
  eRcsXml_SecondaryDevicePar_VoiceCall,
  eRcsXml_SecondaryDevicePar_Chat,  // 30
  eRcsXml_SecondaryDevicePar_SendSms,
  eRcsXml_SecondaryDevicePar_SendMms,
  eRcsXml_SecondaryDevicePar_FileTranfer,
  eRcsXml_SecondaryDevicePar_VideoShare,
  eRcsXml_SecondaryDevicePar_ImageShare,
  eRcsXml_SecondaryDevicePar_VideoCall,
  eRcsXml_SecondaryDevicePar_GeoLocPush,
  eRcsXml_Ext_MaxSizeImageShare,
  eRcsXml_Ext_MaxTimeVideoShare,
  eRcsXml_ICSI_List,  // 40
  eRcsXml_ICSI_List_ICSI,
  eRcsXml_ICSI_List_ICSI_Resource_Allocation_Mode,
  eRcsXml_LBO_P_CSCF_Address,
  eRcsXml_LBO_P_CSCF_Address_Address,
  eRcsXml_LBO_P_CSCF_Address_AddressType,
  eRcsXml_APPLICATION_Voice_Domain_Preference_E_UTRAN,
  eRcsXml_APPLICATION_SMS_Over_IP_Networks_Indication,
  eRcsXml_APPLICATION_Keep_Alive_Enabled,
  eRcsXml_APPLICATION_Voice_Domain_Preference_UTRAN,
  eRcsXml_APPLICATION_Mobility_Management_IMS_Voice_Termination,  // 50
  eRcsXml_APPLICATION_RegRetryBaseTime,
  eRcsXml_APPLICATION_RegRetryMaxTime,
  eRcsXml_PhoneContext_List,
  eRcsXml_PhoneContext_List_PhoneContext,
  eRcsXml_PhoneContext_List_Public_User_Identity,
  eRcsXml_APPAUTH,
  eRcsXml_APPAUTH_AuthType,
  eRcsXml_APPAUTH_Realm,
  eRcsXml_APPAUTH_UserName,
  eRcsXml_APPAUTH_UserPwd,  // 60
  eRcsXml_IMS,
  eRcsXml_IMS_To_AppRef,
  eRcsXml_SERVICES,
  eRcsXml_SERVICES_presencePrfl,
  eRcsXml_SERVICES_ChatAuth,
  eRcsXml_SERVICES_GroupChatAuth,
  eRcsXml_SERVICES_ftAuth,
  eRcsXml_SERVICES_standaloneMsgAuth,
  eRcsXml_SERVICES_geolocPullAuth,
  eRcsXml_SERVICES_geolocPushAuth,  // 70
  eRcsXml_SERVICES_vsAuth,
  eRcsXml_SERVICES_isAuth,
  eRcsXml_SERVICES_rcsIPVoiceCallAuth,
  eRcsXml_SERVICES_rcsIPVideoCallAuth,
  eRcsXml_PRESENCE,
  eRcsXml_PRESENCE_AvailabilityAuth,
  eRcsXml_FAVLINK,
  eRcsXml_FAVLINK_AutMa,
  eRcsXml_LINKS,
  eRcsXml_LINKS_OpFavUrl1,  // 80
  eRcsXml_LINKS_OpFavUrl2,
  eRcsXml_LINKS_OpFavUrl3,
  eRcsXml_LINKS_OpFavUrl4,
  eRcsXml_LINKS_OpFavUrl5,
  eRcsXml_FAVLINK_LabelMaxLength,
  eRcsXml_PRESENCE_IconMaxSize,
  eRcsXml_PRESENCE_NoteMaxSize,
  eRcsXml_VIPCONTACTS,
  eRcsXml_VIPCONTACTS_NonVipPollPeriodSetting,
  eRcsXml_VIPCONTACTS_NonVipMaxPollPerPeriod,  // 90
  eRcsXml_PRESENCE_PublishTimer,
  eRcsXml_PRESENCE_NickNameLength,
  eRcsXml_PRESENCE_Location,
  eRcsXml_Location_TextMaxLength,
  eRcsXml_Location_LocInfoMaxValidTime,
  eRcsXml_PRESENCE_client_obj_datalimit,
  eRcsXml_PRESENCE_content_serveruri,
  eRcsXml_PRESENCE_source_throttlepublish,
  eRcsXml_PRESENCE_max_number_ofsubscriptions_inpresence_list,
  eRcsXml_PRESENCE_service_uritemplate,  // 100
  eRcsXml_PRESENCE_RLS_URI,
  eRcsXml_XDMS,
  eRcsXml_XDMS_RevokeTimer,
  eRcsXml_XDMS_enablePNBManagement,
  eRcsXml_XDMS_enableXDMSubscribe,
  eRcsXml_XDMS_XCAPRootURI,
  eRcsXml_XDMS_XCAPAuthenticationUserName,
  eRcsXml_XDMS_XCAPAuthenticationSecret,
  eRcsXml_XDMS_XCAPAuthenticationType,
  eRcsXml_SUPL,  // 110
  eRcsXml_SUPL_TextMaxLength,
  eRcsXml_SUPL_LocInfoMaxValidTime,
  eRcsXml_SUPL_geolocPullOpen,
  eRcsXml_SUPL_geolocPullApiGwAddress,
  eRcsXml_SUPL_geolocPullBlockTimer,
  eRcsXml_IM,
  eRcsXml_IM_imMsgTech,
  eRcsXml_IM_imCapAlwaysON,
  eRcsXml_IM_GroupChatFullStandFwd,
  eRcsXml_IM_GroupChatOnlyFStandFwd,  // 120
  eRcsXml_IM_imWarnSF,
  eRcsXml_IM_SmsFallBackAuth,
  eRcsXml_IM_imCapNonRCS,
  eRcsXml_IM_imWarnIW,
  eRcsXml_IM_AutAccept,
  eRcsXml_IM_AutAcceptGroupChat,
  eRcsXml_IM_imSessionStart,
  eRcsXml_IM_firstMessageInvite,
  eRcsXml_IM_TimerIdle,
  eRcsXml_IM_MaxConcurrentSession,  // 130
  eRcsXml_IM_multiMediaChat,
  eRcsXml_IM_MaxSize1to1,
  eRcsXml_IM_MaxSize1toM,
  eRcsXml_IM_ftWarnSize,
  eRcsXml_IM_MaxSizeFileTr,
  eRcsXml_IM_ftThumb,
  eRcsXml_IM_ftStAndFwEnabled,
  eRcsXml_IM_ftCapAlwaysON,
  eRcsXml_IM_ftAutAccept,
  eRcsXml_IM_ftHTTPCSURI,  // 140
  eRcsXml_IM_ftHTTPCSUser,
  eRcsXml_IM_ftHTTPCSPwd,
  eRcsXml_IM_ftDefaultMech,
  eRcsXml_IM_pres_srv_cap,
  eRcsXml_IM_deferred_msg_func_uri,
  eRcsXml_IM_max_adhoc_group_size,
  eRcsXml_IM_conf_fcty_uri,
  eRcsXml_IM_exploder_uri,
  eRcsXml_CPM,
  eRcsXml_StandaloneMsg,  // 150
  eRcsXml_StandaloneMsg_MaxSizeStandalone,
  eRcsXml_MessageStore,
  eRcsXml_MessageStore_Url,
  eRcsXml_MessageStore_AuthProt,
  eRcsXml_MessageStore_UserName,
  eRcsXml_MessageStore_UserPwd,
  eRcsXml_CAPDISCOVERY,
  eRcsXml_CAPDISCOVERY_pollingPeriod,
  eRcsXml_CAPDISCOVERY_pollingRate,
  eRcsXml_CAPDISCOVERY_pollingRatePeriod,  // 160
  eRcsXml_CAPDISCOVERY_capInfoExpiry,
  eRcsXml_CAPDISCOVERY_defaultDisc,
  eRcsXml_CAPDISCOVERY_capDiscCommonStack,
  eRcsXml_APN,
  eRcsXml_APN_rcseOnlyAPN,
  eRcsXml_APN_enableRcseSwitch,
  eRcsXml_APN_alwaysUseIMSAPN,
  eRcsXml_OTHER,
  eRcsXml_OTHER_endUserConfReqId,
  eRcsXml_OTHER_allowVSSave,  // 170
  eRcsXml_transportProto,
  eRcsXml_transportProto_psSignalling,
  eRcsXml_transportProto_psMedia,
  eRcsXml_transportProto_psRTMedia,
  eRcsXml_transportProto_wifiSignalling,
  eRcsXml_transportProto_wifiMedia,
  eRcsXml_transportProto_wifiRTMedia,
  eRcsXml_OTHER_uuid_Value,
  eRcsXml_OTHER_IPCallBreakOut,
  eRcsXml_OTHER_IPCallBreakOutCS,  // 180
  eRcsXml_OTHER_rcsIPVideoCallUpgradeFromCS,
  eRcsXml_OTHER_rcsIPVideoCallUpgradeOnCapError,
  eRcsXml_OTHER_rcsIPVideoCallUpgradeAttemptEarly,
  eRcsXml_ElementCount  // 184: the number of rows, not a row
};

// Group 1: the message the server wants shown to the user. The message
// text is a heap text owned by the store (NULL when there is none).
struct RCS_MSG_CONFIG {
  char title[RCS_CONFIG_TEXT_SIZE];
  char* message;
  int32_t Accept_btn;
  int32_t Reject_btn;
};

// The identification of one provisioned application.
struct IMSConfigAppInfo {
  char AppID[RCS_CONFIG_TEXT_SIZE];
  char Name[RCS_CONFIG_TEXT_SIZE];
  char AppRef[RCS_CONFIG_TEXT_SIZE];
};

// Everything a document can set, in one block, so that a document is parsed
// into a copy and committed whole or not at all.
struct IMSAutoConfigData {
  RCS_VERS_CONFIG stVers;
  char arrToken[RCS_CONFIG_TEXT_SIZE];  // secret: never logged
  RCS_MSG_CONFIG stMsg;
  IMSConfigAppInfo stImsApp;
  RCS_IMS_CONFIG stIms;
  IMSConfigAppInfo stRcsApp;
  char arrToAppRef[RCS_CONFIG_TEXT_SIZE];
  RCS_SERVICES_CONFIG stServices;
  RCS_PRESENCE_CONFIG stPresence;
  RCS_XDMS_CONFIG stXdms;
  RCS_SUPL_CONFIG stSupl;
  RCS_IM_CONFIG stIm;
  RCS_CPM_CONFIG stCpm;
  RCS_CAPDISCOVERY_CONFIG stCapDiscovery;
  RCS_APN_CONFIG stApn;
  RCS_OTHER_CONFIG stOther;
};

// One row of the key table. Characteristic rows leave the parameter name
// empty, parameter rows the characteristic type; parent is the enclosing
// characteristic's type ("WAP" for the top level). The remaining columns say
// where a parameter row's value goes.
struct RCS_XML_DATA_ROW {
  const char* pCharacteristicType;
  const char* pParmName;
  uint8_t ucLevel;
  const char* pParent;
  uint8_t eStore;     // IMSConfigMgrApi::eStoreKind
  uint8_t eEnum;      // IMSConfigMgrApi::eEnumKind, for eStoreEnum rows
  uint16_t wOffset;   // into IMSAutoConfigData
  uint16_t wSize;     // of a text field
};

class IMSConfigMgrApi {
 public:
  enum eStoreKind : uint8_t {
    eStoreNone = 0,  // characteristic rows, and parameters kept nowhere
    eStoreInt,       // decimal integer into a 32-bit field
    eStoreText,      // text bounded to its field
    eStoreEnum,      // one of a few words into a 32-bit field
    eStoreSpecial    // rules of their own (lists, applications, message)
  };
  enum eEnumKind : uint8_t {
    eEnumNone = 0,
    eEnumAddressType,
    eEnumAutMa,
    eEnumXcapAuthType,
    eEnumSignalling,
    eEnumMedia,
    eEnumRTMedia
  };

  // The key table; a row's index is its RCS_XML_ELEMENT_IDENTIFIER.
  static const RCS_XML_DATA_ROW xml_data[eRcsXml_ElementCount];

  // Everything cleared, raw operator mode 2, then the plain IMS and RCS
  // defaults.
  IMSConfigMgrApi();
  virtual ~IMSConfigMgrApi();
  IMSConfigMgrApi(const IMSConfigMgrApi&) = delete;
  IMSConfigMgrApi& operator=(const IMSConfigMgrApi&) = delete;

  // Parses a provisioning document and stores what it carries. A document
  // with more than one top-level characteristic replaces the whole
  // configuration (no defaults are applied on top of it); one with a single
  // characteristic (typically VERS) updates only what it carries. A
  // document that is refused, or whose application fails for want of
  // memory, leaves the store exactly as it was. NULL does nothing.
  // Returns 1 when the document was applied, 0 when not; callers may
  // ignore it, every outcome is also logged.
  int CacheWAPProvXMLData(char* xml);

  // Back to the defaults (ZNT ones when the raw operator mode is 9): the
  // message is freed, everything but the raw operator mode and the
  // character-list size is cleared.
  void ClearCachedConfigData();

  // Run-time override of one stored parameter (PublishTimer,
  // source-throttlepublish, max-number-ofsubscriptions-inpresence-list,
  // pollingPeriod, capInfoExpiry: value points at an int32; rcseOnlyAPN:
  // value is a text, read up to its terminator or, when length is above 0,
  // at most length bytes). Other ids are logged and change nothing.
  // 0 for a NULL value, else 1.
  int Config_SetXMLConfigByType(RCS_XML_ELEMENT_IDENTIFIER id, void* value, int length);

  // The platform's raw operator-mode byte; 9 selects the ZNT defaults.
  void SetOperatorModeConfig(unsigned char raw) { m_ucRawOperatorMode = raw; }
  unsigned char GetOperatorModeConfig() const { return m_ucRawOperatorMode; }

  // Top-level characteristics of the last applied document (at most 255).
  unsigned char Config_GetCharListSize() const { return m_ucCharListSize; }

  // The group records; the pointers stay valid as long as the store.
  RCS_VERS_CONFIG* Config_GetVERSSettings() { return &m_stData.stVers; }
  RCS_MSG_CONFIG* Config_GetMSGSettings() { return &m_stData.stMsg; }
  RCS_IMS_CONFIG* Config_GetIMSSettings() { return &m_stData.stIms; }
  RCS_SERVICES_CONFIG* Config_GetServices() { return &m_stData.stServices; }
  RCS_PRESENCE_CONFIG* Config_GetPresence() { return &m_stData.stPresence; }
  RCS_XDMS_CONFIG* Config_GetXDMS() { return &m_stData.stXdms; }
  RCS_SUPL_CONFIG* Config_GetSUPL() { return &m_stData.stSupl; }
  RCS_IM_CONFIG* Config_GetIM() { return &m_stData.stIm; }
  RCS_CPM_CONFIG* Config_GetCPM() { return &m_stData.stCpm; }
  RCS_CAPDISCOVERY_CONFIG* Config_GetCapDiscovery() { return &m_stData.stCapDiscovery; }
  RCS_APN_CONFIG* Config_GetAPN() { return &m_stData.stApn; }
  RCS_OTHER_CONFIG* Config_GetOther() { return &m_stData.stOther; }
  // The RCS application's To-AppRef text.
  char* Config_GetRCSESettings() { return m_stData.arrToAppRef; }
  RCS_IMS_EXT_CONFIG* Config_GetExt() { return &m_stData.stIms.Ext; }
  RCS_SECONDARY_DEVICE_PAR* Config_GetExtSecondaryDeviceParams() { return &m_stData.stIms.Ext.SecondaryDevicePar; }
  RCS_APPAUTH_CONFIG* Config_GetAppAuth() { return &m_stData.stIms.APPAUTH; }
  // The autoconfiguration token (a secret) and the two applications' names.
  const char* Config_GetToken() const { return m_stData.arrToken; }
  const IMSConfigAppInfo* Config_GetIMSAppInfo() const { return &m_stData.stImsApp; }
  const IMSConfigAppInfo* Config_GetRCSAppInfo() const { return &m_stData.stRcsApp; }

  // The record of group 0 to 11; any other type is logged and gives NULL.
  void* RcsConfig_GetXMLConfigGroup(zuAutoConfigParamTypes type);
  // The byte size of a group the host may copy (2 to 11), else 0.
  static int Config_GetGroupSize(zuAutoConfigParamTypes type);
  // Copies group 2 to 11 into the host's buffer: 0 done; 5 (nothing
  // written) for a NULL buffer, a length of 0 or less, another type, or a
  // length below the group's size.
  int RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* buffer, int length);

  // The default sets; app is 0 for the IMS application, 1 for the RCS one.
  void InitialiseAPPIMS(int app);
  void InitialiseAPPRCSE(int app);
  void InitialiseZNTDefaultConfigIMS(int app);
  void InitialiseZNTDefaultConfigRCS(int app);

 private:
  IMSAutoConfigData m_stData;
  unsigned char m_ucCharListSize = 0;
  unsigned char m_ucRawOperatorMode = 2;
};
