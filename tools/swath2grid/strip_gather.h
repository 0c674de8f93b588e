// Resampling a strip of output rows for every layer at once: each cell's taps (its nearest
// pixel, the kernel's pixels and weights) are worked out once and applied to all layers, and
// the values land directly in the output's representation.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/layer_values.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/output_cells.h"
#include "tools/swath2grid/scratch_buffer.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// One strip of every layer, as the output stores it: Float32 with -phyc (fill 65535), else
// counts rounded into 0..32767 (65535 for fill); layer j's cells from j * stride, in `layout`
// (the padding of partial tiles is fill too). Buffers are reused from strip to strip.
struct StripValues {
  int row_begin = 0, rows = 0;
  TileLayout layout;
  // A strip of whole tiles is a multiple of 4 KB; layers that far apart would put the same cell
  // of every layer in the same cache set, and a cell's dozens of values would evict each other.
  static constexpr size_t kLayerGap = 32;
  size_t stride = 0;  // layout.cells() + kLayerGap
  ScratchBuffer<float> physical;
  ScratchBuffer<uint16_t> counts;
  float* Physical(int j) { return physical.data() + static_cast<size_t>(j) * stride; }
  uint16_t* Counts(int j) { return counts.data() + static_cast<size_t>(j) * stride; }
  const float* Physical(int j) const { return physical.data() + static_cast<size_t>(j) * stride; }
  const uint16_t* Counts(int j) const { return counts.data() + static_cast<size_t>(j) * stride; }
};

// Samples every layer at every mapped cell of `map`, a strip of rows `width` cells wide and at
// most kTileCells high. Unmapped cells, and cells whose nearest
// pixel is fill, become fill; fill pixels are left out of the other kernels' weights rather
// than blended.
void GatherStrip(const CellMap& map, int width, const SwathLayers& layers, int lines_per_scan,
                 int columns, Kernel kernel, bool physical, StripValues* out, WorkerPool& pool);

}  // namespace swath2grid
