// Resampling a strip of output rows for every layer at once: each cell's taps (its nearest
// pixel, the kernel's pixels and weights) are worked out once and applied to all layers, and
// the values land directly in the output's representation.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/layer_values.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/scratch_buffer.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// One strip of every layer, as the output stores it: Float32 with -phyc (fill 65535), else
// counts rounded into 0..32767 (65535 for fill); layer j's cells from j * cells. Buffers are
// reused from strip to strip.
struct StripValues {
  int row_begin = 0, rows = 0;
  size_t cells = 0;
  ScratchBuffer<float> physical;
  ScratchBuffer<uint16_t> counts;
  float* Physical(int j) { return physical.data() + static_cast<size_t>(j) * cells; }
  uint16_t* Counts(int j) { return counts.data() + static_cast<size_t>(j) * cells; }
  const float* Physical(int j) const { return physical.data() + static_cast<size_t>(j) * cells; }
  const uint16_t* Counts(int j) const { return counts.data() + static_cast<size_t>(j) * cells; }
};

// Samples every layer at every mapped cell of `map`. Unmapped cells, and cells whose nearest
// pixel is fill, become fill; fill pixels are left out of the other kernels' weights rather
// than blended.
void GatherStrip(const CellMap& map, const SwathLayers& layers, int lines_per_scan, int columns,
                 Kernel kernel, bool physical, StripValues* out, WorkerPool& pool);

}  // namespace swath2grid
