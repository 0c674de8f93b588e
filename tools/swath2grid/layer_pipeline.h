// The layer pipeline: every layer read from the file into swath values, then the grid mapped and
// resampled strip by strip of output rows, every layer of a strip at once, and written.
#pragma once

#include "tools/swath2grid/gridding_plan.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/output_raster.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Output rows per strip: the output's block height, so that each strip completes its blocks.
constexpr int kStripRows = kTileCells;

// With a pool of one thread, step after step in the calling thread. Otherwise the stages
// overlap: reading (the HDF4 library serialises every call) and writing (one GDAL dataset) each
// keep to a thread of their own while the calling thread maps strips (ahead of the reading,
// within a bound) and resamples them; the parallel loops of all three share the pool. The
// -szc cosines of `plan` are released once every layer is read. Throws the first error of any
// stage, once every stage has stopped, and RunError when no swath pixel reaches the grid.
void GridLayers(const Options& options, const SwathInput& input, GriddingPlan* plan,
                OutputRaster* output, WorkerPool& pool);

}  // namespace swath2grid
