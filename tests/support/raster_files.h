// Small real rasters for the tests, written and read back through the raster data library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quelRasterData.h"

namespace quel_test {

// A north-up grid: upper-left corner, cell sizes and size in cells. A cell width of 0 leaves the
// raster without georeference.
struct Grid {
  double left = 0;
  double top = 0;
  double cellWidth = 0;
  double cellHeight = 0;
  int width = 1;
  int height = 1;

  // Cells of one unit with the lower-left corner at the origin.
  static Grid UnitCells(int width, int height) {
    return Grid{0, static_cast<double>(height), 1, 1, width, height};
  }
};

// One plane per band, row-major. A plane holds width x height values, or one value for every cell.
using Planes = std::vector<std::vector<double>>;

// A plane of width x height cells filled by value(column, row).
template <typename F>
std::vector<double> Plane(int width, int height, F value) {
  std::vector<double> v(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) v[static_cast<size_t>(r) * width + c] = value(c, r);
  return v;
}

struct RasterFormat {
  RasterFormat(std::string driverName = "GTiff", std::vector<std::string> creationOptions = {})
      : driver(std::move(driverName)), options(std::move(creationOptions)) {}
  std::string driver;
  std::vector<std::string> options;  // "KEY=VALUE"
};

// Creates a raster of one band per plane, writes the planes and returns it open for update. Null
// when any step fails (reported to the test); the caller closes it with qvRSClose.
void* CreateRaster(const std::string& path, const Grid& grid, QVRSDataType type,
                   const Planes& planes, const RasterFormat& format = {});

// The same, closed; false when any step failed (reported to the test).
bool WriteRasterFile(const std::string& path, const Grid& grid, QVRSDataType type,
                     const Planes& planes, const RasterFormat& format = {});

// The same, closed and opened again with `access`, as a caller hands a raster to the library.
void* WriteRaster(const std::string& path, const Grid& grid, QVRSDataType type,
                  const Planes& planes, QVRSAccess access = QVRS_ReadOnly,
                  const RasterFormat& format = {});

// One band of a raster read back whole, with the raster's size, driver and georeference.
struct RasterContent {
  bool ok = false;  // opened and the band read
  int width = 0;
  int height = 0;
  int bands = 0;
  QVRSDataType type = QVRS_Unknown;  // of the band read
  std::string driver;
  std::string projection;
  double transform[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> values;  // row-major, as doubles
  double at(int column, int row) const { return values[static_cast<size_t>(row) * width + column]; }
};
RasterContent ReadRaster(const std::string& path, int band = 1);

// All cells of one band as doubles; empty when it cannot be read.
std::vector<double> ReadBand(void* dataset, int band = 1);
std::vector<double> ReadBand(const std::string& path, int band = 1);

// The datasets of a test, closed when it ends; null entries are kept (some tests pass them on).
struct Datasets {
  std::vector<void*> list;
  Datasets() = default;
  Datasets(const Datasets&) = delete;
  Datasets& operator=(const Datasets&) = delete;
  ~Datasets();
  void* add(void* dataset) {
    list.push_back(dataset);
    return dataset;
  }
  void* operator[](size_t i) const { return list[i]; }
  void** data() { return list.data(); }
};

}  // namespace quel_test
