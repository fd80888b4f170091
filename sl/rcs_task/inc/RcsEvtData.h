/* The command record that carries one exported call onto the platform task.
 * Word 0 is the command id, words 1 and 2 the mutex and condition of a
 * synchronous call, words 3 to 9 the arguments and, for a synchronous call,
 * the result (the first word after the last argument). Argument words are
 * pointer-sized: a 32-bit integer, a pointer, or a byte flag in the low bits. */
#ifndef RCS_EVT_DATA_H
#define RCS_EVT_DATA_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RcsEvtData {
  uintptr_t eEvtId;             /* word 0: RcsEvtId, 1..102 */
  pthread_mutex_t stMutex;      /* word 1: synchronous calls only */
  pthread_cond_t stCond;        /* word 2: synchronous calls only */
  uintptr_t rcs_event[7];       /* words 3..9 */
  /* Set under the mutex by the task before it signals, so a spurious
   * wake-up of the waiting caller cannot release a record still in use. */
  int bDone;
  /* 1 when the mutex and the condition were initialised. */
  int bSyncReady;
} RcsEvtData;

/* Word n (3..9) of a record. */
#define RCS_EVT_WORD(rec, n) ((rec)->rcs_event[(n) - 3])

#ifdef __cplusplus
}
#endif

#endif
