// Second read-only handles on a dataset's file, and early write-back of finished blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

// A second handle reads what the first reads, on every layout it may meet: tiles and strips,
// band and pixel interleaving, compression, and the other drivers.
TEST(OpenShared, ReadsTheSameCellsAsTheCallersHandle) {
  const struct Case {
    const char* what;
    const char* driver;
    const char* extension;
    std::vector<const char*> options;
  } cases[] = {
      {"tiled", "GTiff", ".tif", {}},
      {"strips", "GTiff", ".tif", {"TILED=NO"}},
      {"strips of 7 rows", "GTiff", ".tif", {"TILED=NO", "BLOCKYSIZE=7"}},
      {"big TIFF strips", "GTiff", ".tif", {"TILED=NO", "BLOCKYSIZE=3", "BIGTIFF=YES"}},
      {"big-endian strips", "GTiff", ".tif", {"TILED=NO", "BLOCKYSIZE=4", "ENDIANNESS=BIG"}},
      {"pixel interleaved", "GTiff", ".tif", {"TILED=NO", "INTERLEAVE=PIXEL"}},
      {"compressed tiles", "GTiff", ".tif", {"COMPRESS=DEFLATE", "PREDICTOR=2"}},
      {"compressed strips", "GTiff", ".tif", {"TILED=NO", "COMPRESS=LZW"}},
      {"HFA", "HFA", ".img", {}},
      {"VELDORMSI", "VELDORMSI", ".msi", {}},
  };
  quel_test::TempDir dir;
  const int w = 300, h = 270, n = w * h;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("s" + std::to_string(k++) + c.extension);
    std::vector<const char*> options = c.options;
    options.push_back(nullptr);
    void* ds = qvRSCreate(qvRSGetDriverByName(c.driver), path.c_str(), w, h, 2, QVRS_UInt16,
                          const_cast<char**>(options.data()), nullptr);
    ASSERT_NE(nullptr, ds) << qvRSGetLastErrorMsg();
    for (int b = 1; b <= 2; ++b) {
      std::vector<double> v = Pattern(QVRS_UInt16, b, n);
      ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(ds, b), QVRS_Write, 0, 0, w, h, v.data(), w, h,
                                QVRS_Float64, 0, 0));
    }
    EXPECT_EQ(nullptr, qvRSOpenShared(ds));  // open for update
    qvRSClose(ds);

    void* mine = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    void* again = qvRSOpenShared(mine);
    ASSERT_NE(nullptr, again) << qvRSGetLastErrorMsg();
    EXPECT_STREQ(c.driver, qvRSGetDatasetDriverName(again));
    EXPECT_EQ(2, qvRSGetRasterCount(again));
    // Windows across block edges, the raster's edges and single rows; full rows starting and
    // ending inside strips.
    const int windows[][4] = {{0, 0, w, h},       {250, 200, 50, 70}, {17, 255, 260, 3},
                              {299, 0, 1, 270},   {0, 5, w, 20},      {0, 263, w, 7}};
    for (const auto& win : windows) {
      for (int b = 1; b <= 2; ++b) {
        const std::size_t cells = static_cast<std::size_t>(win[2]) * win[3];
        std::vector<uint16_t> expected(cells), got(cells, 1);
        ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(mine, b), QVRS_Read, win[0], win[1], win[2],
                                  win[3], expected.data(), win[2], win[3], QVRS_UInt16, 0, 0));
        ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(again, b), QVRS_Read, win[0], win[1], win[2],
                                  win[3], got.data(), win[2], win[3], QVRS_UInt16, 0, 0));
        ASSERT_EQ(expected, got) << "band " << b << " window at " << win[0] << "," << win[1];
      }
    }
    // Each handle lives on without the other.
    qvRSClose(again);
    EXPECT_EQ(w, qvRSGetRasterXSize(mine));
    again = qvRSOpenShared(mine);
    qvRSClose(mine);
    uint16_t cell = 0;
    EXPECT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(again, 2), QVRS_Read, w - 1, h - 1, 1, 1, &cell,
                              1, 1, QVRS_UInt16, 0, 0));
    EXPECT_EQ(PatternValue(QVRS_UInt16, 2, n - 1), cell);
    qvRSClose(again);
  }
}

// A path that names another raster, or nothing, by now gives no second handle.
TEST(OpenShared, RefusesWhenTheFileIsGone) {
  quel_test::TempDir dir;
  const std::string path = dir.file("moved.tif");
  qvRSClose(Create("GTiff", path, 20, 10, 1, QVRS_Byte));
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(nullptr, ds);
  ASSERT_EQ(0, std::remove(path.c_str()));
  qvRSClose(Create("GTiff", path, 20, 11, 1, QVRS_Byte));
  EXPECT_EQ(nullptr, qvRSOpenShared(ds));
  ASSERT_EQ(0, std::remove(path.c_str()));
  EXPECT_EQ(nullptr, qvRSOpenShared(ds));
  EXPECT_EQ(20, qvRSGetRasterXSize(ds));
  qvRSClose(ds);
}

// Blocks written back early are not lost when later writes touch them again, whether the
// window covered them wholly or only in part.
TEST(FlushBlocks, FinishedBlocksKeepTheirCellsThroughLaterWrites) {
  quel_test::TempDir dir;
  const std::string path = dir.file("flush.tif");
  const int w = 600, h = 520;  // 256 x 256 tiles, partial at the right and bottom edges
  void* ds = Create("GTiff", path, w, h, 1, QVRS_Int32);
  ASSERT_NE(nullptr, ds);
  void* band = qvRSGetRasterBand(ds, 1);
  auto value = [](int pass, int c, int r) { return pass * 1000000 + r * 1000 + c; };
  std::vector<int32_t> expected(static_cast<std::size_t>(w) * h, 0);
  auto write = [&](int pass, int y, int rows) {
    std::vector<int32_t> buf(static_cast<std::size_t>(w) * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < w; ++c) buf[r * w + c] = expected[(y + r) * w + c] = value(pass, c, y + r);
    ASSERT_EQ(0, qvRSRasterIO(band, QVRS_Write, 0, y, w, rows, buf.data(), w, rows, QVRS_Int32,
                              0, 0));
  };
  write(1, 0, 300);
  EXPECT_EQ(0, qvRSFlushBlocks(band, 0, 0, w, 300));  // the first row of tiles only
  write(2, 200, 100);                                 // back into flushed and kept tiles
  EXPECT_EQ(0, qvRSFlushBlocks(band, 100, 0, 300, 520));
  write(3, 290, 230);
  EXPECT_EQ(0, qvRSFlushBlocks(band, -50, 256, w + 100, 1000));  // clipped to the raster
  EXPECT_EQ(0, qvRSFlushBlocks(band, 0, 0, 0, 0));
  write(4, 510, 10);
  std::vector<int32_t> got(expected.size());
  ASSERT_EQ(0, qvRSRasterIO(band, QVRS_Read, 0, 0, w, h, got.data(), w, h, QVRS_Int32, 0, 0));
  EXPECT_EQ(expected, got);
  qvRSClose(ds);

  ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(nullptr, ds);
  std::fill(got.begin(), got.end(), -1);
  ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, w, h, got.data(), w, h,
                            QVRS_Int32, 0, 0));
  EXPECT_EQ(expected, got);
  EXPECT_EQ(0, qvRSFlushBlocks(qvRSGetRasterBand(ds, 1), 0, 0, w, h));  // read-only: nothing to do
  qvRSClose(ds);
}

}  // namespace
