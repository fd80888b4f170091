/* Memory functions. Thin wrappers over malloc and free with no header, so a
 * block may be released by either family and on another thread than the one
 * that made it. Library code allocates raw blocks only through these, so the
 * test kit's allocation failures reach every path. Any thread. */
#ifndef ZU_MEM_H
#define ZU_MEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block or NULL (no memory, or an injected failure); 0 gives a unique block. */
void* __malloc(size_t n);
/* Frees; NULL is ignored. */
void __free(void* p);
/* A copy of s; NULL for NULL s or no memory (counts as one allocation).
 * The C library and the sanitizer runtimes export a __strdup of their own,
 * which would win the symbol lookup; the platform's has its own link name. */
char* __strdup(const char* s) __asm__("zuDplStrdup");

#ifdef __cplusplus
}
#endif

#endif
