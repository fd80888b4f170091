/* Random numbers from the operating system's cryptographic source. When the
 * source cannot be read the platform logs and ends the process (status 70):
 * it never hands out a predictable value. Any thread. */
#ifndef ZU_RANDOM_H
#define ZU_RANDOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Uniform in 0..2147483647. */
int __rand(void);
/* Accepted and ignored: callers that seed with the clock before each draw
 * still get unpredictable values. */
void __srand(unsigned seed);
/* Fills n bytes of buf: 0 filled, 13 NULL buf with n > 0, 5 no source (only
 * when a test replaced the exit step). */
int zuDplGetRandomBytes(void* buf, size_t n);
/* Uniform in 0..n-1 without modulo bias; 0 for n 0. */
unsigned zuDplRandomBelow(unsigned n);

#ifdef __cplusplus
}
#endif

#endif
