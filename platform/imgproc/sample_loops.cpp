#include "platform/imgproc/sample_loops.h"

#include <immintrin.h>

namespace quel::imgproc {
namespace {

#define QUEL_SAMPLE_SET baseline
#include "platform/imgproc/sample_set.inc"
#undef QUEL_SAMPLE_SET

// FMA stays off, as in the operator loops: the rounding step must round exactly as the
// baseline does.
#pragma GCC push_options
#pragma GCC target("avx2")
#define QUEL_SAMPLE_SET wide
#include "platform/imgproc/sample_set.inc"
#undef QUEL_SAMPLE_SET

// The wide Byte store by hand: the compiler's own vector code for the clamp and the narrowing
// costs several times this. max(r, 0) is 0 for NaN, as the rule wants; below zero, x + 0.5
// truncates to 0 as x - 0.5 saturates to it.
inline __m128i FourBytesWide(const double* v) {
  __m256d r = _mm256_add_pd(_mm256_loadu_pd(v), _mm256_set1_pd(0.5));
  r = _mm256_min_pd(_mm256_max_pd(r, _mm256_setzero_pd()), _mm256_set1_pd(255));
  return _mm256_cvttpd_epi32(r);
}

void StoreByteWide(int n, const double* values, unsigned char* samples) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_packus_epi32(FourBytesWide(values + i), FourBytesWide(values + i + 4));
    const __m128i hi =
        _mm_packus_epi32(FourBytesWide(values + i + 8), FourBytesWide(values + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_packus_epi16(lo, hi));
  }
  wide::PickStore(QVRS_Byte)(n - i, values + i, samples + i);
}
#pragma GCC pop_options

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

LoadLoop PickLoadFrom(bool wideSet, QVRSDataType type) {
  return wideSet ? wide::PickLoad(type) : baseline::PickLoad(type);
}

StoreLoop PickStoreFrom(bool wideSet, QVRSDataType type) {
  if (wideSet && type == QVRS_Byte) return &StoreByteWide;
  return wideSet ? wide::PickStore(type) : baseline::PickStore(type);
}

LoadLoop PickLoad(QVRSDataType type) { return PickLoadFrom(HasAvx2(), type); }

StoreLoop PickStore(QVRSDataType type) { return PickStoreFrom(HasAvx2(), type); }

}  // namespace quel::imgproc
