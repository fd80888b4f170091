/* Start, stop, status and alarm timers of the RCS library. */
#ifndef KRCSAPI_H
#define KRCSAPI_H

#include <stdint.h>

#ifndef KRCS_API
#define KRCS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The service status given to the host's status callback. */
typedef enum RcsStatus {
  RCS_STATUS_INITIAL = 0,
  RCS_STATUS_TASK_UP = 1,
  RCS_STATUS_DATA_SERVICE_CLOSED = 2,
  RCS_STATUS_DATA_SERVICE_READY = 3
} RcsStatus;

/* The host's alarm timers: start an alarm for a duration under a handle
 * (slot points to a word the host may fill with its own reference), and
 * stop the alarm of a handle. The host reports expiry with
 * KRcsAMTimerExpired. */
typedef struct JNI_AM_TIMER_ST {
  int (*pStartTimer)(unsigned int duration, void* handle, void** slot);
  void (*pStopTimer)(void* handle);
} JNI_AM_TIMER_ST;

typedef struct RcsStartParams {
  void (*pStatusListener)(unsigned int status);
  JNI_AM_TIMER_ST* pTimerFns;
} RcsStartParams;

/* Starts the library: asks the platform for its task, on which the root
 * object is started; the status callback then hears 1 (started) or 0.
 * Asynchronous; returns 1. */
KRCS_API int KRcsStartRCSService(RcsStartParams* params);
/* Stops the library: on the task every service is deleted and the process
 * ends with exit status 255. Synchronous; returns 1 only when the stop could
 * not be carried to the task. */
KRCS_API int KRcsStopRCSService(void);
/* The current RcsStatus (0 before any start). Runs on the caller's thread
 * without a command; returns the status. */
KRCS_API unsigned char KRcsIsRCSServiceStarted(void);
/* Reports the expiry of an alarm started through the host's start function.
 * Asynchronous (any thread); returns 1 when queued, 0 when not. */
KRCS_API int KRcsAMTimerExpired(void* handle);
/* Starts an alarm through the host's start function; the callback runs on
 * the task at expiry, once. Returns the handle, or 0 when it failed. */
KRCS_API void* RcsStartTimer(unsigned int duration, void* userData,
                             void (*callback)(void* handle, void* userData));
/* Stops an alarm: the host's stop function is called and the callback will
 * not run. A handle of 0 is ignored. Returns nothing. */
KRCS_API void RcsStopTimer(void* handle);
/* Passes a status straight to the host's status callback, without recording
 * it. Returns nothing. */
KRCS_API void rcs_init_status_listener(unsigned int status);

#ifdef __cplusplus
}
#endif

#endif
