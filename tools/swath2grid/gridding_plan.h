// The gridding plan of a run: the output grid and the swath's positions on it, worked out once
// from the geolocation and used for every layer.
#pragma once

#include <ogr_spatialref.h>

#include <vector>

#include "tools/swath2grid/grid_budget.h"
#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

struct GriddingPlan {
  OGRSpatialReference target;   // the output projection
  SwathPositions swath;         // projected pixel centres
  Grid grid;                    // the -oul/-olr window, else the swath footprint
  std::vector<double> cos_zenith;  // per swath pixel with -szc (0 at night), else empty
};

// Throws UsageError for a projection or window the tool cannot take, RunError otherwise (a grid
// over the budget among them, refused before it is allocated).
GriddingPlan PlanGridding(const Options& options, const SwathInput& input,
                          const GridBudget& budget, WorkerPool& pool);

}  // namespace swath2grid
