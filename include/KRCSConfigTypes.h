/* Provisioned RCS parameters as the host sees them.
 *
 * The operator's autoconfiguration server provisions the RCS parameters in
 * groups. The host asks for one group at a time with
 * KConfigService_GetXMLConfigGroupValue and receives the group record below
 * as raw bytes, so these layouts are part of the interface: every offset is
 * fixed (the size checks at the end of this file hold them), integers are
 * little-endian signed 32-bit words, texts are NUL-terminated within their
 * fixed fields. Each field is named after the provisioned parameter that
 * fills it; a parameter name that is not a C identifier has its '-'
 * written as '_'.
 *
 * An integer field that was never provisioned holds its default, or 0; -1
 * means "not provisioned" where a default sets it. */
#ifndef KRCS_CONFIG_TYPES_H
#define KRCS_CONFIG_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter groups. VERS and MSG are read inside the library only (MSG
 * holds a pointer); the host can copy groups 2 to 11. */
typedef enum zuAutoConfigParamTypes {
  eAutoConfigVERS = 0,
  eAutoConfigMSG = 1,
  eAutoConfigIMS = 2,
  eAutoConfigSERVICES = 3,
  eAutoConfigPRESENCE = 4,
  eAutoConfigXDMS = 5,
  eAutoConfigSUPL = 6,
  eAutoConfigIM = 7,
  eAutoConfigCPM = 8,
  eAutoConfigCAPDISCOVERY = 9,
  eAutoConfigAPN = 10,
  eAutoConfigOTHER = 11,
  /* Not groups: they make every int a valid value of the type, so a value
   * outside 0 to 11 reaches the library intact and is refused there. */
  eAutoConfigParamTypesMin = -0x7FFFFFFF - 1,
  eAutoConfigParamTypesMax = 0x7FFFFFFF
} zuAutoConfigParamTypes;

/* Every provisioned text field but two holds up to 127 characters. */
#define RCS_CONFIG_TEXT_SIZE 128
/* Entries of each list of the IMS group, and OpFavUrl slots. */
#define RCS_CONFIG_LIST_MAX 5
#define RCS_CONFIG_AUTHTYPE_SIZE 15
#define RCS_CONFIG_QVALUE_SIZE 4

/* Group 0: the document's version and validity (seconds). */
typedef struct RCS_VERS_CONFIG {
  int32_t version;
  int32_t validity;
} RCS_VERS_CONFIG;

typedef struct RCS_SECONDARY_DEVICE_PAR {
  int32_t VoiceCall;
  int32_t Chat;
  int32_t SendSms;
  int32_t SendMms;
  int32_t FileTranfer;
  int32_t VideoShare;
  int32_t ImageShare;
  int32_t VideoCall;
  int32_t GeoLocPush;
} RCS_SECONDARY_DEVICE_PAR;

/* The Ext characteristic of the IMS application. */
typedef struct RCS_IMS_EXT_CONFIG {
  int32_t NatUrlFmt;
  int32_t IntUrlFmt;
  char Q_Value[RCS_CONFIG_QVALUE_SIZE];
  RCS_SECONDARY_DEVICE_PAR SecondaryDevicePar;
  int32_t MaxSizeImageShare;
  int32_t MaxTimeVideoShare;
} RCS_IMS_EXT_CONFIG;

typedef struct RCS_ICSI_ENTRY {
  char ICSI[RCS_CONFIG_TEXT_SIZE];
  char ICSI_Resource_Allocation_Mode[RCS_CONFIG_TEXT_SIZE];
} RCS_ICSI_ENTRY;

/* AddressType: 1 FQDN, 2 IPv4, 3 IPv6. */
typedef struct RCS_LBO_PCSCF_ADDRESS {
  char Address[RCS_CONFIG_TEXT_SIZE];
  int32_t AddressType;
} RCS_LBO_PCSCF_ADDRESS;

typedef struct RCS_PHONE_CONTEXT_ENTRY {
  char PhoneContext[RCS_CONFIG_TEXT_SIZE];
  char Public_User_Identity[RCS_CONFIG_TEXT_SIZE];
} RCS_PHONE_CONTEXT_ENTRY;

/* APPAUTH of the IMS application. UserPwd is a secret: it stays in this
 * record and is never logged. */
typedef struct RCS_APPAUTH_CONFIG {
  char AuthType[RCS_CONFIG_AUTHTYPE_SIZE];
  char Realm[RCS_CONFIG_TEXT_SIZE];
  char UserName[RCS_CONFIG_TEXT_SIZE];
  char UserPwd[RCS_CONFIG_TEXT_SIZE];
} RCS_APPAUTH_CONFIG;

/* Group 2: the IMS application (5276 bytes). */
typedef struct RCS_IMS_CONFIG {
  int32_t PDP_ContextOperPref;
  int32_t Timer_T1;
  int32_t Timer_T2;
  int32_t Timer_T4;
  char Private_User_Identity[RCS_CONFIG_TEXT_SIZE];
  char Home_network_domain_name[RCS_CONFIG_TEXT_SIZE];
  int32_t Voice_Domain_Preference_E_UTRAN;
  int32_t SMS_Over_IP_Networks_Indication;
  int32_t Keep_Alive_Enabled;
  int32_t Voice_Domain_Preference_UTRAN;
  int32_t Mobility_Management_IMS_Voice_Termination;
  int32_t RegRetryBaseTime;
  int32_t RegRetryMaxTime;
  /* Entries in use in the lists below (0 to 5 each). */
  int32_t ConRefCount;
  int32_t Public_User_IdentityCount;
  int32_t ICSICount;
  int32_t LBO_P_CSCF_AddressCount;
  int32_t PhoneContextCount;
  char ConRef[RCS_CONFIG_LIST_MAX][RCS_CONFIG_TEXT_SIZE];
  char Public_User_Identity[RCS_CONFIG_LIST_MAX][RCS_CONFIG_TEXT_SIZE];
  RCS_IMS_EXT_CONFIG Ext;
  RCS_ICSI_ENTRY ICSI_List[RCS_CONFIG_LIST_MAX];
  RCS_LBO_PCSCF_ADDRESS LBO_P_CSCF_Address[RCS_CONFIG_LIST_MAX];
  RCS_PHONE_CONTEXT_ENTRY PhoneContext_List[RCS_CONFIG_LIST_MAX];
  RCS_APPAUTH_CONFIG APPAUTH; /* followed by one byte of padding */
} RCS_IMS_CONFIG;

/* Group 3: which services are authorised (44 bytes). */
typedef struct RCS_SERVICES_CONFIG {
  int32_t presencePrfl;
  int32_t ChatAuth;
  int32_t GroupChatAuth;
  int32_t ftAuth;
  int32_t standaloneMsgAuth;
  int32_t geolocPullAuth;
  int32_t geolocPushAuth;
  int32_t vsAuth;
  int32_t isAuth;
  int32_t rcsIPVoiceCallAuth;
  int32_t rcsIPVideoCallAuth;
} RCS_SERVICES_CONFIG;

/* Group 4: presence (1084 bytes). AutMa: 1 Auto, 2 Man, 3 Auto+Man. */
typedef struct RCS_PRESENCE_CONFIG {
  int32_t AvailabilityAuth;
  int32_t IconMaxSize;
  int32_t NoteMaxSize;
  int32_t AutMa;
  int32_t OpFavUrlCount; /* 0 to 5 */
  char OpFavUrl[RCS_CONFIG_LIST_MAX][RCS_CONFIG_TEXT_SIZE];
  int32_t LabelMaxLength;
  int32_t NonVipPollPeriodSetting;
  int32_t NonVipMaxPollPerPeriod;
  int32_t PublishTimer;
  int32_t NickNameLength;
  int32_t TextMaxLength;       /* of PRESENCE/Location */
  int32_t LocInfoMaxValidTime; /* of PRESENCE/Location */
  int32_t client_obj_datalimit;
  char content_serveruri[RCS_CONFIG_TEXT_SIZE];
  int32_t source_throttlepublish;
  int32_t max_number_ofsubscriptions_inpresence_list;
  char service_uritemplate[RCS_CONFIG_TEXT_SIZE];
  char RLS_URI[RCS_CONFIG_TEXT_SIZE];
} RCS_PRESENCE_CONFIG;

/* Group 5: the XDM server (400 bytes). XCAPAuthenticationSecret is a
 * secret. XCAPAuthenticationType: 1 EarlyIMS, 2 AKA, 3 Digest. */
typedef struct RCS_XDMS_CONFIG {
  int32_t RevokeTimer;
  int32_t enablePNBManagement;
  int32_t enableXDMSubscribe;
  char XCAPRootURI[RCS_CONFIG_TEXT_SIZE];
  char XCAPAuthenticationUserName[RCS_CONFIG_TEXT_SIZE];
  char XCAPAuthenticationSecret[RCS_CONFIG_TEXT_SIZE];
  int32_t XCAPAuthenticationType;
} RCS_XDMS_CONFIG;

/* Group 6: location (276 bytes). */
typedef struct RCS_SUPL_CONFIG {
  int32_t TextMaxLength;
  int32_t LocInfoMaxValidTime;
  int32_t geolocPullOpen;
  char geolocPullApiGwAddress[RCS_CONFIG_TEXT_SIZE];
  int32_t geolocPullBlockTimer;
  uint8_t reserved[132]; /* always zero */
} RCS_SUPL_CONFIG;

/* Group 7: chat and file transfer (996 bytes). Sizes are in KB.
 * ftHTTPCSPwd is a secret. */
typedef struct RCS_IM_CONFIG {
  int32_t imMsgTech;
  int32_t imCapAlwaysON;
  int32_t GroupChatFullStandFwd;
  int32_t GroupChatOnlyFStandFwd;
  int32_t imWarnSF;
  int32_t SmsFallBackAuth;
  int32_t imCapNonRCS;
  int32_t imWarnIW;
  int32_t AutAccept;
  int32_t AutAcceptGroupChat;
  int32_t imSessionStart;
  int32_t firstMessageInvite;
  int32_t TimerIdle;
  int32_t dwMaxConcurrentSession; /* MaxConcurrentSession */
  int32_t bMultiMediaChat;        /* multiMediaChat */
  int32_t MaxSize1to1;
  int32_t MaxSize1toM;
  int32_t ftWarnSize;
  int32_t MaxSizeFileTr;
  int32_t ftThumb;
  int32_t ftStAndFwEnabled;
  int32_t ftCapAlwaysON;
  int32_t ftAutAccept;
  char ftHTTPCSURI[RCS_CONFIG_TEXT_SIZE];
  char ftHTTPCSUser[RCS_CONFIG_TEXT_SIZE];
  char ftHTTPCSPwd[RCS_CONFIG_TEXT_SIZE];
  char ftDefaultMech[RCS_CONFIG_TEXT_SIZE];
  int32_t pres_srv_cap;
  char deferred_msg_func_uri[RCS_CONFIG_TEXT_SIZE];
  int32_t max_adhoc_group_size;
  char conf_fcty_uri[RCS_CONFIG_TEXT_SIZE];
  char exploder_uri[RCS_CONFIG_TEXT_SIZE];
} RCS_IM_CONFIG;

/* Group 8: standalone messaging and the message store (392 bytes).
 * MaxSizeStandalone is in bytes; UserPwd is a secret. */
typedef struct RCS_CPM_CONFIG {
  int32_t MaxSizeStandalone;
  char Url[RCS_CONFIG_TEXT_SIZE];
  int32_t AuthProt;
  char UserName[RCS_CONFIG_TEXT_SIZE];
  char UserPwd[RCS_CONFIG_TEXT_SIZE];
} RCS_CPM_CONFIG;

/* Group 9: capability discovery (24 bytes). */
typedef struct RCS_CAPDISCOVERY_CONFIG {
  int32_t pollingPeriod;
  int32_t pollingRate;
  int32_t pollingRatePeriod;
  int32_t capInfoExpiry;
  int32_t defaultDisc;
  int32_t capDiscCommonStack;
} RCS_CAPDISCOVERY_CONFIG;

/* Group 10: the access point (136 bytes). */
typedef struct RCS_APN_CONFIG {
  char rcseOnlyAPN[RCS_CONFIG_TEXT_SIZE];
  int32_t enableRcseSwitch;
  int32_t alwaysUseIMSAPN;
} RCS_APN_CONFIG;

/* Group 11: everything else (304 bytes). Signalling: 1 SIPoUDP, 2 SIPoTCP,
 * 3 SIPoTLS; media: 1 MSRP, 2 MSRPoTLS; real-time media: 1 RTP, 2 SRTP. */
typedef struct RCS_OTHER_CONFIG {
  char endUserConfReqId[RCS_CONFIG_TEXT_SIZE];
  int32_t allowVSSave;
  int32_t psSignalling;
  int32_t psMedia;
  int32_t psRTMedia;
  int32_t wifiSignalling;
  int32_t wifiMedia;
  int32_t wifiRTMedia;
  char uuid_Value[RCS_CONFIG_TEXT_SIZE];
  int32_t IPCallBreakOut;
  int32_t IPCallBreakOutCS;
  int32_t rcsIPVideoCallUpgradeFromCS;
  int32_t rcsIPVideoCallUpgradeOnCapError;
  int32_t rcsIPVideoCallUpgradeAttemptEarly;
} RCS_OTHER_CONFIG;

/* The byte sizes of the copyable groups; a host buffer must hold at least
 * the size of the group it asks for. */
#define RCS_IMS_CONFIG_SIZE 5276
#define RCS_SERVICES_CONFIG_SIZE 44
#define RCS_PRESENCE_CONFIG_SIZE 1084
#define RCS_XDMS_CONFIG_SIZE 400
#define RCS_SUPL_CONFIG_SIZE 276
#define RCS_IM_CONFIG_SIZE 996
#define RCS_CPM_CONFIG_SIZE 392
#define RCS_CAPDISCOVERY_CONFIG_SIZE 24
#define RCS_APN_CONFIG_SIZE 136
#define RCS_OTHER_CONFIG_SIZE 304

#ifdef __cplusplus
#define KRCS_CONFIG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KRCS_CONFIG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_VERS_CONFIG) == 8, "VERS layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_IMS_CONFIG) == RCS_IMS_CONFIG_SIZE, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, ConRef) == 320, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, Ext) == 1600, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, ICSI_List) == 1656, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, LBO_P_CSCF_Address) == 2936, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, PhoneContext_List) == 3596, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IMS_CONFIG, APPAUTH) == 4876, "IMS layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_SERVICES_CONFIG) == RCS_SERVICES_CONFIG_SIZE, "SERVICES layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_PRESENCE_CONFIG) == RCS_PRESENCE_CONFIG_SIZE, "PRESENCE layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_PRESENCE_CONFIG, LabelMaxLength) == 660, "PRESENCE layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_PRESENCE_CONFIG, RLS_URI) == 956, "PRESENCE layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_XDMS_CONFIG) == RCS_XDMS_CONFIG_SIZE, "XDMS layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_SUPL_CONFIG) == RCS_SUPL_CONFIG_SIZE, "SUPL layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_IM_CONFIG) == RCS_IM_CONFIG_SIZE, "IM layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IM_CONFIG, ftHTTPCSURI) == 92, "IM layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_IM_CONFIG, max_adhoc_group_size) == 736, "IM layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_CPM_CONFIG) == RCS_CPM_CONFIG_SIZE, "CPM layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_CAPDISCOVERY_CONFIG) == RCS_CAPDISCOVERY_CONFIG_SIZE, "CAPDISCOVERY layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_APN_CONFIG) == RCS_APN_CONFIG_SIZE, "APN layout");
KRCS_CONFIG_STATIC_ASSERT(sizeof(RCS_OTHER_CONFIG) == RCS_OTHER_CONFIG_SIZE, "OTHER layout");
KRCS_CONFIG_STATIC_ASSERT(offsetof(RCS_OTHER_CONFIG, IPCallBreakOut) == 284, "OTHER layout");

#undef KRCS_CONFIG_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
