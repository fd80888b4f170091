/* Platform assertion: logs and counts a broken precondition, never ends the
 * process, so the caller can take its failure path. Any thread. */
#ifndef ZU_ASSERT_H
#define ZU_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "ASSERT Failure: text (file:line)" at level 5, module 6052. */
void zuDplAssertFailed(const char* text, const char* file, int line);

#ifdef __cplusplus
}
#endif

#define ZU_ASSERT(expr) \
  ((expr) ? (void)0 : zuDplAssertFailed(#expr, __FILE__, __LINE__))

#endif
