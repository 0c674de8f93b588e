// The normalized-difference formula (FilledRatio) from UInt16 samples straight to Byte samples
// on AVX2 processors: the store's rounding runs beside the division, which bounds the loop, in
// place of a pass of its own. The bits are those of the ratio loop followed by the Byte store.
#pragma once

#include "platform/imgproc/kernels.h"

namespace quel::imgproc {

using RatioByteLoop = void (*)(int n, const unsigned char* const samples[4], const FilledRatio& r,
                               unsigned char* out);

// nullptr where the processor lacks AVX2 or the inputs are not UInt16.
RatioByteLoop PickRatioByteLoop(QVRSDataType inputType, const FilledRatio& r);

}  // namespace quel::imgproc
