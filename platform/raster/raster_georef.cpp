// Geotransforms, pixel/map conversion, user coordinates and projections.
#include <algorithm>

#include "platform/raster/raster_internal.h"

using namespace quel::raster;

namespace {

// Goes to GDAL first and refreshes the cached transform and inverse only on success, so a refused
// write leaves the cache as it was. The dataset then counts as georeferenced, whatever values were
// stored.
long StoreTransform(RasterDataset* ds, const double gt[6]) {
  double copy[6];
  std::copy(gt, gt + 6, copy);
  if (ds->gdal->SetGeoTransform(copy) != CE_None) return 1;
  ds->SetTransformCache(copy, true);
  return 0;
}

// Extent of the raster under its transform, as (xmin, xmax, ymin, ymax).
void Extent(const RasterDataset* ds, double* xmin, double* xmax, double* ymin, double* ymax) {
  const double w = ds->gdal->GetRasterXSize(), h = ds->gdal->GetRasterYSize();
  // All four corners are mapped because rotation or a negative cell height can put an extreme at
  // any of them. With transform {100, 10, 0, 200, 0, -10} and 3 columns by 2 rows, the result is
  // (100, 130, 180, 200).
  const double cx[4] = {0, w, 0, w}, cy[4] = {0, 0, h, h};
  double xs[4], ys[4];
  for (int i = 0; i < 4; ++i) GDALApplyGeoTransform(const_cast<double*>(ds->transform), cx[i], cy[i], &xs[i], &ys[i]);
  *xmin = *std::min_element(xs, xs + 4);
  *xmax = *std::max_element(xs, xs + 4);
  *ymin = *std::min_element(ys, ys + 4);
  *ymax = *std::max_element(ys, ys + 4);
}

}  // namespace

extern "C" {

QUEL_API long qvRSGetGeoTransform(void* dataset, double transform[6]) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds || !transform) return 1;
  // Success does not imply georeference: a dataset without one yields the identity transform held
  // in the cache.
  std::copy(ds->transform, ds->transform + 6, transform);
  return 0;
}

QUEL_API long qvRSInvGeoTransform(const double transform[6], double inverse[6]) {
  if (!transform || !inverse) return 1;
  double in[6];
  // Working from a copy lets the caller pass the same array as input and output.
  std::copy(transform, transform + 6, in);
  return GDALInvGeoTransform(in, inverse) ? 0 : 1;
}

QUEL_API void qvRSApplyGeoTransform(const double transform[6], double x, double y, double* outX,
                                    double* outY) {
  if (!transform) return;
  // Either output may be null when the caller needs just one coordinate.
  if (outX) *outX = transform[0] + x * transform[1] + y * transform[2];
  if (outY) *outY = transform[3] + x * transform[4] + y * transform[5];
}

QUEL_API long qvRSGetCoordinate(void* dataset, double* outA, double* outB, double a, double b,
                                int direction) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds || !outA || !outB) return 1;
  const double* t;
  // Direction 1 maps column and row to map coordinates, 0 goes back through the cached inverse.
  // With {100, 10, 0, 200, 0, -10}, (2, 1) becomes (120, 190) and back. Results stay fractional;
  // rounding to a cell is left to the caller.
  if (direction == 1) {
    t = ds->transform;
  } else if (direction == 0 && ds->invertible) {
    t = ds->inverse;
  } else {
    // Also reached for a transform with no inverse, whose cached inverse is all zeros and would
    // map every point to (0, 0).
    return 1;
  }
  *outA = t[0] + a * t[1] + b * t[2];
  *outB = t[3] + a * t[4] + b * t[5];
  return 0;
}

QUEL_API long qvRSGetUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                   double* ymax) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds || !xmin || !xmax || !ymin || !ymax || !ds->georeferenced) return 1;
  Extent(ds, xmin, xmax, ymin, ymax);
  return 0;
}

QUEL_API long qvRSGetDefaultUserCoordiate(void* dataset, double* xmin, double* xmax, double* ymin,
                                          double* ymax) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds || !xmin || !xmax || !ymin || !ymax) return 1;
  // Without georeference the identity applies, giving (0, columns, 0, rows) where
  // qvRSGetUserCoordiate refuses.
  Extent(ds, xmin, xmax, ymin, ymax);
  return 0;
}

QUEL_API long qvRSSetNewDefaultGcpPoint(void* dataset, int rows, int /*columns*/, double xmin,
                                        double ymin, double invCellWidth, double invCellHeight) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds || !std::isfinite(invCellWidth) || !std::isfinite(invCellHeight) ||
        invCellWidth == 0 || invCellHeight == 0) {
      SetLastError("qvRSSetNewDefaultGcpPoint: no dataset or a zero cell size");
      return 1;
    }
    // The arguments are cells per map unit, hence the reciprocals. The origin is the top-left
    // corner, so the height is added to ymin: 50 rows, ymin 1000 and 0.1 give cells of 10 and a
    // top of 1500.
    const double cw = 1.0 / invCellWidth, ch = 1.0 / invCellHeight;
    const double gt[6] = {xmin, cw, 0, ymin + rows * ch, 0, -ch};
    return StoreTransform(ds, gt);
  });
}

QUEL_API long qvCopyCoordinateInfo(void* source, void* target, int columnOffset, int rowOffset) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* src = AsDataset(source);
    RasterDataset* dst = AsDataset(target);
    if (!src || !dst || !src->georeferenced) return 1;
    const double* s = src->transform;
    // Only the origin moves, so that the target's cell (0, 0) lies on the source's cell
    // (columnOffset, rowOffset); cell size and rotation carry over unchanged.
    const double gt[6] = {s[0] + columnOffset * s[1] + rowOffset * s[2], s[1], s[2],
                          s[3] + columnOffset * s[4] + rowOffset * s[5], s[4], s[5]};
    return StoreTransform(dst, gt);
  });
}

QUEL_API long qvCopyProjectionInfo(void* source, void* target) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* src = AsDataset(source);
    RasterDataset* dst = AsDataset(target);
    if (!src || !dst) return 1;
    const char* wkt = src->gdal->GetProjectionRef();
    // Counts as success, and the target keeps whatever projection it had.
    if (!wkt || !*wkt) return 0;  // nothing to copy
    return dst->gdal->SetProjection(wkt) == CE_None ? 0 : 1;
  });
}

QUEL_API const char* qvRSGetProjectionRef(void* dataset) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return nullptr;
    const char* wkt = ds->gdal->GetProjectionRef();
    // An empty string means no projection, null a refused handle. The text belongs to the dataset,
    // so callers must not free it.
    return wkt ? wkt : "";
  });
}

QUEL_API long qvRSSetProjection(void* dataset, const char* wkt) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds || !wkt) return 1;
    return ds->gdal->SetProjection(wkt) == CE_None ? 0 : 1;
  });
}

QUEL_API long qvSetDefaultDispBandNo(void* dataset) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return 1;
    // One band shows as grey; three or more as red, green, blue from the first three.
    const int n = static_cast<int>(ds->bands.size());
    CPLErr err = CE_None;
    // Wrap refuses datasets without bands, so bands[0] exists. With two bands, the second is left
    // untouched.
    if (n < 3) {
      err = ds->bands[0]->gdal->SetColorInterpretation(GCI_GrayIndex);
    } else {
      const GDALColorInterp rgb[3] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
      // Stops at the first failure; bands already set keep their new interpretation.
      for (int i = 0; i < 3 && err == CE_None; ++i)
        err = ds->bands[i]->gdal->SetColorInterpretation(rgb[i]);
    }
    return err == CE_None ? 0 : 1;
  });
}

}  // extern "C"
