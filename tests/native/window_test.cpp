// Grid counting, the window reader and writer, output creation and the statistics step.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "products/native/geo_raster_window.h"
#include "products/native/grid_count.h"
#include "quelModisProduction.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

using quel_test::Grid;

namespace {

// Expected counts for a span of map units cut into cells of one size. The two counts differ only
// where the ratio has a real fraction, as 10.9 gives 10 and 11. A ratio within the tolerance of an
// integer gives that integer both ways, and a negative span, a zero cell, NaN or a ratio too large
// for an int gives 0.
struct CountCase {
  double span;
  double cell;
  int down;
  int up;
};

TEST(GridCount, RatiosNearAnIntegerCountAsThatInteger) {
  const CountCase cases[] = {
      {3.0, 0.01, 300, 300},
      {2.9999999999, 0.01, 300, 300},           // 299.99999999: truncation would lose a column
      {3.0000000001, 0.01, 300, 300},           // 300.00000001: rounding up would add one
      {1111950.519666, 926.625433055833, 1200, 1200},  // a 1 km sinusoidal tile: 1199.999999999
      {10.9, 1.0, 10, 11},
      {10.00001, 1.0, 10, 11},                  // beyond the tolerance: a real fraction
      {0.5, 1.0, 0, 1},
      {0.0, 1.0, 0, 0},
      {-5.0, 1.0, 0, 0},
      {5.0, 0.0, 0, 0},
      {NAN, 1.0, 0, 0},
      {1e300, 1e-300, 0, 0},                    // does not fit an int
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.span << " / " << c.cell);
    EXPECT_EQ(quel::CountCellsDown(c.span, c.cell), c.down);
    EXPECT_EQ(quel::CountCellsUp(c.span, c.cell), c.up);
  }
}

// The index is the floor of the position, taken after a position very close to an integer is moved
// onto it: 2.9999999 lands in cell 3, while 3.999 is too far from 4 and stays in cell 3. INT_MIN
// means no index, for NaN and for 1e12, which an int cannot hold.
TEST(GridCount, FractionalPositionsTakeTheirOwnCell) {
  const struct {
    double fraction;
    int index;
  } cases[] = {
      {0.99999999999954, 1},  // round trip of 1
      {-4.5e-13, 0},          // round trip of 0
      {0.0, 0},         {0.5, 0},          {3.999, 3},   {2.9999999, 3},
      {-0.5, -1},             // outside, not cut toward zero into cell 0
      {-1.0, -1},       {NAN, INT_MIN},    {1e12, INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quel::CellIndexFromFraction(c.fraction), c.index) << c.fraction;
  }
  // Only rounding noise is flattened to zero; a hundredth of a cell is a real offset and comes
  // back unchanged. The comparison treats -0.0 and 0.0 as equal, so the sign of the snapped zero
  // is not checked.
  EXPECT_EQ(quel::SnapNearZero(-4.5e-13), 0.0);
  EXPECT_EQ(quel::SnapNearZero(-0.01), -0.01);
  EXPECT_EQ(quel::SnapNearZero(0.3), 0.3);
}

// 5 x 4 cells of 10 units from (100, 200); cell (c, r) holds 10 r + c + 1.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    grid_ = Grid{100, 200, 10, 10, 5, 4};
    ds_ = quel_test::CreateRaster(
        dir_.file("w.tif"), grid_, QVRS_Int16,
        {quel_test::Plane(5, 4, [](int c, int r) { return 10.0 * r + c + 1; })});
    ASSERT_NE(ds_, nullptr);
  }
  // Runs even when the assertion in SetUp failed, hence the null check. Tests that attach a window
  // to ds_ do not call Close on it, so the dataset is still open here and is closed before dir_ is
  // destroyed.
  void TearDown() override {
    if (ds_) qvRSClose(ds_);
  }
  quel_test::TempDir dir_;
  Grid grid_{};
  void* ds_ = nullptr;
};

TEST_F(WindowTest, AttachReadsGeometry) {
  CGeoRasterWindow w;
  // A refused null does not use up the wrapper: the next call on the same object still attaches.
  EXPECT_FALSE(w.Attach(nullptr));
  ASSERT_TRUE(w.Attach(ds_));
  EXPECT_FALSE(w.Attach(ds_));  // once per wrapper
  EXPECT_EQ(w.GetWidth(), 5);
  EXPECT_EQ(w.GetHeight(), 4);
  EXPECT_EQ(w.GetDataType(), QVRS_Int16);
  // The fill value in force until SetFillValue is called.
  EXPECT_EQ(w.GetFillValue(), 253.0);
  // The origin is the upper-left corner, so the extent grows right and down from it: xmax is 100 +
  // 5 * 10 = 150 and ymin is 200 - 4 * 10 = 160.
  const D_RECT e = w.GetExtent();
  EXPECT_DOUBLE_EQ(e.xmin, 100);
  EXPECT_DOUBLE_EQ(e.ymin, 160);
  EXPECT_DOUBLE_EQ(e.xmax, 150);
  EXPECT_DOUBLE_EQ(e.ymax, 200);
  double cw = 0, ch = 0;
  w.GetCellSize(&cw, &ch);
  EXPECT_DOUBLE_EQ(cw, 10);
  EXPECT_DOUBLE_EQ(ch, 10);

  CGeoRasterWindow missing;
  EXPECT_FALSE(missing.Open(dir_.file("none.tif").c_str(), QVRS_ReadOnly));
  EXPECT_EQ(missing.GetDataset(), nullptr);
}

// x and y are the map coordinates of the window's upper-left corner, width and height are in
// cells, and expected is row-major. For x 90 and y 210 the window starts at column -1, row -1, so
// its first row is all fill and its second holds fill, 1, 2.
struct ReadCase {
  const char* name;
  double x, y;
  int width, height;
  std::vector<double> expected;  // -1 is the fill value
};

// Positions between cell borders show which start is chosen. At x 106 the offset is 0.6 of a cell
// and five cells fit only from column 0, so the read starts there. At x 113 the offset is 1.3, the
// read starts at column 1, and the fifth cell lies past the edge and is filled.
TEST_F(WindowTest, ReadsSnapOrClipWindowsThatLeaveTheRaster) {
  const ReadCase cases[] = {
      {"inside", 110, 190, 3, 2, {12, 13, 14, 22, 23, 24}},
      {"starts before", 90, 210, 3, 2, {-1, -1, -1, -1, 1, 2}},
      {"one cell wide snapped by truncation", 106, 200, 5, 1, {1, 2, 3, 4, 5}},
      {"snap would pass the right edge", 113, 200, 5, 1, {2, 3, 4, 5, -1}},
      {"overhangs both edges", 90, 200, 7, 1, {-1, 1, 2, 3, 4, 5, -1}},
      {"rows snapped by truncation", 100, 194, 1, 4, {1, 11, 21, 31}},
      {"snapped rows would pass the bottom", 100, 187, 1, 4, {11, 21, 31, -1}},
      {"wholly outside", 300, 500, 2, 2, {-1, -1, -1, -1}},
  };
  CGeoRasterWindow w;
  ASSERT_TRUE(w.Attach(ds_));
  // The raster holds 1 to 35, so -1 cannot be mistaken for a cell, and counting it in the expected
  // values tells whether a window lies wholly inside.
  w.SetFillValue(-1);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double* got = w.ReadWindow(1, c.x, c.y, c.width, c.height, c.width, c.height, 0, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<double>(got, got + c.expected.size()), c.expected);
    // The band's own samples come only for a window wholly inside, from the same cells.
    const bool inside = std::count(c.expected.begin(), c.expected.end(), -1.0) == 0;
    // Samples come in the band's own type, so the cast must match the QVRS_Int16 the fixture
    // creates; ReadWindow returns doubles instead.
    const auto* samples = static_cast<const int16_t*>(w.ReadSamples(1, c.x, c.y, c.width, c.height));
    ASSERT_EQ(samples != nullptr, inside);
    if (inside) {
      EXPECT_EQ(std::vector<double>(samples, samples + c.expected.size()), c.expected);
    }
  }
  EXPECT_EQ(w.ReadSamples(2, 110, 190, 1, 1), nullptr);  // one band only
}

// SameLeadingCells is checked in one direction: where it says yes, the narrower read must equal
// the leading columns and rows of the wider one. Where it says no, the cells may still agree, so
// that case is just counted. The coordinates mix exact cell borders with offsets on both sides of
// half a cell, inside and outside the raster.
TEST_F(WindowTest, NarrowerReadsAreKnownToHoldTheLeadingCellsOrNot) {
  CGeoRasterWindow w;
  ASSERT_TRUE(w.Attach(ds_));
  w.SetFillValue(-1);
  int same = 0, differ = 0;
  for (double x : {90.0, 95.0, 100.0, 103.0, 106.0, 110.0, 113.0, 116.0}) {
    for (double y : {200.0, 194.0, 187.0}) {
      for (int width : {5, 7}) {
        for (int narrow = 1; narrow <= width; ++narrow) {
          SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y) + ": " +
                       std::to_string(narrow) + " of " + std::to_string(width));
          const double* wide = w.ReadWindow(1, x, y, width, 4, width, 4, 0, 0);
          ASSERT_NE(wide, nullptr);
          // Copied out before the second read, since the returned pointer belongs to the wrapper
          // and its storage may be reused by the next call. Rows are width apart in the wide
          // result: with width 5 and narrow 2, the copied elements are 0-1, 5-6 and 10-11.
          std::vector<double> leading;
          for (int r = 0; r < 3; ++r) {
            leading.insert(leading.end(), wide + r * width, wide + r * width + narrow);
          }
          const double* got = w.ReadWindow(1, x, y, narrow, 3, narrow, 3, 0, 0);
          ASSERT_NE(got, nullptr);
          const bool equal = std::vector<double>(got, got + 3 * narrow) == leading;
          if (w.SameLeadingCells(x, y, width, 4, narrow, 3)) {
            EXPECT_TRUE(equal);
            ++same;
          } else {
            ++differ;
          }
        }
      }
    }
  }
  // A predicate that always said no would get through the loop without comparing anything, so both
  // answers have to occur.
  EXPECT_GT(same, 0);
  EXPECT_GT(differ, 0);  // the snap near the edges does start windows a cell apart
  // The five-cell window from x 106 starts at column 0, truncated from 0.6, so a two-cell window
  // from the same point may not be taken as its leading part.
  EXPECT_FALSE(w.SameLeadingCells(106, 200, 5, 1, 2, 1));
}

TEST_F(WindowTest, ReadRefusesBadBandsAndSizes) {
  CGeoRasterWindow w;
  ASSERT_TRUE(w.Attach(ds_));
  EXPECT_EQ(w.ReadWindow(0, 100, 200, 2, 2, 2, 2, 0, 0), nullptr);
  EXPECT_EQ(w.ReadWindow(2, 100, 200, 2, 2, 2, 2, 0, 0), nullptr);  // one band only
  EXPECT_EQ(w.ReadWindow(1, 100, 200, 0, 2, 0, 2, 0, 0), nullptr);
  // Same window as the accepted call below, apart from the 4 in place of the first trailing 0.
  EXPECT_EQ(w.ReadWindow(1, 100, 200, 2, 2, 2, 2, 4, 0), nullptr);
  EXPECT_NE(w.ReadWindow(1, 100, 200, 2, 2, 2, 2, 0, 0), nullptr);  // still usable
  CGeoRasterWindow none;
  EXPECT_EQ(none.ReadWindow(1, 0, 0, 1, 1, 1, 1, 0, 0), nullptr);
  EXPECT_EQ(none.RequestBuffer(0), nullptr);
}

// code is the expected return of WriteWindow. The raster is compared whole, so a value written
// outside the intended cells fails the case too.
struct WriteCase {
  const char* name;
  double x, y;
  int width, height, band;
  int code;
  std::vector<double> raster;  // 5 x 4 after the write
};

// At x 140 a two-cell window covers columns 4 and 5, one too many, so it moves back to column 3
// and no value is lost. Three cells would pass the edge by two: the window stays at column 4 and
// only the first value of each row, 1 and 4, is stored. From x 90 and y 210 just the fourth value
// falls on the raster, in its first cell.
TEST_F(WindowTest, WritesMoveBackOneCellOrClipAndNeverLeaveTheRaster) {
  const std::vector<double> zero(20, 0.0);
  const WriteCase cases[] = {
      {"inside", 110, 190, 2, 2, 1, 0,
       {0, 0, 0, 0, 0,  0, 1, 2, 0, 0,  0, 3, 4, 0, 0,  0, 0, 0, 0, 0}},
      {"one past the right edge moves back", 140, 200, 2, 2, 1, 0,
       {0, 0, 0, 1, 2,  0, 0, 0, 3, 4,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}},
      {"one past the bottom truncates the row", 100, 174, 2, 2, 1, 0,
       {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  1, 2, 0, 0, 0,  3, 4, 0, 0, 0}},
      {"two past the right edge is clipped", 140, 180, 3, 2, 1, 0,
       {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 1,  0, 0, 0, 0, 4}},
      {"before the origin is clipped", 90, 210, 2, 2, 1, 0,
       {4, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}},
      {"wholly outside is refused", 300, 500, 2, 2, 1, CGeoRasterWindow::kWriteRefused, zero},
      {"a missing band is refused", 100, 200, 2, 2, 2, CGeoRasterWindow::kWriteRefused, zero},
  };
  int n = 0;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh raster of zeros, so nothing written by an earlier one shows up in the
    // comparison.
    void* ds = quel_test::CreateRaster(dir_.file("out" + std::to_string(n++) + ".tif"), grid_,
                                       QVRS_Int16, {zero});
    ASSERT_NE(ds, nullptr);
    CGeoRasterWindow w;
    ASSERT_TRUE(w.Attach(ds));
    // Values 1, 2, ... row-major over the window.
    std::vector<double> values(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i + 1);
    EXPECT_EQ(w.WriteWindow(c.band, c.x, c.y, c.width, c.height, values.data(), c.width,
                            c.height),
              c.code);
    // Read through the raw handle while the dataset is still open, so the write must be visible
    // before Close.
    EXPECT_EQ(quel_test::ReadBand(ds), c.raster);
    w.Close();
  }
}

// WriteBlock takes a column and row instead of map coordinates and neither moves nor clips. A
// block two wide at column 4 would need column 5 and is refused, where WriteWindow would shift it
// back by one.
TEST_F(WindowTest, WriteBlockRefusesBlocksOutsideTheRaster) {
  CGeoRasterWindow w;
  ASSERT_TRUE(w.Attach(ds_));
  const double v[4] = {7, 7, 7, 7};
  EXPECT_EQ(w.WriteBlock(1, 3, 2, 2, 2, v, 2, 2, 0, 0), CGeoRasterWindow::kWritten);
  EXPECT_EQ(w.WriteBlock(1, 4, 2, 2, 2, v, 2, 2, 0, 0), CGeoRasterWindow::kWriteRefused);
  EXPECT_EQ(w.WriteBlock(1, -1, 0, 2, 2, v, 2, 2, 0, 0), CGeoRasterWindow::kWriteRefused);
  const std::vector<double> got = quel_test::ReadBand(ds_);
  EXPECT_EQ(got[2 * 5 + 3], 7);
  EXPECT_EQ(got[3 * 5 + 4], 7);
  // Clipping the block at column -1 would have put a 7 here; the old value shows that the refusal
  // wrote nothing.
  EXPECT_EQ(got[0], 1);
}

TEST(CreateGeoRasterTest, TruncatesWhileCreateRoundsUpWithinTheTolerance) {
  quel_test::TempDir dir;
  const struct {
    D_RECT extent;
    double cell;
    int truncated, roundedUp;
  } cases[] = {
      // A 1 km sinusoidal tile: 1199.999999999 cells across.
      {{-20015109.354, 0, -20015109.354 + 1111950.519666, 2 * 926.625433055833},
       926.625433055833, 1200, 1200},
      {{73.0, 30.0, 73.109, 30.02}, 0.01, 10, 11},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string a = dir.file("a" + std::to_string(n) + ".tif");
    void* ds = CreateGeoRaster(a.c_str(), "GTiff", QVRS_Byte, c.extent, c.cell, c.cell, nullptr);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(qvRSGetRasterXSize(ds), c.truncated);
    EXPECT_EQ(qvRSGetRasterYSize(ds), 2);
    double gt[6];
    qvRSGetGeoTransform(ds, gt);
    // Elements 0 and 3 hold the left and top edges, so the top is ymin plus two rows of cells.
    EXPECT_DOUBLE_EQ(gt[0], c.extent.xmin);
    EXPECT_NEAR(gt[3], c.extent.ymin + 2 * c.cell, 1e-9);
    qvRSClose(ds);

    CGeoRasterWindow w;
    // The counter moves on here, after the first name was built, so a0.tif and b0.tif belong to
    // the same case.
    const std::string b = dir.file("b" + std::to_string(n++) + ".tif");
    ASSERT_TRUE(w.Create(b.c_str(), "GTiff", QVRS_Byte, c.extent, c.cell, c.cell, nullptr));
    EXPECT_EQ(w.GetWidth(), c.roundedUp);
    w.Close();
  }
  // Half a cell across truncates to 0 columns, and no raster is created for that.
  const D_RECT empty{0, 0, 0.5, 10};
  EXPECT_EQ(CreateGeoRaster(dir.file("e.tif").c_str(), "GTiff", QVRS_Byte, empty, 1, 1, nullptr),
            nullptr);
  const D_RECT ok{0, 0, 4, 4};
  EXPECT_EQ(CreateGeoRaster(dir.file("d.tif").c_str(), "NoSuchDriver", QVRS_Byte, ok, 1, 1,
                            nullptr),
            nullptr);
  CGeoRasterWindow w;
  EXPECT_FALSE(w.Create(dir.file("d.tif").c_str(), "NoSuchDriver", QVRS_Byte, ok, 1, 1, nullptr));
}

// Two bands in the first raster show that the step does not stop after band 1.
TEST(PrepareRasterStatisticsTest, ComputesStatisticsOfEveryBandInEveryFormat) {
  quel_test::TempDir dir;
  EXPECT_EQ(PrepareRasterStatistics(nullptr), QUEL_NULL_INPUT);
  const Grid g{0, 4, 1, 1, 4, 4};
  const std::vector<double> plane(16, 3.0);
  void* tif = quel_test::CreateRaster(dir.file("s.tif"), g, QVRS_Byte, {plane, plane});
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(PrepareRasterStatistics(tif), 0);
  EXPECT_TRUE(qvRSGetIsCalStatistics(qvRSGetRasterBand(tif, 1)));
  EXPECT_TRUE(qvRSGetIsCalStatistics(qvRSGetRasterBand(tif, 2)));
  qvRSClose(tif);

  // The suite's own format keeps them too (beside it); its result stays 0.
  void* msi = quel_test::CreateRaster(dir.file("s.msi"), g, QVRS_Byte, {plane}, {"VELDORMSI"});
  ASSERT_NE(msi, nullptr);
  EXPECT_EQ(PrepareRasterStatistics(msi), 0);
  EXPECT_TRUE(qvRSGetIsCalStatistics(qvRSGetRasterBand(msi, 1)));
  qvRSClose(msi);
}

}  // namespace
