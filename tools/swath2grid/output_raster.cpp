#include "tools/swath2grid/output_raster.h"

#include <cpl_conv.h>
#include <unistd.h>

#include <system_error>

#include "tools/swath2grid/gdal_message.h"
#include "tools/swath2grid/options.h"

namespace swath2grid {

OutputRaster::OutputRaster(const std::string& output, const Grid& grid,
                           const OGRSpatialReference& srs, int layers, bool physical,
                           int threads)
    : final_path_(output + ".tif"), grid_(grid) {
  std::filesystem::path folder = final_path_.parent_path();
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder))
    throw RunError("output folder " + folder.string() + " does not exist");
  scratch_ = folder / (".swath2grid-" + std::to_string(getpid()) + "-" +
                       final_path_.filename().string());
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw RunError("GDAL has no GTiff driver");
  // Tiled and compressed so that GIS clients read windows fast; DEFLATE and the TIFF predictors
  // are part of every GDAL build. Horizontal differencing suits counts, the floating-point
  // predictor physical values. Compressing is most of the writing: level 1 takes a quarter of
  // the default level's time for a few per cent more bytes, and the run's threads share it (a
  // single-threaded run compresses in place rather than hand each block to one helper).
  const std::string compress_threads =
      threads > 1 ? "NUM_THREADS=" + std::to_string(threads) : std::string();
  const char* create_options[] = {"INTERLEAVE=BAND",
                                  "BIGTIFF=IF_SAFER",
                                  "TILED=YES",
                                  "BLOCKXSIZE=256",
                                  "BLOCKYSIZE=256",
                                  "COMPRESS=DEFLATE",
                                  "ZLEVEL=1",
                                  physical ? "PREDICTOR=3" : "PREDICTOR=2",
                                  compress_threads.empty() ? nullptr : compress_threads.c_str(),
                                  nullptr};
  dataset_ = driver->Create(scratch_.c_str(), grid.width, grid.height, layers,
                            physical ? GDT_Float32 : GDT_UInt16,
                            const_cast<char**>(create_options));
  if (!dataset_) throw RunError("cannot create " + final_path_.string() + GdalMessage());
  double gt[6] = {grid.x0, grid.cell, 0.0, grid.y0, 0.0, -grid.cell};
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  const bool georef_ok = dataset_->SetGeoTransform(gt) == CE_None &&
                         dataset_->SetProjection(wkt ? wkt : "") == CE_None;
  CPLFree(wkt);
  if (!georef_ok) {
    const std::string why = GdalMessage();
    Discard();
    throw RunError("cannot georeference " + final_path_.string() + why);
  }
}

OutputRaster::~OutputRaster() {
  if (!committed_) Discard();
}

void OutputRaster::Discard() {
  if (dataset_) GDALClose(dataset_);
  dataset_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(scratch_, ec);
}

GDALRasterBand* OutputRaster::Band(int index) {
  GDALRasterBand* band = dataset_ ? dataset_->GetRasterBand(index + 1) : nullptr;
  if (!band) throw RunError("cannot write layer " + std::to_string(index + 1));
  return band;
}

void OutputRaster::Describe(int index, const std::string& description) {
  GDALRasterBand* band = Band(index);
  band->SetNoDataValue(kFillOut);
  band->SetDescription(description.c_str());
}

void OutputRaster::WriteRows(int index, int row_begin, int rows,
                             const std::vector<float>& values) {
  Write(index, row_begin, rows, values.data(), GDT_Float32);
}

void OutputRaster::WriteRows(int index, int row_begin, int rows,
                             const std::vector<uint16_t>& counts) {
  Write(index, row_begin, rows, counts.data(), GDT_UInt16);
}

void OutputRaster::Write(int index, int row_begin, int rows, const void* data,
                         GDALDataType type) {
  if (Band(index)->RasterIO(GF_Write, 0, row_begin, grid_.width, rows, const_cast<void*>(data),
                            grid_.width, rows, type, 0, 0) != CE_None)
    throw RunError("cannot write " + final_path_.string() + GdalMessage());
}

void OutputRaster::Annotate(const std::string& key, const std::string& value) {
  if (!dataset_ || dataset_->SetMetadataItem(key.c_str(), value.c_str()) != CE_None)
    throw RunError("cannot annotate " + final_path_.string() + GdalMessage());
}

void OutputRaster::Commit() {
  // Closing flushes the last blocks; its failure shows only as a CPL error.
  CPLErrorReset();
  GDALClose(dataset_);
  dataset_ = nullptr;
  if (CPLGetLastErrorType() >= CE_Failure)
    throw RunError("cannot finish " + final_path_.string() + GdalMessage());
  std::error_code ec;
  std::filesystem::rename(scratch_, final_path_, ec);
  if (ec) throw RunError("cannot move the output to " + final_path_.string());
  committed_ = true;
}

}  // namespace swath2grid
