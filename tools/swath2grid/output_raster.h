// The output GeoTIFF. It is written under a scratch name beside the final one and renamed when
// complete, so that a failed run never leaves a partial raster under the output name.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "swath/grid_compression.h"
#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/output_cells.h"

namespace swath2grid {

// Throws UsageError when the GeoTIFF driver of this GDAL build lacks the codec.
void RequireCodec(const quel::modis::GridCodec& codec);

class OutputRaster {
 public:
  // Creates <output>.tif's scratch file with `layers` bands of Float32 (`physical`) or UInt16,
  // georeferenced on `grid` in `srs`, its blocks compressed with `codec` (by `threads`).
  // Throws RunError.
  OutputRaster(const std::string& output, const Grid& grid, const OGRSpatialReference& srs,
               int layers, bool physical, int threads, const quel::modis::GridCodec& codec);
  // Removes the scratch file unless Commit() succeeded.
  ~OutputRaster();
  OutputRaster(const OutputRaster&) = delete;
  OutputRaster& operator=(const OutputRaster&) = delete;

  // Names band `index` (0-based) and sets its fill value. Throws RunError.
  void Describe(int index, const std::string& description);

  // Writes the row of tiles `tile_row` of band `index` from `tiles`, in the TileLayout of the
  // grid's width (cells of the padding included: the file stores whole tiles). One thread at a
  // time. Throws RunError.
  void WriteTiles(int index, int tile_row, const float* tiles);
  void WriteTiles(int index, int tile_row, const uint16_t* tiles);

  // A metadata item of the whole raster (what a value of the layers means).
  void Annotate(const std::string& key, const std::string& value);

  // Flushes, closes and renames the file to <output>.tif. Throws RunError.
  void Commit();

 private:
  GDALRasterBand* Band(int index);
  void Write(int index, int tile_row, const void* tiles, size_t cell_bytes);
  void Discard();

  std::filesystem::path final_path_, scratch_;
  Grid grid_;
  GDALDataset* dataset_ = nullptr;  // closed by Commit() or Discard()
  bool committed_ = false;
};

}  // namespace swath2grid
