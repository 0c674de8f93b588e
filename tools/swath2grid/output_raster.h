// The output GeoTIFF. It is written under a scratch name beside the final one and renamed when
// complete, so that a failed run never leaves a partial raster under the output name.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/swath2grid/gridder.h"

namespace swath2grid {

// Cells no swath pixel reaches, and fill or saturated pixels, in either output type.
constexpr double kFillOut = 65535.0;

class OutputRaster {
 public:
  // Creates <output>.tif's scratch file with `layers` bands of Float32 (`physical`) or UInt16,
  // georeferenced on `grid` in `srs`. Throws RunError.
  OutputRaster(const std::string& output, const Grid& grid, const OGRSpatialReference& srs,
               int layers, bool physical);
  // Removes the scratch file unless Commit() succeeded.
  ~OutputRaster();
  OutputRaster(const OutputRaster&) = delete;
  OutputRaster& operator=(const OutputRaster&) = delete;

  // Writes band `index` (0-based), grid.cells() values in rows from the top. One thread at a
  // time. Throws RunError.
  void WriteLayer(int index, const std::string& description, const std::vector<float>& values);
  void WriteLayer(int index, const std::string& description, const std::vector<uint16_t>& counts);

  // A metadata item of the whole raster (what a value of the layers means).
  void Annotate(const std::string& key, const std::string& value);

  // Flushes, closes and renames the file to <output>.tif. Throws RunError.
  void Commit();

 private:
  void Write(int index, const std::string& description, const void* data, GDALDataType type);
  void Discard();

  std::filesystem::path final_path_, scratch_;
  Grid grid_;
  GDALDataset* dataset_ = nullptr;  // closed by Commit() or Discard()
  bool committed_ = false;
};

}  // namespace swath2grid
