#include "platform/raster/reserve_space.h"

#include <fcntl.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <unistd.h>

#include <cstdint>

#include "platform/raster/raw_rows.h"

namespace quel::raster {
namespace {

// Below this the writes are few and the call would cost more than it saves.
constexpr int64_t kMinReserve = int64_t{1} << 20;

}  // namespace

void ReserveSampleSpace(GDALDataset& ds, const char* path, CSLConstList creationOptions) {
  GDALDriver* driver = ds.GetDriver();
  if (!driver || !EQUAL(driver->GetDescription(), "GTiff") || ds.GetRasterCount() < 1) return;
  // A compressed or sparse file may end smaller than its samples: space reserved past its end
  // would stay taken.
  const char* compress = CSLFetchNameValue(creationOptions, "COMPRESS");
  if ((compress && !EQUAL(compress, "NONE")) ||
      CPLFetchBool(creationOptions, "SPARSE_OK", false)) {
    return;
  }
  GDALRasterBand* band = ds.GetRasterBand(1);
  int bw = 0, bh = 0;
  band->GetBlockSize(&bw, &bh);
  const int64_t w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
  if (bw < 1 || bh < 1) return;
  const int64_t bytes = GDALGetDataTypeSizeBytes(band->GetRasterDataType());
  // Tiles are stored whole, edge tiles included; the last strip holds only its own rows.
  const bool tiled = bw < w;
  const int64_t cells = tiled ? ((w + bw - 1) / bw) * bw * ((h + bh - 1) / bh) * bh : w * h;
  const int64_t total = cells * bytes * ds.GetRasterCount();
  if (total < kMinReserve) return;
  RawFile file(open(path, O_WRONLY | O_CLOEXEC));
  // The samples follow the header, so the file grows past `total`: nothing reserved is left
  // beyond its end. The call fails harmlessly where the file system has no such allocation.
  if (file.fd() >= 0) (void)fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, total);
}

}  // namespace quel::raster
