/* The platform task: one thread running an event loop of posted calls,
 * timers and descriptor watches. Operations marked "any thread" may be
 * called from host threads; all others are task-only. */
#ifndef ZU_TASK_H
#define ZU_TASK_H

#ifdef __cplusplus
class Globals;
/* Base of the start-up object. The platform calls InitServiceModules(0) once,
 * as the first item of a new task; the reserved virtuals are never called. */
class ZuAppInit {
 public:
  virtual ~ZuAppInit();
  virtual void InitServiceModules(int param);
  virtual void AppInitReserved1();
  virtual void AppInitReserved2();
};
extern "C" {
#else
typedef struct Globals Globals;
typedef struct ZuAppInit ZuAppInit;
#endif

/* Records the application id for log lines; optional; returns 0. Any thread. */
int zuDplInitTaskInfo(int flags, int appId);
/* Starts the task (or reuses the running one) and queues
 * app->InitServiceModules(0). 0 done, 13 NULL app, 2 an object is already
 * registered or the task has ended, 5 the thread could not be created.
 * Reads the settings file first: a settings error answers 5. Any thread. */
int zuDplInitialize(ZuAppInit* app);
/* Unregisters a start-up object: 0 removed, 2 not registered. Any thread. */
int zuDplRemoveAppInit(ZuAppInit* app);
/* Queues fn(ptr) on the task. 1 queued; 0 refused, and then nothing is
 * queued and ptr stays the caller's. Never runs fn inline. Any thread. */
int zuDplSwitchToDplContext(void (*fn)(void*), void* ptr);
/* 1 on the task thread, else 0. Any thread. */
int zuDplIsInDplContext(void);
/* The task's registry; NULL off the task or without a registry. Any thread. */
Globals* zuDplTlsGet(void);
/* Ends the process after destroying the registry and flushing the log (the
 * test kit may replace the final step, in which case this returns). */
void zuDplExitProcess(int status);
/* Names the settings file before zuDplInitialize: 0 accepted, 2 too late,
 * 13 NULL. Without it VANRICH_SETTINGS is used. Any thread. */
int zuDplSetSettingsFile(const char* path);

/* Called once by libvanstack at load: each task creates its registry before
 * its first item and destroys it when it ends. Any thread. */
int zuDplRegisterTaskRegistry(void* (*create)(void), void (*destroy)(void*));

/* Reactor operations for the layers below the library. Task-only. */
enum { ZU_FD_READ = 1u, ZU_FD_WRITE = 2u, ZU_FD_ERROR = 4u };
/* Level-triggered watch; a watch id > 0, or 0 on failure. At most one queued
 * callback per watch; errors arrive as ZU_FD_READ | ZU_FD_ERROR. */
int zuDplWatchFd(int fd, unsigned events, void (*cb)(int fd, unsigned events, void* ud), void* ud);
/* 0 done, non-zero unknown id or bad events. */
int zuDplModifyFdWatch(int id, unsigned events);
/* After this returns no callback of the watch runs; the fd stays the caller's. */
void zuDplUnwatchFd(int id);

/* One-shot timers on the platform clock. Start restarts a running timer and
 * answers 0; a timer is not running while its callback runs; stop and
 * destroy drop a queued expiry. Create answers 0 on failure. */
unsigned zuDplTimerCreate(void (*cb)(void* ud), void* ud);
int zuDplTimerStart(unsigned id, unsigned ms);
void zuDplTimerStop(unsigned id);
int zuDplTimerIsRunning(unsigned id);
void zuDplTimerDestroy(unsigned id);

#ifdef __cplusplus
}
#endif

#endif
