#include "MsrpSyntax.h"

#include <algorithm>

namespace vanstack::msrp_syntax {

namespace {

constexpr size_t kRun = 7;  // the dashes of an end line

// Whether p[i], ..., p[i + 6] are all dashes.
bool RunAt(const char* p, size_t i) {
  for (size_t k = 0; k < kRun; ++k) {
    if (p[i + k] != '-') return false;
  }
  return true;
}

// Every run of seven dashes holds a whole four-byte word of dashes (counted
// from p), which starts at most three bytes after the run. So only words
// are tested, and a run is looked for only around a word of dashes: the
// first run starting in [w - 3, w] for the word at w, in order.
size_t RunAroundWord(const char* p, size_t w, size_t n) {
  for (size_t i = w >= 3 ? w - 3 : 0; i <= w; ++i) {
    if (i + kRun <= n && RunAt(p, i)) return i;
  }
  return n;
}

size_t FindDashRunWords(const char* p, size_t from, size_t n) {
  for (size_t w = from; w + 4 <= n; w += 4) {
    if (p[w] == '-' && p[w + 1] == '-' && p[w + 2] == '-' && p[w + 3] == '-') {
      size_t i = RunAroundWord(p, w, n);
      if (i < n) return i;
    }
  }
  return n;
}

#ifdef VANSTACK_MSRP_X86
// Each step tests 32 words (128 bytes) at once; a step with a word of
// dashes is looked at word by word.
__attribute__((target("avx2"))) size_t FindDashRunAvx2(const char* p, size_t n) {
  const __m256i dashes = _mm256_set1_epi8('-');
  size_t w = 0;
  for (; w + 128 <= n; w += 128) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p + w);
    __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_loadu_si256(v), dashes),
                        _mm256_cmpeq_epi32(_mm256_loadu_si256(v + 1), dashes)),
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_loadu_si256(v + 2), dashes),
                        _mm256_cmpeq_epi32(_mm256_loadu_si256(v + 3), dashes)));
    if (_mm256_testz_si256(any, any)) continue;
    size_t i = FindDashRunWords(p, w, std::min(n, w + 128 + kRun - 1));
    // A run found here starts in this step's words or up to three bytes
    // before them; one that starts later is found by a later step.
    if (i < n && i < w + 128) return i;
  }
  return FindDashRunWords(p, w, n);
}

size_t FindDashRunSse2(const char* p, size_t n) {
  const __m128i dashes = _mm_set1_epi8('-');
  size_t w = 0;
  for (; w + 64 <= n; w += 64) {
    const __m128i* v = reinterpret_cast<const __m128i*>(p + w);
    __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(v), dashes),
                                            _mm_cmpeq_epi32(_mm_loadu_si128(v + 1), dashes)),
                               _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(v + 2), dashes),
                                            _mm_cmpeq_epi32(_mm_loadu_si128(v + 3), dashes)));
    if (_mm_movemask_epi8(any) == 0) continue;
    size_t i = FindDashRunWords(p, w, std::min(n, w + 64 + kRun - 1));
    if (i < n && i < w + 64) return i;
  }
  return FindDashRunWords(p, w, n);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

size_t FindDashRun(const char* p, size_t n) {
#ifdef VANSTACK_MSRP_X86
  return HaveAvx2() ? FindDashRunAvx2(p, n) : FindDashRunSse2(p, n);
#else
  return FindDashRunWords(p, 0, n);
#endif
}

}  // namespace vanstack::msrp_syntax
