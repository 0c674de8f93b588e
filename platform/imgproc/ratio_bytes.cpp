/*
 * Computes a FilledRatio over UInt16 samples and stores it as bytes in one pass, sixteen pixels at
 * a time. PickRatioByteLoop turns the comparison, the scale order and the fill inputs into
 * template arguments, so the chosen loop decides none of them per pixel. Pixels short of a full
 * sixteen go through the separate ratio loop and Byte store.
 */
#include "platform/imgproc/ratio_bytes.h"

#include "platform/system/cpu_features.h"

#include <immintrin.h>

#include "platform/imgproc/sample_loops.h"

namespace quel::imgproc {
namespace {

#include "platform/imgproc/avx2_region_begin.inc"
#include "platform/imgproc/byte_pack_wide.inc"

// Reads exactly eight bytes, the four samples from index `at`. Zero extension keeps samples above
// 32767 positive, and a double holds each 16-bit value exactly.
inline __m256d FourSamples(const unsigned char* samples, int at) {
  const __m128i u16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 2 * at));
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(u16));
}

// The comparisons as the operator loops compute them: ordered but for "not equal", which holds
// for NaN as C++'s != does.
template <int Predicate, bool ScaleFirst, bool OnPair>
void RatioBytes(int n, const unsigned char* const samples[4], const FilledRatio& r,
                unsigned char* out) {
  // On the pair, a is x and b is y, so the fill values trade places when fillInput[0] is y: with
  // fillInput {y, x} and fill {0, 255}, x is tested against 255 and y against 0.
  const bool swapped = OnPair && r.fillInput[0] != r.x;
  const __m256d limit = _mm256_set1_pd(r.limit), clamp = _mm256_set1_pd(r.clampValue);
  const __m256d scale = _mm256_set1_pd(r.scale), fillValue = _mm256_set1_pd(r.fillValue);
  const __m256d fillA = _mm256_set1_pd(r.fill[swapped ? 1 : 0]);
  const __m256d fillB = _mm256_set1_pd(r.fill[swapped ? 0 : 1]);
  auto four = [&](int at) {
    const __m256d x = FourSamples(samples[0], at), y = FourSamples(samples[1], at);
    const __m256d d = _mm256_sub_pd(x, y);
    const __m256d q = _mm256_div_pd(d, _mm256_add_pd(x, y));
    const __m256d scaled = ScaleFirst ? _mm256_mul_pd(scale, q) : _mm256_mul_pd(q, scale);
    const __m256d ratio = _mm256_blendv_pd(scaled, clamp, _mm256_cmp_pd(d, limit, Predicate));
    const __m256d a = OnPair ? x : FourSamples(samples[2], at);
    const __m256d b = OnPair ? y : FourSamples(samples[3], at);
    const __m256d filled = _mm256_or_pd(_mm256_cmp_pd(a, fillA, _CMP_EQ_OQ),
                                        _mm256_cmp_pd(b, fillB, _CMP_EQ_OQ));
    // Blended last, so that a fill overrides both the clamp and the NaN of 0 / 0.
    return wide_pack::FourBytes(_mm256_blendv_pd(ratio, fillValue, filled));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    wide_pack::StoreSixteen(four(i), four(i + 4), four(i + 8), four(i + 12), out + i);
  }
  if (i == n) return;
  // The tail through the two loops this one stands for.
  double values[16];
  const unsigned char* const rest[4] = {samples[0] + 2 * i, samples[1] + 2 * i,
                                        samples[2] + 2 * i, samples[3] + 2 * i};
  // At most 15 pixels are left, which `values` can hold. Samples are two bytes each, hence the 2 *
  // i above.
  PickRatioLoopFrom(true, QVRS_UInt16, r)(n - i, rest, r, values);
  PickStoreFrom(true, QVRS_Byte)(n - i, values, out + i);
}

#include "platform/imgproc/avx2_region_end.inc"

template <int Predicate>
RatioByteLoop PickOf(const FilledRatio& r, bool onPair) {
  if (onPair) return r.scaleFirst ? &RatioBytes<Predicate, true, true> : &RatioBytes<Predicate, false, true>;
  return r.scaleFirst ? &RatioBytes<Predicate, true, false> : &RatioBytes<Predicate, false, false>;
}

}  // namespace

RatioByteLoop PickRatioByteLoop(QVRSDataType inputType, const FilledRatio& r) {
  if (!HasAvx2() || inputType != QVRS_UInt16) return nullptr;
  const bool onPair = r.FillsOnPair();
  switch (r.cmp) {
    case Op::kEq: return PickOf<_CMP_EQ_OQ>(r, onPair);
    case Op::kNe: return PickOf<_CMP_NEQ_UQ>(r, onPair);
    case Op::kLt: return PickOf<_CMP_LT_OQ>(r, onPair);
    case Op::kGt: return PickOf<_CMP_GT_OQ>(r, onPair);
    case Op::kLe: return PickOf<_CMP_LE_OQ>(r, onPair);
    case Op::kGe: return PickOf<_CMP_GE_OQ>(r, onPair);
    default: return nullptr;
  }
}

}  // namespace quel::imgproc
