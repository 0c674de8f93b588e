// The anomaly index on small real rasters.
#include "products/native/anomaly.h"

#include <gtest/gtest.h>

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

// The current and the reference raster, closed at the end of a test.
struct Pair {
  Datasets open;
  void* current = nullptr;
  void* reference = nullptr;
};

// Identical grids: one cell per case, run with each scale and output type.
TEST(Anomaly, CellValuesByScaleAndType) {
  // Current and reference raw values.
  const std::vector<double> current = {30, 10, 253, 254, 255, 40, 40, 253, 20};
  const std::vector<double> reference = {10, 30, 1, 1, 1, 253, 126.5, 100, 127};
  struct Case {
    double scale;
    QVRSDataType type;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // Scale 1: differences, specials of either image passed through; a negative anomaly keeps
      // its sign in a signed or float output, and is 0 in an unsigned one.
      {1.0, QVRS_Float32, {20, -20, 253, 254, 255, 253, 40 - 126.5, 253, -107}},
      {1.0, QVRS_Int16, {20, -20, 253, 254, 255, 253, -87, 253, -107}},
      {1.0, QVRS_Byte, {20, 0, 253, 254, 255, 253, 0, 253, 0}},
      {1.0, QVRS_UInt16, {20, 0, 253, 254, 255, 253, 0, 253, 0}},
      // Scale 0.5: the specials compared are 126.5, 127 and 127.5 for both images; a current 253
      // is written as 126.5, a reference of 126.5 or 127 passes through, a reference of raw 253
      // is subtracted like any value.
      {0.5, QVRS_Float32, {5, -25, 126.5, 127, 127.5, 20 - 253, 126.5, 126.5, 127}},
  };
  TempDir dir;
  const Grid grid{-1000.0, 2000.0, 500.0, 500.0, 3, 3};
  Pair p;
  p.current = p.open.add(WriteRaster(dir.file("c.tif"), grid, QVRS_Float32, {current}));
  p.reference = p.open.add(WriteRaster(dir.file("r.tif"), grid, QVRS_Float32, {reference}));
  ASSERT_TRUE(p.current && p.reference);
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " type " << c.type);
    const std::string out = dir.file("o" + std::to_string(run++) + ".tif");
    ASSERT_EQ(
        quelCquelAVIProc(p.current, p.reference, out.c_str(), "GTiff", c.type, c.scale, nullptr),
        0);
    const auto r = ReadRaster(out);
    EXPECT_EQ(r.type, c.type);
    EXPECT_DOUBLE_EQ(r.transform[0], -1000.0);
    EXPECT_DOUBLE_EQ(r.transform[3], 2000.0);
    EXPECT_EQ(r.values, c.expected);
  }
}

// The output covers only the common part, and each cell combines both images at its own map
// position.
TEST(Anomaly, PartialOverlap) {
  TempDir dir;
  Pair p;
  // Current: 4 x 3 at (0, 3), values 10 * (row + 1) + column.
  p.current = p.open.add(WriteRaster(dir.file("c.tif"), {0, 3, 1, 1, 4, 3}, QVRS_Float32,
                                     {{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}}));
  // Reference: 3 x 3 at (2, 2): overlaps current columns 2..3 and rows 1..2.
  p.reference = p.open.add(WriteRaster(dir.file("r.tif"), {2, 2, 1, 1, 3, 3}, QVRS_Float32,
                                       {{1, 2, 3, 4, 5, 6, 7, 8, 9}}));
  ASSERT_TRUE(p.current && p.reference);
  const std::string out = dir.file("o.tif");
  ASSERT_EQ(
      quelCquelAVIProc(p.current, p.reference, out.c_str(), "GTiff", QVRS_Float32, 1.0, nullptr),
      0);
  const auto r = ReadRaster(out);
  ASSERT_EQ(r.width, 2);
  ASSERT_EQ(r.height, 2);
  EXPECT_DOUBLE_EQ(r.transform[0], 2.0);
  EXPECT_DOUBLE_EQ(r.transform[3], 2.0);
  EXPECT_EQ(r.values, (std::vector<double>{22 - 1, 23 - 2, 32 - 4, 33 - 5}));
}

// Grids of 600 x 3 and 3 x 1030: the edge blocks of 88 columns and of 6 rows are combined at
// the right places; one progress step and one stop poll per block row.
TEST(Anomaly, EdgeBlocks) {
  struct Case {
    int width, height, block_rows;
  };
  for (const Case c : {Case{600, 3, 1}, Case{3, 1030, 3}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    TempDir dir;
    const int n = c.width * c.height;
    std::vector<double> cur(n), ref(n), expected(n);
    for (int i = 0; i < n; ++i) {
      cur[i] = i % 997;
      ref[i] = (i / 7) % 101;
      expected[i] = cur[i] - ref[i];
      if (cur[i] >= 253 && cur[i] <= 255) expected[i] = cur[i];
    }
    Pair p;
    const Grid grid{0, 1e4, 1, 1, c.width, c.height};
    p.current = p.open.add(WriteRaster(dir.file("c.tif"), grid, QVRS_Float32, {cur}));
    p.reference = p.open.add(WriteRaster(dir.file("r.tif"), grid, QVRS_Float32, {ref}));
    ASSERT_TRUE(p.current && p.reference);
    ProgressRecorder progress;
    ASSERT_EQ(quelCquelAVIProc(p.current, p.reference, dir.file("o.tif").c_str(), "GTiff",
                               QVRS_Float32, 1.0, nullptr),
              0);
    EXPECT_EQ(ReadRaster(dir.file("o.tif")).values, expected);
    std::vector<std::string> head(progress.events.begin(), progress.events.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"start", "main:距平处理...",
                                              "range:0," + std::to_string(c.block_rows),
                                              "sub:处理进度"}));
    EXPECT_EQ(progress.polls, c.block_rows);
    EXPECT_EQ(progress.Count("pos"), c.block_rows);
    EXPECT_EQ(progress.events.back(), "end");
  }
}

// A stop before the second block row returns -1 and keeps the first 512 rows; a stop before
// the first leaves an unwritten output.
TEST(Anomaly, StopKeepsTheBlockRowsWritten) {
  TempDir dir;
  const Grid grid{0, 1e4, 1, 1, 2, 600};
  Pair p;
  p.current = p.open.add(
      WriteRaster(dir.file("c.tif"), grid, QVRS_Float32, {std::vector<double>(1200, 9)}));
  p.reference = p.open.add(
      WriteRaster(dir.file("r.tif"), grid, QVRS_Float32, {std::vector<double>(1200, 4)}));
  ASSERT_TRUE(p.current && p.reference);
  for (int stop_at : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "stop at poll " << stop_at);
    const std::string out = dir.file("o" + std::to_string(stop_at) + ".tif");
    ProgressRecorder progress(StopAtPoll(stop_at));
    EXPECT_EQ(
        quelCquelAVIProc(p.current, p.reference, out.c_str(), "GTiff", QVRS_Byte, 1.0, nullptr),
        -1);
    EXPECT_EQ(progress.events.back(), "end");
    std::vector<double> expected(1200, 0.0);
    std::fill(expected.begin(), expected.begin() + (stop_at - 1) * 512 * 2, 5.0);
    EXPECT_EQ(ReadRaster(out).values, expected);
  }
}

TEST(Anomaly, FailureCodes) {
  TempDir dir;
  Pair p;
  p.current =
      p.open.add(WriteRaster(dir.file("c.tif"), {0, 2, 1, 1, 2, 2}, QVRS_Float32, {{1, 2, 3, 4}}));
  p.reference =
      p.open.add(WriteRaster(dir.file("r.tif"), {0, 2, 1, 1, 2, 2}, QVRS_Float32, {{1, 2, 3, 4}}));
  void* far = p.open.add(
      WriteRaster(dir.file("far.tif"), {5, 2, 1, 1, 2, 2}, QVRS_Float32, {{1, 2, 3, 4}}));
  void* coarse =
      p.open.add(WriteRaster(dir.file("coarse.tif"), {0, 2, 2, 2, 1, 1}, QVRS_Float32, {{1}}));
  void* taller = p.open.add(
      WriteRaster(dir.file("taller.tif"), {0, 2, 1, 1.0001, 2, 2}, QVRS_Float32, {{1, 2, 3, 4}}));
  ASSERT_TRUE(p.current && p.reference && far && coarse && taller);
  void* c = p.current;
  struct Case {
    const char* name;
    void *current, *reference;
    const char* driver;
    bool null_path;
  };
  const Case cases[] = {
      {"null_current", nullptr, p.reference, "GTiff", false},
      {"null_reference", c, nullptr, "GTiff", false},
      {"null_path", c, p.reference, "GTiff", true},
      {"null_driver", c, p.reference, nullptr, false},
      {"unknown_driver", c, p.reference, "NoSuchDriver", false},
      {"no_overlap", c, far, "GTiff", false},
      // Cells of the block would be paired at the wrong places.
      {"other_cell_width", c, coarse, "GTiff", false},
      {"other_cell_height", c, taller, "GTiff", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string out = dir.file(std::string(k.name) + ".tif");
    EXPECT_EQ(quelCquelAVIProc(k.current, k.reference, k.null_path ? nullptr : out.c_str(),
                               k.driver, QVRS_Float32, 1.0, nullptr),
              -1);
    EXPECT_FALSE(quel::PathExists(out));
  }
}

}  // namespace
