#include "products/native/lai_rows.h"

namespace {

using quel::kLaiClassSlots;
using quel::kLaiNoDataSlot;
using quel::kLaiRowSlots;
using quel::kLaiZeroSlot;

// The loop computes both sides of its choices so that it vectorises (with AVX2; the baseline set
// stays scalar): that only changes which floating-point exception flags may be raised, which
// nothing here reads, never a slot.
#pragma GCC optimize("no-trapping-math")

#define QUEL_LAI_ROW_SET baseline
#include "products/native/lai_row_set.inc"
#undef QUEL_LAI_ROW_SET

// The same loop for processors with AVX2. FMA stays off, so every operation rounds exactly as
// the baseline set does.
#pragma GCC push_options
#pragma GCC target("avx2")
#define QUEL_LAI_ROW_SET wide
#include "products/native/lai_row_set.inc"
#undef QUEL_LAI_ROW_SET
#pragma GCC pop_options

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <typename Sample>
void SlotsFrom(bool wideSet, const Sample* red, const Sample* nir, const int32_t* classes,
               int count, int32_t* slots) {
  if (wideSet) {
    wide::Slots(red, nir, classes, count, slots);
  } else {
    baseline::Slots(red, nir, classes, count, slots);
  }
}

}  // namespace

void quel::LaiSlotsFrom(bool wideSet, const double* red, const double* nir,
                        const int32_t* classes, int count, int32_t* slots) {
  SlotsFrom(wideSet, red, nir, classes, count, slots);
}

void quel::LaiSlotsFrom(bool wideSet, const float* red, const float* nir,
                        const int32_t* classes, int count, int32_t* slots) {
  SlotsFrom(wideSet, red, nir, classes, count, slots);
}

void quel::LaiSlots(const double* red, const double* nir, const int32_t* classes, int count,
                    int32_t* slots) {
  SlotsFrom(HasAvx2(), red, nir, classes, count, slots);
}

void quel::LaiSlots(const float* red, const float* nir, const int32_t* classes, int count,
                    int32_t* slots) {
  SlotsFrom(HasAvx2(), red, nir, classes, count, slots);
}
