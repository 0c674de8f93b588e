// Georeferencing, projections, no-data, statistics and pyramid levels, through every driver
// where the file format is what is at stake.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

// Checks how map coordinates, projection text, no-data values and statistics are set, copied and
// read back. The parameterised tests run once per driver and reopen their files, because what
// counts there is whether the format kept the values. The plain tests use GeoTIFF or bare
// coefficient arrays for the default pixel grid, the transform arithmetic and the pyramid calls.
// Transforms are six coefficients: x origin, x per column, x per row, y origin, y per column, y
// per row.
const char* const kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

// Takes a reference to an array of exactly six, so a shorter list does not compile as a shorter
// check. The ASSERT leaves only this helper; the calling test carries on. Adding 0.0 turns a
// negative zero into a plain one.
void ExpectTransform(void* ds, const double (&expected)[6]) {
  double gt[6];
  ASSERT_EQ(qvRSGetGeoTransform(ds, gt), 0);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gt[i] + 0.0, expected[i]) << "coefficient " << i;
}

class Georeference : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Georeference, LowerLeftCornerCopiesAndReopen) {
  const DriverCase driver = GetParam();
  quel_test::TempDir dir;
  const std::string srcPath = dir.file(std::string("src") + driver.extension);
  const std::string dstPath = dir.file(std::string("dst") + driver.extension);
  const int rows = 40, cols = 50;
  // Create takes columns before rows, while qvRSSetNewDefaultGcpPoint takes rows before columns.
  // The target differs in size and sample type, so the copies below cannot depend on matching
  // rasters.
  void* src = Create(driver.name, srcPath, cols, rows, 1, QVRS_Byte);
  void* dst = Create(driver.name, dstPath, 20, 10, 1, QVRS_Float32);
  ASSERT_TRUE(src && dst) << qvRSGetLastErrorMsg();

  // Lower-left corner (1000, 2000), cells 30 wide and 20 high.
  ASSERT_EQ(qvRSSetNewDefaultGcpPoint(src, rows, cols, 1000, 2000, 1 / 30.0, 1 / 20.0), 0);
  ASSERT_EQ(qvRSSetProjection(src, kWgs84), 0);
  // The cell sizes went in as reciprocals, cells per map unit. The origin is the upper-left
  // corner: 2000 + 40 rows * 20 = 2800, with a negative row step because y falls as rows go down.
  const double srcGt[6] = {1000, 30, 0, 2000 + rows * 20, 0, -20};
  ExpectTransform(src, srcGt);

  double x, y, col, row;
  // Direction 1 goes from column and row to map: 2.5 and 4 give 1075 and 2720. Direction 0 below
  // goes back.
  ASSERT_EQ(qvRSGetCoordinate(src, &x, &y, 2.5, 4, 1), 0);
  EXPECT_DOUBLE_EQ(x, 1000 + 2.5 * 30);
  EXPECT_DOUBLE_EQ(y, 2800 - 4 * 20);
  ASSERT_EQ(qvRSGetCoordinate(src, &col, &row, x, y, 0), 0);
  EXPECT_DOUBLE_EQ(col, 2.5);
  EXPECT_DOUBLE_EQ(row, 4);

  double xmin, xmax, ymin, ymax;
  ASSERT_EQ(qvRSGetUserCoordiate(src, &xmin, &xmax, &ymin, &ymax), 0);
  EXPECT_DOUBLE_EQ(xmin, 1000);
  EXPECT_DOUBLE_EQ(xmax, 1000 + cols * 30);
  EXPECT_DOUBLE_EQ(ymin, 2000);
  EXPECT_DOUBLE_EQ(ymax, 2800);

  // Copy with the origin moved to source pixel (5, 3), and the projection.
  ASSERT_EQ(qvCopyCoordinateInfo(src, dst, 5, 3), 0);
  ASSERT_EQ(qvCopyProjectionInfo(src, dst), 0);
  EXPECT_EQ(qvSetDefaultDispBandNo(dst), 0);
  // The origin moves by 5 columns and 3 rows: 1000 + 5 * 30 = 1150 and 2800 - 3 * 20 = 2740. The
  // cell size stays.
  const double dstGt[6] = {1150, 30, 0, 2740, 0, -20};
  ExpectTransform(dst, dstGt);
  qvRSClose(src);
  qvRSClose(dst);

  // Both datasets are closed by now, so these values come from the files. Only the name is looked
  // for in the projection, not the identical text.
  for (const std::string& path : {srcPath, dstPath}) {
    void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    ExpectTransform(ds, path == srcPath ? srcGt : dstGt);
    EXPECT_NE(std::strstr(qvRSGetProjectionRef(ds), "WGS 84"), nullptr) << qvRSGetProjectionRef(ds);
    qvRSClose(ds);
  }
}

TEST_P(Georeference, NoDataAndStatisticsPersist) {
  const DriverCase driver = GetParam();
  quel_test::TempDir dir;
  const std::string path = dir.file(std::string("n") + driver.extension);
  void* ds = Create(driver.name, path, 16, 8, 1, QVRS_Int16);
  ASSERT_NE(ds, nullptr);
  double nodata = 0, substitute = 0;
  ASSERT_EQ(qvRSGetNullCellAndInsteadValue(ds, &nodata, &substitute), 0);
  EXPECT_EQ(nodata, 253.0);  // the system's no-data when the file has none
  EXPECT_EQ(substitute, 253.0);

  void* band = qvRSGetRasterBand(ds, 1);
  // No-data is set on a band handle but queried through the dataset.
  ASSERT_EQ(qvRSSetRasterNoDataValue(band, -9), 0);
  std::vector<int16_t> v(16 * 8);
  // Indices 0, 5, up to 125 become no-data, 26 of the 128 cells; the rest hold their index.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i % 5 == 0 ? -9 : i);
  ASSERT_EQ(qvRSRasterIO(band, QVRS_Write, 0, 0, 16, 8, v.data(), 16, 8, QVRS_Int16, 0, 0), 0);
  EXPECT_EQ(qvRSGetIsCalStatistics(band), 0);
  ASSERT_EQ(qvRSCalRasterStatistics(band, 1), 0) << qvRSGetLastErrorMsg();
  EXPECT_EQ(qvRSGetIsCalStatistics(band), 1);
  qvRSClose(ds);

  ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(qvRSGetNullCellAndInsteadValue(ds, &nodata, &substitute), 0);
  EXPECT_EQ(nodata, -9);
  EXPECT_EQ(substitute, -9);
  // The flag has to come from the file, as nothing is calculated after reopening.
  EXPECT_EQ(qvRSGetIsCalStatistics(qvRSGetRasterBand(ds, 1)), 1);
  qvRSClose(ds);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Georeference, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Georeference, WithoutTransformThePixelGridIsTheDefault) {
  quel_test::TempDir dir;
  void* ds = Create("GTiff", dir.file("plain.tif"), 7, 5, 1, QVRS_Byte);
  ASSERT_NE(ds, nullptr);
  double xmin = -1, xmax = -1, ymin = -1, ymax = -1;
  // The plain query fails without a transform, while the default one falls back to the pixel grid,
  // 0 to 7 by 0 to 5.
  EXPECT_NE(qvRSGetUserCoordiate(ds, &xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(qvRSGetDefaultUserCoordiate(ds, &xmin, &xmax, &ymin, &ymax), 0);
  EXPECT_EQ(xmin, 0);
  EXPECT_EQ(xmax, 7);
  EXPECT_EQ(ymin, 0);
  EXPECT_EQ(ymax, 5);
  // The default row step is +1, so y grows downwards, unlike in the georeferenced rasters.
  ExpectTransform(ds, {0, 1, 0, 0, 0, 1});
  double col, row;
  ASSERT_EQ(qvRSGetCoordinate(ds, &col, &row, 3.5, 2, 0), 0);
  EXPECT_EQ(col, 3.5);
  EXPECT_EQ(row, 2);
  EXPECT_STREQ(qvRSGetProjectionRef(ds), "");

  // Nothing to copy from a raster without a transform: the target keeps its own.
  void* dst = Create("GTiff", dir.file("dst.tif"), 7, 5, 1, QVRS_Byte);
  ASSERT_EQ(qvRSSetNewDefaultGcpPoint(dst, 5, 7, 10, 20, 1, 1), 0);
  EXPECT_NE(qvCopyCoordinateInfo(ds, dst, 0, 0), 0);
  // The refused copy left the target as set: its top is 20 + 5 rows * 1 = 25. A missing
  // projection, by contrast, copies successfully.
  ExpectTransform(dst, {10, 1, 0, 25, 0, -1});
  EXPECT_EQ(qvCopyProjectionInfo(ds, dst), 0);
  qvRSClose(dst);
  qvRSClose(ds);
}

TEST(Georeference, TransformHelpers) {
  // Nonzero cross terms make x and y each depend on both column and row, so an inverse that
  // ignored them would fail the round trip.
  const double gt[6] = {100, 2, 0.5, 50, 0.25, -4};
  double inv[6];
  ASSERT_EQ(qvRSInvGeoTransform(gt, inv), 0);
  double x, y, col, row;
  qvRSApplyGeoTransform(gt, 3, 7, &x, &y);
  EXPECT_DOUBLE_EQ(x, 100 + 6 + 3.5);
  EXPECT_DOUBLE_EQ(y, 50 + 0.75 - 28);
  qvRSApplyGeoTransform(inv, x, y, &col, &row);
  EXPECT_NEAR(col, 3, 1e-12);
  EXPECT_NEAR(row, 7, 1e-12);
  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists and the call must report failure.
  const double singular[6] = {0, 1, 2, 0, 2, 4};
  EXPECT_NE(qvRSInvGeoTransform(singular, inv), 0);
}

TEST(PyramidLayer, OnlyLevelOneExists) {
  quel_test::TempDir dir;
  void* ds = Create("GTiff", dir.file("p.tif"), 4, 4, 1, QVRS_Byte);
  ASSERT_NE(ds, nullptr);
  void* cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_NE(cells, nullptr);
  // Levels on both sides of 1 are refused, for the dataset and for the cell instance alike.
  for (int level : {0, 2, -1}) {
    EXPECT_NE(qvRSOpenPyramidLayer(ds, level), 0) << level;
    EXPECT_NE(v7x_rsOpenPyramidLayer(cells, level), 0) << level;
  }
  EXPECT_EQ(qvRSOpenPyramidLayer(ds, 1), 0);
  EXPECT_EQ(v7x_rsOpenPyramidLayer(cells, 1), 0);
  EXPECT_EQ(v7x_rsClosePyramidLayer(cells), 0);
  EXPECT_EQ(qvRSClosePyramidLayer(ds), 0);
  _ReleaseRasterAdaptInstance(cells);
  qvRSClose(ds);
}

}  // namespace
