// Round trips through every driver and sample type, and the conversion rules of doubles to
// samples on every path that converts (buffers, block writes, cell writes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "tests/raster/raster_fixture.h"

using namespace raster_test;

namespace {

class RoundTrip : public ::testing::TestWithParam<std::tuple<DriverCase, QVRSDataType>> {};

TEST_P(RoundTrip, BlocksSurviveCloseAndReopen) {
  const auto [driver, type] = GetParam();
  quel_test::TempDir dir;
  const std::string path = dir.file(std::string("r") + driver.extension);
  // Not a multiple of any native block size, so edge blocks are partial.
  const int w = 300, h = 270, n = w * h;
  const std::vector<double> band1 = Pattern(type, 1, n), band2 = Pattern(type, 2, n);

  void* ds = Create(driver.name, path, w, h, 2, type);
  ASSERT_NE(ds, nullptr) << qvRSGetLastErrorMsg();
  EXPECT_STREQ(qvRSGetDatasetDriverName(ds), driver.name);
  // Band 1 is converted by the write itself, band 2 through a typed buffer.
  EXPECT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, w, h,
                         const_cast<double*>(band1.data()), w, h, QVRS_Float64, 0, 0), 0);
  void* typed = nullptr;
  ASSERT_EQ(qvRSNewValueData(type, &typed, n), 0);
  ASSERT_EQ(qvConvNDValues(band2.data(), type, typed, n), 0);
  EXPECT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 2), QVRS_Write, 0, 0, w, h, typed, w, h, type, 0, 0), 0);
  qvRSClose(ds);

  ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr) << qvRSGetLastErrorMsg();
  EXPECT_STREQ(qvRSGetDatasetDriverName(ds), driver.name);
  EXPECT_EQ(qvRSGetRasterXSize(ds), w);
  EXPECT_EQ(qvRSGetRasterYSize(ds), h);
  EXPECT_EQ(qvRSGetRasterCount(ds), 2);
  EXPECT_EQ(qvRSGetDatasetType(ds), type);
  EXPECT_EQ(qvRSGetRasterDataType(qvRSGetRasterBand(ds, 2)), type);

  std::vector<double> back(n);
  ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, w, h, back.data(), w, h,
                         QVRS_Float64, 0, 0), 0);
  EXPECT_EQ(back, band1);
  // A window in the native type, converted by qvRSConvNValues.
  const int x0 = 250, y0 = 200, ww = 50, wh = 70;
  ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 2), QVRS_Read, x0, y0, ww, wh, typed, ww, wh, type, 0, 0), 0);
  ASSERT_EQ(qvRSConvNValues(type, typed, ww * wh, back.data()), 0);
  for (int r = 0; r < wh; ++r)
    for (int c = 0; c < ww; ++c)
      ASSERT_EQ(back[r * ww + c], band2[(y0 + r) * w + x0 + c]) << "row " << r << " col " << c;
  qvRSDelValueData(typed);
  qvRSClose(ds);
}

INSTANTIATE_TEST_SUITE_P(DriversAndTypes, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::ValuesIn(kTypes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  TypeName(std::get<1>(info.param));
                         });

TEST(RasterIO, SpacingsAndResampling) {
  quel_test::TempDir dir;
  const int w = 8, h = 6;
  void* ds = Create("GTiff", dir.file("s.tif"), w, h, 1, QVRS_Int32);
  ASSERT_NE(ds, nullptr);
  void* band = qvRSGetRasterBand(ds, 1);
  std::vector<int32_t> src(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = i;
  ASSERT_EQ(qvRSRasterIO(band, QVRS_Write, 0, 0, w, h, src.data(), w, h, QVRS_Int32, 0, 0), 0);

  // A 3 x 2 window into every other double of a buffer with 10 doubles per line.
  std::vector<double> spaced(20, -1);
  ASSERT_EQ(qvRSRasterIO(band, QVRS_Read, 2, 1, 3, 2, spaced.data(), 3, 2, QVRS_Float64,
                         2 * sizeof(double), 10 * sizeof(double)), 0);
  const std::vector<double> expected = {10, -1, 11, -1, 12, -1, -1, -1, -1, -1,
                                        18, -1, 19, -1, 20, -1, -1, -1, -1, -1};
  EXPECT_EQ(spaced, expected);

  // Halving the window takes the nearest sample of each 2 x 2 cell.
  std::vector<double> half(4 * 3);
  ASSERT_EQ(qvRSRasterIO(band, QVRS_Read, 0, 0, w, h, half.data(), 4, 3, QVRS_Float64, 0, 0), 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(half[r * 4 + c], src[(2 * r + 1) * w + 2 * c + 1]);
  qvRSClose(ds);
}

// Windows that are whole tiles go to the file past the block cache; edge tiles, a cached
// partial write before or after them, and the reopened file must all agree with one picture.
TEST(RasterIO, WholeTileWritesAndCachedWritesMix) {
  quel_test::TempDir dir;
  const std::string path = dir.file("t.tif");
  const int w = 300, h = 270;  // tiles of 256: one whole, two edges, one corner
  void* ds = Create("GTiff", path, w, h, 1, QVRS_Byte);
  ASSERT_NE(ds, nullptr);
  void* band = qvRSGetRasterBand(ds, 1);
  int bw = 0, bh = 0;
  ASSERT_EQ(qvRSGetBlockSize(band, &bw, &bh), 0);
  ASSERT_EQ(bw, 256);
  ASSERT_EQ(bh, 256);
  std::vector<uint8_t> expected(static_cast<size_t>(w) * h, 0);
  auto write = [&](int x, int y, int ww, int hh, uint8_t base) {
    std::vector<uint8_t> buf(static_cast<size_t>(ww) * hh);
    for (int r = 0; r < hh; ++r) {
      for (int c = 0; c < ww; ++c) {
        const uint8_t v = static_cast<uint8_t>(base + r * 3 + c);
        buf[static_cast<size_t>(r) * ww + c] = v;
        expected[static_cast<size_t>(y + r) * w + x + c] = v;
      }
    }
    return qvRSRasterIO(band, QVRS_Write, x, y, ww, hh, buf.data(), ww, hh, QVRS_Byte, 0, 0);
  };
  // The corner tile is in the cache (a partial write) when its whole window comes: the cache's
  // copy must not overwrite it later.
  EXPECT_EQ(write(260, 258, 5, 5, 90), 0);
  EXPECT_EQ(write(256, 256, 44, 14, 7), 0);
  EXPECT_EQ(write(0, 0, 256, 256, 1), 0);
  EXPECT_EQ(write(256, 0, 44, 256, 2), 0);
  EXPECT_EQ(write(0, 256, 256, 14, 3), 0);
  // A partial write into a tile written straight to the file reads it back first.
  EXPECT_EQ(write(100, 100, 10, 10, 200), 0);
  std::vector<uint8_t> got(expected.size());
  ASSERT_EQ(qvRSRasterIO(band, QVRS_Read, 0, 0, w, h, got.data(), w, h, QVRS_Byte, 0, 0), 0);
  EXPECT_EQ(got, expected);
  ASSERT_EQ(qvRSClose(ds), 0);

  ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  ASSERT_NE(ds, nullptr);
  std::fill(got.begin(), got.end(), 0);
  ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, w, h, got.data(), w, h,
                         QVRS_Byte, 0, 0), 0);
  EXPECT_EQ(got, expected);
  qvRSClose(ds);
}

// Independent handles in parallel threads, each with its own failure message.
TEST(RasterIO, IndependentHandlesInParallelThreads) {
  quel_test::TempDir dir;
  const int kThreads = 4, w = 300, h = 300;
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string path = dir.file("t" + std::to_string(t) + ".tif");
      const std::vector<double> v = Pattern(QVRS_Float32, t, w * h);
      std::vector<double> back(w * h);
      void* ds = Create("GTiff", path, w, h, 1, QVRS_Float32);
      bool good = ds && qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, w, h,
                                     const_cast<double*>(v.data()), w, h, QVRS_Float64, 0, 0) == 0;
      qvRSClose(ds);
      const std::string missing = dir.file("missing" + std::to_string(t) + ".tif");
      good = good && !qvRSOpen(missing.c_str(), QVRS_ReadOnly, nullptr) &&
             std::string(qvRSGetLastErrorMsg()).find(missing) != std::string::npos;
      ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
      void* cells = _CreateRasterAdaptInstance(ds, nullptr);
      good = good && qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, w, h, back.data(),
                                  w, h, QVRS_Float64, 0, 0) == 0 && back == v;
      double cell = 0;
      good = good && v7x_rsGetCell(cells, 1, h - 1, w - 1, &cell, nullptr) == 0 && cell == v.back();
      _ReleaseRasterAdaptInstance(cells);
      qvRSClose(ds);
      ok[t] = good;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// One row per case: a double stored in a type and what reading it back gives.
struct Conversion {
  QVRSDataType type;
  double in;
  double out;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Conversion kConversions[] = {
    {QVRS_Byte, -1, 0},          {QVRS_Byte, 255.4, 255},       {QVRS_Byte, 256, 255},
    {QVRS_Byte, 1e300, 255},     {QVRS_Byte, 2.5, 3},           {QVRS_Byte, 0.49999, 0},
    {QVRS_Byte, -0.5, 0},        {QVRS_Byte, kNaN, 0},          {QVRS_UInt16, -3.7, 0},
    {QVRS_UInt16, 65535.4, 65535}, {QVRS_UInt16, 65536, 65535}, {QVRS_UInt16, 1.5, 2},
    {QVRS_UInt16, kNaN, 0},      {QVRS_Int16, -32768.4, -32768}, {QVRS_Int16, -40000, -32768},
    {QVRS_Int16, 32767.6, 32767}, {QVRS_Int16, -2.5, -3},       {QVRS_Int16, -2.4, -2},
    {QVRS_Int16, 2.5, 3},        {QVRS_Int16, kNaN, 0},         {QVRS_Int16, -kInf, -32768},
    {QVRS_UInt32, -1, 0},        {QVRS_UInt32, 4294967295.4, 4294967295.0},
    {QVRS_UInt32, 5e9, 4294967295.0}, {QVRS_UInt32, 0.5, 1},    {QVRS_UInt32, kNaN, 0},
    {QVRS_Int32, -3e9, -2147483648.0}, {QVRS_Int32, 3e9, 2147483647.0},
    {QVRS_Int32, -1.5, -2},      {QVRS_Int32, 1.5, 2},          {QVRS_Int32, kNaN, 0},
    {QVRS_Float32, 0.1, double(0.1f)}, {QVRS_Float32, 1e300, kInf}, {QVRS_Float32, -1e300, -kInf},
    {QVRS_Float32, kNaN, kNaN},  {QVRS_Float64, 0.1, 0.1},      {QVRS_Float64, kNaN, kNaN},
};

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(Conversion, BuffersBlockWritesAndCellWritesAgree) {
  for (QVRSDataType type : kTypes) {
    std::vector<double> in, out;
    for (const Conversion& c : kConversions)
      if (c.type == type) in.push_back(c.in), out.push_back(c.out);
    const int n = static_cast<int>(in.size());
    ASSERT_GT(n, 0);
    SCOPED_TRACE(TypeName(type));

    // Typed buffer.
    void* typed = nullptr;
    ASSERT_EQ(qvRSNewValueData(type, &typed, n), 0);
    std::vector<double> back(n);
    ASSERT_EQ(qvConvNDValues(in.data(), type, typed, n), 0);
    ASSERT_EQ(qvRSConvNValues(type, typed, n, back.data()), 0);
    qvRSDelValueData(typed);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(SameValue(back[i], out[i])) << in[i] << " -> " << back[i];

    // Block write of doubles into a band of the type, and cell writes into a second band.
    quel_test::TempDir dir;
    const std::string path = dir.file("conversion.tif");
    void* ds = Create("GTiff", path, n, 1, 2, type);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, n, 1, in.data(), n, 1,
                           QVRS_Float64, 0, 0), 0);
    void* cells = _CreateRasterAdaptInstance(ds, nullptr);
    ASSERT_NE(cells, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v7x_rsSetCell(cells, 2, 0, i, in[i]), 0);
    ASSERT_EQ(_FlushInstance(cells), 0);
    for (int band = 1; band <= 2; ++band) {
      ASSERT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, band), QVRS_Read, 0, 0, n, 1, back.data(), n,
                             1, QVRS_Float64, 0, 0), 0);
      for (int i = 0; i < n; ++i)
        EXPECT_TRUE(SameValue(back[i], out[i])) << "band " << band << ": " << in[i] << " -> " << back[i];
    }
    double cell = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(v7x_rsGetCell(cells, 2, 0, i, &cell, nullptr), 0);
      EXPECT_TRUE(SameValue(cell, out[i])) << "cell " << in[i] << " -> " << cell;
    }
    _ReleaseRasterAdaptInstance(cells);
    qvRSClose(ds);
  }
}

TEST(Conversion, TypeSizes) {
  const int bits[] = {0, 8, 16, 16, 32, 32, 32, 64};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(qvRSGetDataTypeSize(QVRSDataType(t)), bits[t]) << t;
  EXPECT_EQ(qvRSGetDataTypeSize(QVRSDataType(8)), 0);
  EXPECT_EQ(qvRSGetDataTypeSize(QVRSDataType(-1)), 0);
}

// A new uncompressed GeoTIFF has its samples' disk space taken at creation, without a byte of
// the file changed; a compressed or sparse one, which may come out smaller, has none taken.
TEST(RasterCreate, ReservesTheSamplesOfUncompressedGeoTiffsOnly) {
  quel_test::TempDir dir;
  const int w = 1100, h = 1000;  // edge tiles are stored whole: 5 x 4 tiles of 64 KB
  const long tiles = 5L * 4 * 256 * 256;
  const struct {
    const char* what;
    const char* option;
    bool reserved;
  } cases[] = {{"plain", nullptr, true},
               {"compressed", "COMPRESS=DEFLATE", false},
               {"sparse", "SPARSE_OK=TRUE", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string(c.what) + ".tif");
    char* options[] = {const_cast<char*>(c.option), nullptr};
    void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path.c_str(), w, h, 1, QVRS_Byte,
                          c.option ? options : nullptr, nullptr);
    ASSERT_NE(nullptr, ds) << qvRSGetLastErrorMsg();
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_LT(st.st_size, tiles);
    // Some file systems cannot reserve; where the plain file got nothing, none of them can.
    if (c.reserved) {
      if (st.st_blocks * 512L < tiles) GTEST_SKIP() << "the file system reserves no space";
    } else {
      EXPECT_LT(st.st_blocks * 512L, tiles / 2);
    }
    std::vector<unsigned char> cells(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<unsigned char>(i % 251);
    ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, w, h, cells.data(), w, h,
                              QVRS_Byte, 0, 0));
    ASSERT_EQ(0, qvRSClose(ds));
    void* back = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    ASSERT_NE(nullptr, back);
    std::vector<unsigned char> got(cells.size());
    ASSERT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(back, 1), QVRS_Read, 0, 0, w, h, got.data(), w, h,
                              QVRS_Byte, 0, 0));
    EXPECT_EQ(cells, got);
    qvRSClose(back);
  }
}

}  // namespace
