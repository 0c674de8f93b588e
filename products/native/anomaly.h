// Anomaly index: a current image minus a reference image over their common area, with the
// special values of either image passed through.
#pragma once

#include <cstdint>

#include "products/native/geo_raster_window.h"

struct AnomalySettings {
  double current_scale = 1.0;
  double current_offset = 0.0;
  double reference_scale = 1.0;
  double reference_offset = 0.0;
  double nodata = 253.0;
  double water = 254.0;
  double cloud = 255.0;
};

namespace quel {
// The output block size.
constexpr int kAnomalyBlock = 512;
}  // namespace quel

// Fills the attached output block by block. 0 done; -1 for an empty output, a missing buffer,
// a refused write or a stop (the output keeps the block rows written so far).
int32_t ComputeAnomaly(CGeoRasterWindow* current, CGeoRasterWindow* reference,
                       CGeoRasterWindow* output, const AnomalySettings* settings);
