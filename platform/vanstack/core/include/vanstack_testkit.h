/* Test kit of libvanstack, used only by tests. Every call answers -1 and
 * does nothing until the platform kit is enabled (zuDplTestEnable). Calls
 * may come from any thread; callbacks reach the task by posting. Reset with
 * the platform's zuDplTestReset. */
#ifndef VANSTACK_TESTKIT_H
#define VANSTACK_TESTKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The next answers of ZUConfigurationHandler::zuGetConfiguration(request):
 * the given bytes, or "unanswered" when length is negative; bytes NULL with
 * length 0 removes the injection. */
int zuStackTestConfigAnswer(int request, const void* bytes, int length);
/* Subscriptions then raise only the card and power-up callbacks: the test
 * raises the registration callbacks itself. */
int zuStackTestDisableRegistrationClient(void);
/* Raise a callback on every subscribed registration observer. */
int zuStackTestServiceAvailable(int wlan, int status, const char* tags);
int zuStackTestServiceUnAvailable(int wlan, int reason, unsigned short code, const char* text);
int zuStackTestRegistrationStatus(int status);
int zuStackTestGenericRegStatus(int status, const unsigned info[4]);
int zuStackTestCardStatus(int cardStatus);
/* The i-th recorded MethodResponse ("MethodResponse <method>") or
 * RemoveService ("RemoveService <tags>") call: 1 and the text and code, or 0
 * beyond the record. */
int zuStackTestRecordedCall(int i, char* text, unsigned size, unsigned* code);

/* Task only (answers -1 elsewhere): the SIP core's live server
 * transactions, completed ones waiting for Timer J included; 0 when the
 * core does not exist. */
int zuStackTestLiveServerTransactions(void);

#ifdef __cplusplus
}
#endif

#endif
