// Cell access: the same values as block access, writes that reach the file through eviction,
// flush, release and dataset close, and refusals that leave the caller's value alone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/raster/cell_cache_budget.h"
#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

// Two bands in 256 x 256 tiles, 3 x 3 tiles each with partial edge tiles.
class Cells : public ::testing::Test {
 protected:
  static constexpr int kW = 600, kH = 520;

  void SetUp() override {
    path_ = dir_.file("cells.tif");
    void* ds = Create("GTiff", path_, kW, kH, 2, QVRS_Int32);
    ASSERT_NE(ds, nullptr);
    int bw = 0, bh = 0;
    ASSERT_EQ(qvRSGetBlockSize(qvRSGetRasterBand(ds, 1), &bw, &bh), 0);
    ASSERT_EQ(bw, 256);
    ASSERT_EQ(bh, 256);
    for (int band = 1; band <= 2; ++band) {
      expected_[band - 1] = Pattern(QVRS_Int32, band, kW * kH);
      ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, band), QVRS_Write, 0, 0, kW, kH,
                             expected_[band - 1].data(), kW, kH, QVRS_Float64, 0, 0), 0);
    }
    qvRSClose(ds);
  }

  std::vector<double> ReadBand(void* ds, int band) {
    std::vector<double> v(kW * kH);
    EXPECT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, band), QVRS_Read, 0, 0, kW, kH, v.data(), kW,
                           kH, QVRS_Float64, 0, 0), 0);
    return v;
  }

  quel_test::TempDir dir_;
  std::string path_;
  std::vector<double> expected_[2];
};

TEST_F(Cells, ReadsEqualBlockReadsInAnyOrderAndCacheSize) {
  void* ds = qvRSOpen(path_.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  // Unbounded, then a cache that holds barely one tile (every tile change evicts).
  for (size_t budget : {size_t{1} << 30, size_t{300000}}) {
    void* cells = _CreateRasterAdaptInstance(ds, nullptr);
    ASSERT_TRUE(quel::raster::SetCellCacheBudget(cells, budget));
    double v = 0;
    for (int band = 1; band <= 2; ++band) {
      for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
          ASSERT_EQ(v7x_rsGetCell(cells, band, r, c, &v, nullptr), 0);
          ASSERT_EQ(v, expected_[band - 1][r * kW + c]) << "row-major " << band << " " << r << " " << c;
        }
    }
    // Column-major, alternating bands.
    for (int c = 0; c < kW; c += 61)
      for (int r = 0; r < kH; ++r) {
        const int band = 1 + (r & 1);
        ASSERT_EQ(v7x_rsGetCell(cells, band, r, c, &v, nullptr), 0);
        ASSERT_EQ(v, expected_[band - 1][r * kW + c]) << "column-major " << r << " " << c;
      }
    _ReleaseRasterAdaptInstance(cells);
  }
  qvRSClose(ds);
}

TEST_F(Cells, WritesReachTheFileOnEvictionFlushReleaseAndClose) {
  void* ds = qvRSOpen(path_.c_str(), QVRS_Update, nullptr);
  ASSERT_NE(ds, nullptr);
  void* cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_TRUE(quel::raster::SetCellCacheBudget(cells, 300000));
  // Negate band 1 everywhere: with one tile cached, all but the last tile are written on
  // eviction.
  double v = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      ASSERT_EQ(v7x_rsGetCell(cells, 1, r, c, &v, nullptr), 0);
      ASSERT_EQ(v7x_rsSetCell(cells, 1, r, c, -v), 0);
      expected_[0][r * kW + c] = -v;
    }
  ASSERT_EQ(_FlushInstance(cells), 0);
  EXPECT_EQ(ReadBand(ds, 1), expected_[0]);
  EXPECT_EQ(ReadBand(ds, 2), expected_[1]);  // untouched band

  // Released instance writes back.
  ASSERT_EQ(v7x_rsSetCell(cells, 2, 0, 0, 11), 0);
  _ReleaseRasterAdaptInstance(cells);
  expected_[1][0] = 11;
  EXPECT_EQ(ReadBand(ds, 2), expected_[1]);

  // Closing the dataset under a live instance writes back and disarms the instance.
  cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_EQ(v7x_rsSetCell(cells, 2, kH - 1, kW - 1, 22), 0);
  expected_[1][kH * kW - 1] = 22;
  qvRSClose(ds);
  EXPECT_NE(v7x_rsGetCell(cells, 2, 0, 0, &v, nullptr), 0);
  EXPECT_NE(v7x_rsSetCell(cells, 2, 0, 0, 1), 0);
  EXPECT_EQ(_FlushInstance(cells), 0);
  _ReleaseRasterAdaptInstance(cells);

  ds = qvRSOpen(path_.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ReadBand(ds, 1), expected_[0]);
  EXPECT_EQ(ReadBand(ds, 2), expected_[1]);
  qvRSClose(ds);
}

TEST_F(Cells, RefusedAccessTouchesNothing) {
  void* ds = qvRSOpen(path_.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  void* cells = _CreateRasterAdaptInstance(ds, nullptr);
  ASSERT_NE(cells, nullptr);
  struct Cell {
    int band, row, column;
  };
  const Cell outside[] = {{0, 0, 0},  {3, 0, 0},      {-1, 0, 0},      {1, -1, 0},
                          {1, 0, -1}, {1, kH, 0},     {1, 0, kW},      {2, kH, kW},
                          {1, 0x7fffffff, 0}, {1, 0, int(0x80000000u)}};
  for (const Cell& c : outside) {
    double v = 12345;
    EXPECT_NE(v7x_rsGetCell(cells, c.band, c.row, c.column, &v, nullptr), 0)
        << c.band << " " << c.row << " " << c.column;
    EXPECT_EQ(v, 12345);
    EXPECT_NE(v7x_rsSetCell(cells, c.band, c.row, c.column, 1), 0);
  }
  EXPECT_NE(v7x_rsGetCell(cells, 1, 0, 0, nullptr, nullptr), 0);
  // A read-only dataset takes no cell writes.
  EXPECT_NE(v7x_rsSetCell(cells, 1, 0, 0, 1), 0);
  EXPECT_EQ(_FlushInstance(cells), 0);
  _ReleaseRasterAdaptInstance(cells);
  EXPECT_EQ(ReadBand(ds, 1), expected_[0]);
  qvRSClose(ds);
}

}  // namespace
