#include "tools/swath2grid/gridding_plan.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "tools/swath2grid/gdal_message.h"
#include "tools/swath2grid/projection.h"
#include "tools/swath2grid/swath_footprint.h"

namespace swath2grid {
namespace {

// What a grid of the run holds per cell, and how much it may take.
struct GridSize {
  int layers;
  int sample_bytes;
  const GridBudget& budget;
};

// Projects lon/lat (degrees, WGS 84) to the output SRS, in parallel; NaN stays NaN and so does
// a point the projection cannot take.
void Project(const OGRSpatialReference& target, const std::vector<double>& lon,
             const std::vector<double>& lat, std::vector<double>* x, std::vector<double>* y,
             WorkerPool& pool) {
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  *x = lon;
  *y = lat;
  // Finding the operation searches PROJ's database: do it once, then clone per chunk.
  std::unique_ptr<OGRCoordinateTransformation> first(
      OGRCreateCoordinateTransformation(&wgs84, &target));
  if (!first) throw RunError("cannot transform to the output projection" + GdalMessage());
  pool.ParallelFor(lon.size(), [&](size_t b, size_t e) {
    std::unique_ptr<OGRCoordinateTransformation> ct(first->Clone());
    // Thrown in the chunk's own thread, where GDAL keeps the message; the pool hands the
    // first such error to the caller.
    if (!ct) throw RunError("cannot transform to the output projection" + GdalMessage());
    const size_t n = e - b;
    std::vector<int> ok(n);
    ct->Transform(n, x->data() + b, y->data() + b, nullptr, ok.data());
    for (size_t i = 0; i < n; ++i) {
      if (!ok[i] || !std::isfinite((*x)[b + i]) || !std::isfinite((*y)[b + i]))
        (*x)[b + i] = (*y)[b + i] = std::nan("");
    }
  });
}

// A grid of `cell` aligned to multiples of the cell size that holds [minx, maxx] x [miny, maxy],
// checked against the budget before anything is sized from it.
Grid AlignedGrid(const Box& box, double cell, const GridSize& size) {
  Grid g;
  g.cell = cell;
  // A corner given on a cell boundary (105.0 at 0.01 degree) must not gain a cell from rounding.
  const double tol = 1e-6;
  const double x0 = std::floor(box.minx / cell + tol), x1 = std::ceil(box.maxx / cell - tol);
  const double y0 = std::floor(box.miny / cell + tol), y1 = std::ceil(box.maxy / cell - tol);
  const double w = std::max(1.0, x1 - x0), h = std::max(1.0, y1 - y0);
  CheckGridSize(w, h, size.layers, size.sample_bytes, size.budget);
  g.x0 = x0 * cell;
  g.y0 = (y0 + h) * cell;
  g.width = static_cast<int>(w);
  g.height = static_cast<int>(h);
  return g;
}

Grid FootprintGrid(const SwathPositions& sw, double cell, const GridSize& size,
                   WorkerPool& pool) {
  Box box;
  if (!SwathFootprint(sw, cell, pool, &box))
    throw RunError("no swath pixel has a position in the output projection");
  // Pixel centres plus half a cell, so that edge pixels get their cells.
  box.minx -= cell / 2;
  box.miny -= cell / 2;
  box.maxx += cell / 2;
  box.maxy += cell / 2;
  return AlignedGrid(box, cell, size);
}

// The window of -oul/-olr: every point of the longitude/latitude rectangle is inside the grid.
Grid WindowGrid(const Options& o, const OGRSpatialReference& target, double cell,
                const GridSize& size) {
  std::vector<double> lon, lat;
  const int n = 64;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double lo = o.upper_left.lon + t * (o.lower_right.lon - o.upper_left.lon);
    const double la = o.lower_right.lat + t * (o.upper_left.lat - o.lower_right.lat);
    lon.insert(lon.end(), {lo, lo, o.upper_left.lon, o.lower_right.lon});
    lat.insert(lat.end(), {o.upper_left.lat, o.lower_right.lat, la, la});
  }
  std::vector<double> x, y;
  WorkerPool here(1);  // 260 points: not worth a hand-off
  Project(target, lon, lat, &x, &y, here);
  Box box;
  if (!FiniteBounds(x, y, &box) || !(box.minx < box.maxx) || !(box.miny < box.maxy))
    throw UsageError("-oul/-olr: the window has no extent in the output projection");
  return AlignedGrid(box, cell, size);
}

LonLat SwathCentre(const SwathInput& in) {
  const int mid = in.geo_lines() / 2 * in.geo_columns() + in.geo_columns() / 2;
  const double lon = in.longitude()[mid], lat = in.latitude()[mid];
  if (std::isfinite(lon) && std::isfinite(lat)) return {lon, lat};
  for (size_t i = 0; i < in.longitude().size(); ++i)
    if (std::isfinite(in.longitude()[i]) && std::isfinite(in.latitude()[i]))
      return {in.longitude()[i], in.latitude()[i]};
  throw RunError("the geolocation file holds no position");
}

}  // namespace

GriddingPlan PlanGridding(const Options& o, const SwathInput& in, const GridBudget& budget,
                          WorkerPool& pool) {
  GriddingPlan plan;
  const int f = in.factor();
  plan.target = OutputSrs(o, SwathCentre(in));

  SwathPositions& sw = plan.swath;
  sw.factor = f;
  sw.lines_per_scan = 10 * f;
  sw.scans = in.geo_lines() / 10;
  sw.columns = in.columns();
  sw.geo_columns = in.geo_columns();
  Project(plan.target, in.longitude(), in.latitude(), &sw.x, &sw.y, pool);
  const double cell = (plan.target.IsGeographic() ? 0.01 : 1000.0) / f;
  const GridSize size{static_cast<int>(in.layers().size()), o.physical ? 4 : 2, budget};
  plan.grid = o.has_window ? WindowGrid(o, plan.target, cell, size)
                           : FootprintGrid(sw, cell, size, pool);

  if (o.zenith_correction) {
    plan.cos_zenith =
        InterpolateInScans(in.SolarZenith(), in.geo_lines(), in.geo_columns(), f, pool);
    for (double& z : plan.cos_zenith) z = (z < 90.0) ? std::cos(z * M_PI / 180.0) : 0.0;
  }
  return plan;
}

}  // namespace swath2grid
