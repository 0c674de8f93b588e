// Leaf area index: the look-up table file, the per-cell rules, land-cover positions at several
// cell sizes, edge blocks, stops and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "products/native/lai.h"
#include "products/native/lai_rows.h"
#include "quelModisProduction.h"
#include "support/env_guard.h"
#include "support/gdalinfo_json.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using quel_test::Grid;

namespace {

using quel::kLaiTableColumns;
using quel::kLaiTableRows;
using quel::LaiFromBands;
using quel::LaiFromNdvi;
using quel::LaiTable;

// Table value of row k, class n: k + n / 10 (row 10, class 3 is 10.3).
double TableValue(int k, int n) { return k + n / 10.0; }

// Builds a table file as text: a header, then one line per row k holding k and the six class
// values k.1 to k.6, seven numbers in all. A smaller rows argument leaves the file short.
// sixNumbersAtLine counts data lines from 1 and drops the last class value of that line, so 9
// shortens row 8; the default -1 matches no line.
std::string TableText(int rows = kLaiTableRows, int sixNumbersAtLine = -1) {
  std::string text = "NDVI\tclass1 class2 class3 class4 class5 class6\r\n";
  for (int k = 0; k < rows; ++k) {
    text += "  " + std::to_string(k);
    const int numbers = k + 1 == sixNumbersAtLine ? 5 : 6;
    for (int n = 1; n <= numbers; ++n) {
      // k.n written by hand: printf would follow the test's comma-decimal locale.
      text += (n % 2 ? " \t " : "   ") + std::to_string(k) + "." + std::to_string(n);
    }
    text += k == 0 ? " 99 98\r\n" : "  \r\n";  // numbers after the seventh are not stored
  }
  return text + "5 5 5 5 5 5 5\n";  // a line after the twentieth: not stored
}

// Fills in memory the table that reading TableText gives, with the row number in column 0, so the
// cell tests need no file. The array parameter is a pointer to the caller's table, which is
// written in place.
void FillTable(LaiTable t) {
  for (int k = 0; k < kLaiTableRows; ++k)
    for (int n = 0; n < kLaiTableColumns; ++n) t[k][n] = n ? TableValue(k, n) : k;
}

TEST(LaiTableFile, ReadsTwentyRowsOfSevenNumbers) {
  quel_test::TempDir dir;
  const std::string path = dir.file("lai.txt");
  ASSERT_TRUE(quel_test::WriteFileBytes(path, TableText()));
  LaiTable t = {};
  ASSERT_EQ(ReadLaiTable(path.c_str(), t), 0);
  for (int k = 0; k < kLaiTableRows; ++k) {
    EXPECT_EQ(t[k][0], k);
    for (int n = 1; n < kLaiTableColumns; ++n) EXPECT_DOUBLE_EQ(t[k][n], TableValue(k, n));
  }

  const std::string partial = dir.file("partial.txt");
  // The odd line is put in front of the normal rows, so it becomes row 0 and the old row 18
  // becomes the last one read. A number is taken up to its first unreadable character and a word
  // counts as 0: 1.5abc gives 1.5, x gives 0 and 4e1 gives 40. The line still has seven fields, so
  // the file is accepted.
  ASSERT_TRUE(quel_test::WriteFileBytes(partial, "h\n1.5abc x -2 +3 4e1 .5 7\n" +
                                                     TableText().substr(TableText().find('\n') + 1)));
  ASSERT_EQ(ReadLaiTable(partial.c_str(), t), 0);
  EXPECT_EQ(std::vector<double>(t[0], t[0] + 7), (std::vector<double>{1.5, 0, -2, 3, 40, 0.5, 7}));

  // With 19 rows the closing line of fives would serve as the twentieth, so the text is cut inside
  // it, leaving five numbers there. TableText(20, 9) has enough lines, but one lacks its seventh
  // number, and that fails the whole file.
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"19 data lines", TableText(19).substr(0, TableText(19).rfind("5 5"))},
      {"ninth data line with six numbers", TableText(20, 9)},
      {"header only", "NDVI\n"},
      {"empty", ""},
  };
  for (const auto& b : bad) {
    ASSERT_TRUE(quel_test::WriteFileBytes(path, b.text));
    EXPECT_EQ(ReadLaiTable(path.c_str(), t), -1) << b.name;
  }
  EXPECT_EQ(ReadLaiTable(dir.file("missing.txt").c_str(), t), -1);
  EXPECT_EQ(ReadLaiTable(nullptr, t), -1);
}

// NDVI is (NIR - red) / (NIR + red), and each table row spans 0.05 of it: 1000 and 3000 give 0.5,
// row 10, and class 3 picks 10.3. NDVI 1 would be row 20, so it takes the last row, 19. The land
// cover is rounded to the nearest class, and classes outside 1 to 6 give 0. NDVI of exactly 0 also
// gives 0 here, not the value of row 0.
TEST(LaiCells, BandRules) {
  LaiTable t;
  FillTable(t);
  LaiSettings s;
  const struct {
    const char* name;
    double red, nir, cover, expected;
  } cases[] = {
      {"NDVI 0.5 over class 3: row 10", 1000, 3000, 3, 10.3},
      {"NDVI 1 uses row 19", 0, 500, 6, 19.6},
      {"NDVI 0.999", 1, 1999, 1, 19.1},
      {"NDVI 0.05 is row 1", 950, 1050, 2, 1.2},
      {"NDVI just under 0.05 is row 0", 951, 1050, 2, 0.2},
      {"NDVI 0", 500, 500, 3, 0},
      {"NDVI negative", 3000, 1000, 3, 0},
      {"both samples 0", 0, 0, 3, 0},
      {"NDVI above 1 (signed samples)", -100, 500, 3, 0},
      {"cover 2.6 is class 3", 1000, 3000, 2.6, 10.3},
      {"cover 0.4 is class 0", 1000, 3000, 0.4, 0},
      {"cover 6.6 is class 7", 1000, 3000, 6.6, 0},
      {"cover 253 (outside the land cover)", 1000, 3000, 253, 0},
      {"cover not a number", 1000, 3000, NAN, 0},
      {"red fill", 65535, 3000, 3, 253},
      {"NIR fill", 1000, 65535, 3, 253},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(LaiFromBands(c.red, c.nir, c.cover, s, t), c.expected) << c.name;
  }
  s.SetNullValue = 7;
  EXPECT_EQ(LaiFromBands(65535, 1, 3, s, t), 7);
}

// The row loops give each cell a slot number, and LaiSlotValues lists the value of each slot.
// Looking a slot up in that list must give exactly what LaiFromBands gives for the same cell, in
// each instruction set tried and for double and float samples.
TEST(LaiCells, RowLoopsOfEverySetAndSampleWidthAgreeWithTheCellRule) {
  LaiTable t;
  FillTable(t);
  LaiSettings s;
  // Boundaries of the NDVI rows and of the accepted range, fills, zero and negative sums, every
  // class; 37 cells, so the wide loop runs whole vectors and a ragged tail.
  const double pairs[][2] = {{1000, 3000}, {0, 500},   {1, 1999},  {950, 1050}, {951, 1050},
                             {500, 500},   {3000, 1000}, {0, 0},   {-100, 500}, {65535, 3000},
                             {1000, 65535}, {65535, 65535}, {4, 6}, {1, 3},     {7, 13},
                             {99999, 100001}, {19, 21}, {0.5, 0.500000059604644775390625}, {-3, -1}};
  std::vector<double> red, nir;
  std::vector<int32_t> classes;
  // The 19 pairs repeat after 19 cells while the classes repeat after 8, so the second pass meets
  // other classes: the pair 1000, 3000 has class 0 at cell 0 and class 3 at cell 19.
  for (int k = 0; k < 37; ++k) {
    red.push_back(pairs[k % 19][0]);
    nir.push_back(pairs[k % 19][1]);
    classes.push_back(k % 8 == 7 ? 0 : k % 8);
  }
  const std::vector<float> redF(red.begin(), red.end()), nirF(nir.begin(), nir.end());
  double values[quel::kLaiSlots];
  quel::LaiSlotValues(t, s.SetNullValue, values);
  std::vector<bool> sets{false};
  if (__builtin_cpu_supports("avx2")) sets.push_back(true);
  for (bool wide : sets) {
    std::vector<int32_t> slots(red.size()), slotsF(red.size());
    quel::LaiSlotsFrom(wide, red.data(), nir.data(), classes.data(), 37, slots.data());
    quel::LaiSlotsFrom(wide, redF.data(), nirF.data(), classes.data(), 37, slotsF.data());
    for (size_t k = 0; k < red.size(); ++k) {
      // Every sample here is a float exactly, so both widths see the same values.
      ASSERT_EQ(static_cast<double>(redF[k]), red[k]);
      ASSERT_EQ(static_cast<double>(nirF[k]), nir[k]);
      EXPECT_EQ(values[slots[k]], LaiFromBands(red[k], nir[k], classes[k], s, t))
          << "wide " << wide << ", cell " << k;
      // Slot numbers are compared, not values, so two slots that happen to hold the same value
      // still count as different.
      EXPECT_EQ(slotsF[k], slots[k]) << "wide " << wide << ", cell " << k;
    }
  }
}

// Unlike the band rule, a stored NDVI of 0 uses row 0 and gives 0.3. A stored 50 means 0.5 and
// gives row 10; 4.9 stays in row 0 and 5 starts row 1. 253 and 65535 become SetNullValue, whereas
// 254 and 255 pass through unchanged; a negative or NaN input, or a class outside 1 to 6, gives 0.
TEST(LaiCells, NdviProductRules) {
  LaiTable t;
  FillTable(t);
  LaiSettings s;
  s.SetNullValue = 9;
  const struct {
    double ndvi, cover, expected;
  } cases[] = {
      {50, 3, 10.3}, {100, 3, 19.3}, {99, 3, 19.3}, {0, 3, 0.3},  {4.9, 3, 0.3},
      {5, 3, 1.3},   {253, 3, 9},    {65535, 3, 9}, {254, 3, 254}, {255, 3, 255},
      {-5, 3, 0},    {NAN, 3, 0},    {50, 0, 0},    {50, 7, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(LaiFromNdvi(c.ndvi, c.cover, s, t), c.expected) << c.ndvi << " " << c.cover;
  }
  s.NDVI_Scale = 0.02;  // NDVI stored in halves of a hundredth
  EXPECT_DOUBLE_EQ(LaiFromNdvi(25, 3, s, t), 10.3);
}

// Land cover: 8 x 8 cells of 1 km from (0, 8000); cell (c, r) holds class (c + 2 r) % 8.
double CoverClass(int c, int r) { return (c + 2 * r) % 8; }

// Shared setup for the whole runs: a table file, an open land cover and a parameter file. The file
// sets SetNullValue to 7, not the fresh 253, so a 7 at a fill cell shows that the parameter file
// was read.
class LaiRun : public testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.file("lai.txt");
    ASSERT_TRUE(quel_test::WriteFileBytes(table_, TableText()));
    cover_ = quel_test::WriteRaster(dir_.file("cover.tif"), Grid{0, 8000, 1000, 1000, 8, 8},
                                    QVRS_Byte, {quel_test::Plane(8, 8, CoverClass)});
    ASSERT_NE(cover_, nullptr);
    params_ = dir_.file("lai.ini");
    ASSERT_TRUE(quel_test::WriteFileBytes(params_, "[LAI Process Setting]\nSetNullValue=7\n"));
  }
  // TearDown also runs after a failed SetUp, when cover_ may still be null. The images a test
  // makes are not tracked here, so the test has to close them itself.
  void TearDown() override {
    if (cover_) qvRSClose(cover_);
  }
  // A red/NIR image of NDVI 0.5 (row 10) everywhere except a red fill at cell (1, 0).
  void* Image(const std::string& name, const Grid& g) {
    // Red 1000 and NIR 3000 give NDVI 0.5, so away from the fill cell a result depends only on the
    // land-cover class. The caller owns the returned handle and closes it.
    return quel_test::WriteRaster(
        dir_.file(name), g, QVRS_UInt16,
        {quel_test::Plane(g.width, g.height,
                          [](int c, int r) { return c == 1 && r == 0 ? 65535.0 : 1000.0; }),
         quel_test::Plane(g.width, g.height, [](int, int) { return 3000.0; })});
  }
  quel_test::TempDir dir_;
  std::string table_;
  std::string params_;
  void* cover_ = nullptr;
};

TEST_F(LaiRun, LandCoverPositionsFollowTheCellSize) {
  const struct {
    double cell;
    int size;
  } cases[] = {{1000, 8}, {500, 16}, {250, 32}, {2000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    void* image = Image("img" + std::to_string(c.size) + ".tif",
                        Grid{0, 8000, c.cell, c.cell, c.size, c.size});
    ASSERT_NE(image, nullptr);
    const std::string out = dir_.file("lai" + std::to_string(c.size) + ".tif");
    const tagLaiParam bands{1, 2};
    ASSERT_EQ(quelLaiProduction(image, cover_, out.c_str(), "GTiff", QVRS_Float32, table_.c_str(),
                                params_.c_str(), &bands, nullptr),
              0);
    qvRSClose(image);
    const quel_test::RasterContent read = quel_test::ReadRaster(out);
    const int w = read.width, h = read.height;
    const std::vector<double>& got = read.values;
    ASSERT_EQ(w, c.size);
    ASSERT_EQ(h, c.size);
    // s is the number of land-cover cells per image cell, and truncating j * s finds the one under
    // the image cell's upper left corner. With 2000 m cells s is 2, so column 3, row 1 looks at
    // cover cell (6, 2), class (6 + 4) % 8 = 2, and expects 10.2.
    const double s = c.cell / 1000;
    int wrong = 0;
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        const double cls = CoverClass(static_cast<int>(j * s), static_cast<int>(i * s));
        // The fill test comes first: at 500 m, cell (1, 0) lies over class 0, which would give 0,
        // yet the fill value 7 is expected.
        const double expected =
            i == 0 && j == 1 ? 7 : (cls >= 1 && cls <= 6 ? TableValue(10, static_cast<int>(cls)) : 0);
        // The tolerance covers storing 10.3 as a float. Only the first five wrong cells of a case
        // are reported, so a shifted lookup does not flood the log.
        if (std::fabs(got[i * w + j] - expected) > 1e-5 && wrong++ < 5)
          ADD_FAILURE() << "cell " << j << "," << i << ": " << got[i * w + j] << " vs " << expected;
      }
    }
  }
}

TEST_F(LaiRun, EdgeBlocksAndAStopMidRun) {
  // 1030 x 2 cells of 250 m: two block columns, the second 6 cells wide.
  void* cover =
      quel_test::WriteRaster(dir_.file("strip.tif"), Grid{0, 1000, 1000, 1000, 258, 1}, QVRS_Byte,
                             {quel_test::Plane(258, 1, [](int c, int) { return c % 6 + 1.0; })});
  void* image = Image("wide.tif", Grid{0, 1000, 250, 250, 1030, 2});
  ASSERT_NE(image, nullptr);
  // -1 stands for a run to its end; 1 asks for one finished block, so StopAfterSteps gets 2. The
  // stop then takes effect before the second block is written.
  for (int stopAfter : {-1, 1}) {
    SCOPED_TRACE(stopAfter);
    quel_test::ProgressRecorder progress(stopAfter < 0 ? quel_test::NeverStop()
                                                       : quel_test::StopAfterSteps(stopAfter + 1));
    const std::string out = dir_.file("wide" + std::to_string(stopAfter) + ".tif");
    EXPECT_EQ(CquelLaiProcCls().ComputeLai(image, cover, out.c_str(), "GTiff", QVRS_Float32,
                                           table_.c_str(), params_.c_str(), nullptr, nullptr),
              stopAfter < 0 ? 0 : -1);  // a stop is reported as -1
    EXPECT_EQ(progress.events[2], "range:0,2");
    EXPECT_EQ(progress.events.back(), "end");
    const quel_test::RasterContent read = quel_test::ReadRaster(out);
    const int w = read.width;
    const std::vector<double>& got = read.values;
    ASSERT_EQ(w, 1030);
    // The columns are the two ends and both sides of the block border at 1024. Row 1 is read,
    // since row 0 holds the image's fill cell. Four image columns share a land-cover cell: 1029 /
    // 4 is 257, class 257 % 6 + 1 = 6, so 10.6. After a stop the second block's cells stay 0.
    for (int j : {0, 1023, 1024, 1029}) {
      const double written = TableValue(10, (j / 4) % 6 + 1);
      EXPECT_NEAR(got[w + j], stopAfter < 0 || j < 1024 ? written : 0.0, 1e-5) << j;
    }
  }
  qvRSClose(image);
  qvRSClose(cover);
}

// The land cover spans x 2000 to 5000 and y 6000 to 4000, which is 6 by 4 image cells of 500 m.
// The output origin has to move there, and the image's fill cell falls outside it, leaving 24
// cells of class 4.
TEST_F(LaiRun, OutputCoversTheIntersectionWithASmallerLandCover) {
  void* small = quel_test::WriteRaster(dir_.file("small.tif"), Grid{2000, 6000, 1000, 1000, 3, 2},
                                       QVRS_Byte, {std::vector<double>(6, 4.0)});
  void* image = Image("big.tif", Grid{0, 8000, 500, 500, 16, 16});
  const std::string out = dir_.file("small_out.tif");
  ASSERT_EQ(CquelLaiProcCls().ComputeLai(image, small, out.c_str(), "GTiff", QVRS_Float32,
                                         table_.c_str(), params_.c_str(), nullptr, nullptr),
            0);
  void* ds = qvRSOpen(out.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(qvRSGetRasterXSize(ds), 6);
  EXPECT_EQ(qvRSGetRasterYSize(ds), 4);
  double gt[6];
  qvRSGetGeoTransform(ds, gt);
  EXPECT_DOUBLE_EQ(gt[0], 2000);
  EXPECT_DOUBLE_EQ(gt[3], 6000);
  EXPECT_EQ(quel_test::ReadBand(ds), std::vector<double>(24, static_cast<float>(10.4)));
  qvRSClose(ds);
  qvRSClose(image);
  qvRSClose(small);
}

TEST_F(LaiRun, ByNdviFromAProductWithTheLandCoverNamedInTheParameterFile) {
  // The land cover is found through the sample folder of the installation.
  const std::string program = dir_.file("program");
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(dir_.file("Sample"));
  std::filesystem::copy_file(dir_.file("cover.tif"), dir_.file("Sample/cover.tif"));
  quel_test::EnvGuard env;
  // The Sample folder stands beside the program folder named here. The variable has to be set
  // before the call, which resolves [$SampleDir] in the LandCover path; the null land-cover handle
  // makes the run use that path.
  env.Set("QUEL_PROGRAM_DIR", program);
  ASSERT_TRUE(quel_test::WriteFileBytes(
      params_, "[LAI Process Setting]\nSetNullValue=7\n[LAI Land Cover]\n"
               "LandCover=[$SampleDir]/cover.tif\n"));
  const std::vector<double> ndvi = {50, 100, 253, 254, 255, 65535, 0, -10};
  // The single row of 1 km cells lies on the land cover's first row, so column c gets class c. The
  // 100 over class 1 gives row 19, so 19.1, and the 0 over class 6 gives row 0, so 0.6; 253 and
  // 65535 take the file's 7.
  void* product = quel_test::WriteRaster(dir_.file("ndvi.tif"), Grid{0, 8000, 1000, 1000, 8, 1},
                                         QVRS_Float32, {ndvi});
  const std::string out = dir_.file("by_ndvi.tif");
  const int code = quelLaiByNdvi(product, nullptr, out.c_str(), "GTiff", QVRS_Float32,
                                 table_.c_str(), params_.c_str(), nullptr);
  ASSERT_EQ(code, 0);
  qvRSClose(product);
  const std::vector<double> got = quel_test::ReadBand(out);
  // Classes of row 0: 0 1 2 3 4 5 6 7.
  const std::vector<double> expected = {0, 19.1, 7, 254, 255, 7, 0.6, 0};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], expected[j], 1e-5) << j;
}

// LAI only reads its parameter file: a path that does not exist is never created, and the run
// uses the fresh values (SetNullValue 253 at the red fill).
TEST_F(LaiRun, AMissingParameterFileIsNotCreated) {
  void* image = Image("m.tif", Grid{0, 8000, 1000, 1000, 8, 8});
  const std::string missing = dir_.file("none.ini");
  const std::string out = dir_.file("m_lai.tif");
  const tagLaiParam bands{1, 2};
  ASSERT_EQ(quelLaiProduction(image, cover_, out.c_str(), "GTiff", QVRS_Float32, table_.c_str(),
                              missing.c_str(), &bands, nullptr),
            0);
  qvRSClose(image);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_DOUBLE_EQ(quel_test::ReadRaster(out).values.at(1), 253.0);
}

TEST_F(LaiRun, FailuresReturnMinusOne) {
  void* image = Image("f.tif", Grid{0, 8000, 1000, 1000, 8, 8});
  void* far = quel_test::WriteRaster(dir_.file("far.tif"), Grid{90000, 8000, 1000, 1000, 2, 2},
                                     QVRS_Byte, {std::vector<double>(4, 1.0)});
  const std::string badTable = dir_.file("bad.txt");
  ASSERT_TRUE(quel_test::WriteFileBytes(badTable, TableText(20, 9)));
  const std::string namesCover = dir_.file("names.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(
      namesCover, "[LAI Land Cover]\nLandCover=" + dir_.file("cover.tif") + "\n"));
  const std::string namesMissing = dir_.file("missing.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(namesMissing, "[LAI Land Cover]\nLandCover=" +
                                                          dir_.file("nothing.tif") + "\n"));
  const std::string out = dir_.file("fail.tif");
  const char* o = out.c_str();
  const char* t = table_.c_str();
  const tagLaiParam bands{1, 2};
  const tagLaiParam nir3{1, 3};
  // The cases start from a working call and spoil part of it. Band numbers with a null land-cover
  // handle fail even though names.ini names a usable cover; the closing call of the test shows
  // that the same file does work once the band record is null too.
  const struct {
    const char* name;
    void* image;
    void* cover;
    const char* out;
    const char* driver;
    const char* table;
    const char* params;
    const tagLaiParam* bands;
  } cases[] = {
      {"no image", nullptr, cover_, o, "GTiff", t, params_.c_str(), &bands},
      {"no output path", image, cover_, nullptr, "GTiff", t, params_.c_str(), &bands},
      {"no driver", image, cover_, o, nullptr, t, params_.c_str(), &bands},
      {"table with a short line", image, cover_, o, "GTiff", badTable.c_str(), params_.c_str(),
       &bands},
      {"no table", image, cover_, o, "GTiff", nullptr, params_.c_str(), &bands},
      {"no record and no parameter path", image, cover_, o, "GTiff", t, nullptr, nullptr},
      {"band numbers without a land-cover handle", image, nullptr, o, "GTiff", t,
       namesCover.c_str(), &bands},
      {"no handle and no LandCover", image, nullptr, o, "GTiff", t, params_.c_str(), nullptr},
      {"LandCover cannot be opened", image, nullptr, o, "GTiff", t, namesMissing.c_str(),
       nullptr},
      {"NIR band 3 of two", image, cover_, o, "GTiff", t, params_.c_str(), &nir3},
      {"no overlap", image, far, o, "GTiff", t, params_.c_str(), &bands},
      {"unknown driver", image, cover_, o, "NoSuchDriver", t, params_.c_str(), &bands},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quelLaiProduction(c.image, c.cover, c.out, c.driver, QVRS_Float32, c.table,
                                c.params, c.bands, nullptr),
              -1)
        << c.name;
    // The cases share one output path, so a file left by any failure shows here. The successful
    // call has to stay after the loop because it creates that file.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
  EXPECT_EQ(quelLaiByNdvi(nullptr, cover_, o, "GTiff", QVRS_Float32, t, nullptr, nullptr), -1);
  EXPECT_EQ(quelLaiByNdvi(image, cover_, o, "GTiff", QVRS_Float32, badTable.c_str(), nullptr,
                          nullptr),
            -1);
  // Without a record the parameter file's LandCover is used.
  EXPECT_EQ(quelLaiProduction(image, nullptr, o, "GTiff", QVRS_Float32, t, namesCover.c_str(),
                              nullptr, nullptr),
            0);
  qvRSClose(image);
  qvRSClose(far);
}

}  // namespace

namespace {

// The stored statistics as a GIS client reads them, as text, so a last digit counts.
std::vector<std::string> StatisticsText(const std::string& path) {
  const quel_test::ProgramRun info = quel_test::RunProgram({quel_test::Gdalinfo(), "-json", path});
  std::vector<std::string> texts;
  for (const char* key : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN",
                          "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT"}) {
    texts.push_back(quel_test::JsonText(info.output, key));
  }
  return texts;
}

}  // namespace

TEST_F(LaiRun, StatisticsGatheredWhileWritingEqualThoseReadBack) {
  // 1100 x 2100 cells of 250 m: three block rows (the kept block rows are taken in turn) and two
  // block columns, ragged on both edges; varying NDVI (so the float sums round) and red fill
  // cells that give the no-data value. Float32 bands are used as read, others converted: both
  // give the same cells.
  const Grid g{0, 8000, 250, 250, 1100, 2100};
  void* land = quel_test::WriteRaster(dir_.file("land.tif"), Grid{0, 8000, 1000, 1000, 275, 525},
                                      QVRS_Byte,
                                      {quel_test::Plane(275, 525, [](int c, int r) {
                                        return (c + r) % 7 + 0.0;
                                      })});
  ASSERT_NE(land, nullptr);
  std::vector<std::vector<double>> cells;
  for (QVRSDataType bands : {QVRS_UInt16, QVRS_Float32}) {
    // Red of 900 to 1699 against NIR of 2000 to 2899 keeps NDVI between about 0.08 and 0.53, so
    // the unfilled cells use rows 1 to 10. One cell in 13 along a row is fill.
    void* image = quel_test::WriteRaster(
        dir_.file("varied" + std::to_string(bands) + ".tif"), g, bands,
        {quel_test::Plane(g.width, g.height,
                          [](int c, int r) {
                            return (c + 3 * r) % 13 == 0 ? 65535.0
                                                         : 900.0 + (c * 7 + r * 13) % 800;
                          }),
         quel_test::Plane(g.width, g.height, [](int c, int) { return 2000.0 + c % 900; })});
    ASSERT_NE(image, nullptr);
    // A Byte output cannot hold 10.3, so its statistics have to describe the cells as stored, not
    // as computed.
    for (QVRSDataType type : {QVRS_Float32, QVRS_Byte, QVRS_Float64}) {
      SCOPED_TRACE(std::to_string(bands) + " bands, output " + std::to_string(type));
      const std::string out =
          dir_.file("gathered" + std::to_string(bands) + "_" + std::to_string(type) + ".tif");
      ASSERT_EQ(CquelLaiProcCls().ComputeLai(image, land, out.c_str(), "GTiff", type,
                                             table_.c_str(), params_.c_str(), nullptr, nullptr),
                0);
      // The gathered texts are read before the recalculation below, which stores its own results
      // under the same keys. The dataset is opened for update so that they can be stored, and
      // closed before the second reading so that they reach the file.
      const std::vector<std::string> gathered = StatisticsText(out);
      ASSERT_FALSE(gathered[2].empty()) << "no statistics stored";
      void* reopened = qvRSOpen(out.c_str(), QVRS_Update, nullptr);
      ASSERT_NE(reopened, nullptr);
      if (type == QVRS_Float64) cells.push_back(quel_test::ReadBand(reopened, 1));
      ASSERT_EQ(qvRSCalRasterStatistics(qvRSGetRasterBand(reopened, 1), 1), 0);
      ASSERT_EQ(qvRSClose(reopened), 0);
      EXPECT_EQ(gathered, StatisticsText(out));
    }
    qvRSClose(image);
  }
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_TRUE(cells[0] == cells[1]) << "Float32 bands gave other cells than UInt16 bands";
  qvRSClose(land);
}

namespace {

// Codes stamped into runs of cells, as a mask's stamps would: 254 on every cell of a row whose
// number is a multiple of 5 from column 3 to 40, 255 on cells whose column is 7 mod 11.
double StampedCode(int column, int row) {
  // The row rule wins where both apply: row 5, column 7 gives 254. A result of -1 means no stamp,
  // so callers test for code >= 0.
  if (row % 5 == 0 && column >= 3 && column <= 40) return 254;
  if (column % 11 == 7) return 255;
  return -1;
}

// Writes the codes into one block held row by row, width values to a row. Adding firstColumn and
// firstRow turns block positions into raster positions, so the pattern runs on across block
// borders; a cell without a code keeps its computed value.
bool StampCodes(void*, double* values, int firstColumn, int firstRow, int width, int rows) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) {
      const double code = StampedCode(firstColumn + c, firstRow + r);
      if (code >= 0) values[static_cast<int64_t>(r) * width + c] = code;
    }
  }
  return true;
}

}  // namespace

TEST_F(LaiRun, StampedBlocksHoldTheStampsOverTheComputedCells) {
  // Two block columns and two block rows of Float32 bands, so every block is stamped.
  const Grid g{0, 8000, 250, 250, 1100, 1030};
  void* image = quel_test::WriteRaster(
      dir_.file("bands.tif"), g, QVRS_Float32,
      {quel_test::Plane(g.width, g.height,
                        [](int c, int r) { return (c + r) % 17 == 0 ? 65535.0 : 900.0 + c % 700; }),
       quel_test::Plane(g.width, g.height, [](int c, int r) { return 2000.0 + (c + r) % 900; })});
  void* land = quel_test::WriteRaster(dir_.file("land.tif"), Grid{0, 8000, 1000, 1000, 275, 258},
                                      QVRS_Byte,
                                      {quel_test::Plane(275, 258, [](int c, int r) {
                                        return (c + r) % 7 + 0.0;
                                      })});
  ASSERT_NE(image, nullptr);
  ASSERT_NE(land, nullptr);
  const LaiBlockHook hook{nullptr, [](void*, void*) { return true; }, StampCodes};
  for (QVRSDataType type : {QVRS_Float32, QVRS_Byte}) {
    SCOPED_TRACE(type);
    const std::string plain = dir_.file("plain" + std::to_string(type) + ".tif");
    const std::string stamped = dir_.file("stamped" + std::to_string(type) + ".tif");
    // The usual no-data value, under which a caller's stamps are taken.
    const LaiSettings record;
    // Both runs take the same inputs and settings and differ only in the hook, so the plain output
    // tells what each unstamped cell must hold. The parameter path is null because the record
    // gives the settings directly.
    for (const std::string* out : {&plain, &stamped}) {
      ASSERT_EQ(CquelLaiProcCls().ComputeLai(image, land, out->c_str(), "GTiff", type,
                                             table_.c_str(), nullptr, &record, nullptr,
                                             out == &stamped ? &hook : nullptr),
                0);
    }
    const std::vector<double> computed = quel_test::ReadBand(plain);
    const std::vector<double> got = quel_test::ReadBand(stamped);
    ASSERT_EQ(got.size(), static_cast<size_t>(g.width) * g.height);
    ASSERT_EQ(computed.size(), got.size());
    int codes = 0;
    for (int r = 0; r < g.height; ++r) {
      for (int c = 0; c < g.width; ++c) {
        const size_t k = static_cast<size_t>(r) * g.width + c;
        const double code = StampedCode(c, r);
        codes += code >= 0;
        ASSERT_EQ(got[k], code >= 0 ? code : computed[k]) << "cell " << c << ", " << r;
      }
    }
    // The pattern gives 100 columns x 1030 rows of 255 and 206 rows x 38 cells of 254, less 824
    // cells where they meet: 110004 codes. The floor shows that the loop really met stamps.
    EXPECT_GT(codes, 100000);
    // The statistics must count the stamps as well, since recalculating from the file sees the
    // stamped cells.
    const std::vector<std::string> gathered = StatisticsText(stamped);
    void* reopened = qvRSOpen(stamped.c_str(), QVRS_Update, nullptr);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(qvRSCalRasterStatistics(qvRSGetRasterBand(reopened, 1), 1), 0);
    ASSERT_EQ(qvRSClose(reopened), 0);
    EXPECT_EQ(gathered, StatisticsText(stamped));
  }
  qvRSClose(image);
  qvRSClose(land);
}
