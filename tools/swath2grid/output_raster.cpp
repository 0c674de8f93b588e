/*
 * Creates a tiled GeoTIFF under a scratch name, fills it tile row by tile row and moves it to its
 * final name at the end. The constructor opens and georeferences the dataset; Describe, WriteTiles
 * and Annotate then need it open, so they have to come before Commit. Commit closes the dataset,
 * checks that closing worked and renames the file. On other paths the destructor calls Discard,
 * which closes what is still open and deletes the scratch file. Failures surface as RunError,
 * except a codec the driver lacks, which RequireCodec reports as UsageError.
 */
#include "tools/swath2grid/output_raster.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "tools/swath2grid/gdal_message.h"
#include "tools/swath2grid/options.h"

namespace swath2grid {
namespace {

// Finds the driver only once GDAL's drivers have been registered, so registration must come before
// RequireCodec and the constructor.
GDALDriver* GTiffDriver() {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw RunError("GDAL has no GTiff driver");
  return driver;
}

// Each codec has its own creation option for the level. An empty result means that none is passed,
// as for LZW, which has no level.
std::string LevelOption(const quel::modis::GridCodec& codec) {
  const std::string name = codec.name;
  if (name == "DEFLATE") return "ZLEVEL=1";
  if (name == "ZSTD") return "ZSTD_LEVEL=1";
  return std::string();
}

// Whether the driver's COMPRESS creation option lists `name`: a GDAL build may leave codecs out.
bool DriverOffers(GDALDriver* driver, const char* name) {
  const char* list = driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  CPLXMLNode* root = list ? CPLParseXMLString(list) : nullptr;
  // The leading '=' makes the search start at the root element itself instead of among its
  // children. The nodes found belong to the tree, so it is destroyed only after the loops.
  const CPLXMLNode* options = root ? CPLGetXMLNode(root, "=CreationOptionList") : nullptr;
  bool offered = false;
  for (const CPLXMLNode* o = options ? options->psChild : nullptr; o; o = o->psNext) {
    if (o->eType != CXT_Element || !EQUAL(o->pszValue, "Option") ||
        !EQUAL(CPLGetXMLValue(o, "name", ""), "COMPRESS"))
      continue;
    for (const CPLXMLNode* v = o->psChild; v; v = v->psNext) {
      offered = offered || (v->eType == CXT_Element && EQUAL(v->pszValue, "Value") &&
                            EQUAL(CPLGetXMLValue(v, "", ""), name));
    }
  }
  if (root) CPLDestroyXMLNode(root);
  return offered;
}

}  // namespace

void RequireCodec(const quel::modis::GridCodec& codec) {
  // Uncompressed output needs no codec, so the driver is not even looked up.
  if (!quel::modis::Compresses(codec)) return;
  if (!DriverOffers(GTiffDriver(), codec.name))
    throw UsageError(std::string("-compress: this GDAL's GeoTIFF driver does not offer ") +
                     codec.name);
}

OutputRaster::OutputRaster(const std::string& output, const Grid& grid,
                           const OGRSpatialReference& srs, int layers, bool physical,
                           int threads, const quel::modis::GridCodec& codec)
    : final_path_(output + ".tif"), grid_(grid) {
  std::filesystem::path folder = final_path_.parent_path();
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder))
    throw RunError("output folder " + folder.string() + " does not exist");
  // The scratch file sits in the output's own folder because a rename cannot cross file systems.
  // The process id keeps simultaneous runs with the same output name apart: "out/a" in process 42
  // is written as "out/.swath2grid-42-a.tif".
  scratch_ = folder / (".swath2grid-" + std::to_string(getpid()) + "-" +
                       final_path_.filename().string());
  GDALDriver* driver = GTiffDriver();
  // Tiled so that GIS clients read windows fast. Uncompressed by default: compressing is most of
  // the writing, and every reader of the image pays again to inflate it.
  std::vector<std::string> options = {"INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", "TILED=YES",
                                      "BLOCKXSIZE=" + std::to_string(kTileCells),
                                      "BLOCKYSIZE=" + std::to_string(kTileCells)};
  if (quel::modis::Compresses(codec)) {
    options.push_back(std::string("COMPRESS=") + codec.name);
    // Level 1 takes a fraction of the default level's time for a few per cent more bytes.
    const std::string level = LevelOption(codec);
    if (!level.empty()) options.push_back(level);
    // Horizontal differencing suits counts, the floating-point predictor physical values.
    if (codec.predictor) options.push_back(physical ? "PREDICTOR=3" : "PREDICTOR=2");
    // The run's threads share the compression; a single-threaded run compresses in place
    // rather than hand each block to one helper.
    if (threads > 1) options.push_back("NUM_THREADS=" + std::to_string(threads));
  }
  // These pointers borrow the text of `options`, which must not change until Create has returned.
  // GDAL finds the end of the list by the null pointer.
  std::vector<const char*> create_options;
  for (const std::string& option : options) create_options.push_back(option.c_str());
  create_options.push_back(nullptr);
  dataset_ = driver->Create(scratch_.c_str(), grid.width, grid.height, layers,
                            physical ? GDT_Float32 : GDT_UInt16,
                            const_cast<char**>(create_options.data()));
  if (!dataset_) throw RunError("cannot create " + final_path_.string() + GdalMessage());
  // North-up: column c starts at x0 + c * cell and row r at y0 - r * cell, so with 1000 m cells
  // row 3 begins 3000 m below the top edge.
  double gt[6] = {grid.x0, grid.cell, 0.0, grid.y0, 0.0, -grid.cell};
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  const bool georef_ok = dataset_->SetGeoTransform(gt) == CE_None &&
                         dataset_->SetProjection(wkt ? wkt : "") == CE_None;
  CPLFree(wkt);
  if (!georef_ok) {
    // The message is read before Discard makes further GDAL calls. Discard is called by hand
    // because a destructor does not run for an object whose constructor throws.
    const std::string why = GdalMessage();
    Discard();
    throw RunError("cannot georeference " + final_path_.string() + why);
  }
}

OutputRaster::~OutputRaster() {
  // Also covers a Commit that threw, since `committed_` is set only after the rename.
  if (!committed_) Discard();
}

void OutputRaster::Discard() {
  // Clearing the pointer lets a second call skip the close. The error_code form of remove reports
  // failure without throwing, which matters in a destructor.
  if (dataset_) GDALClose(dataset_);
  dataset_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(scratch_, ec);
}

GDALRasterBand* OutputRaster::Band(int index) {
  // GDAL numbers bands from 1. After Commit or Discard the dataset is null, and the call ends in a
  // RunError.
  GDALRasterBand* band = dataset_ ? dataset_->GetRasterBand(index + 1) : nullptr;
  if (!band) throw RunError("cannot write layer " + std::to_string(index + 1));
  return band;
}

void OutputRaster::Describe(int index, const std::string& description) {
  GDALRasterBand* band = Band(index);
  band->SetNoDataValue(kFillOut);
  band->SetDescription(description.c_str());
}

// WriteBlock takes raw bytes and converts nothing, so this overload belongs to a raster created
// with `physical` true and the uint16_t one to a raster created with it false.
void OutputRaster::WriteTiles(int index, int tile_row, const float* tiles) {
  Write(index, tile_row, tiles, sizeof(float));
}

void OutputRaster::WriteTiles(int index, int tile_row, const uint16_t* tiles) {
  Write(index, tile_row, tiles, sizeof(uint16_t));
}

void OutputRaster::Write(int index, int tile_row, const void* tiles, size_t cell_bytes) {
  GDALRasterBand* band = Band(index);
  const TileLayout layout{grid_.width};
  // 256 x 256 cells make 131072 bytes as UInt16 and 262144 as Float32. A grid 600 cells wide has 3
  // tiles a row, which lie one after the other in `tiles`.
  const size_t tile_bytes = static_cast<size_t>(kTileCells) * kTileCells * cell_bytes;
  // Whole blocks straight to the driver, past the block cache: nothing else writes them.
  for (int t = 0; t < layout.tiles(); ++t) {
    void* tile = const_cast<char*>(static_cast<const char*>(tiles) + t * tile_bytes);
    if (band->WriteBlock(t, tile_row, tile) != CE_None)
      throw RunError("cannot write " + final_path_.string() + GdalMessage());
  }
}

void OutputRaster::Annotate(const std::string& key, const std::string& value) {
  if (!dataset_ || dataset_->SetMetadataItem(key.c_str(), value.c_str()) != CE_None)
    throw RunError("cannot annotate " + final_path_.string() + GdalMessage());
}

void OutputRaster::Commit() {
  // Closing flushes the last blocks; its failure shows only as a CPL error.
  CPLErrorReset();
  // The error state was cleared just before, so a failure seen below comes from closing and not
  // from an earlier call. The pointer is nulled before the throw so that Discard does not close
  // the dataset again.
  GDALClose(dataset_);
  dataset_ = nullptr;
  if (CPLGetLastErrorType() >= CE_Failure)
    throw RunError("cannot finish " + final_path_.string() + GdalMessage());
  std::error_code ec;
  // Replaces an existing file of that name.
  std::filesystem::rename(scratch_, final_path_, ec);
  if (ec) throw RunError("cannot move the output to " + final_path_.string());
  committed_ = true;
}

}  // namespace swath2grid
