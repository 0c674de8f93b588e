// Resampling a strip of output rows for every layer at once: each cell's taps (its nearest
// pixel, the kernel's pixels and weights) are worked out once and applied to all layers, and
// the values land directly in the output's representation.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// One strip of every layer, as the output stores it: Float32 with -phyc (fill 65535), else
// counts rounded into 0..32767 (65535 for fill). Buffers are reused from strip to strip.
struct StripValues {
  int row_begin = 0, rows = 0;
  std::vector<std::vector<float>> physical;
  std::vector<std::vector<uint16_t>> counts;
};

// The swath values of every layer: lines x columns of the swath each, NaN for fill.
using SwathLayers = std::vector<std::vector<float>>;

// Samples every layer at every mapped cell of `map`. Unmapped cells, and cells whose nearest
// pixel is fill, become fill; fill pixels are left out of the other kernels' weights rather
// than blended.
void GatherStrip(const CellMap& map, const SwathLayers& layers, int lines_per_scan, int columns,
                 Kernel kernel, bool physical, StripValues* out, WorkerPool& pool);

}  // namespace swath2grid
