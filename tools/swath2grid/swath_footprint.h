// The box a swath covers on the map, decided from what the gridder can paint: a pixel centre
// counts only as a corner of a triangle of neighbouring centres small enough to be filled, so a
// stray geolocation value (a valid-looking position far from its scan neighbours) does not
// stretch the box, just as it paints no cell.
#pragma once

#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

struct Box {
  double minx = 0.0, miny = 0.0, maxx = 0.0, maxy = 0.0;
};

// The box of the points whose coordinates are both finite; false when there is none.
bool FiniteBounds(const std::vector<double>& x, const std::vector<double>& y, Box* box);

// The box of the swath's paintable pixel centres for output cells of `cell`; when no triangle
// is paintable, the box of every finite centre. False when no centre is finite.
bool SwathFootprint(const SwathPositions& swath, double cell, WorkerPool& pool, Box* box);

}  // namespace swath2grid
