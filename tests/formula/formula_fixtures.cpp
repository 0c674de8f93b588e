/*
 * Writes small GeoTIFF rasters for tests and reads them back through the qvRS calls. MakeRaster
 * creates a file, fills it band by band, closes it and reopens it through OpenRaster, whose Raster
 * owns the handle. ReadBand and RasterSize open the path themselves, so a raster being written
 * must be closed before they are used.
 */
#include "formula/formula_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "quelRasterData.h"

namespace formula_test {

// The handle is null after a move or a failed open.
Raster::~Raster() {
  if (handle_) qvRSClose(handle_);
}

Raster MakeRaster(const std::string& path, int width, int height, int bands,
                  const std::vector<std::vector<double>>& values) {
  void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path.c_str(), width, height, bands,
                        QVRS_UInt16, nullptr, nullptr);
  if (!ds) {
    ADD_FAILURE() << "cannot create " << path;
    return Raster();
  }
  qvRSSetNewDefaultGcpPoint(ds, height, width, 0.0, 0.0, 1.0, 1.0);
  const int n = width * height;
  for (int b = 0; b < bands; ++b) {
    std::vector<uint16_t> samples(n, 0);
    if (b < static_cast<int>(values.size()) && !values[b].empty()) {
      for (int i = 0; i < n; ++i) {
        const auto& v = values[b];
        // Clamping the index repeats the last value: {5, 7} over four cells gives 5, 7, 7, 7.
        samples[i] = static_cast<uint16_t>(v[std::min<size_t>(i, v.size() - 1)]);
      }
    }
    qvRSRasterIO(qvRSGetRasterBand(ds, b + 1), QVRS_Write, 0, 0, width, height, samples.data(),
                 width, height, QVRS_UInt16, 0, 0);
  }
  qvRSClose(ds);
  return OpenRaster(path);
}

Raster OpenRaster(const std::string& path) {
  return Raster(qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr));
}

std::vector<double> ReadBand(const std::string& path, int band) {
  Raster r = OpenRaster(path);
  if (!r.get()) return {};
  const int w = qvRSGetRasterXSize(r.get()), h = qvRSGetRasterYSize(r.get());
  // The cast makes the multiplication happen in size_t instead of int.
  std::vector<double> out(static_cast<size_t>(w) * h);
  if (qvRSRasterIO(qvRSGetRasterBand(r.get(), band), QVRS_Read, 0, 0, w, h, out.data(), w, h,
                   QVRS_Float64, 0, 0) != 0) {
    return {};
  }
  return out;
}

std::pair<int, int> RasterSize(const std::string& path) {
  Raster r = OpenRaster(path);
  if (!r.get()) return {0, 0};
  return {qvRSGetRasterXSize(r.get()), qvRSGetRasterYSize(r.get())};
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports false on an error instead of throwing.
  return std::filesystem::exists(path, ec);
}

}  // namespace formula_test
