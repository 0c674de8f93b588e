// Small real rasters and parameter files for the formula product tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quelTypes.h"

namespace formula_test {

// An open raster that closes itself.
class Raster {
 public:
  explicit Raster(void* handle = nullptr) : handle_(handle) {}
  ~Raster();
  Raster(Raster&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Raster& operator=(Raster&&) = delete;
  Raster(const Raster&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// A UInt16 GeoTIFF of `bands` bands, `width` x `height`, band b (0-based) holding values[b]
// (row-major; a shorter list repeats its last value). Georeferenced with 1-unit cells and the
// lower-left corner at (0, 0). Opened read-only.
Raster MakeRaster(const std::string& path, int width, int height, int bands,
                  const std::vector<std::vector<double>>& values = {});

Raster OpenRaster(const std::string& path);

// All samples of one band as doubles; empty when the raster cannot be read.
std::vector<double> ReadBand(const std::string& path, int band = 1);
// Width and height, or {0, 0}.
std::pair<int, int> RasterSize(const std::string& path);

bool Exists(const std::string& path);

}  // namespace formula_test
