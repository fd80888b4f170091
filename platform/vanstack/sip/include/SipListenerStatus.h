/* The SIP listener (the UDP socket and TCP listening socket on the SIP
 * address and port) of the task's SIP core. */
#ifndef VANSTACK_SIP_LISTENER_STATUS_H
#define VANSTACK_SIP_LISTENER_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Task only: makes the task's SIP core (opening its listener) when there is
 * none yet. 1 when the listener is open; 0 when it cannot be opened, after a
 * log line naming the address and the reason in words. */
int zuSipOpenListener(void);
/* Any thread: 1 when the last open of the listener failed, with
 * "<address>:<port>: <reason in words>" in reason (cut to size); else 0. */
int zuSipListenerFailure(char* reason, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
