// TCI / VCI on small real rasters.
#include "products/native/condition_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "quelSystem.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using namespace quel_test;

// The current raster and the two extremes, closed at the end of a test.
struct Rasters {
  Datasets open;
  void* current = nullptr;
  void* second = nullptr;
  void* third = nullptr;
};

// Same grid for all three: each cell is one case. e1 is the second input, e2 the third.
TEST(ConditionIndex, CellValuesOnOneGrid) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v, e1, e2, expected;
  };
  const Case cases[] = {
      {0.5, 1.0, 0.0, 0.5},  // VCI: (v - min) / (max - min)
      {30, 20, 40, 0.5},     // TCI: minimum second, maximum third
      {35, 20, 40, 0.25},
      {50, 40, 20, 1.5},  // beyond the extremes: kept as it comes
      {253, 1, 0, 253},   // no data, water, cloud copied whatever the extremes hold
      {254, 300, 100, 254},
      {255, 1, 0, 255},
      {253.0000005, 1, 0, 253.0000005},
      {253.01, 300, 100, 0.76505},
      {5, 3, 3, inf},  // equal extremes
      {1, 3, 3, -inf},
      {3, 3, 3, std::nan("")},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<double> v, e1, e2;
  for (const Case& c : cases) {
    v.push_back(c.v);
    e1.push_back(c.e1);
    e2.push_back(c.e2);
  }
  TempDir dir;
  const Grid grid{500000.0, 4400000.0, 250.0, 250.0, 3, n / 3};
  Rasters r;
  r.current = r.open.add(WriteRaster(dir.file("v.tif"), grid, QVRS_Float64, {v}));
  r.second = r.open.add(WriteRaster(dir.file("e1.tif"), grid, QVRS_Float64, {e1}));
  r.third = r.open.add(WriteRaster(dir.file("e2.tif"), grid, QVRS_Float64, {e2}));
  ASSERT_TRUE(r.current && r.second && r.third);
  // Both exports run the same computation.
  for (auto fn : {&quelTCIByV7x, &quelVCIByV7x}) {
    const std::string out = dir.file(fn == &quelTCIByV7x ? "tci.tif" : "vci.tif");
    ASSERT_EQ(fn(r.current, r.second, r.third, out.c_str(), "GTiff", nullptr), 0);
    const auto o = ReadRaster(out);
    ASSERT_EQ(o.values.size(), static_cast<size_t>(n));
    EXPECT_EQ(o.type, QVRS_Float32);
    EXPECT_DOUBLE_EQ(o.transform[0], 500000.0);
    EXPECT_DOUBLE_EQ(o.transform[3], 4400000.0);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message()
                   << "v " << cases[i].v << " e1 " << cases[i].e1 << " e2 " << cases[i].e2);
      const double expected = static_cast<float>(cases[i].expected);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(o.values[i])) << o.values[i];
      } else if (std::isinf(expected)) {
        EXPECT_EQ(o.values[i], expected);
      } else {
        EXPECT_NEAR(o.values[i], expected, 1e-6) << i;
      }
    }
  }
}

// Extremes on other grids, looked up at each current cell's map position. A cell outside the
// second or third raster keeps the current value; the last column and row are inside, one
// past them is outside.
TEST(ConditionIndex, ExtremesOnOtherGrids) {
  TempDir dir;
  Rasters r;
  // Current: 4 x 3 cells of 1 at (0, 3); values 10 + column + 10 * row.
  std::vector<double> v;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) v.push_back(10 + col + 10 * row);
  r.current = r.open.add(WriteRaster(dir.file("v.tif"), {0, 3, 1, 1, 4, 3}, QVRS_Float32, {v}));
  // Second: 3 x 2 from x = 1, covering current columns 1..3 and rows 0..1; 100 + its column.
  r.second = r.open.add(WriteRaster(dir.file("e1.tif"), {1, 3, 1, 1, 3, 2}, QVRS_Float32,
                                    {{100, 101, 102, 100, 101, 102}}));
  // Third: a finer grid at another origin, covering all of the current raster; all 0.
  r.third = r.open.add(WriteRaster(dir.file("e2.tif"), {-0.25, 3.25, 0.5, 0.5, 10, 8}, QVRS_Float32,
                                   {std::vector<double>(80, 0.0)}));
  ASSERT_TRUE(r.current && r.second && r.third);
  const std::string out = dir.file("o.tif");
  ASSERT_EQ(quelVCIByV7x(r.current, r.second, r.third, out.c_str(), "GTiff", nullptr), 0);
  const auto o = ReadRaster(out);
  ASSERT_EQ(o.width, 4);
  ASSERT_EQ(o.height, 3);
  const std::vector<double> expected = {10, 11 / 100.0, 12 / 101.0, 13 / 102.0,  //
                                        20, 21 / 100.0, 22 / 101.0, 23 / 102.0,  //
                                        30, 31,         32,         33};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(o.values[i], expected[i], 1e-6) << "cell " << i;
  }
}

// A pixel -> map -> pixel round trip on a grid with an awkward origin gives 0.99999999999954 for 1
// or -4.5e-13 for 0: every cell must still find its own cell of identical grids, the first row
// and column included, and the half-cell case must not slip to the neighbour.
TEST(ConditionIndex, RoundTripErrorsKeepTheSameCell) {
  TempDir dir;
  const int w = 23, h = 17;
  // 500 m cells at an origin where the round trip of column 0 and row 0 is about -1e-12.
  const double cell = 463.3127165;
  const Grid grid{451705.20289303036, -2600896.669038415, cell, cell, w, h};
  // Shifted by half a cell up and left: current corner (c, r) is its fractional (c + .5, r + .5),
  // nearest cell (c + 1, r + 1).
  const Grid shifted{grid.left - cell / 2, grid.top + cell / 2, cell, cell, w + 1, h + 1};
  std::vector<double> ones(w * h, 1.0), id(w * h), id_shifted((w + 1) * (h + 1));
  for (int i = 0; i < w * h; ++i) id[i] = 2 + i;
  for (int i = 0; i < (w + 1) * (h + 1); ++i) id_shifted[i] = 2 + i;
  Rasters r;
  r.current = r.open.add(WriteRaster(dir.file("v.tif"), grid, QVRS_Float64, {ones}));
  r.second = r.open.add(WriteRaster(dir.file("id.tif"), grid, QVRS_Float64, {id}));
  r.third = r.open.add(
      WriteRaster(dir.file("zero.tif"), grid, QVRS_Float64, {std::vector<double>(w * h, 0.0)}));
  void* second_shifted =
      r.open.add(WriteRaster(dir.file("ids.tif"), shifted, QVRS_Float64, {id_shifted}));
  ASSERT_TRUE(r.current && r.second && r.third && second_shifted);

  ASSERT_EQ(quelTCIByV7x(r.current, r.second, r.third, dir.file("a.tif").c_str(), "GTiff", nullptr),
            0);
  ASSERT_EQ(
      quelTCIByV7x(r.current, second_shifted, r.third, dir.file("b.tif").c_str(), "GTiff", nullptr),
      0);
  const auto a = ReadRaster(dir.file("a.tif"));
  const auto b = ReadRaster(dir.file("b.tif"));
  ASSERT_EQ(a.values.size(), ones.size());
  int wrong_a = 0, wrong_b = 0;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      // 1 / e1 identifies the cell that was read.
      const float same = static_cast<float>(1.0 / id[row * w + col]);
      const float neighbour = static_cast<float>(1.0 / id_shifted[(row + 1) * (w + 1) + col + 1]);
      if (a.at(col, row) != same) ++wrong_a;
      if (b.at(col, row) != neighbour) ++wrong_b;
    }
  }
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
}

// A stop during the third row returns the cancel code and keeps the two rows written; the
// progress runs one step and one stop poll per row.
TEST(ConditionIndex, StopKeepsTheRowsWritten) {
  TempDir dir;
  const Grid grid{0, 5, 1, 1, 3, 5};
  Rasters r;
  r.current =
      r.open.add(WriteRaster(dir.file("v.tif"), grid, QVRS_Float32, {std::vector<double>(15, 3)}));
  r.second =
      r.open.add(WriteRaster(dir.file("e1.tif"), grid, QVRS_Float32, {std::vector<double>(15, 5)}));
  r.third =
      r.open.add(WriteRaster(dir.file("e2.tif"), grid, QVRS_Float32, {std::vector<double>(15, 1)}));
  ASSERT_TRUE(r.current && r.second && r.third);
  {
    ProgressRecorder progress(StopAtPoll(3));
    EXPECT_EQ(
        quelTCIByV7x(r.current, r.second, r.third, dir.file("o.tif").c_str(), "GTiff", nullptr),
        QUEL_STOPPED);
    const std::vector<std::string> expected = {"start",     "main:条件指数运算...",
                                               "range:0,5", "sub:条件指数运算...",
                                               "pos:1",     "poll",
                                               "pos:2",     "poll",
                                               "pos:3",     "poll",
                                               "end"};
    EXPECT_EQ(progress.events, expected);
  }
  const auto o = ReadRaster(dir.file("o.tif"));
  ASSERT_TRUE(o.ok);
  std::vector<double> expected(15, 0.0);
  std::fill(expected.begin(), expected.begin() + 6, 0.5);
  EXPECT_EQ(o.values, expected);

  // A stop asked before the run: an output with no cell written.
  ProgressRecorder progress(StopAtPoll(1));
  EXPECT_EQ(quelVCIByV7x(r.current, r.second, r.third, dir.file("p.tif").c_str(), "GTiff", nullptr),
            QUEL_STOPPED);
  EXPECT_EQ(ReadRaster(dir.file("p.tif")).values, std::vector<double>(15, 0.0));
}

TEST(ConditionIndex, FailureCodes) {
  TempDir dir;
  const Grid grid{0, 1, 1, 1, 2, 1};
  Rasters r;
  r.current = r.open.add(WriteRaster(dir.file("v.tif"), grid, QVRS_Float32, {{1, 2}}));
  ASSERT_TRUE(r.current);
  void* v = r.current;
  struct Case {
    const char* name;
    void *current, *second, *third;
    std::string path;
    const char* driver;
    int32_t code;
  };
  const Case cases[] = {
      {"null_current", nullptr, v, v, dir.file("a.tif"), "GTiff", QUEL_NULL_INPUT},
      {"null_second", v, nullptr, v, dir.file("b.tif"), "GTiff", QUEL_NULL_INPUT},
      {"null_third", v, v, nullptr, dir.file("c.tif"), "GTiff", QUEL_NULL_INPUT},
      {"null_driver", v, v, v, dir.file("d.tif"), nullptr, -1},
      {"unknown_driver", v, v, v, dir.file("e.tif"), "NoSuchDriver", -1},
      {"creation_refused", v, v, v, dir.file("missing/folder/f.tif"), "GTiff", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quelTCIByV7x(c.current, c.second, c.third, c.path.c_str(), c.driver, nullptr),
              c.code);
    EXPECT_FALSE(quel::PathExists(c.path));
  }
  EXPECT_EQ(quelVCIByV7x(v, v, v, nullptr, "GTiff", nullptr), -1);
}

}  // namespace
