#include "products/native/lai_rows.h"

#include "platform/system/cpu_features.h"

namespace {

using quel::HasAvx2;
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

// The same loop for processors with AVX2.
#include "platform/imgproc/avx2_region_begin.inc"
#define QUEL_LAI_ROW_SET wide
#include "products/native/lai_row_set.inc"
#undef QUEL_LAI_ROW_SET
#include "platform/imgproc/avx2_region_end.inc"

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
