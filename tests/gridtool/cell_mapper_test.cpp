// The gridding tool's cell mapper on small synthetic swaths: a cell's position in the swath is
// where its centre lies between the pixel centres, and must not depend on how the grid is cut
// into strips, in which order the strips come (the mapper keeps the scan grids of the previous
// strip), or on the number of threads.
#include "tools/swath2grid/gridder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using swath2grid::CellMap;
using swath2grid::CellMapper;
using swath2grid::Grid;
using swath2grid::SwathPositions;
using swath2grid::WorkerPool;

// A swath of `scans` 10-line scans of `geo_columns` 1 km positions, seen `factor` times finer;
// its positions are the caller's to fill (all 0 here).
SwathPositions SwathOfSize(int factor, int scans, int geo_columns) {
  SwathPositions sw;
  sw.factor = factor;
  sw.lines_per_scan = 10 * factor;
  sw.scans = scans;
  sw.geo_columns = geo_columns;
  sw.columns = geo_columns * factor;
  sw.x.assign(static_cast<size_t>(scans) * 10 * geo_columns, 0.0);
  sw.y.assign(sw.x.size(), 0.0);
  return sw;
}

// A swath tilted across the grid, whose scans overlap more towards its edges (a bow-tie), with
// a hole of unknown positions, seen `factor` times finer than its 1 km positions.
SwathPositions TiltedSwath(int factor) {
  SwathPositions sw = SwathOfSize(factor, 6, 40);
  for (int k = 0; k < sw.scans; ++k) {
    for (int l = 0; l < 10; ++l) {
      for (int s = 0; s < sw.geo_columns; ++s) {
        const double edge = std::fabs(s - 19.5) / 19.5;  // 0 at nadir, 1 at the edges
        const double along = k * 10.0 + (l - 4.5) * (1.0 + 0.4 * edge * edge) + 4.5;
        const size_t i = (static_cast<size_t>(k) * 10 + l) * sw.geo_columns + s;
        sw.x[i] = 3.0 + s * 1.1 + along * 0.3;
        sw.y[i] = -(along * 1.05 - s * 0.45) - 20.0;
      }
    }
  }
  for (int s = 12; s < 15; ++s) sw.x[23 * sw.geo_columns + s] = sw.y[23 * sw.geo_columns + s] = NAN;
  return sw;
}

struct WholeMap {
  std::vector<int32_t> scan;
  std::vector<float> line, sample;
  size_t reached = 0;
};

// Maps every row of `grid` in strips of `rows`, the strips taken in `order`.
WholeMap MapGrid(const SwathPositions& sw, const Grid& grid, int threads, int rows, bool reversed) {
  WorkerPool pool(threads);
  CellMapper mapper(sw, grid, pool);
  WholeMap whole{std::vector<int32_t>(grid.cells(), -7), std::vector<float>(grid.cells()),
                 std::vector<float>(grid.cells())};
  const int strips = (grid.height + rows - 1) / rows;
  CellMap map;
  for (int n = 0; n < strips; ++n) {
    const int begin = (reversed ? strips - 1 - n : n) * rows;
    mapper.Map(begin, std::min(begin + rows, grid.height), &map);
    whole.reached += map.reached;
    for (size_t i = 0; i < map.scan.size(); ++i) {
      const size_t cell = static_cast<size_t>(begin) * grid.width + i;
      whole.scan[cell] = map.scan[i];
      if (map.scan[i] >= 0) {
        whole.line[cell] = map.line[i];
        whole.sample[cell] = map.sample[i];
      }
    }
  }
  return whole;
}

// On a swath whose positions are an affine function of (line, sample), every cell centre maps
// back to exactly that function's inverse, in both triangles of every quad, and every centre the
// scans cover is reached.
TEST(CellMapper, CellsTakeThePositionOfTheirCentreInTheSwath) {
  // x = 3 + 1.1 sample + 0.3 line, y = -20 - 1.05 line + 0.45 sample, in 1 km pixels.
  auto line_of = [](double x, double y) { return ((x - 3.0) * 0.45 - 1.1 * (y + 20.0)) / 1.29; };
  auto sample_of = [](double x, double y) { return (0.3 * (y + 20.0) + 1.05 * (x - 3.0)) / 1.29; };
  for (int factor : {1, 2, 4}) {
    SCOPED_TRACE(factor);
    SwathPositions sw = SwathOfSize(factor, 3, 30);
    for (int line = 0; line < sw.scans * 10; ++line) {
      for (int s = 0; s < sw.geo_columns; ++s) {
        const size_t i = static_cast<size_t>(line) * sw.geo_columns + s;
        sw.x[i] = 3.0 + s * 1.1 + line * 0.3;
        sw.y[i] = -20.0 - line * 1.05 + s * 0.45;
      }
    }
    Grid grid;
    grid.cell = 1.0 / factor;
    grid.width = 50 * factor;
    grid.height = 60 * factor;
    const WholeMap map = MapGrid(sw, grid, 2, 16, false);
    size_t inside = 0;
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) {
        const double x = (c + 0.5) * grid.cell, y = -(r + 0.5) * grid.cell;
        // Fine line over the whole swath, and fine sample, of the centre.
        const double fine_line = line_of(x, y) * factor + (factor - 1) / 2.0;
        const double fine_sample = sample_of(x, y) * factor;
        const double last_line = sw.scans * sw.lines_per_scan - 0.5;
        const size_t cell = static_cast<size_t>(r) * grid.width + c;
        const bool covered = fine_line > -0.5 + 1e-3 && fine_line < last_line - 1e-3 &&
                             fine_sample > -0.5 + 1e-3 && fine_sample < sw.columns - 0.5 - 1e-3;
        inside += covered;
        if (covered) {
          ASSERT_GE(map.scan[cell], 0) << "cell " << c << "," << r;
        }
        if (map.scan[cell] < 0) continue;
        const double line = fine_line - map.scan[cell] * sw.lines_per_scan;
        ASSERT_NEAR(map.line[cell], line, 1e-4) << "cell " << c << "," << r;
        ASSERT_NEAR(map.sample[cell], fine_sample, 1e-4) << "cell " << c << "," << r;
      }
    }
    ASSERT_GT(inside, grid.cells() / 4);
    EXPECT_EQ(map.reached, static_cast<size_t>(std::count_if(
                               map.scan.begin(), map.scan.end(), [](int32_t k) { return k >= 0; })));
  }
}

TEST(CellMapper, SameMapWhateverTheStripsTheirOrderAndTheThreads) {
  for (int factor : {1, 4}) {
    SCOPED_TRACE(factor);
    const SwathPositions sw = TiltedSwath(factor);
    Grid grid;
    grid.cell = 1.0 / factor;
    grid.x0 = 0.0;
    grid.y0 = 0.0;
    grid.width = 80 * factor;
    grid.height = 90 * factor;
    const WholeMap one = MapGrid(sw, grid, 1, grid.height, false);
    ASSERT_GT(one.reached, grid.cells() / 4);
    ASSERT_LT(one.reached, grid.cells());
    struct Cut {
      int threads, rows;
      bool reversed;
    };
    for (const Cut& c : {Cut{3, grid.height, false}, Cut{1, 7, false}, Cut{4, 7, false},
                         Cut{2, 5 * factor, true}, Cut{3, 1, false}}) {
      SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows"
                                      << (c.reversed ? " reversed" : ""));
      const WholeMap other = MapGrid(sw, grid, c.threads, c.rows, c.reversed);
      EXPECT_EQ(other.reached, one.reached);
      ASSERT_EQ(other.scan, one.scan);
      for (size_t i = 0; i < one.scan.size(); ++i) {
        if (one.scan[i] < 0) continue;
        ASSERT_EQ(other.line[i], one.line[i]) << "cell " << i;
        ASSERT_EQ(other.sample[i], one.sample[i]) << "cell " << i;
      }
    }
  }
}

}  // namespace
