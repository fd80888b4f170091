/* Data connections and radio. A Linux host has no modem: the platform
 * reports a configurable connection (by default one data connection up on
 * net.local_address, radio LTE) and the test kit injects every event.
 * Task-only unless marked; every callback is posted on the task. */
#ifndef ZU_DCM_H
#define ZU_DCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Messages: profile messages 0 to 3, system messages 4 and above. */
typedef enum eDCM_MSG {
  ZU_DCM_MSG_CONNECTED = 0,            /* profile: the connection is up */
  ZU_DCM_MSG_DISCONNECTED = 1,         /* profile: disconnected by the network */
  ZU_DCM_MSG_ESTABLISH_FAILED = 2,     /* profile: establishment failed */
  ZU_DCM_MSG_CONNECTION_LOST = 3,      /* profile: connection lost */
  ZU_DCM_MSG_RAT_CHANGE = 4,           /* system: info points to a uint32_t RAT */
  ZU_DCM_MSG_DOMAIN_SELECTION = 7,     /* system: info points to ZuDcmDomainSelInfo */
  ZU_DCM_MSG_DATA_SERVICE_CLOSED = 14, /* system: info NULL */
  ZU_DCM_MSG_DATA_SERVICE_READY = 15   /* system: info NULL */
} eDCM_MSG;

/* Radio access technologies, 1 to 14 (the values the library tells apart
 * are named); 0 is no service. */
typedef enum eDCM_RAT {
  ZU_DCM_RAT_NONE = 0,
  ZU_DCM_RAT_GSM = 1,
  ZU_DCM_RAT_GPRS = 2,
  ZU_DCM_RAT_UMTS = 3,
  ZU_DCM_RAT_WLAN = 4,
  ZU_DCM_RAT_WLAN_2 = 6,
  ZU_DCM_RAT_EHRPD = 9,
  ZU_DCM_RAT_LTE = 10,
  ZU_DCM_RAT_HSPA = 13,
  ZU_DCM_RAT_HSPA_PLUS = 14
} eDCM_RAT;

/* The RAT mask of zuDcmGetRatMask: bit n set for RAT n. */
#define ZU_DCM_RAT_MASK_BIT(rat) (1u << (unsigned)(rat))

enum { ZU_DCM_APN_TYPE_IMS = 1, ZU_DCM_APN_TYPE_EMERGENCY = 3, ZU_DCM_APN_TYPE_WLAN = 6 };
enum { ZU_DCM_ADDR_IPV4 = 1, ZU_DCM_ADDR_IPV6 = 2 };
/* The buffer zuDplGetLocalHost writes into. */
enum { ZU_DPL_HOST_BUF_LEN = 64 };

/* The description of a data connection, 116 bytes. */
typedef struct ZuDcmProfileInfo {
  uint32_t eRat;      /* eDCM_RAT */
  char szApn[100];    /* NUL-terminated */
  uint32_t eApnType;  /* ZU_DCM_APN_TYPE_* */
  uint32_t eAddrType; /* ZU_DCM_ADDR_* */
  uint32_t uReserved;
} ZuDcmProfileInfo;

/* States of a profile. */
typedef enum eDCM_PROFILE_STATE {
  ZU_DCM_STATE_IDLE = 0,
  ZU_DCM_STATE_CONNECTING = 1,
  ZU_DCM_STATE_CONNECTED = 2
} eDCM_PROFILE_STATE;

/* A data-connection profile, made by zuDcmCreateProfile and owned by the
 * platform until zuDcmDeleteProfile. The caller touches only pUserData. */
typedef struct ZuDcmProfile {
  uintptr_t uHandle;           /* the platform's */
  void* pUserData;             /* the caller's */
  uint32_t uPdpId;
  uint32_t eState;             /* eDCM_PROFILE_STATE */
  ZuDcmProfileInfo stInfo;     /* copy of the description */
  char szLocalAddr[ZU_DPL_HOST_BUF_LEN]; /* the side's address when last connected */
} ZuDcmProfile;

/* The info of message 7. */
typedef struct ZuDcmDomainSelInfo {
  uint32_t uServingSystem; /* 9 while on LTE, else 0 */
  uint32_t uCallType;      /* bit 0: voice */
  uint32_t uImsPref;       /* bit 0: VoPS */
} ZuDcmDomainSelInfo;

typedef void (*ZuDcmSysCb)(eDCM_MSG msg, void* ud, void* info);
typedef void (*ZuDcmProfileCb)(eDCM_MSG msg, ZuDcmProfile* profile, void* info);

/* Registers the one system-message callback (a later call replaces it, NULL
 * removes it; queued messages of the old one are dropped). When the WWAN
 * side is up, message 15 is posted once. Returns 0. */
int zuDcmRegSysInfo(ZuDcmSysCb cb, void* ud);
/* The serving RAT (dcm.rat, or the one the test kit set). Synchronous.
 * 0 with *rat; 2 no service (RAT 0) or failure; 13 NULL. */
int zuDcmGetServingSystem(eDCM_RAT* rat);
/* Asks for the domain selection: message 7 follows, {9, 1, VoPS} while the
 * RAT is LTE, else {0, 0, 0}. Returns 0. */
int zuDcmGetIMSPrefInfo(void);
/* The device RAT mask: dcm.rat_mask (or the test kit's), else the bit of
 * the serving RAT (ZU_DCM_RAT_MASK_BIT), 0 without service. Synchronous. */
unsigned zuDcmGetRatMask(void);
/* Makes a profile holding a copy of info and a PDP id (1, 2, ...) written to
 * *pdpId; cb receives its profile messages. The side is WLAN for APN type 6
 * or RAT 4 or 6, else WWAN. NULL for a NULL argument or no memory. */
ZuDcmProfile* zuDcmCreateProfile(ZuDcmProfileInfo* info, ZuDcmProfileCb cb, unsigned* pdpId);
/* Requests the connection: message 0 follows when the side is up (also on a
 * connected profile), 2 when it fails, nothing while it is down.
 * 0 requested; 13 unknown profile. */
int zuDcmEstablishPDPConnection(ZuDcmProfile* profile);
/* Releases the connection, without callback; drops its queued messages.
 * 0 released; 13 unknown profile. */
int zuDcmReleasePDPConnection(ZuDcmProfile* profile);
/* Releases and frees the profile and drops its queued messages; the pointer
 * is invalid afterwards. 0 deleted; 13 unknown profile. */
int zuDcmDeleteProfile(ZuDcmProfile* profile);

/* Writes the local address of the profile's side (net.local_address, or
 * net.wlan_local_address for WLAN profiles) into buffer (at least
 * ZU_DPL_HOST_BUF_LEN bytes), without brackets or zone. Any thread.
 * 1 IPv4, 2 IPv6; 0 for a NULL argument or an address that does not parse. */
int zuDplGetLocalHost(char* buffer, ZuDcmProfile* profile);

#ifdef __cplusplus
}
static_assert(sizeof(ZuDcmProfileInfo) == 116, "profile description layout");
static_assert(offsetof(ZuDcmProfileInfo, szApn) == 4, "profile description layout");
static_assert(offsetof(ZuDcmProfileInfo, eApnType) == 104, "profile description layout");
static_assert(offsetof(ZuDcmProfileInfo, eAddrType) == 108, "profile description layout");
static_assert(offsetof(ZuDcmProfileInfo, uReserved) == 112, "profile description layout");
static_assert(offsetof(ZuDcmProfile, pUserData) == sizeof(void*), "profile words");
static_assert(offsetof(ZuDcmProfile, uPdpId) == 2 * sizeof(void*), "profile words");
static_assert(sizeof(ZuDcmDomainSelInfo) == 12, "domain selection layout");
#endif

#endif
