#include "MsrpSyntax.h"

namespace vanstack::msrp_syntax {

namespace {

size_t FindDashPairScalar(const char* p, size_t from, size_t n) {
  for (size_t i = from; i + 1 < n; ++i) {
    if (p[i + 1] != '-') {
      ++i;  // p[i + 1] cannot start a pair either
      continue;
    }
    if (p[i] == '-') return i;
  }
  return n;
}

#ifdef VANSTACK_MSRP_X86
__attribute__((target("avx2"))) size_t FindDashPairAvx2(const char* p, size_t n) {
  const __m256i dash = _mm256_set1_epi8('-');
  size_t i = 0;
  // Each step loads 64 bytes once: bit j of m says p[i + j] is a dash, and a
  // pair starts where a bit and the next one are set; the pair starting at
  // the last byte needs p[i + 64].
  for (; i + 65 <= n; i += 64) {
    const uint64_t lo = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), dash)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), dash)));
    const uint64_t m = lo | (hi << 32);
    const uint64_t pairs = m & ((m >> 1) | (static_cast<uint64_t>(p[i + 64] == '-') << 63));
    if (pairs) return i + static_cast<size_t>(__builtin_ctzll(pairs));
  }
  return FindDashPairScalar(p, i, n);
}

size_t FindDashPairSse2(const char* p, size_t n) {
  const __m128i dash = _mm_set1_epi8('-');
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), dash);
    __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1)), dash);
    uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(a, b)));
    if (m) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  return FindDashPairScalar(p, i, n);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

size_t FindDashPair(const char* p, size_t n) {
#ifdef VANSTACK_MSRP_X86
  return HaveAvx2() ? FindDashPairAvx2(p, n) : FindDashPairSse2(p, n);
#else
  return FindDashPairScalar(p, 0, n);
#endif
}

}  // namespace vanstack::msrp_syntax
