/*
 * Chooses the loops that turn raster samples into doubles and back. One loop source is included
 * twice, as a baseline and as an AVX2 set, and the Pick functions select between them by processor
 * or by the caller's choice. In the wide set, Byte and Float32 stores are replaced by handwritten
 * loops, which pass their last few values to the set's own store.
 */
#include "platform/imgproc/sample_loops.h"

#include "platform/system/cpu_features.h"

#include <immintrin.h>

namespace quel::imgproc {
namespace {

#define QUEL_SAMPLE_SET baseline
#include "platform/imgproc/sample_set.inc"
#undef QUEL_SAMPLE_SET

#include "platform/imgproc/avx2_region_begin.inc"
#define QUEL_SAMPLE_SET wide
#include "platform/imgproc/sample_set.inc"
#include "platform/imgproc/byte_pack_wide.inc"
#undef QUEL_SAMPLE_SET

// The wide Byte store by hand (byte_pack_wide.inc).
void StoreByteWide(int n, const double* values, unsigned char* samples) {
  using namespace wide_pack;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    StoreSixteen(FourBytes(_mm256_loadu_pd(values + i)), FourBytes(_mm256_loadu_pd(values + i + 4)),
                 FourBytes(_mm256_loadu_pd(values + i + 8)),
                 FourBytes(_mm256_loadu_pd(values + i + 12)), samples + i);
  }
  // Asks the set directly: PickStoreFrom would return this very function and recurse. The call is
  // made even when n is a multiple of 16, with a count of 0.
  wide::PickStore(QVRS_Byte)(n - i, values + i, samples + i);
}
// The wide Float32 store by hand, for the same reason: beyond the float range the library
// gives the infinities where rounding would give the largest float.
void StoreFloat32Wide(int n, const double* values, unsigned char* samples) {
  const __m256d top = _mm256_set1_pd(3.40282346638528859811704183484516925e+38);
  const __m256d bottom = _mm256_set1_pd(-3.40282346638528859811704183484516925e+38);
  const __m256d inf = _mm256_set1_pd(__builtin_inf()), minusInf = _mm256_set1_pd(-__builtin_inf());
  float* out = reinterpret_cast<float*>(samples);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d x = _mm256_loadu_pd(values + i);
    // Both comparisons are ordered, so a NaN fails them and reaches the conversion unchanged.
    x = _mm256_blendv_pd(x, inf, _mm256_cmp_pd(x, top, _CMP_GT_OQ));
    x = _mm256_blendv_pd(x, minusInf, _mm256_cmp_pd(x, bottom, _CMP_LT_OQ));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(x));
  }
  // The offset is in bytes here, while `out` counts floats: for n = 10 the loop stops at i = 8 and
  // the last two values go to byte 32.
  wide::PickStore(QVRS_Float32)(n - i, values + i, samples + i * sizeof(float));
}
#include "platform/imgproc/avx2_region_end.inc"

}  // namespace

LoadLoop PickLoadFrom(bool wideSet, QVRSDataType type) {
  return wideSet ? wide::PickLoad(type) : baseline::PickLoad(type);
}

StoreLoop PickStoreFrom(bool wideSet, QVRSDataType type) {
  if (wideSet && type == QVRS_Byte) return &StoreByteWide;
  if (wideSet && type == QVRS_Float32) return &StoreFloat32Wide;
  return wideSet ? wide::PickStore(type) : baseline::PickStore(type);
}

LoadLoop PickLoad(QVRSDataType type) { return PickLoadFrom(HasAvx2(), type); }

StoreLoop PickStore(QVRSDataType type) { return PickStoreFrom(HasAvx2(), type); }

}  // namespace quel::imgproc
