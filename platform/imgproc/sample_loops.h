// Loops that move samples between a raster's type and the engine's doubles.
//
// Loading widens exactly. Storing converts as the raster library does: integers round half away
// from zero and saturate, NaN becomes 0; Float32 saturates to the infinities beyond its range.
// Every instruction set gives the same bits.
#pragma once

#include "quelRasterData.h"

namespace quel::imgproc {

using LoadLoop = void (*)(int n, const unsigned char* samples, double* out);
using StoreLoop = void (*)(int n, const double* values, unsigned char* samples);

// nullptr for a type that is not a sample type. The widest set the processor offers is used.
LoadLoop PickLoad(QVRSDataType type);
StoreLoop PickStore(QVRSDataType type);

// From a chosen set: wide (AVX2) or baseline. Wide loops need an AVX2 processor.
LoadLoop PickLoadFrom(bool wide, QVRSDataType type);
StoreLoop PickStoreFrom(bool wide, QVRSDataType type);

}  // namespace quel::imgproc
