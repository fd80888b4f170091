/* Call control. This host has no telephony: in production no event fires;
 * the test kit injects every event. Task-only; callbacks are posted. */
#ifndef ZU_CALLCTRL_H
#define ZU_CALLCTRL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZuCallCtrlCbType {
  ZU_CALLCTRL_ORIGINATED = 0,
  ZU_CALLCTRL_INCOMING = 1,
  ZU_CALLCTRL_ANSWERED = 2,
  ZU_CALLCTRL_INVITE_RESPONSE = 3,
  ZU_CALLCTRL_ENDED = 4,
  ZU_CALLCTRL_HOLD = 7,
  ZU_CALLCTRL_ACTIVE = 8,
  ZU_CALLCTRL_MODIFY = 9,
  ZU_CALLCTRL_MODIFY_RESPONSE = 10,
  ZU_CALLCTRL_ANSWER_HOLD_ON = 11,
  ZU_CALLCTRL_ANSWER_HOLD_OFF = 12,
  ZU_CALLCTRL_ANSWER_CALL_WAITING = 13,
  ZU_CALLCTRL_EVENT_14 = 14,
  ZU_CALLCTRL_EVENT_15 = 15,
  ZU_CALLCTRL_ABORT = 16,
  ZU_CALLCTRL_ACK_EVENT = 20, /* an event the client acknowledges */
  ZU_CALLCTRL_OPRT_MODE = 21, /* the operating mode changed; acknowledged too */
  ZU_CALLCTRL_EVENT_22 = 22
} ZuCallCtrlCbType;

/* Operating modes carried by ZU_CALLCTRL_OPRT_MODE. */
enum { ZU_OPRT_MODE_ONLINE = 5, ZU_OPRT_MODE_LOW_POWER = 6 };

/* What zuDplCallCtrlInitialize expects from its one client. */
enum { ZU_CALLCTRL_VERSION = 0x10000, ZU_CALLCTRL_CLIENT_IMS = 6 };
enum { ZU_CALLCTRL_DIGIT_MODE_URI = 2 };

/* 164 bytes, valid during the callback only (callers copy it whole). */
typedef union ZuCallCtrlCbData {
  /* Types 0 and 1. */
  struct {
    char szParty[128]; /* NUL-terminated */
    uint32_t uReserved;
    int32_t eDigitMode; /* ZU_CALLCTRL_DIGIT_MODE_URI: szParty is a URI */
    uint8_t uCallId;
  } stParty;
  /* The other call types: the call id. */
  uint8_t uCallId;
  /* Types 20 and 21. */
  struct {
    uint32_t uValue; /* type 21: the operating mode */
    uint32_t uAckToken; /* passed back to zuDplCallCtrlAckEvent */
  } stAck;
  uint8_t aRaw[164];
} ZuCallCtrlCbData;

typedef void (*ZuCallCtrlCb)(ZuCallCtrlCbType type, ZuCallCtrlCbData* data, void* ud);

/* Registers the one call-control client; its events are posted to cb.
 * A handle (non-zero); 0 for a NULL callback, when a client is already
 * registered, or on failure. */
unsigned zuDplCallCtrlInitialize(unsigned version, unsigned flags, unsigned client, ZuCallCtrlCb cb,
                                 void* ud);
/* Acknowledges an event of type 20 or 21 with its token; recorded.
 * 0 recorded; 13 unknown handle. */
int zuDplCallCtrlAckEvent(unsigned handle, ZuCallCtrlCbType type, unsigned token);
/* Ends the client; no callback runs afterwards, queued ones included.
 * 0 done; 13 unknown handle. */
int zuDplCallCtrlUnInitialize(unsigned handle);

#ifdef __cplusplus
}
static_assert(sizeof(ZuCallCtrlCbData) == 164, "call-control data layout");
static_assert(offsetof(ZuCallCtrlCbData, stParty.uReserved) == 128, "call-control data layout");
static_assert(offsetof(ZuCallCtrlCbData, stParty.eDigitMode) == 132, "call-control data layout");
static_assert(offsetof(ZuCallCtrlCbData, stParty.uCallId) == 136, "call-control data layout");
static_assert(offsetof(ZuCallCtrlCbData, stAck.uAckToken) == 4, "call-control data layout");
#endif

#endif
