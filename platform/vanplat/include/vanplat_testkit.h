/* Test kit of libvanplat: used only by tests. Every call answers -1 and does
 * nothing until zuDplTestEnable() has been called (before zuDplInitialize).
 * Kit calls may come from any thread. */
#ifndef VANPLAT_TESTKIT_H
#define VANPLAT_TESTKIT_H

#include "zu_callctrl.h"
#include "zu_config_group.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations whose next calls can be made to fail. */
typedef enum ZuKitOp {
  ZU_KIT_OP_NET_INITIALIZE = 0,
  ZU_KIT_OP_NET_OPEN,
  ZU_KIT_OP_NET_SEND_DATA,
  ZU_KIT_OP_CALLCTRL_INITIALIZE,
  ZU_KIT_OP_REG_NV_CHANGE_IND,
  ZU_KIT_OP_GROUP_GET,
  ZU_KIT_OP_GROUP_SET,
  ZU_KIT_OP_IO_OPEN,
  ZU_KIT_OP_IO_WRITE, /* the write answers 6 (disk full) */
  ZU_KIT_OP_IO_FSSTAT,
  ZU_KIT_OP_DCM_CREATE_PROFILE,
  ZU_KIT_OP_DCM_GET_SERVING_SYSTEM,
  ZU_KIT_OP_COUNT
} ZuKitOp;

int zuDplTestEnable(void);
/* Before zuDplInitialize: no thread is made; the calling thread is the task
 * and runs the loop with the two calls below. */
int zuDplTestSetManualLoop(int on);
/* Runs one queued item (polling descriptors and due timers first): 1 when an
 * item ran, 0 when idle. */
int zuDplTestRunOne(void);
/* Runs items until idle or max items ran; answers the count. */
int zuDplTestRunUntilIdle(int max);
/* Threaded mode: waits up to realMs for an empty queue; 0 idle, 1 timed out. */
int zuDplTestWaitIdle(int realMs);

/* Before start: replace the clock (default 2024-01-01T00:00:00Z, UTC). */
int zuDplTestUseVirtualClock(unsigned long long startEpochMs, int zoneMinutes);
/* Moves the virtual clock to each due deadline in turn, running that timer
 * and everything it queues until idle, then stops at the target. */
int zuDplTestAdvanceClock(unsigned long long ms);

/* The next n posts answer 0. */
int zuDplTestRefuseNextPosts(int n);
/* Items dropped because the task had ended. */
int zuDplTestDroppedItems(void);

/* The n-th allocation from now fails (1 = the next; 0 disarms). */
int zuDplTestFailAllocation(int n);
/* Blocks allocated by __malloc/__strdup and not yet freed by __free. */
long zuDplTestLiveBlocks(void);
/* Allocations made through __malloc/__strdup, and those of platform
 * operations seen by zuDplTestPlatformAllocation, since the last reset. */
long zuDplTestAllocationCount(void);
/* For a test program's replacement of the global operator new: 0 when the
 * allocation is not made inside a platform operation (or the kit is off);
 * otherwise it counts as one allocation for zuDplTestFailAllocation and
 * zuDplTestAllocationCount, and the answer is -1 when it must fail (throw
 * std::bad_alloc, or NULL for the nothrow forms), else 1. Each platform
 * operation catches the failure and answers its documented failure value. */
int zuDplTestPlatformAllocation(void);

/* The n-th next call of op fails (1 = the next; 0 disarms). */
int zuDplTestFailNext(ZuKitOp op, int n);

/* Replaces the exit step; zuDplExitProcess then returns. */
int zuDplTestSetExitHook(void (*hook)(int status));
/* The status of the last zuDplExitProcess, -1 when none. */
int zuDplTestLastExitStatus(void);

/* Before start: a setting over the file. value NULL removes the override. */
int zuDplTestSetSetting(const char* key, const char* value);

/* Log capture: lines after masking, without the time stamp prefix. */
int zuDplTestCaptureLog(int on);
/* The i-th captured line, or NULL. Valid until the next capture call. */
const char* zuDplTestLogLine(int i);
int zuDplTestLogLineCount(void);
/* Index of the first captured line containing text, or -1. */
int zuDplTestLogFind(const char* text);
/* Assertions raised since the last reset. */
int zuDplTestAssertCount(void);

/* Ends the task, destroys the registry and its objects, drops queued items,
 * timers and watches, clears registrations, counters, fault settings and
 * in-memory items (reporting the tracker first when memlog.report_at_stop
 * is 1). The kit stays enabled. */
int zuDplTestReset(void);

/* Data connections and radio. Sides and outcomes: */
enum { ZU_DCM_SIDE_WWAN = 0, ZU_DCM_SIDE_WLAN = 1 };
enum { ZU_DCM_OUTCOME_UP = 0, ZU_DCM_OUTCOME_DOWN = 1, ZU_DCM_OUTCOME_FAIL = 2 };
/* The outcome of later connection requests on side, over dcm.wwan/dcm.wlan. */
int zuDplTestDcmSetOutcome(int side, int outcome);
/* Posts profile message msg (0 to 3) to the live profiles of side; answers
 * how many it reached (a message 0 completes a request left pending while
 * the side was down). */
int zuDplTestDcmProfileMessage(int side, int msg);
/* Posts system message msg; info is copied by the message's shape (a
 * uint32_t RAT for 4, ZuDcmDomainSelInfo for 7; ignored otherwise).
 * 0 posted, 1 no registration. */
int zuDplTestDcmSysMessage(int msg, const void* info);
/* Sets the serving RAT (0 = no service) and posts message 4 with it. */
int zuDplTestDcmSetRat(unsigned rat);
/* The RAT mask zuDcmGetRatMask answers, over dcm.rat_mask. */
int zuDplTestDcmSetRatMask(unsigned mask);
/* The VoPS bit of message 7, over dcm.vops. */
int zuDplTestDcmSetVoPS(unsigned vops);
/* The local address of side, over net.local_address or
 * net.wlan_local_address; NULL removes it. */
int zuDplTestSetLocalAddress(int side, const char* text);

/* Call control: posts an event to the client (data copied; NULL gives a
 * zero record). 0 posted, 1 no client. */
int zuDplTestCallCtrlEvent(int type, const ZuCallCtrlCbData* data);
/* The number of acknowledgements recorded; fills *type and *token (either
 * may be NULL) with the i-th when it exists. */
int zuDplTestCallCtrlAcks(int i, int* type, unsigned* token);

/* NV: raises the indication of item, as an outside writer would. Answers
 * how many registrations it was posted to. */
int zuDplTestNvChanged(eZu_ims_Config_items item);
/* For the kits of the layers above: hook runs at every zuDplTestReset, after
 * the task has ended. Answers 0 (any time, also before zuDplTestEnable, so a
 * library can register at load); NULL is refused with -1. */
int zuDplTestRegisterResetHook(void (*hook)(void));
/* 1 once zuDplTestEnable() has been called, else 0. */
int zuDplTestIsEnabled(void);

#ifdef __cplusplus
}
#endif

#endif
