/* Allocation tracker: every manager, session, timer, codec, posted event and
 * list node of the library is recorded by category while it lives. Any
 * thread; never fails; its own storage does not use __malloc. */
#ifndef ZU_MEMLOG_H
#define ZU_MEMLOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TYMEMLOG_CAT_CD = 9,
  TYMEMLOG_CAT_IM = 10,
  TYMEMLOG_CAT_FT = 11,
  TYMEMLOG_CAT_IS = 12,
  TYMEMLOG_CAT_CORE = 13,
  TYMEMLOG_CAT_XML = 14,
  TYMEMLOG_CAT_SM = 15,
  TYMEMLOG_CAT_OTHER = 32 /* every category above 31 is counted here */
};

void tymemlog_add(unsigned category, const char* file, int line, void* ptr, unsigned size);
void tymemlog_remove(unsigned category, void* ptr);
/* Records outstanding in one category (0..31, or 32 for all others). */
unsigned tymemlog_outstanding(unsigned category);
unsigned tymemlog_outstanding_total(void);
/* Double adds, unknown removes and category mismatches seen so far. */
unsigned tymemlog_anomalies(void);
/* One level-4 line per outstanding record (never its contents). */
void tymemlog_report(const char* reason);

#ifdef __cplusplus
}
#endif

#endif
