// The compositor end to end on small real rasters.
#include "products/native/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using namespace quel_test;

constexpr double ND = 253;

// Methods are 1 mean, 2 maximum, 3 minimum. The fields left at zero ask for a union, no offset and
// a water limit of 0, so one water cell is enough to make the result water. DstScalar has to be
// set, since a zero scale would wipe out the valid values.
SynthesisParm Parm(int count, int method) {
  SynthesisParm p{};
  p.ImageCount = count;
  p.Method = method;
  p.SrcNoData = 253.0;
  p.DstScalar = 1.0;
  return p;
}

// Each value comes from its index, not from a running sum: Ramp(3, 100, -2) is 100, 98, 96.
std::vector<double> Ramp(int n, double start, double step) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i * step);
  return v;
}

// Two 4 x 3 inputs on 0.1 cells, the second shifted two cells right and one cell up, so that
// extent / cell size comes out as N +- 1e-16 rather than N.
//   A: x 0..0.4, y 0..0.3, values 1..12      B: x 0.2..0.6, y 0.1..0.4, values 10..120
class SynthesisOverlap : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs.list.push_back(
        WriteRaster(dir.file("a.tif"), {0.0, 0.3, 0.1, 0.1, 4, 3}, QVRS_Float32, {Ramp(12, 1, 1)}));
    inputs.list.push_back(WriteRaster(dir.file("b.tif"), {0.2, 0.4, 0.1, 0.1, 4, 3}, QVRS_Float32,
                                      {Ramp(12, 10, 10)}));
    ASSERT_TRUE(inputs.list[0] && inputs.list[1]);
  }
  // Declared before inputs, so inputs is destroyed first and its datasets are closed while dir
  // still exists.
  TempDir dir;
  Datasets inputs;
};

// The union spans x 0..0.6 and y 0..0.4, hence 6 x 4 cells. B fills columns 2 to 5 of rows 0 to 2,
// A fills columns 0 to 3 of rows 1 to 3. A cell under one input takes that input's value, and the
// two corners under neither stay no-data.
TEST_F(SynthesisOverlap, UnionLeavesUncoveredCellsOut) {
  struct Case {
    int method;
    std::vector<double> expected;  // 6 x 4, row-major from the top
  };
  // Row 1, column 2 is covered by A's 3 and B's 50, which gives 26.5, 50 and 3 for the three
  // methods.
  const Case cases[] = {
      {1, {ND, ND, 10,   20, 30,  40,   //
           1,  2,  26.5, 32, 70,  80,   //
           5,  6,  48.5, 54, 110, 120,  //
           9,  10, 11,   12, ND,  ND}},
      {2, {ND, ND, 10, 20,  30,  40,   //
           1,  2,  50, 60,  70,  80,   //
           5,  6,  90, 100, 110, 120,  //
           9,  10, 11, 12,  ND,  ND}},
      {3, {ND, ND, 10, 20, 30,  40,   //
           1,  2,  3,  4,  70,  80,   //
           5,  6,  7,  8,  110, 120,  //
           9,  10, 11, 12, ND,  ND}},
  };
  // With blocks of 2 x 3 a grid counted one cell too wide or high would add an edge block that
  // is moved back inside the raster and overwrites the last column or row.
  const std::string small_blocks = dir.file("blocks.ini");
  ASSERT_TRUE(
      quel_test::WriteFileBytes(small_blocks, "[S]\nSYN_BLOCK_SIZEX=2\nSYN_BLOCK_SIZEY=3\n"));
  for (const Case& c : cases) {
    // The cast gives both list elements the type const char*; with a bare nullptr the loop could
    // not deduce one.
    for (const char* settings : {static_cast<const char*>(nullptr), small_blocks.c_str()}) {
      SCOPED_TRACE(testing::Message()
                   << "method " << c.method << (settings ? ", small blocks" : ""));
      const std::string out =
          dir.file("union" + std::to_string(c.method) + (settings ? "s" : "") + ".tif");
      const SynthesisParm parm = Parm(2, c.method);
      // Made anew for each run, so the events of one run do not mix with those of the next.
      ProgressRecorder progress;
      ASSERT_EQ(quelMODISSynthesis(inputs.data(), out.c_str(), "GTiff", QVRS_Float32, "S", settings,
                                   &parm, nullptr),
                0);
      // Blocks of 2 x 3 on 6 x 4 cells make 3 columns by 2 rows of blocks, so 6 steps; a grid
      // counted as 7 wide would give 8. The default block holds the whole grid in one step.
      EXPECT_EQ(progress.Of("range"),
                std::vector<std::string>{settings ? "range:0,6" : "range:0,1"});
      const auto r = ReadRaster(out);
      ASSERT_EQ(r.width, 6);
      ASSERT_EQ(r.height, 4);
      EXPECT_NEAR(r.transform[0], 0.0, 1e-9);
      EXPECT_NEAR(r.transform[3], 0.4, 1e-9);
      EXPECT_NEAR(r.transform[1], 0.1, 1e-12);
      // Exact comparison works because whole numbers and halves of this size are held exactly in
      // Float32.
      EXPECT_EQ(r.values, c.expected);
    }
  }
}

// The common part is x 0.2..0.4 and y 0.1..0.3: columns 2 and 3 of A's upper two rows over columns
// 0 and 1 of B's lower two. The first cell is (3 + 50) / 2 = 26.5, and the four values equal the
// middle of the union's mean table.
TEST_F(SynthesisOverlap, IntersectionCoversTheCommonPart) {
  const std::string out = dir.file("inter.tif");
  SynthesisParm parm = Parm(2, 1);
  parm.Intersect = 1;
  ASSERT_EQ(quelMODISSynthesis(inputs.data(), out.c_str(), "GTiff", QVRS_Float32, "S", nullptr,
                               &parm, nullptr),
            0);
  const auto r = ReadRaster(out);
  ASSERT_EQ(r.width, 2);
  ASSERT_EQ(r.height, 2);
  EXPECT_EQ(r.values, (std::vector<double>{26.5, 32, 48.5, 54}));
}

// Blocks that do not divide the grid, set through the settings file, give the same raster as one
// block; the progress counts one step per block. Sizes below 1 count as absent (512).
TEST(Synthesis, BlockSizesFromTheSettingsFile) {
  TempDir dir;
  const Grid grid{100.0, 50.0, 1.0, 1.0, 7, 5};
  Datasets inputs;
  // Value i is i in a and 100 - 2i in b, so the mean 50 - i / 2 differs in every cell and a
  // misplaced block shows up.
  std::vector<double> a = Ramp(35, 0, 1), b = Ramp(35, 100, -2);
  a[3] = 254;  // water, within the limit below
  b[8] = ND;
  inputs.list.push_back(WriteRaster(dir.file("a.tif"), grid, QVRS_Float32, {a}));
  inputs.list.push_back(WriteRaster(dir.file("b.tif"), grid, QVRS_Float32, {b}));
  ASSERT_TRUE(inputs.list[0] && inputs.list[1]);
  std::vector<double> expected(35);
  for (int i = 0; i < 35; ++i) expected[i] = (a[i] + b[i]) / 2;
  // One input drops out of the mean in each of these cells, leaving b's 94 in cell 3 and a's 8 in
  // cell 8.
  expected[3] = b[3];
  expected[8] = a[8];

  struct Case {
    const char* x;
    const char* y;
    int blocks;
  };
  // The count is 7 / x rounded up times 5 / y rounded up: 2 x 3 gives 4 * 2 = 8. A size of 0 or -5
  // becomes 512 and spans the grid, so 3 x 0 gives 3 * 1 = 3.
  const Case cases[] = {{"2", "3", 8},       {"1", "1", 35}, {"7", "5", 1},
                        {"4096", "4096", 1}, {"0", "-5", 1}, {"3", "0", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.x << " x " << c.y);
    const std::string ini = dir.file(std::string("s") + c.x + "_" + c.y + ".ini");
    ASSERT_TRUE(quel_test::WriteFileBytes(
        ini, std::string("[S]\nSYN_BLOCK_SIZEX=") + c.x + "\nSYN_BLOCK_SIZEY=" + c.y + "\n"));
    const std::string out = dir.file(std::string("o") + c.x + "_" + c.y + ".tif");
    SynthesisParm parm = Parm(2, 1);
    // With the limit left at 0 the water in cell 3 would win and the output there would be 254
    // instead of 94.
    parm.MaxWaterCount = 1;
    ProgressRecorder progress;
    ASSERT_EQ(quelMODISSynthesis(inputs.data(), out.c_str(), "GTiff", QVRS_Float64, "S",
                                 ini.c_str(), &parm, nullptr),
              0);
    EXPECT_EQ(ReadRaster(out).values, expected);
    EXPECT_EQ(progress.Of("range"),
              std::vector<std::string>{"range:0," + std::to_string(c.blocks)});
    EXPECT_EQ(progress.polls, c.blocks);
    // One step per block after the initial position.
    EXPECT_EQ(progress.Count("pos"), c.blocks + 1);
  }
}

TEST(Synthesis, ProgressProtocol) {
  TempDir dir;
  Datasets inputs;
  inputs.list.push_back(WriteRaster(dir.file("a.tif"), {0, 2, 1, 1, 600, 2}, QVRS_Float32,
                                    {std::vector<double>(1200, 1)}));
  ASSERT_TRUE(inputs.list[0]);
  const SynthesisParm parm = Parm(1, 2);
  ProgressRecorder progress;
  ASSERT_EQ(quelMODISSynthesis(inputs.data(), dir.file("o.tif").c_str(), "GTiff", QVRS_Byte, "S",
                               nullptr, &parm, nullptr),
            0);
  // Default blocks of 512: two block columns, the second 88 cells wide.
  const std::vector<std::string> expected = {"start",
                                             "main:MODIS产品合成",
                                             "sub:正在合成，请稍候...",
                                             "pos:0",
                                             "range:0,2",
                                             "poll",
                                             "pos:1",
                                             "poll",
                                             "pos:2",
                                             "end"};
  // The whole list is compared, so the order counts too: position 0 comes before the range, and
  // each block is polled before its position is reported.
  EXPECT_EQ(progress.events, expected);
  EXPECT_EQ(ReadRaster(dir.file("o.tif")).values, std::vector<double>(1200, 1));
}

// A stop after the second block fails the run with -1 and keeps the two blocks written.
TEST(Synthesis, StopKeepsWhatWasWritten) {
  // A 4 x 4 raster in 2 x 2 blocks has four blocks, taken left to right and then down, so the
  // first two fill the upper two rows.
  TempDir dir;
  Datasets inputs;
  inputs.list.push_back(WriteRaster(dir.file("a.tif"), {0, 4, 1, 1, 4, 4}, QVRS_Float32,
                                    {std::vector<double>(16, 7)}));
  ASSERT_TRUE(
      quel_test::WriteFileBytes(dir.file("s.ini"), "[S]\nSYN_BLOCK_SIZEX=2\nSYN_BLOCK_SIZEY=2\n"));
  const SynthesisParm parm = Parm(1, 1);
  ProgressRecorder progress(StopAtPoll(2));
  EXPECT_EQ(quelMODISSynthesis(inputs.data(), dir.file("o.tif").c_str(), "GTiff", QVRS_Byte, "S",
                               dir.file("s.ini").c_str(), &parm, nullptr),
            -1);
  // Two polls with two blocks written show that a block is written before its poll, and that
  // polling ends once a stop is answered.
  EXPECT_EQ(progress.polls, 2);
  EXPECT_EQ(progress.events.back(), "end");
  const auto r = ReadRaster(dir.file("o.tif"));
  ASSERT_TRUE(r.ok);
  // The lower half reads as 0, not as the no-data value 253: blocks that were not reached are not
  // filled in.
  EXPECT_EQ(r.values, (std::vector<double>{7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A settings file that does not exist is created from the caller's values; the run uses the
// processor's defaults for the rest.
TEST(Synthesis, MissingSettingsFileIsCreated) {
  TempDir dir;
  Datasets inputs;
  inputs.list.push_back(
      WriteRaster(dir.file("a.tif"), {0, 1, 1, 1, 2, 1}, QVRS_Float32, {{4, 254}}));
  SynthesisParm parm = Parm(1, 1);
  // Moved away from 253 so that the value found in the new file can only have come from the
  // caller.
  parm.SrcNoData = -9;
  parm.DstScalar = 0.5;
  const std::string ini = dir.file("new.ini");
  ASSERT_EQ(quelMODISSynthesis(inputs.data(), dir.file("o.tif").c_str(), "HFA", QVRS_Float32,
                               "Comp", ini.c_str(), &parm, nullptr),
            0);
  CIni read;
  read.SetPathName(ini.c_str());
  EXPECT_EQ(read.GetString("Comp", "DST_FORMAT"), "HFA");
  EXPECT_EQ(read.GetInt("Comp", "DST_DATATYPE", -1), 1);
  EXPECT_EQ(read.GetDouble("Comp", "DST_SCALAR", 0), 0.5);
  // The fallback -1 differs from the expected 0, so a key missing from the file fails the check;
  // the flag below falls back to true for the same reason.
  EXPECT_EQ(read.GetDouble("Comp", "DST_OFFSET", -1), 0.0);
  EXPECT_FALSE(CIni::StringToBool(read.GetString("Comp", "DST_CHFLAG").c_str(), true));
  EXPECT_EQ(read.GetDouble("Comp", "SRC_NODATA", 0), -9.0);
  EXPECT_EQ(read.GetDouble("Comp", "SRC_WATER", 0), 254.0);
  EXPECT_EQ(read.GetDouble("Comp", "SRC_CLOUD", 0), 255.0);
  // Block sizes are not among the keys written to a new file.
  EXPECT_FALSE(read.IsKeyExist("Comp", "SYN_BLOCK_SIZEX"));
  const auto r = ReadRaster(dir.file("o.tif"));
  EXPECT_EQ(r.driver, "HFA");
  // 4 scaled by 0.5; water over its limit of 0, unscaled.
  EXPECT_EQ(r.values, (std::vector<double>{2, 254}));
}

// Keys that reach a run, and those the caller's values override.
TEST(Synthesis, SettingsFileKeys) {
  TempDir dir;
  Datasets inputs;
  // Cells: a value, the file's water value, 254 (not water under this file), no-data 253.
  inputs.list.push_back(
      WriteRaster(dir.file("a.tif"), {0, 1, 1, 1, 4, 1}, QVRS_Float32, {{10, 7, 254, 253}}));
  const std::string ini = dir.file("s.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(
      ini,
      "; kept\n[Other]\nK=1\n[S]\nSRC_NODATA=10\nSRC_WATER=7\nDST_OFFSET=2\nDST_CHFLAG=TRUE\n"
      "DST_SCALAR=100\nDST_FORMAT=HFA\nDST_DATATYPE=1\n"));
  // Taken before the run, with the comment line and the foreign section, so that any rewriting
  // shows as a difference in bytes.
  const std::string before = quel_test::ReadFileBytes(ini);
  SynthesisParm parm = Parm(1, 2);
  parm.DstScalar = 0.5;
  ASSERT_EQ(quelMODISSynthesis(inputs.data(), dir.file("o.tif").c_str(), "GTiff", QVRS_Float32, "S",
                               ini.c_str(), &parm, nullptr),
            0);
  // no-data stays the caller's 253; water 7 scaled as a special: 0.5 * (7 + 2).
  const auto r = ReadRaster(dir.file("o.tif"));
  EXPECT_EQ(r.driver, "GTiff");
  EXPECT_EQ(r.type, QVRS_Float32);
  // Each cell is 0.5 * (value + 2): 10 gives 6, 254 gives 128, and 253 gives 127.5 because
  // DST_CHFLAG has specials scaled too. The file's DST_SCALAR of 100 would have made the first
  // cell 1200.
  EXPECT_EQ(r.values, (std::vector<double>{6, 4.5, 128, 127.5}));
  EXPECT_EQ(quel_test::ReadFileBytes(ini), before) << "an existing file is never rewritten";

  // A missing section: nothing is read.
  SynthesisProcessor p;
  // The file does hold SRC_WATER=7 and DST_OFFSET=2 under [S], so values picked up from the wrong
  // section would show in the checks below.
  ReadSynthesisSettings(ini.c_str(), "Absent", &p);
  EXPECT_EQ(p.src_water, 254.0);
  EXPECT_EQ(p.output_offset, 0.0);
  EXPECT_FALSE(p.special_scaling);
}

// Empty driver and output type 0 take the first input's. The second input lies at another
// origin, where the same 0.1 cells come out as 0.0999999999999 instead of 0.1000000000000227.
TEST(Synthesis, FirstInputDefaultsAndCellSizeTolerance) {
  TempDir dir;
  Datasets inputs;
  // The grid starts at x 1023.8, so the second input's single column at 1024.0 falls on column 2.
  // The maximum there is 11 over 3 and 13 over 6; the other cells keep the first input's values.
  inputs.list.push_back(WriteRaster(dir.file("a.img"), {1023.8, 1.2, 0.1, 0.1, 3, 2}, QVRS_Int16,
                                    {Ramp(6, 1, 1)}, QVRS_ReadOnly, {"HFA"}));
  inputs.list.push_back(
      WriteRaster(dir.file("b.tif"), {1024.0, 1.2, 0.1, 0.1, 1, 2}, QVRS_Float32, {{11, 13}}));
  ASSERT_TRUE(inputs.list[0] && inputs.list[1]);
  const SynthesisParm parm = Parm(2, 2);
  ASSERT_EQ(quelMODISSynthesis(inputs.data(), dir.file("o.dat").c_str(), "", QVRS_Unknown, "S",
                               nullptr, &parm, nullptr),
            0);
  const auto r = ReadRaster(dir.file("o.dat"));
  EXPECT_EQ(r.driver, "HFA");
  EXPECT_EQ(r.type, QVRS_Int16);
  EXPECT_EQ(r.values, (std::vector<double>{1, 2, 11, 4, 5, 13}));
}

TEST(Synthesis, RefusedRunsCreateNoOutput) {
  TempDir dir;
  Datasets inputs;
  // The cases below pick rasters by position, so the order of these calls matters. The second
  // starts at x 10 while the first ends at x 2; the next two differ from the first in cell width
  // or cell height.
  inputs.list.push_back(WriteRaster(dir.file("a.tif"), {0, 1, 1, 1, 2, 1}, QVRS_Float32, {{1, 2}}));
  inputs.list.push_back(
      WriteRaster(dir.file("far.tif"), {10, 1, 1, 1, 2, 1}, QVRS_Float32, {{1, 2}}));
  inputs.list.push_back(
      WriteRaster(dir.file("coarse_x.tif"), {0, 1, 2, 1, 1, 1}, QVRS_Float32, {{1}}));
  // A difference of 0.000001 in cell height is already refused, while rounding noise near 1e-13
  // has to be accepted, as the cell size tolerance test shows.
  inputs.list.push_back(
      WriteRaster(dir.file("coarse_y.tif"), {0, 1, 1, 1.000001, 2, 1}, QVRS_Float32, {{1, 2}}));
  inputs.list.push_back(nullptr);
  void* const a = inputs.list[0];
  struct Case {
    const char* name;
    std::vector<void*> rasters;
    int method;
    int intersect;
    const char* driver;
    bool null_param;
  };
  // Each case spoils one thing in an otherwise valid call. The vectors borrow the handles; inputs
  // still closes them.
  const Case cases[] = {
      {"no_overlap_intersected", {a, inputs.list[1]}, 1, 1, "GTiff", false},
      {"cell_width_differs", {a, inputs.list[2]}, 1, 0, "GTiff", false},
      {"cell_height_differs", {a, inputs.list[3]}, 2, 0, "GTiff", false},
      {"method_0", {a}, 0, 0, "GTiff", false},
      {"method_4", {a}, 4, 0, "GTiff", false},
      {"image_count_0", {}, 1, 0, "GTiff", false},
      {"null_entry", {a, nullptr}, 1, 0, "GTiff", false},
      {"null_driver", {a}, 1, 0, nullptr, false},
      {"null_param", {a}, 1, 0, "GTiff", true},
      {"unknown_driver", {a}, 1, 0, "NoSuchDriver", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate output name per case, so a file created by one run cannot be taken for another's.
    const std::string out = dir.file(std::string(c.name) + ".tif");
    const std::string ini = dir.file(std::string(c.name) + ".ini");
    SynthesisParm parm = Parm(static_cast<int>(c.rasters.size()), c.method);
    parm.Intersect = c.intersect;
    std::vector<void*> rasters = c.rasters;
    // It also keeps the array pointer non-null in image_count_0, so that run is refused for its
    // count and not for a null array.
    rasters.push_back(nullptr);  // never read: ImageCount stops before it
    EXPECT_EQ(quelMODISSynthesis(rasters.data(), out.c_str(), c.driver, QVRS_Byte, "S", ini.c_str(),
                                 c.null_param ? nullptr : &parm, nullptr),
              -1);
    EXPECT_FALSE(quel::PathExists(out));
  }
  // The last two calls pass valid parameters, which leaves the null raster array and the null
  // output path as the reason for the -1.
  const SynthesisParm parm = Parm(1, 1);
  EXPECT_EQ(quelMODISSynthesis(nullptr, dir.file("x.tif").c_str(), "GTiff", QVRS_Byte, "S", nullptr,
                               &parm, nullptr),
            -1);
  EXPECT_EQ(
      quelMODISSynthesis(inputs.data(), nullptr, "GTiff", QVRS_Byte, "S", nullptr, &parm, nullptr),
      -1);
}

}  // namespace
