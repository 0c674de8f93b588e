// Mask application by cell access and by resampling: codes and enable flags, grids that differ
// in cell size or only in round-off, masks smaller than the product, stops and failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "products/native/mask.h"
#include "quelModisProduction.h"
#include "support/progress_recorder.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

using quel_test::Grid;

namespace {

using quel::MaskCodeFor;

TEST(MaskCode, CutTowardZeroAndEnabled) {
  const int32_t codes[] = {255, 254, 253};
  const int32_t on[] = {1, 1, 1};
  const int32_t waterOff[] = {1, 0, 1};
  // The fraction is dropped before the comparison, so 254.7 matches 254 and 252.9 becomes 252,
  // which is no code. The sign is kept, so -253.5 does not match 253. A matching code whose flag
  // is 0 counts as no hit, and NaN matches nothing.
  const struct {
    double value;
    const int32_t* enabled;
    bool hit;
    double code;
  } cases[] = {
      {255, on, true, 255},   {254.7, on, true, 254}, {253.2, on, true, 253},
      {254.7, waterOff, false, 0}, {252.9, on, false, 0}, {0, on, false, 0},
      {-253.5, on, false, 0}, {NAN, on, false, 0},
  };
  for (const auto& c : cases) {
    double code = 0;
    EXPECT_EQ(MaskCodeFor(c.value, codes, c.enabled, 3, &code), c.hit) << c.value;
    // The code is checked only on a hit; the test makes no demand on the output value otherwise.
    if (c.hit) {
      EXPECT_EQ(code, c.code) << c.value;
    }
  }
}

using MaskFunction = int32_t (*)(void*, void*, const int32_t*, const int32_t*, int32_t);

// Both functions take the image first and the mask second, then the codes, their flags and the
// count, so one set of tests can run on either.
struct Method {
  const char* name;
  MaskFunction apply;
};
// GoogleTest finds this overload by argument lookup and prints the method's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

// Codes and flags are parallel arrays: the flag at index i switches the code at index i.
const int32_t kCodes[] = {255, 254, 253};
const int32_t kAllOn[] = {1, 1, 1};

// 1 km sinusoidal cells and their quarters, at an origin whose round trips are inexact.
constexpr double kKm = 926.625433055833;
constexpr double kX0 = 443250.123;
constexpr double kY0 = 5559752.598333;

// Each test runs once per method and works on files in its own directory. Masks are stamped into
// the product in place, so a product that has been stamped cannot serve as the untouched input of
// another case.
class MaskMethods : public testing::TestWithParam<Method> {
 protected:
  // A two-band UInt16 product holding 100 (band 1) and 200 (band 2), opened for update.
  void* Product(const std::string& name, const Grid& g) {
    return quel_test::WriteRaster(dir_.file(name), g, QVRS_UInt16,
                                  {std::vector<double>(g.width * g.height, 100.0),
                                   std::vector<double>(g.width * g.height, 200.0)},
                                  QVRS_Update);
  }
  quel_test::TempDir dir_;
};

TEST_P(MaskMethods, AKilometreMaskStampsItsQuarterCellsByEnabledCode) {
  // Mask 2 x 2: cloud, water (254.7), no data, clear.
  void* mask = quel_test::WriteRaster(dir_.file("mask.tif"), Grid{kX0, kY0, kKm, kKm, 2, 2},
                                      QVRS_Float32, {{255, 254.7, 253, 0}});
  ASSERT_NE(mask, nullptr);
  const struct {
    const char* name;
    int32_t enabled[3];
    int32_t count;
    // The order is row by row: top left, top right, bottom left, bottom right.
    double quadrant[4];  // band 1 after masking, per mask cell; band 2 alike (200 when kept)
  } cases[] = {
      {"all codes", {1, 1, 1}, 3, {255, 254, 253, 100}},
      {"water off", {1, 0, 1}, 3, {255, 100, 253, 100}},
      {"cloud and no data off", {0, 1, 0}, 3, {100, 254, 100, 100}},
      {"no codes", {1, 1, 1}, 0, {100, 100, 100, 100}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A product cell is a quarter of a mask cell wide and high, so each mask cell covers a block
    // of 4 x 4 product cells. A new product is made for each case because the last one has been
    // changed.
    void* product = Product("p" + std::to_string(n++) + ".tif",
                            Grid{kX0, kY0, kKm / 4, kKm / 4, 8, 8});
    ASSERT_NE(product, nullptr);
    ASSERT_EQ(GetParam().apply(product, mask, kCodes, c.enabled, c.count), 0);
    const std::vector<double> b1 = quel_test::ReadBand(product, 1);
    const std::vector<double> b2 = quel_test::ReadBand(product, 2);
    int wrong = 0;
    for (int r = 0; r < 8; ++r) {
      for (int col = 0; col < 8; ++col) {
        // Integer division finds the mask cell: row 5, column 2 gives 1 * 2 + 0 = 2, the bottom
        // left one. The value 100 marks a kept cell, for which band 2 must still hold 200.
        const double q = c.quadrant[(r / 4) * 2 + col / 4];
        const double q2 = q == 100 ? 200 : q;
        if ((b1[r * 8 + col] != q || b2[r * 8 + col] != q2) && wrong++ < 4)
          ADD_FAILURE() << "cell " << col << "," << r << ": " << b1[r * 8 + col] << "/"
                        << b2[r * 8 + col];
      }
    }
    qvRSClose(product);
  }
  qvRSClose(mask);
}

TEST_P(MaskMethods, SameGridTakesEachCellsOwnMaskCell) {
  // A checkerboard: a neighbouring mask cell taken by round-off shows at once.
  auto board = [](int c, int r) { return (c + r) % 2 ? 0.0 : 255.0; };
  // Both rasters share the inexact origin and cell size, so a cell's position converted to map
  // coordinates and back may land slightly beside a whole number. The result must still be the
  // same column and row.
  const Grid g{kX0, kY0, kKm, kKm, 16, 16};
  void* mask = quel_test::WriteRaster(dir_.file("board.tif"), g, QVRS_Byte,
                                      {quel_test::Plane(16, 16, board)});
  void* product = Product("p.tif", g);
  ASSERT_EQ(GetParam().apply(product, mask, kCodes, kAllOn, 3), 0);
  // Cells whose column and row add up to an even number become 255 and the rest keep 100, so a
  // shift by one cell in either direction would swap the two.
  EXPECT_EQ(quel_test::ReadBand(product, 1),
            quel_test::Plane(16, 16, [&](int c, int r) { return board(c, r) ? 255.0 : 100.0; }));
  qvRSClose(product);
  qvRSClose(mask);
}

TEST_P(MaskMethods, CellsOutsideASmallerMaskStayUnchanged) {
  // Mask over the left half only, all cloud; the right half keeps its values.
  void* mask = quel_test::WriteRaster(dir_.file("half.tif"), Grid{0, 400, 100, 100, 4, 4},
                                      QVRS_Byte, {std::vector<double>(16, 255.0)});
  void* product = Product("p.tif", Grid{0, 400, 100, 100, 8, 4});
  ASSERT_EQ(GetParam().apply(product, mask, kCodes, kAllOn, 3), 0);
  // Band 2 is read here, which also shows that the stamping is not limited to the first band.
  EXPECT_EQ(quel_test::ReadBand(product, 2),
            quel_test::Plane(8, 4, [](int c, int) { return c < 4 ? 255.0 : 200.0; }));
  qvRSClose(product);
  qvRSClose(mask);
}

TEST_P(MaskMethods, OnlyTheImageRowsAndColumnsUnderTheMaskAreStamped) {
  // A 4 x 4 all-cloud mask under an 8 x 8 product, shifted so that it covers a corner; rows and
  // columns on either side of it keep their values.
  const struct {
    const char* name;
    double x0, y0;
    int firstCol, firstRow;
  } cases[] = {
      {"top left", 0, 800, 0, 0},
      {"bottom right", 400, 400, 4, 4},
      {"middle", 200, 600, 2, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    void* mask =
        quel_test::WriteRaster(dir_.file("m" + id + ".tif"), Grid{c.x0, c.y0, 100, 100, 4, 4},
                               QVRS_Byte, {std::vector<double>(16, 255.0)});
    void* product = Product("p" + id + ".tif", Grid{0, 800, 100, 100, 8, 8});
    ASSERT_EQ(GetParam().apply(product, mask, kCodes, kAllOn, 3), 0);
    // The expected plane is tested on all four sides, so a block that is one row or column too
    // large fails as well as one that is misplaced.
    EXPECT_EQ(quel_test::ReadBand(product, 1), quel_test::Plane(8, 8, [&](int col, int r) {
                const bool under = col >= c.firstCol && col < c.firstCol + 4 &&
                                   r >= c.firstRow && r < c.firstRow + 4;
                return under ? 255.0 : 100.0;
              }));
    qvRSClose(product);
    qvRSClose(mask);
  }
}

// A statistic as stored beside a raster of the suite's format (the PAM file GDAL rewrites whole);
// NaN when absent.
double StoredStatistic(const std::string& rasterPath, const std::string& key) {
  // A file that is not there gives an empty text, in which the tag is not found, so the caller
  // gets NaN and not an error.
  std::ifstream in(rasterPath + ".aux.xml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tag = "<MDI key=\"" + key + "\">";
  const size_t at = text.find(tag);
  if (at == std::string::npos) return NAN;
  // The stream starts right after the tag, and extraction stops at the "<" that closes the
  // element.
  std::istringstream number(text.substr(at + tag.size()));
  number.imbue(std::locale::classic());  // the tests run under a comma-decimal locale
  double value = NAN;
  number >> value;
  return value;
}

TEST_P(MaskMethods, StatisticsStoredBeforeTheStampingAreRecomputed) {
  // A product whose own step stored statistics (rows of 0, 10, 20, 30) before the mask stamps its
  // top half with cloud: afterwards they describe the cells left valid, the codes left out.
  void* mask = quel_test::WriteRaster(
      dir_.file("m.tif"), Grid{0, 400, 100, 100, 4, 4}, QVRS_Byte,
      {quel_test::Plane(4, 4, [](int, int r) { return r < 2 ? 255.0 : 0.0; })});
  const std::string path = dir_.file("p.msi");
  void* product = quel_test::CreateRaster(
      path, Grid{0, 400, 100, 100, 4, 4}, QVRS_UInt16,
      {quel_test::Plane(4, 4, [](int, int r) { return 10.0 * r; })}, {"VELDORMSI"});
  ASSERT_NE(product, nullptr);
  ASSERT_EQ(qvRSCalRasterStatistics(qvRSGetRasterBand(product, 1), 1), 0);
  // The raster is closed before its side file is read, because GDAL may hold changes to that file
  // in memory until then. The same holds after the stamping.
  qvRSClose(product);
  // The mean of 0, 10, 20 and 30 is 15. Once the top two rows are stamped, only 20 and 30 count:
  // the mean becomes 25 and 8 of 16 cells are valid, which is 50 percent. Old statistics or
  // counted codes would give other figures.
  ASSERT_EQ(StoredStatistic(path, "STATISTICS_MEAN"), 15.0);
  product = qvRSOpen(path.c_str(), QVRS_Update, nullptr);
  ASSERT_EQ(GetParam().apply(product, mask, kCodes, kAllOn, 3), 0);
  qvRSClose(product);
  EXPECT_EQ(StoredStatistic(path, "STATISTICS_MINIMUM"), 20.0);
  EXPECT_EQ(StoredStatistic(path, "STATISTICS_MAXIMUM"), 30.0);
  EXPECT_DOUBLE_EQ(StoredStatistic(path, "STATISTICS_MEAN"), 25.0);
  EXPECT_DOUBLE_EQ(StoredStatistic(path, "STATISTICS_VALID_PERCENT"), 50.0);
  qvRSClose(mask);
}

TEST_P(MaskMethods, AStopKeepsTheRowsDoneAndReturnsTheCancelCode) {
  void* mask = quel_test::WriteRaster(dir_.file("m.tif"), Grid{0, 400, 100, 100, 4, 4}, QVRS_Byte,
                                      {std::vector<double>(16, 255.0)});
  for (int rowsDone : {0, 2}) {
    SCOPED_TRACE(rowsDone);
    void* product = Product("p" + std::to_string(rowsDone) + ".tif", Grid{0, 400, 100, 100, 4, 4});
    {
      // The progress advances one image row at a time. A stop at step rowsDone + 1 comes before
      // that row is stamped, so with rowsDone = 2 rows 0 and 1 hold 255 and the stop request has
      // been polled three times.
      quel_test::ProgressRecorder progress(quel_test::StopAfterSteps(rowsDone + 1));
      EXPECT_EQ(GetParam().apply(product, mask, kCodes, kAllOn, 3), QUEL_STOPPED);
      // Position and poll events depend on how far the run got, so they are left out here and the
      // polls are counted separately.
      EXPECT_EQ(progress.Without({"pos", "poll"}),
                (std::vector<std::string>{"start", "main:影像掩膜处理...", "range:0,4",
                                          "sub:影像掩膜处理...", "end"}));
      EXPECT_EQ(progress.polls, rowsDone + 1);
    }
    EXPECT_EQ(quel_test::ReadBand(product, 1),
              quel_test::Plane(4, 4, [&](int, int r) { return r < rowsDone ? 255.0 : 100.0; }));
    qvRSClose(product);
  }
  qvRSClose(mask);
}

TEST_P(MaskMethods, FailureCodes) {
  void* product = Product("p.tif", Grid{0, 400, 100, 100, 4, 4});
  // A missing raster, be it mask or image, has its own code, while bad code arrays or a negative
  // count give -1. The product also serves as the mask in these calls, since they only need a
  // handle that is not null.
  EXPECT_EQ(GetParam().apply(product, nullptr, kCodes, kAllOn, 3), QUEL_NULL_INPUT);
  EXPECT_EQ(GetParam().apply(nullptr, product, kCodes, kAllOn, 3), QUEL_NULL_INPUT);
  EXPECT_EQ(GetParam().apply(product, product, nullptr, kAllOn, 3), -1);
  EXPECT_EQ(GetParam().apply(product, product, kCodes, nullptr, 3), -1);
  EXPECT_EQ(GetParam().apply(product, product, kCodes, kAllOn, -1), -1);
  EXPECT_EQ(quel_test::ReadBand(product, 1), std::vector<double>(16, 100.0));
  qvRSClose(product);
}

// The last argument turns the method's name into the end of the test name, "cells" or "resample",
// so such names must be made of letters, digits or underscores and differ from each other.
INSTANTIATE_TEST_SUITE_P(Both, MaskMethods,
                         testing::Values(Method{"cells", quelMaskByV7x},
                                         Method{"resample", quelMaskByResample}),
                         [](const testing::TestParamInfo<Method>& i) { return i.param.name; });

TEST(MaskByV7x, ANullMaskStillRunsTheStatisticsStepOnTheImage) {
  quel_test::TempDir dir;
  void* product = quel_test::WriteRaster(dir.file("p.tif"), Grid{0, 2, 1, 1, 2, 2}, QVRS_Byte,
                                         {{1, 2, 3, 4}}, QVRS_Update);
  // The flag must be off beforehand, or the check after the call would prove nothing.
  ASSERT_FALSE(qvRSGetIsCalStatistics(qvRSGetRasterBand(product, 1)));
  // The error code does not mean that the image was left alone: by the time it is returned, the
  // statistics of the band have been calculated.
  EXPECT_EQ(quelMaskByV7x(product, nullptr, kCodes, kAllOn, 3), QUEL_NULL_INPUT);
  EXPECT_TRUE(qvRSGetIsCalStatistics(qvRSGetRasterBand(product, 1)));
  qvRSClose(product);
}

// A described product larger than one strip of the stamping pass: its cells are stamped where
// the coarser mask says so, and the statistics stored are those a read-back of the stamped cells
// gives, to the last bit (their sums follow the cells' order).
TEST(MaskByV7x, StatisticsOfSeveralStripsMatchAReadBack) {
  quel_test::TempDir dir;
  const int width = 1500, height = 900;
  // The first condition wins where both hold. Mask cell (0, 0) gives 255, while (1, 0) fails the
  // test for 7 but has a product of 0, which 11 divides, and gives 254.
  auto maskValue = [](int c, int r) { return (c + r) % 7 == 0 ? 255.0 : (c * r) % 11 == 0 ? 254.0 : 0.0; };
  void* mask = quel_test::WriteRaster(dir.file("m.tif"), Grid{0, 9000, 100, 100, 150, 90},
                                      QVRS_Byte, {quel_test::Plane(150, 90, maskValue)});
  const std::string path = dir.file("p.msi");
  // The sine term keeps ordinary values between -9.63 and 9.83, well away from the codes, and some
  // cells already hold 253 before the stamping. The uneven fractions make the sums depend on the
  // order of adding, which the exact comparison further down relies on.
  auto value = [](int c, int r) {
    return (c * 31 + r * 17) % 101 == 0 ? 253.0 : std::sin(c * 0.37 + r * 0.11) * 9.73 + 0.1;
  };
  void* product = quel_test::CreateRaster(path, Grid{0, 9000, 10, 10, width, height},
                                          QVRS_Float32, {quel_test::Plane(width, height, value)},
                                          {"VELDORMSI"});
  ASSERT_NE(product, nullptr);
  const QVRSCellCode classes[] = {{254, "water"}, {255, "cloud"}};
  // The codes are declared before the stamping, 253 as no data and the other two as classes, so
  // the statistics made during that call can leave them out.
  ASSERT_EQ(qvRSSetProductCodes(product, 253, classes, 2), 0);
  ASSERT_EQ(quelMaskByV7x(product, mask, kCodes, kAllOn, 3), 0);
  const std::vector<double> cells = quel_test::ReadBand(product, 1);
  qvRSClose(product);
  for (int r = 0; r < height; r += 7) {
    for (int c = 0; c < width; c += 3) {
      // A mask cell is 100 wide and a product cell 10, so dividing by 10 finds the mask cell.
      // Unstamped values are cast to float because the product stores Float32. Only every seventh
      // row and third column are compared.
      const double m = maskValue(c / 10, r / 10);
      ASSERT_EQ(cells[size_t(r) * width + c], m != 0 ? m : static_cast<float>(value(c, r)))
          << c << "," << r;
    }
  }
  const char* keys[] = {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN",
                        "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT"};
  std::vector<double> stamped;
  // The statistics left by the stamping are collected first, because the calculation below
  // replaces them in the same side file.
  for (const char* key : keys) stamped.push_back(StoredStatistic(path, key));
  product = qvRSOpen(path.c_str(), QVRS_Update, nullptr);
  ASSERT_EQ(qvRSCalRasterStatistics(qvRSGetRasterBand(product, 1), 1), 0);
  qvRSClose(product);
  for (size_t k = 0; k < stamped.size(); ++k) {
    EXPECT_FALSE(std::isnan(stamped[k])) << keys[k];
    // The comparison is exact on purpose: a stamping pass that added the cells in another order
    // could differ in the last digits and fail here.
    EXPECT_EQ(stamped[k], StoredStatistic(path, keys[k])) << keys[k];
  }
  qvRSClose(mask);
}

// Stamping windows of a product as they are made gives the cells the stamping pass gives the
// written product, whatever the windows' placement; a mask partly outside leaves those cells.
TEST(RowStamps, WindowsGetWhatTheStampingPassGives) {
  quel_test::TempDir dir;
  const int width = 13, height = 11;
  // The value 7 is not among the codes, so mask cells that hold it leave the product as it is.
  auto maskValue = [](int c, int r) { return (c + 2 * r) % 3 == 0 ? 255.0 : r == 1 ? 254.0 : 7.0; };
  // Mask cells of 30 against product cells of 10, shifted so that it misses the first columns.
  void* mask = quel_test::WriteRaster(dir.file("m.tif"), Grid{20, 110, 30, 30, 5, 4}, QVRS_Byte,
                                      {quel_test::Plane(5, 4, maskValue)});
  const Grid grid{0, 110, 10, 10, width, height};
  // Each cell has its own value and none equals a code, so a cell copied to the wrong place is
  // noticed. The values are small whole numbers, which Float32 holds exactly, so they can be
  // compared with doubles.
  auto value = [](int c, int r) { return 1.0 + c + 100.0 * r; };
  void* product = quel_test::WriteRaster(dir.file("p.tif"), grid, QVRS_Float32,
                                         {quel_test::Plane(width, height, value)}, QVRS_Update);
  ASSERT_EQ(quelMaskByV7x(product, mask, kCodes, kAllOn, 3), 0);
  const std::vector<double> expected = quel_test::ReadBand(product, 1);

  // The expected cells were read back above. From here on, the stamping is applied to separate
  // buffers filled with the original values, not to the cells of the product.
  quel::RowStamps stamps;
  ASSERT_EQ(stamps.Open(product, mask, kCodes, kAllOn, 3), 0);
  ASSERT_TRUE(stamps.Separable());
  std::vector<double> got = quel_test::Plane(width, height, value);
  // Each entry is first column, first row, width and height. The four windows cover the 13 x 11
  // image without gap or overlap. The break before row 4 runs through a mask row, which covers
  // rows 3 to 5, so a window must find its place inside a mask cell and not start at its edge.
  for (const auto& [x0, y0, w, h] : std::vector<std::array<int, 4>>{
           {0, 0, 5, 4}, {5, 0, 8, 4}, {0, 4, 13, 6}, {0, 10, 13, 1}}) {
    std::vector<double> window(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) window[size_t(r) * w + c] = value(x0 + c, y0 + r);
    // The window is a plain row-by-row buffer of w * h cells; x0 and y0 only say where it lies in
    // the image.
    ASSERT_TRUE(stamps.StampWindow(window.data(), x0, y0, w, h));
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) got[size_t(y0 + r) * width + x0 + c] = window[size_t(r) * w + c];
  }
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, quel_test::Plane(width, height, value)) << "the mask stamped nothing";
  // Starting at column 5, a window 13 wide would end at column 18 of an image with 13 columns, so
  // the call has to return false.
  EXPECT_FALSE(stamps.StampWindow(got.data(), 5, 0, width, 1)) << "a window past the image";
  qvRSClose(product);
  qvRSClose(mask);
}

TEST(MaskByResample, RastersThatOnlyTouchDoNotOverlap) {
  quel_test::TempDir dir;
  void* product = quel_test::WriteRaster(dir.file("p.tif"), Grid{0, 400, 100, 100, 4, 4}, QVRS_Byte,
                                         {std::vector<double>(16, 7.0)}, QVRS_Update);
  // The product spans x from 0 to 400 and this mask begins at 400, so they share an edge but no
  // area. The other mask begins at 350 and covers half of the last column.
  void* touching = quel_test::WriteRaster(dir.file("t.tif"), Grid{400, 400, 100, 100, 4, 4},
                                          QVRS_Byte, {std::vector<double>(16, 255.0)});
  void* sliver = quel_test::WriteRaster(dir.file("s.tif"), Grid{350, 400, 100, 100, 4, 4},
                                        QVRS_Byte, {std::vector<double>(16, 255.0)});
  EXPECT_EQ(quelMaskByResample(product, touching, kCodes, kAllOn, 3), QUEL_NO_OVERLAP);
  // Half a cell of overlap holds no whole product cell.
  EXPECT_EQ(quelMaskByResample(product, sliver, kCodes, kAllOn, 3), QUEL_NO_OVERLAP);
  EXPECT_EQ(quel_test::ReadBand(product, 1), std::vector<double>(16, 7.0));
  qvRSClose(product);
  qvRSClose(touching);
  qvRSClose(sliver);
}

TEST(MaskByResample, EveryBandReportsNoData253Afterwards) {
  quel_test::TempDir dir;
  void* product = quel_test::WriteRaster(dir.file("p.tif"), Grid{0, 200, 100, 100, 2, 2}, QVRS_Byte,
                                         {{1, 2, 3, 4}, {5, 6, 7, 8}}, QVRS_Update);
  void* mask = quel_test::WriteRaster(dir.file("m.tif"), Grid{0, 200, 100, 100, 2, 2}, QVRS_Byte,
                                      {{0, 0, 0, 0}});
  // A mask of zeros matches no code, so the cell values stay as they were, yet the no-data value
  // must still be 253 after the call. It does not depend on a cell having been stamped.
  ASSERT_EQ(quelMaskByResample(product, mask, kCodes, kAllOn, 3), 0);
  for (int band : {1, 2}) {
    double nodata = 0, substitute = 0;
    ASSERT_EQ(qvRSGetNullCellAndInsteadValue(product, &nodata, &substitute), 0);
    EXPECT_EQ(nodata, 253.0);
    EXPECT_EQ(quel_test::ReadBand(product, band)[0], band == 1 ? 1 : 5);
  }
  qvRSClose(product);
  qvRSClose(mask);
}

}  // namespace
