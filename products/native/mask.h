// Stamping the cloud, water and no-data codes of a mask raster into a product raster.
#pragma once

#include <cstdint>

// The code a mask value stamps: the last enabled entry equal to the value cut toward zero.
// False when no enabled code matches (or the value is not a number).
namespace quel {
bool MaskCodeFor(double maskValue, const int32_t* codes, const int32_t* enabled, int32_t count,
                 double* code);
}  // namespace quel
