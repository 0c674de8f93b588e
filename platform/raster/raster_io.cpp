// Block transfer and typed sample buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/raster/raster_internal.h"

using namespace quel::raster;

namespace {

// Writes a window that is exactly one native block of a one-band raster straight to the file,
// past the block cache: no cache block is allocated, cleared, copied into and flushed. Returns
// false, having written nothing, where that does not apply (another window, a converted or
// spaced buffer, a block the cache already holds); the caller then takes the cache's path.
bool WriteWholeBlock(RasterBand& b, int x, int y, int width, int height, const void* buffer,
                     GDALDataType type, int pixelSpacing, int lineSpacing, CPLErr& err) {
  GDALRasterBand& band = *b.gdal;
  if (b.owner->gdal->GetRasterCount() != 1 || type != band.GetRasterDataType()) return false;
  const int bytes = GDALGetDataTypeSizeBytes(type);
  if ((pixelSpacing != 0 && pixelSpacing != bytes) ||
      (lineSpacing != 0 && lineSpacing != bytes * width)) {
    return false;
  }
  int bw = 0, bh = 0;
  band.GetBlockSize(&bw, &bh);
  if (bw < 1 || bh < 1 || x % bw != 0 || y % bh != 0) return false;
  const int xs = band.GetXSize(), ys = band.GetYSize();
  if (width != std::min(bw, xs - x) || height != std::min(bh, ys - y)) return false;
  const int bx = x / bw, by = y / bh;
  if (GDALRasterBlock* cached = band.TryGetLockedBlockRef(bx, by)) {
    cached->DropLock();
    return false;
  }
  if (width == bw && height == bh) {
    err = band.WriteBlock(bx, by, const_cast<void*>(buffer));
    return true;
  }
  // A block at the raster's edge: the file holds whole blocks, the part outside stays zero as
  // the cache would leave it.
  std::vector<unsigned char> whole(static_cast<std::size_t>(bw) * bh * bytes, 0);
  const auto* from = static_cast<const unsigned char*>(buffer);
  for (int r = 0; r < height; ++r) {
    std::memcpy(whole.data() + static_cast<std::size_t>(r) * bw * bytes,
                from + static_cast<std::size_t>(r) * width * bytes,
                static_cast<std::size_t>(width) * bytes);
  }
  err = band.WriteBlock(bx, by, whole.data());
  return true;
}

// Reads full rows of a band in its own sample type from the file directly where its layout
// allows (raw_rows.h); false, the caller then reads through GDAL.
bool ReadRawRows(RasterBand& b, int x, int y, int width, int height, void* buffer,
                 GDALDataType type, int pixelSpacing, int lineSpacing) {
  GDALRasterBand& band = *b.gdal;
  const int bytes = GDALGetDataTypeSizeBytes(type);
  if (b.owner->rawFile.fd() < 0 || x != 0 || width != band.GetXSize() ||
      type != band.GetRasterDataType() || (pixelSpacing != 0 && pixelSpacing != bytes) ||
      (lineSpacing != 0 && lineSpacing != bytes * width)) {
    return false;
  }
  if (!b.rawChecked) {
    b.raw = RawRows::For(b);
    b.rawChecked = true;
  }
  return b.raw && b.raw->Read(b, y, height, buffer);
}

}  // namespace

extern "C" {

QUEL_API long qvRSRasterIO(void* band, int rwflag, int x, int y, int width, int height,
                           void* buffer, int bufferWidth, int bufferHeight,
                           QVRSDataType bufferType, int pixelSpacing, int lineSpacing) {
  return Guarded<long>(1, [&]() -> long {
    RasterBand* b = AsBand(band);
    if (band && !b) return 1;  // a closed or foreign handle: AsBand said so
    const GDALDataType type = ToGdalType(bufferType);
    if (!b || !buffer || (rwflag != QVRS_Read && rwflag != QVRS_Write) || type == GDT_Unknown ||
        bufferWidth < 1 || bufferHeight < 1 || pixelSpacing < 0 || lineSpacing < 0) {
      SetLastError("qvRSRasterIO: bad band, buffer, direction, type or spacing");
      return 1;
    }
    // Widened so that x + width cannot overflow.
    const int64_t xs = b->gdal->GetXSize(), ys = b->gdal->GetYSize();
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t{x} + width > xs ||
        int64_t{y} + height > ys) {
      SetLastError("qvRSRasterIO: window outside the raster");
      return 1;
    }
    if (rwflag == QVRS_Write && b->owner->gdal->GetAccess() != GA_Update) {
      SetLastError("qvRSRasterIO: the dataset is open read-only");
      return 1;
    }
    CPLErr err = CE_None;
    const bool sameSize = bufferWidth == width && bufferHeight == height;
    const bool done =
        sameSize && (rwflag == QVRS_Write
                         ? WriteWholeBlock(*b, x, y, width, height, buffer, type, pixelSpacing,
                                           lineSpacing, err)
                         : ReadRawRows(*b, x, y, width, height, buffer, type, pixelSpacing,
                                       lineSpacing));
    if (!done) {
      err = b->gdal->RasterIO(rwflag == QVRS_Write ? GF_Write : GF_Read, x, y, width, height,
                              buffer, bufferWidth, bufferHeight, type, pixelSpacing, lineSpacing,
                              nullptr);
    }
    // A write that reached GDAL and failed may have left part of the file written.
    if (err != CE_None && rwflag == QVRS_Write) b->owner->writeFailed = true;
    return err == CE_None ? 0 : 1;
  });
}

QUEL_API long qvRSFlushBlocks(void* band, int x, int y, int width, int height) {
  return Guarded<long>(1, [&]() -> long {
    RasterBand* b = AsBand(band);
    if (!b || width < 0 || height < 0) {
      SetLastError("qvRSFlushBlocks: bad band or window");
      return 1;
    }
    if (b->owner->gdal->GetAccess() != GA_Update || width == 0 || height == 0) return 0;
    const int64_t xs = b->gdal->GetXSize(), ys = b->gdal->GetYSize();
    int bw = 0, bh = 0;
    b->gdal->GetBlockSize(&bw, &bh);
    if (bw < 1 || bh < 1) return 0;
    // Blocks wholly inside the window, a block at the raster's edge ending at that edge.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, xs);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, ys);
    long failed = 0;
    for (int64_t by = (y0 + bh - 1) / bh; by * bh < y1; ++by) {
      if (std::min<int64_t>((by + 1) * bh, ys) > y1) break;
      for (int64_t bx = (x0 + bw - 1) / bw; bx * bw < x1; ++bx) {
        if (std::min<int64_t>((bx + 1) * bw, xs) > x1) break;
        if (b->gdal->FlushBlock(static_cast<int>(bx), static_cast<int>(by), TRUE) != CE_None) {
          failed = 1;
        }
      }
    }
    if (failed) b->owner->writeFailed = true;
    return failed;
  });
}

QUEL_API long qvRSNewValueData(QVRSDataType type, void** out, int count) {
  if (!out) return 1;
  *out = nullptr;
  const int bytes = TypeBytes(type);
  if (bytes == 0 || count < 1) return 1;
  *out = std::calloc(static_cast<size_t>(count), static_cast<size_t>(bytes));
  return *out ? 0 : 1;
}

QUEL_API void qvRSDelValueData(void* data) { std::free(data); }

QUEL_API long qvRSConvNValues(QVRSDataType type, const void* typed, int count, double* out) {
  const GDALDataType t = ToGdalType(type);
  if (t == GDT_Unknown || count < 0 || (count > 0 && (!typed || !out))) return 1;
  if (count > 0)
    GDALCopyWords(typed, t, GDALGetDataTypeSizeBytes(t), out, GDT_Float64, sizeof(double), count);
  return 0;
}

QUEL_API long qvConvNDValues(const double* values, QVRSDataType type, void* typed, int count) {
  const GDALDataType t = ToGdalType(type);
  if (t == GDT_Unknown || count < 0 || (count > 0 && (!typed || !values))) return 1;
  if (count > 0)
    GDALCopyWords(values, GDT_Float64, sizeof(double), typed, t, GDALGetDataTypeSizeBytes(t), count);
  return 0;
}

}  // extern "C"
