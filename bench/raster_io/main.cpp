// Block and cell reads through the raster data library against GDAL's own RasterIO, on one
// 8000 x 8000 UInt16 GeoTIFF. Prints the median of several runs and the speed ratios.
//
//   bench_raster_io [folder] [runs]
//
// The test raster is written once into `folder` (a fresh temporary folder by default, removed
// afterwards) and read from the page cache in every timed pass.
#include <gdal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quelRasterData.h"

namespace {

constexpr int kSize = 8000;

struct Window {
  int x, y, w, h;
};

double Seconds(const std::function<uint64_t()>& pass, uint64_t* checksum) {
  const auto t0 = std::chrono::steady_clock::now();
  *checksum = pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Generate(const std::string& path) {
  void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path.c_str(), kSize, kSize, 1, QVRS_UInt16,
                        nullptr, nullptr);
  if (!ds) return false;
  const int rows = 256;
  std::vector<uint16_t> strip(size_t(kSize) * rows);
  bool ok = true;
  for (int y = 0; y < kSize && ok; y += rows) {
    const int h = std::min(rows, kSize - y);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < kSize; ++c) strip[size_t(r) * kSize + c] = uint16_t((y + r) * 31 + c);
    ok = qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, y, kSize, h, strip.data(), kSize, h,
                      QVRS_UInt16, 0, 0) == 0;
  }
  qvRSClose(ds);
  return ok;
}

std::vector<Window> NativeWindows(int bw, int bh) {
  std::vector<Window> out;
  for (int y = 0; y < kSize; y += bh)
    for (int x = 0; x < kSize; x += bw) out.push_back({x, y, std::min(bw, kSize - x), std::min(bh, kSize - y)});
  return out;
}

uint64_t Sum(const std::vector<uint16_t>& buf, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += buf[i];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool temporary = false;
  if (argc > 1) {
    folder = argv[1];
  } else {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/bench_raster_io_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    folder = tmpl;
    temporary = true;
  }
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  const std::string path = folder + "/bench_8000_uint16.tif";

  qvRSGetDriverByName("GTiff");  // sets up GDAL (drivers, cache size) for both sides alike
  void* probe = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!probe || qvRSGetRasterXSize(probe) != kSize || qvRSGetDatasetType(probe) != QVRS_UInt16) {
    qvRSClose(probe);
    std::printf("writing %s\n", path.c_str());
    if (!Generate(path)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), qvRSGetLastErrorMsg());
      return 1;
    }
    probe = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  }
  int bw = 0, bh = 0;
  qvRSGetBlockSize(qvRSGetRasterBand(probe, 1), &bw, &bh);
  qvRSClose(probe);
  const std::vector<Window> windows = NativeWindows(bw, bh);
  std::vector<uint16_t> buf(size_t(bw) * bh);

  // GDAL's own block pass into `data` of `type`; `take` turns each window into checksum terms.
  auto gdalBlocks = [&](void* data, GDALDataType type, const std::function<uint64_t(size_t)>& take) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    uint64_t s = 0;
    for (const Window& w : windows) {
      if (GDALRasterIO(band, GF_Read, w.x, w.y, w.w, w.h, data, w.w, w.h, type, 0, 0) != CE_None) return uint64_t{0};
      s += take(size_t(w.w) * w.h);
    }
    GDALClose(ds);
    return s;
  };
  auto gdalPass = [&]() -> uint64_t {
    return gdalBlocks(buf.data(), GDT_UInt16, [&](size_t n) { return Sum(buf, n); });
  };
  auto oursPass = [&]() -> uint64_t {
    void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    void* band = qvRSGetRasterBand(ds, 1);
    uint64_t s = 0;
    for (const Window& w : windows) {
      if (qvRSRasterIO(band, QVRS_Read, w.x, w.y, w.w, w.h, buf.data(), w.w, w.h, QVRS_UInt16, 0, 0) != 0) return 0;
      s += Sum(buf, size_t(w.w) * w.h);
    }
    qvRSClose(ds);
    return s;
  };
  // The same blocks read as doubles, which is what the cell cache holds: the part of a cell
  // pass that is not the calls. It touches one sample per block, so with the floor it bounds
  // the cell pass from below.
  std::vector<double> wide(size_t(bw) * bh);
  auto gdalDoublePass = [&]() -> uint64_t {
    return gdalBlocks(wide.data(), GDT_Float64, [&](size_t) { return uint64_t(wide[0]); });
  };
  // Sums in a double (exact here: below 2^53), so the loop adds no conversion per cell.
  auto cellPass = [&]() -> uint64_t {
    void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
    void* cells = _CreateRasterAdaptInstance(ds, nullptr);
    double s = 0;
    double v = 0;
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) {
        if (v7x_rsGetCell(cells, 1, r, c, &v, nullptr) != 0) return 0;
        s += v;
      }
    _ReleaseRasterAdaptInstance(cells);
    qvRSClose(ds);
    return uint64_t(s);
  };

  // The cost of one call into the library per cell, whatever it does: the same entry refusing
  // a null instance. No cell pass can be faster than this.
  auto callFloor = [&]() -> uint64_t {
    uint64_t s = 0;
    double v = 0;
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) s += uint64_t(v7x_rsGetCell(nullptr, 1, r, c, &v, nullptr));
    return s;
  };

  uint64_t expected = 0, got = 0;
  Seconds(gdalPass, &expected);  // warm the page cache
  std::vector<double> tGdal, tOurs, tCells, tFloor, tDouble;
  bool agree = expected != 0;
  for (int i = 0; i < runs; ++i) {
    tGdal.push_back(Seconds(gdalPass, &got));
    agree = agree && got == expected;
    tOurs.push_back(Seconds(oursPass, &got));
    agree = agree && got == expected;
    tCells.push_back(Seconds(cellPass, &got));
    agree = agree && got == expected;
    tFloor.push_back(Seconds(callFloor, &got));
    tDouble.push_back(Seconds(gdalDoublePass, &got));
  }
  const double a = Median(tGdal), b = Median(tOurs), c = Median(tCells), f = Median(tFloor);
  const double d = Median(tDouble);
  std::printf("raster %d x %d UInt16 GeoTIFF, blocks %d x %d, median of %d runs\n", kSize, kSize, bw, bh, runs);
  std::printf("%-36s %10s %12s %8s\n", "pass", "ms", "speed ratio", "target");
  std::printf("%-36s %10.1f %12s %8s\n", "GDAL RasterIO by native blocks", a * 1e3, "1.00", "");
  std::printf("%-36s %10.1f %12.2f %8s\n", "qvRSRasterIO, same windows", b * 1e3, a / b, ">=0.90");
  std::printf("%-36s %10.1f %12.2f %8s\n", "v7x_rsGetCell over every cell", c * 1e3, a / c, ">=0.25");
  std::printf("%-36s %10.1f %12.2f %8s\n", "floor: one refused call per cell", f * 1e3, a / f, "");
  std::printf("%-36s %10.1f %12.2f %8s\n", "GDAL RasterIO to Float64 by blocks", d * 1e3, a / d, "");
  std::printf("%-36s %10.1f %12.2f %8s\n", "bound for cells: floor + Float64 read", (f + d) * 1e3,
              a / (f + d), "");
  std::printf("checksums %s\n", agree ? "agree" : "DIFFER");
  if (temporary) std::filesystem::remove_all(folder);
  return agree ? 0 : 1;
}
