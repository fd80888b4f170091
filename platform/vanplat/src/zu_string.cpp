#include "zu_string.h"

#include <climits>
#include <cstring>

#include "zu_assert.h"
#include "zu_log.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of at most max bytes of s, for sources that need not be terminated.
size_t BoundedLength(const char* s, size_t max) {
  const void* end = std::memchr(s, 0, max);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - s) : max;
}

// The copy of __strlcpy and __strlncpy: srcLen bytes are available at src.
size_t CopyBounded(char* dst, const char* src, size_t srcLen, size_t size) {
  if (size == 0) return srcLen;
  size_t n = srcLen < size - 1 ? srcLen : size - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return srcLen;
}

size_t AppendBounded(char* dst, const char* src, size_t srcLen, size_t size) {
  size_t dstLen = BoundedLength(dst, size);
  if (dstLen == size) return size + srcLen;
  size_t room = size - dstLen - 1;
  size_t n = srcLen < room ? srcLen : room;
  std::memmove(dst + dstLen, src, n);
  dst[dstLen + n] = '\0';
  return dstLen + srcLen;
}

thread_local char* t_tokenNext = nullptr;

}  // namespace

extern "C" {

void* __memset(void* dst, int c, size_t n) {
  if (n == 0) return dst;
  if (!dst) {
    ZU_ASSERT(dst != nullptr);
    return nullptr;
  }
  return std::memset(dst, c, n);
}

void* __memcpy(void* dst, const void* src, size_t n) {
  if (n == 0) return dst;
  if (!dst || !src) {
    ZU_ASSERT(dst != nullptr && src != nullptr);
    return nullptr;
  }
  // memmove: an overlapping copy is a caller's bug, but must not be UB here.
  return std::memmove(dst, src, n);
}

int __memcmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  if (!a || !b) {
    ZU_ASSERT(a != nullptr && b != nullptr);
    return 0;
  }
  return std::memcmp(a, b, n);
}

void* __memchr(const void* s, int c, size_t n) {
  if (n == 0) return nullptr;
  if (!s) {
    ZU_ASSERT(s != nullptr);
    return nullptr;
  }
  return const_cast<void*>(std::memchr(s, c, n));
}

size_t __strlen(const char* s) {
  if (!s) {
    ZU_ASSERT(s != nullptr);
    return 0;
  }
  return std::strlen(s);
}

int __strcmp(const char* a, const char* b) {
  if (!a || !b) {
    ZU_ASSERT(a != nullptr && b != nullptr);
    return 0;
  }
  return std::strcmp(a, b);
}

int __strncmp(const char* a, const char* b, size_t n) {
  if (n == 0) return 0;
  if (!a || !b) {
    ZU_ASSERT(a != nullptr && b != nullptr);
    return 0;
  }
  return std::strncmp(a, b, n);
}

char* __strstr(const char* haystack, const char* needle) {
  if (!haystack || !needle) {
    ZU_ASSERT(haystack != nullptr && needle != nullptr);
    return nullptr;
  }
  return const_cast<char*>(std::strstr(haystack, needle));
}

char* __strchr(const char* s, int c) {
  if (!s) {
    ZU_ASSERT(s != nullptr);
    return nullptr;
  }
  return const_cast<char*>(std::strchr(s, c));
}

char* __strtok(char* s, const char* delim) {
  if (!delim) {
    ZU_ASSERT(delim != nullptr);
    return nullptr;
  }
  // A NULL s continues the previous text of this thread; none left gives NULL.
  if (!s && !t_tokenNext) return nullptr;
  return strtok_r(s, delim, &t_tokenNext);
}

int __atoi(const char* s) {
  if (!s) return 0;
  while (IsSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  // Accumulate the magnitude with a ceiling so that no digit string overflows.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int __stricmp(const char* a, const char* b) {
  if (!a || !b) {
    ZU_ASSERT(a != nullptr && b != nullptr);
    return 0;
  }
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(AsciiLower(*a));
    unsigned char cb = static_cast<unsigned char>(AsciiLower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

size_t __strlcpy(char* dst, const char* src, size_t size) {
  if (!src || (!dst && size > 0)) {
    ZU_ASSERT(src != nullptr && (dst != nullptr || size == 0));
    return 0;
  }
  return CopyBounded(dst, src, std::strlen(src), size);
}

size_t __strlcat(char* dst, const char* src, size_t size) {
  if (!src || (!dst && size > 0)) {
    ZU_ASSERT(src != nullptr && (dst != nullptr || size == 0));
    return 0;
  }
  return AppendBounded(dst, src, std::strlen(src), size);
}

size_t __strlncpy(char* dst, const char* src, size_t size, size_t count) {
  if ((!src && count > 0) || (!dst && size > 0)) {
    ZU_ASSERT((src != nullptr || count == 0) && (dst != nullptr || size == 0));
    return 0;
  }
  return CopyBounded(dst, src, count ? BoundedLength(src, count) : 0, size);
}

size_t __strlncat(char* dst, const char* src, size_t size, size_t count) {
  if ((!src && count > 0) || (!dst && size > 0)) {
    ZU_ASSERT((src != nullptr || count == 0) && (dst != nullptr || size == 0));
    return 0;
  }
  return AppendBounded(dst, src, count ? BoundedLength(src, count) : 0, size);
}

char* __itoaL(long value, char* buffer, int radix, size_t size) {
  if (!buffer) {
    ZU_ASSERT(buffer != nullptr);
    return nullptr;
  }
  if (radix < 2 || radix > 36) {
    ZU_ASSERT(radix >= 2 && radix <= 36);
    if (size > 0) buffer[0] = '\0';
    return nullptr;
  }
  // Other radixes show the two's-complement bits, as the C library's itoa does.
  bool negative = radix == 10 && value < 0;
  unsigned long magnitude = static_cast<unsigned long>(value);
  if (negative) magnitude = 0ul - magnitude;  // well defined for LONG_MIN too
  char reversed[sizeof(long) * CHAR_BIT + 1];
  size_t n = 0;
  do {
    unsigned long digit = magnitude % static_cast<unsigned long>(radix);
    reversed[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= static_cast<unsigned long>(radix);
  } while (magnitude != 0);
  if (negative) reversed[n++] = '-';
  if (n + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  buffer[n] = '\0';
  return buffer;
}

char* zuDplStrToUpper(char* text) {
  if (!text) {
    ZU_ASSERT(text != nullptr);
    return nullptr;
  }
  for (char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

size_t zuDplMemscpy(void* dst, size_t dstSize, const void* src, size_t count) {
  if (count == 0) return 0;
  if (dstSize < count) {
    // One malformed item must not take the host down: refuse, log, go on.
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "zuDplMemscpy - dst buffer size less than source size");
    return 0;
  }
  if (!dst || !src) {
    ZU_ASSERT(dst != nullptr && src != nullptr);
    return 0;
  }
  std::memmove(dst, src, count);
  return count;
}

}  // extern "C"
