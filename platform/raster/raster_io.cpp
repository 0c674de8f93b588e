// Block transfer and typed sample buffers.
#include <cstdlib>

#include "platform/raster/raster_internal.h"

using namespace quelraster;

extern "C" {

QUEL_API long qvRSRasterIO(void* band, int rwflag, int x, int y, int width, int height,
                           void* buffer, int bufferWidth, int bufferHeight,
                           QVRSDataType bufferType, int pixelSpacing, int lineSpacing) {
  return Guarded<long>(1, [&]() -> long {
    RasterBand* b = AsBand(band);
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
    const CPLErr err = b->gdal->RasterIO(rwflag == QVRS_Write ? GF_Write : GF_Read, x, y, width,
                                         height, buffer, bufferWidth, bufferHeight, type,
                                         pixelSpacing, lineSpacing, nullptr);
    return err == CE_None ? 0 : 1;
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
