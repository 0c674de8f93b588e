// Scan-by-scan resampling of swath pixels onto a map grid.
//
// Every scan is a small regular grid in swath space. Its pixel centres, projected to the map,
// are split into triangles; each output cell centre inside a triangle gets its fractional
// (line, sample) position in that scan. Overlapping scans (the bow-tie) are never mixed: a
// cell takes the scan in which it lies closest to the scan's centre line, and kernels read
// only pixels of that scan.
//
// The grid is mapped in strips of output rows, so that the map's memory does not grow with the
// grid: a 250 m grid holds about a hundred million cells.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// Output grid: top-left corner, square cells, north up.
struct Grid {
  double x0 = 0.0, y0 = 0.0, cell = 1.0;
  int width = 0, height = 0;
  size_t cells() const { return static_cast<size_t>(width) * height; }
};

// Projected pixel centres of a swath. Only the 1 km centres are kept; those of a finer
// resolution are interpolated scan by scan when asked for (at 250 m they would take 700 MB).
struct SwathPositions {
  int factor = 1;           // pixels per 1 km pixel along each axis
  int lines_per_scan = 10;  // at the swath's resolution
  int scans = 0;
  int columns = 0;           // at the swath's resolution
  int geo_columns = 0;       // at 1 km
  std::vector<double> x, y;  // 1 km: (scan * 10 + line) * geo_columns + sample; NaN where unknown

  size_t scan_pixels() const { return static_cast<size_t>(lines_per_scan) * columns; }
  // Centres of one scan at the swath's resolution, lines_per_scan x columns each; a null
  // `x_out` skips the x values.
  void Scan(int scan, double* x_out, double* y_out) const;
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

// Swath position of each cell of output rows [row_begin, row_begin + rows): scan < 0 where no
// pixel reaches. `line` and `sample` hold a value only where scan >= 0.
struct CellMap {
  int row_begin = 0, rows = 0;
  std::vector<int32_t> scan;
  std::vector<float> line;    // fractional line inside the scan
  std::vector<float> sample;  // fractional sample
  size_t reached = 0;         // cells with a scan
};

// Maps strips of output rows onto the swath. Each cell's result depends only on the swath and
// the grid, not on the strips or the number of threads.
class CellMapper {
 public:
  CellMapper(const SwathPositions& swath, const Grid& grid, WorkerPool& pool);
  // Fills `map` (its buffers reused) for rows [row_begin, row_end). Strips taken in order of
  // rows reuse the scan grids they share with the previous strip.
  void Map(int row_begin, int row_end, CellMap* map);

 private:
  // A scan's pixel centres in cell coordinates, grown by one extrapolated pixel on every side,
  // and the rows each run of its quads may reach.
  struct ScanGrid {
    int scan = -1;
    std::vector<double> gx, gy;
    std::vector<double> run_lo, run_hi;  // per quad line and run of kRunQuads quads
  };
  static constexpr int kRunQuads = 32;

  // A null `gx` skips the x values.
  void Extended(int scan, double* gx, double* gy) const;
  void Build(int scan, ScanGrid* g) const;
  // Makes grids_ hold the grids of `scans` (ascending), keeping those it already has.
  void KeepGrids(const std::vector<int>& scans);

  const SwathPositions& sw_;
  const Grid& grid_;
  WorkerPool& pool_;
  std::vector<int> row_lo_, row_hi_;  // output rows each scan may reach
  std::vector<ScanGrid> grids_;       // of the last strip's scans, ascending
  std::vector<ScanGrid> spare_;       // buffers of grids no longer needed
  std::vector<float> score_;
};

}  // namespace swath2grid
