// Scan-by-scan resampling of swath pixels onto a map grid.
//
// Every scan is a small regular grid in swath space. Its pixel centres, projected to the map,
// are split into triangles; each output cell centre inside a triangle gets its fractional
// (line, sample) position in that scan. Overlapping scans (the bow-tie) are never mixed: a
// cell takes the scan in which it lies closest to the scan's centre line, and kernels read
// only pixels of that scan.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/options.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Output grid: top-left corner, square cells, north up.
struct Grid {
  double x0 = 0.0, y0 = 0.0, cell = 1.0;
  int width = 0, height = 0;
  size_t cells() const { return static_cast<size_t>(width) * height; }
};

// Projected pixel centres of a swath at its own resolution; NaN where unknown.
struct SwathPositions {
  int lines_per_scan = 10;
  int scans = 0;
  int columns = 0;
  std::vector<double> x, y;  // (scan * lines_per_scan + line) * columns + sample
};

// Interpolates a 1 km field (10-line scans) to a resolution `factor` times finer, inside each
// scan only: a fine pixel (line, sample) of a scan sits at 1 km position
// ((line - (factor - 1) / 2) / factor, sample / factor), extrapolated past the scan's edges.
std::vector<double> InterpolateInScans(const std::vector<double>& field, int lines, int columns,
                                       int factor, WorkerPool& pool);

// A triangle of neighbouring pixel centres wider or taller than this many output cells is not
// filled: a pixel spans a few cells at most, so such a triangle is torn across the antimeridian
// or a projection's cut, or has a stray geolocation value for a corner.
constexpr double kMaxTriangleCells = 256.0;

// Swath position of each cell: scan < 0 where no pixel reaches.
struct CellMap {
  std::vector<int32_t> scan;
  std::vector<float> line;    // fractional line inside the scan
  std::vector<float> sample;  // fractional sample
};

CellMap MapCells(const SwathPositions& swath, const Grid& grid, WorkerPool& pool);

// Samples `source` (lines x columns of the swath, NaN for fill) at every mapped cell; NaN
// where unmapped or where the kernel's nearest pixel is fill. Fill pixels are left out of the
// other kernels' weights rather than blended.
void Resample(const CellMap& map, const std::vector<float>& source, int lines_per_scan,
              int columns, Kernel kernel, std::vector<float>* out, WorkerPool& pool);

}  // namespace swath2grid
