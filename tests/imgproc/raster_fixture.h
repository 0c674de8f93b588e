// Small rasters for the engine tests, written and read through the raster data library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quelRasterData.h"

namespace quel_test {

// Sample value of (band, column, row); bands from 1.
using CellValue = std::function<double(int band, int column, int row)>;

struct GridSpec {
  int width = 1, height = 1, bands = 1;
  QVRSDataType type = QVRS_Float64;
  // Lower-left corner and cell size; a cell size of 0 leaves the raster without georeference.
  double xmin = 0, ymin = 0, cell = 0;
};

// Writes a GTiff and reopens it read-only, as callers hand rasters to the engine. Null on
// failure (reported to the test).
void* WriteRaster(const std::string& path, const GridSpec& grid, const CellValue& value);

struct RasterContent {
  bool ok = false;
  int width = 0, height = 0, bands = 0;
  QVRSDataType type = QVRS_Unknown;
  double transform[6] = {};
  std::string projection;
  std::vector<double> values;  // band 1, row-major, as doubles
  double at(int column, int row) const { return values[static_cast<size_t>(row) * width + column]; }
};

RasterContent ReadRaster(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace quel_test
