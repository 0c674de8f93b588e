// The layer pipeline: every layer read from the file, resampled on the plan and written to the
// output, in the order of the layer list.
#pragma once

#include "tools/swath2grid/gridding_plan.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/output_raster.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// With a pool of one thread, layer after layer in the calling thread. Otherwise three stages
// overlap: reading (the HDF4 library serialises every call) and writing (one GDAL dataset) each
// keep to a thread of their own while the calling thread resamples the layer between them; the
// parallel loops of all three share the pool. Throws the first error of any stage, once every
// stage has stopped.
void GridLayers(const Options& options, const SwathInput& input, const GriddingPlan& plan,
                OutputRaster* output, WorkerPool& pool);

}  // namespace swath2grid
