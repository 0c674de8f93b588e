// Setting a no-data value on a GeoTIFF that is still being written. GDAL does not write a block
// whose cells all equal the no-data value (0 while none is set) and fills such blocks on close
// with the no-data value of that moment: a block of zeros written before the value was set
// would come back as no data. Those blocks are written out with their cells first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/raster/raster_internal.h"

namespace quel::raster {
namespace {

bool IsGeoTiffBeingWritten(const RasterDataset& ds) {
  return ds.created && ds.gdal->GetAccess() == GA_Update && ds.gdal->GetDriver() != nullptr &&
         EQUAL(ds.gdal->GetDriver()->GetDescription(), "GTiff");
}

// Writes `value` into every block of the band the file holds nothing for yet (its offset is 0).
// Called with the new no-data value set, so the block is not taken for an empty one again.
bool WriteUnwrittenBlocks(GDALRasterBand* band, double value) {
  int bw = 0, bh = 0;
  band->GetBlockSize(&bw, &bh);
  if (bw < 1 || bh < 1) return true;
  const int width = band->GetXSize(), height = band->GetYSize();
  std::vector<double> cells;
  for (int by = 0; by * bh < height; ++by) {
    for (int bx = 0; bx * bw < width; ++bx) {
      char key[64];
      std::snprintf(key, sizeof key, "BLOCK_OFFSET_%d_%d", bx, by);
      const char* offset = band->GetMetadataItem(key, "TIFF");
      if (offset != nullptr && std::atoll(offset) != 0) continue;
      const int w = std::min(bw, width - bx * bw), h = std::min(bh, height - by * bh);
      cells.assign(static_cast<size_t>(w) * h, value);
      if (band->RasterIO(GF_Write, bx * bw, by * bh, w, h, cells.data(), w, h, GDT_Float64, 0,
                         0, nullptr) != CE_None) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool SetBandNoData(RasterDataset* ds, GDALRasterBand* band, double value) {
  int had = 0;
  const double noData = band->GetNoDataValue(&had);
  const double empty = had ? noData : 0.0;  // what a block GDAL left unwritten holds
  const bool blocksMayBeUnwritten =
      IsGeoTiffBeingWritten(*ds) && !std::isnan(empty) && empty != value;
  if (blocksMayBeUnwritten && band->FlushCache(false) != CE_None) {
    SetLastError(std::string("cannot write the cells before the no-data value: ") +
                 CPLGetLastErrorMsg());
    return false;
  }
  if (band->SetNoDataValue(value) != CE_None) {
    SetLastError(std::string("cannot set the no-data value: ") + CPLGetLastErrorMsg());
    return false;
  }
  if (blocksMayBeUnwritten && !WriteUnwrittenBlocks(band, empty)) {
    SetLastError(std::string("cannot write the blocks left empty: ") + CPLGetLastErrorMsg());
    return false;
  }
  return true;
}

}  // namespace quel::raster
