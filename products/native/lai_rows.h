// The per-cell LAI rule from red and NIR over whole rows: each cell gets a slot of the table
// (an NDVI row and a land-cover class, or 0, or no data), which the caller turns into values of
// the output's type once per slot rather than once per cell.
#pragma once

#include <cstdint>

namespace quel {

constexpr int kLaiRowSlots = 20;      // NDVI rows of the table
constexpr int kLaiClassSlots = 8;     // classes 0..6 (0: outside 1..6), padded
constexpr int kLaiZeroSlot = kLaiRowSlots * kLaiClassSlots;  // no table row: 0
constexpr int kLaiNoDataSlot = kLaiZeroSlot + 1;              // a fill sample: no data
constexpr int kLaiSlots = kLaiNoDataSlot + 1;

// The slot of `count` cells from red and NIR samples (65535 is the fill) and each cell's class.
// The widest instruction set the processor offers is used; every set gives the same slots, and
// float samples the slots of the same values as doubles.
void LaiSlots(const double* red, const double* nir, const int32_t* classes, int count,
              int32_t* slots);
void LaiSlots(const float* red, const float* nir, const int32_t* classes, int count,
              int32_t* slots);
// The same from a chosen set: wide (AVX2) or baseline. Wide needs an AVX2 processor.
void LaiSlotsFrom(bool wide, const double* red, const double* nir, const int32_t* classes,
                  int count, int32_t* slots);
void LaiSlotsFrom(bool wide, const float* red, const float* nir, const int32_t* classes,
                  int count, int32_t* slots);

}  // namespace quel
