#include "products/native/mask.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "frame/install_folders.h"
#include "products/native/geo_raster_window.h"
#include "products/native/grid_count.h"
#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

bool MaskCodeFor(double maskValue, const int32_t* codes, const int32_t* enabled, int32_t count,
                 double* code) {
  const double cut = std::trunc(maskValue);
  bool hit = false;
  for (int32_t k = 0; k < count; ++k) {
    if (enabled[k] != 0 && cut == static_cast<double>(codes[k])) {
      *code = codes[k];
      hit = true;
    }
  }
  return hit;
}

namespace {

bool BadCodeArrays(const int32_t* codes, const int32_t* enabled, int32_t count) {
  return count < 0 || (count > 0 && (codes == nullptr || enabled == nullptr));
}

void StartMaskProgress(int steps) {
  const char* caption = quel::Caption(u8"影像掩膜处理...");
  StartProgress();
  SetMainProgressName(caption);
  SetRange(0, steps);
  SetStep(1);
  SetSubProgressName(caption);
}

// A cell instance with its pyramid layer; flushed, closed and released on every path.
struct CellInstance {
  void* handle = nullptr;
  bool layerOpen = false;
  ~CellInstance() {
    if (handle == nullptr) return;
    _FlushInstance(handle);
    if (layerOpen) v7x_rsClosePyramidLayer(handle);
    _ReleaseRasterAdaptInstance(handle);
  }
};

struct ProgressGuard {
  bool started = false;
  ~ProgressGuard() {
    if (started) EndProgress();
  }
};

int32_t MaskCells(void* image, void* mask, const int32_t* codes, const int32_t* enabled,
                  int32_t count, ProgressGuard& progress) {
  const int bandCount = qvRSGetRasterCount(image);
  const int height = qvRSGetRasterYSize(image);
  const int width = qvRSGetRasterXSize(image);
  const int maskWidth = qvRSGetRasterXSize(mask);
  const int maskHeight = qvRSGetRasterYSize(mask);
  double toMap[6];
  double maskTransform[6];
  double toMask[6];
  if (qvRSGetGeoTransform(image, toMap) != 0 || qvRSGetGeoTransform(mask, maskTransform) != 0 ||
      qvRSInvGeoTransform(maskTransform, toMask) != 0) {
    return -1;
  }
  // The mask instance is released before the image's (declaration order, reversed), so the
  // image is flushed first as the cleanup order asks.
  CellInstance maskCells;
  CellInstance imageCells;
  imageCells.handle = _CreateRasterAdaptInstance(image, nullptr);
  maskCells.handle = _CreateRasterAdaptInstance(mask, nullptr);
  if (imageCells.handle == nullptr || maskCells.handle == nullptr) return -1;
  if (const long code = v7x_rsOpenPyramidLayer(imageCells.handle, 1)) return code;
  imageCells.layerOpen = true;
  if (const long code = v7x_rsOpenPyramidLayer(maskCells.handle, 1)) return code;
  maskCells.layerOpen = true;

  StartMaskProgress(height);
  progress.started = true;
  for (int row = 0; row < height; ++row) {
    StepIt();
    if (IsStopProgress()) return QUEL_STOPPED;
    for (int col = 0; col < width; ++col) {
      // Image cell corner -> map -> fractional mask cell; the same affine arithmetic as the
      // raster library's coordinate mapping.
      const double x = toMap[0] + col * toMap[1] + row * toMap[2];
      const double y = toMap[3] + col * toMap[4] + row * toMap[5];
      const int mc = quel::CellIndexFromFraction(toMask[0] + x * toMask[1] + y * toMask[2]);
      const int mr = quel::CellIndexFromFraction(toMask[3] + x * toMask[4] + y * toMask[5]);
      // A cell outside the mask, or whose mask read fails, is left as it is.
      if (mc < 0 || mr < 0 || mc >= maskWidth || mr >= maskHeight) continue;
      double maskValue;
      if (v7x_rsGetCell(maskCells.handle, 1, mr, mc, &maskValue, nullptr) != 0) continue;
      double code;
      if (!MaskCodeFor(maskValue, codes, enabled, count, &code)) continue;
      // The new value does not depend on the old one; unmatched cells need no write.
      for (int band = 1; band <= bandCount; ++band) {
        v7x_rsSetCell(imageCells.handle, band, row, col, code);
      }
    }
  }
  return 0;
}

// Extent in the order xmin, xmax, ymin, ymax, from the user coordinates or the default ones.
void UserExtent(void* dataset, double e[4]) {
  if (qvRSGetUserCoordiate(dataset, &e[0], &e[1], &e[2], &e[3]) != 0) {
    qvRSGetDefaultUserCoordiate(dataset, &e[0], &e[1], &e[2], &e[3]);
  }
}

struct ResampleRun {
  void* image = nullptr;
  void* mask = nullptr;
  bool imageLayer = false;
  bool maskLayer = false;
  void* typedRow = nullptr;
  ~ResampleRun() {
    if (typedRow != nullptr) qvRSDelValueData(typedRow);
    if (imageLayer) qvRSClosePyramidLayer(image);
    if (maskLayer) qvRSClosePyramidLayer(mask);
  }
};

int32_t MaskRows(void* image, void* mask, const int32_t* codes, const int32_t* enabled,
                 int32_t count, ProgressGuard& progress) {
  double ie[4];
  double me[4];
  UserExtent(image, ie);
  UserExtent(mask, me);
  const double left = std::max(ie[0], me[0]);
  const double right = std::min(ie[1], me[1]);
  const double bottom = std::max(ie[2], me[2]);
  const double top = std::min(ie[3], me[3]);
  if (!(left < right) || !(bottom < top)) return QUEL_NO_OVERLAP;

  const int width = qvRSGetRasterXSize(image);
  const int height = qvRSGetRasterYSize(image);
  if (width < 1 || height < 1) return -1;
  const double cellWidth = (ie[1] - ie[0]) / width;
  const double cellHeight = (ie[3] - ie[2]) / height;
  int columns = quel::CountCellsDown(right - left, cellWidth);
  int rows = quel::CountCellsDown(top - bottom, cellHeight);

  double c0, r0, c1, r1;
  qvRSGetCoordinate(image, &c0, &r0, left, top, 0);
  qvRSGetCoordinate(image, &c1, &r1, right, bottom, 0);
  // The round trip through map units puts a first column of 100 at 99.9999999999.
  const int firstCol = std::max(0, quel::CellIndexFromFraction(std::min(c0, c1)));
  const int firstRow = std::max(0, quel::CellIndexFromFraction(std::min(r0, r1)));
  // Never past the image's edge.
  columns = std::min(columns, width - firstCol);
  rows = std::min(rows, height - firstRow);
  if (columns < 1 || rows < 1) return QUEL_NO_OVERLAP;  // no whole image cell in the overlap

  ResampleRun run;
  run.image = image;
  run.mask = mask;
  const QVRSDataType type = qvRSGetDatasetType(image);
  const int bandCount = qvRSGetRasterCount(image);
  if (qvRSNewValueData(type, &run.typedRow, columns) != 0 || run.typedRow == nullptr) {
    run.typedRow = nullptr;
    return QUEL_NO_BUFFER;
  }
  std::vector<void*> bands;
  std::vector<std::unique_ptr<double[]>> values;
  try {
    bands.reserve(static_cast<size_t>(std::max(bandCount, 0)));
    values.reserve(static_cast<size_t>(std::max(bandCount, 0)));
  } catch (const std::bad_alloc&) {
    return QUEL_NO_BUFFER;
  }
  for (int b = 1; b <= bandCount; ++b) {
    void* band = qvRSGetRasterBand(image, b);
    if (band == nullptr) return QUEL_NULL_INPUT;
    qvRSSetRasterNoDataValue(band, 253.0);
    bands.push_back(band);
    values.emplace_back(new (std::nothrow) double[static_cast<size_t>(columns)]);
    if (!values.back()) return QUEL_NO_BUFFER;
  }

  if (const long code = qvRSOpenPyramidLayer(image, 1)) return code;
  run.imageLayer = true;
  if (const long code = qvRSOpenPyramidLayer(mask, 1)) return code;
  run.maskLayer = true;
  CImgResample resampler;
  const int maskBand = 1;
  resampler.InitResamplePara(mask, 0, &maskBand, 1);
  const int maskWidth = qvRSGetRasterXSize(mask);
  const int maskHeight = qvRSGetRasterYSize(mask);

  StartMaskProgress(rows);
  progress.started = true;
  for (int i = 0; i < rows; ++i) {
    StepIt();
    if (IsStopProgress()) return QUEL_STOPPED;
    const int row = firstRow + i;
    for (int b = 0; b < bandCount; ++b) {
      if (qvRSRasterIO(bands[b], QVRS_Read, firstCol, row, columns, 1, run.typedRow, columns, 1,
                       type, 0, 0) != 0) {
        return -1;  // writing back a row that was not read would corrupt it
      }
      qvRSConvNValues(type, run.typedRow, columns, values[b].get());
    }
    for (int j = 0; j < columns; ++j) {
      double x, y, mx, my;
      qvRSGetCoordinate(image, &x, &y, firstCol + j, row, 1);
      qvRSGetCoordinate(mask, &mx, &my, x, y, 0);
      if (std::fabs(mx) < 0.1) mx = 0;
      if (std::fabs(my) < 0.1) my = 0;
      if (std::fabs(mx - maskWidth) < 0.1) mx = maskWidth - 1;
      if (std::fabs(my - maskHeight) < 0.1) my = maskHeight - 1;
      double sampled = 253.0;
      // The tolerance keeps a round trip of 0.99999999999954 in cell 1 of the mask. Outside the
      // mask the cell stays as it is, whatever the outside value would stamp.
      if (!resampler.ReSamplePointForSelBands(mx + quel::kCellTolerance, my + quel::kCellTolerance,
                                              253.0, 253.0, &sampled)) {
        continue;
      }
      double code;
      if (!MaskCodeFor(sampled, codes, enabled, count, &code)) continue;
      for (int b = 0; b < bandCount; ++b) values[b][j] = code;
    }
    for (int b = 0; b < bandCount; ++b) {
      qvConvNDValues(values[b].get(), type, run.typedRow, columns);
      if (qvRSRasterIO(bands[b], QVRS_Write, firstCol, row, columns, 1, run.typedRow, columns, 1,
                       type, 0, 0) != 0) {
        return -1;
      }
    }
  }
  PrepareRasterStatistics(image);
  return 0;
}

}  // namespace

extern "C" QUEL_API int32_t quelMaskByV7x(void* image, void* mask, const int32_t* maskCodes,
                                          const int32_t* maskEnabled, int32_t count) {
  try {
    int32_t result;
    {
      ProgressGuard progress;
      if (image == nullptr || mask == nullptr) {
        result = QUEL_NULL_INPUT;
      } else if (BadCodeArrays(maskCodes, maskEnabled, count)) {
        return -1;
      } else {
        result = MaskCells(image, mask, maskCodes, maskEnabled, count, progress);
      }
    }
    if (image != nullptr) {
      qvRSClosePyramidLayer(image);
      PrepareRasterStatistics(image);
    }
    if (mask != nullptr) qvRSClosePyramidLayer(mask);
    return result;
  } catch (...) {
    return -1;
  }
}

extern "C" QUEL_API int32_t quelMaskByResample(void* image, void* mask, const int32_t* maskCodes,
                                               const int32_t* maskEnabled, int32_t count) {
  try {
    if (image == nullptr || mask == nullptr) return QUEL_NULL_INPUT;
    if (BadCodeArrays(maskCodes, maskEnabled, count)) return -1;
    ProgressGuard progress;
    return MaskRows(image, mask, maskCodes, maskEnabled, count, progress);
  } catch (...) {
    return -1;
  }
}
