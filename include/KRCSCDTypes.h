/* Capability records of the RCS library: one flag byte per service, as the
 * capability-discovery and presence services exchange them with the host.
 *
 * Ownership: a record returned by KCDService_GetMyCdInfo belongs to the host
 * until it passes it to KCDService_FreeCdInfo; a record handed to a callback
 * is valid only during the call. The extension list is an array of
 * NUL-terminated strings, each a block of its own. */
#ifndef KRCS_CD_TYPES_H
#define KRCS_CD_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The services of the capability word, one bit each. */
typedef enum KRCS_CAPABILITY_BIT {
  KRCS_Registered = 0x1,
  KRCS_IM = 0x2,
  KRCS_IS = 0x4,
  KRCS_FT = 0x8,
  KRCS_VsDuringCS = 0x10,
  KRCS_VS = 0x40,
  KRCS_SP = 0x80,
  KRCS_PRESENCE = 0x100,
  KRCS_VoLTE = 0x200,
  KRCS_VT = 0x400,
  KRCS_GeoPull = 0x800,
  KRCS_GeoPush = 0x1000,
  KRCS_SM = 0x2000,
  KRCS_FTThumb = 0x4000,
  KRCS_FTSnF = 0x8000,
  KRCS_FTHTTP = 0x10000,
  KRCS_SnFGroupChat = 0x20000
} KRCS_CAPABILITY_BIT;

/* The capabilities of one party: each flag 0 or 1. */
typedef struct KRCSCAPABILITIES {
  uint8_t bImSupported;
  uint8_t bFtSupported;
  uint8_t bFtThumbSupported;
  uint8_t bFtSnFSupported;
  uint8_t bFtHttpSupported;
  uint8_t bIsSupported;
  uint8_t bVsDuringCSSupported;
  uint8_t bVsSupported;
  uint8_t bSpSupported;
  uint8_t bCDViaPresenceSupported;
  uint8_t bIPVoiceSupported;
  uint8_t bIPVideoSupported;
  uint8_t bGeoPullFtSupported;
  uint8_t bGeoPullSupported;
  uint8_t bGeoPushSupported;
  uint8_t bSMSupported;
  uint8_t bFullSnFGroupChatSupported;
  /* Further feature tags; NULL with a count of 0 when there are none. */
  char** ppExtensionList;
  uint32_t uExtensionCount;
  /* The platform millisecond clock when the record was made. */
  uint32_t uTime;
} KRCSCAPABILITIES;

/* The capability record of one party. */
typedef struct KRCSCDINFO {
  uint8_t Capable;    /* equal to bImSupported */
  uint8_t Registered; /* the party is registered (answered with a Contact) */
  KRCSCAPABILITIES stCapabilities;
} KRCSCDINFO;

/* What the host's capability-update callback receives. */
typedef struct KRCS_CD_UPDATE_INFO {
  uint32_t uSipResponseCode; /* 200 for an answer, else the final failure code */
  KRCSCDINFO* pCdInfo;
  char* pSdpBody; /* the body that came with the exchange, or NULL */
} KRCS_CD_UPDATE_INFO;

#ifdef __cplusplus
}
#endif

#endif
