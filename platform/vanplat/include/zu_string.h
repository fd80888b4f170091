/* String and memory functions of the platform. They behave as their C
 * namesakes, except that a NULL pointer (undefined in C, unless the length
 * is zero) raises the platform assertion and gives 0, NULL or an empty
 * result instead of crashing. Any thread. */
#ifndef ZU_STRING_H
#define ZU_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills n bytes of dst with c; returns dst. */
void* __memset(void* dst, int c, size_t n);
/* Copies n bytes; returns dst. Overlapping ranges are copied as memmove does. */
void* __memcpy(void* dst, const void* src, size_t n);
/* Compares n bytes; sign as memcmp. */
int __memcmp(const void* a, const void* b, size_t n);
/* The first byte c within n bytes of s, or NULL. */
void* __memchr(const void* s, int c, size_t n);
/* Length of s; 0 for NULL. */
size_t __strlen(const char* s);
/* Compares two texts; sign as strcmp. */
int __strcmp(const char* a, const char* b);
/* Compares at most n bytes; sign as strncmp. */
int __strncmp(const char* a, const char* b, size_t n);
/* The first occurrence of needle in haystack, or NULL. */
char* __strstr(const char* haystack, const char* needle);
/* The first c in s (the terminator for c 0), or NULL. */
char* __strchr(const char* s, int c);
/* As strtok, with its position kept per thread. */
char* __strtok(char* s, const char* delim);
/* Optional spaces and sign, then leading decimal digits, clamped to
 * INT_MIN..INT_MAX; 0 for NULL or when no digit follows. */
int __atoi(const char* s);
/* ASCII case-insensitive compare; sign as strcmp. */
int __stricmp(const char* a, const char* b);

/* Copies at most size-1 bytes of src and terminates (size 0 writes nothing).
 * Returns strlen(src); a result >= size means the copy was truncated. */
size_t __strlcpy(char* dst, const char* src, size_t size);
/* Appends src within size bytes and terminates; returns the length it tried
 * to create. When dst holds no NUL within size, writes nothing and returns
 * size + strlen(src). */
size_t __strlcat(char* dst, const char* src, size_t size);
/* As __strlcpy, reading at most count bytes of src. */
size_t __strlncpy(char* dst, const char* src, size_t size, size_t count);
/* As __strlcat, reading at most count bytes of src. */
size_t __strlncat(char* dst, const char* src, size_t size, size_t count);

/* Writes value in radix 2..36 ("-" only in radix 10) and returns buffer.
 * When the text and its NUL do not fit, writes "" (size > 0) and returns NULL. */
char* __itoaL(long value, char* buffer, int radix, size_t size);
/* Upper-cases the ASCII letters of text in place; returns text. */
char* zuDplStrToUpper(char* text);
/* Copies count bytes and returns count. When dstSize < count it logs an
 * alert, copies nothing and returns 0, so the caller keeps its defaults. */
size_t zuDplMemscpy(void* dst, size_t dstSize, const void* src, size_t count);

#ifdef __cplusplus
}
#endif

#endif
