#include "products/native/mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "products/native/geo_raster_window.h"
#include "products/native/grid_count.h"
#include "products/native/native_guards.h"
#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

bool quel::MaskCodeFor(double maskValue, const int32_t* codes, const int32_t* enabled,
                       int32_t count, double* code) {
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

using quel::Failure;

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
using quel::CellInstance;
using quel::ProgressGuard;

using CellMapping = quel::MaskCellMapping;

// Stamps one image cell in every band. The new value does not depend on the old one, so the
// image cell is never read.
inline void StampCell(void* imageCells, int bandCount, int row, int col, double code) {
  for (int band = 1; band <= bandCount; ++band) v7x_rsSetCell(imageCells, band, row, col, code);
}

// A mask cell inside the mask that cannot be read: the mask is damaged, and a product left
// partly unmasked must not pass for a masked one.
int32_t MaskReadFailure(int maskRow, int maskCol) {
  return Failure(-1, "cannot read the mask at row " + std::to_string(maskRow) + ", column " +
                         std::to_string(maskCol) + ": " + quel::RasterReason());
}

// The stamps of one mask row over the image columns, as (column, code) pairs in column order.
// Each mask cell is read once however many image columns fall in it; a cell outside the mask
// gets no stamp and so keeps its value. False (with the reason) when a mask cell cannot be read.
bool StampsOfMaskRow(void* maskCells, int maskRow, int maskWidth, const std::vector<int>& maskCols,
                     const int32_t* codes, const int32_t* enabled, int32_t count,
                     std::vector<std::pair<int, double>>* stamps) {
  stamps->clear();
  int lastCol = -1;
  bool lastHit = false;
  double lastCode = 0;
  for (size_t col = 0; col < maskCols.size(); ++col) {
    const int mc = maskCols[col];
    if (mc < 0 || mc >= maskWidth) continue;
    if (mc != lastCol) {
      lastCol = mc;
      double maskValue;
      if (v7x_rsGetCell(maskCells, 1, maskRow, mc, &maskValue, nullptr) != 0) {
        MaskReadFailure(maskRow, mc);
        return false;
      }
      lastHit = quel::MaskCodeFor(maskValue, codes, enabled, count, &lastCode);
    }
    if (lastHit) stamps->emplace_back(static_cast<int>(col), lastCode);
  }
  return true;
}

}  // namespace

bool quel::MaskCellMapping::Separable() const {
  for (double t : toMap)
    if (!std::isfinite(t)) return false;
  for (double t : toMask)
    if (!std::isfinite(t)) return false;
  return toMap[2] == 0 && toMap[4] == 0 && toMask[2] == 0 && toMask[4] == 0;
}

quel::RowStamps::~RowStamps() { ReleaseCellInstance(maskCells_, layerOpen_); }

int32_t quel::RowStamps::Open(void* image, void* mask, const int32_t* codes,
                              const int32_t* enabled, int32_t count) {
  double maskTransform[6];
  if (qvRSGetGeoTransform(image, map_.toMap) != 0 ||
      qvRSGetGeoTransform(mask, maskTransform) != 0 ||
      qvRSInvGeoTransform(maskTransform, map_.toMask) != 0) {
    return Failure(-1,
                   "the image or the mask has no geotransform, or the mask's cannot be "
                   "inverted");
  }
  codes_ = codes;
  enabled_ = enabled;
  count_ = count;
  maskWidth_ = qvRSGetRasterXSize(mask);
  maskHeight_ = qvRSGetRasterYSize(mask);
  maskCells_ = _CreateRasterAdaptInstance(mask, nullptr);
  if (maskCells_ == nullptr) return Failure(-1, quel::CannotRead("the cells of the mask"));
  if (const long code = v7x_rsOpenPyramidLayer(maskCells_, 1)) {
    return Failure(code, quel::PyramidLayerFailed("the mask", code));
  }
  layerOpen_ = true;
  separable_ = map_.Separable();
  if (separable_) {
    const int width = qvRSGetRasterXSize(image);
    maskCols_.resize(static_cast<size_t>(std::max(width, 0)));
    for (int col = 0; col < width; ++col) maskCols_[col] = map_.MaskColumn(col, 0);
    for (const int mc : maskCols_) {
      if (mc < 0 || mc >= maskWidth_) continue;
      maskColumnFirst_ = std::min(maskColumnFirst_, mc);
      maskColumnLast_ = std::max(maskColumnLast_, mc);
    }
  }
  return 0;
}

const quel::RowStamps::Stamps* quel::RowStamps::Of(int row) {
  const int mr = map_.MaskRow(0, row);
  if (mr < 0 || mr >= maskHeight_) return &none_;
  if (mr != stampsRow_) {
    if (!StampsOfMaskRow(maskCells_, mr, maskWidth_, maskCols_, codes_, enabled_, count_,
                         &stamps_)) {
      stampsRow_ = -1;
      return nullptr;  // the reason is recorded
    }
    stampsRow_ = mr;
  }
  return &stamps_;
}

namespace {

// One row of samples of T: the code of each cell's mask column (as a sample), where it has one.
template <class T>
void StampSampleRow(unsigned char* row, const int* maskCols, int width, int maskWidth,
                    const signed char* codes, const std::vector<unsigned char>& samples) {
  T typed[quel::RowStamps::kMostWindowCodes];  // indexed as the codes are
  std::memcpy(typed, samples.data(), std::min(samples.size(), sizeof typed));
  auto* cells = reinterpret_cast<T*>(row);
  for (int j = 0; j < width; ++j) {
    const int mc = maskCols[j];
    if (mc < 0 || mc >= maskWidth) continue;
    const signed char k = codes[mc];
    if (k >= 0) std::memcpy(cells + j, typed + k, sizeof(T));
  }
}

}  // namespace

bool quel::RowStamps::StampRows(void* cells, QVRSDataType type, int firstRow, int width,
                                int rows) {
  const int bytes = qvRSGetDataTypeSize(type) / 8;
  if (!separable_ || !(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) ||
      width != static_cast<int>(maskCols_.size())) {
    Failure(-1, "the rows to stamp are not on the image's grid");
    return false;
  }
  auto* out = static_cast<unsigned char*>(cells);
  for (int i = 0; i < rows; ++i) {
    const int mr = map_.MaskRow(0, firstRow + i);
    if (mr < 0 || mr >= maskHeight_) continue;
    const std::vector<signed char>* codes = MaskRowCodes(mr);
    if (codes == nullptr) return false;
    // The samples of the codes met so far, in the output's type.
    if (typedType_ != type) typedType_ = type, typedCodes_.clear();
    for (size_t k = typedCodes_.size() / bytes; k < windowCodes_.size(); ++k) {
      unsigned char sample[8];
      if (qvConvNDValues(&windowCodes_[k], type, sample, 1) != 0) {
        Failure(-1, "the code " + std::to_string(windowCodes_[k]) +
                        " has no sample of the output's type");
        return false;
      }
      typedCodes_.insert(typedCodes_.end(), sample, sample + bytes);
    }
    unsigned char* row = out + static_cast<size_t>(i) * width * bytes;
    const signed char* rowCodes = codes->data();
    switch (bytes) {
      case 1: StampSampleRow<uint8_t>(row, maskCols_.data(), width, maskWidth_, rowCodes, typedCodes_); break;
      case 2: StampSampleRow<uint16_t>(row, maskCols_.data(), width, maskWidth_, rowCodes, typedCodes_); break;
      case 4: StampSampleRow<uint32_t>(row, maskCols_.data(), width, maskWidth_, rowCodes, typedCodes_); break;
      default: StampSampleRow<uint64_t>(row, maskCols_.data(), width, maskWidth_, rowCodes, typedCodes_); break;
    }
  }
  return true;
}

const std::vector<signed char>* quel::RowStamps::MaskRowCodes(int maskRow) {
  if (maskRowRead_.empty()) {
    maskRowRead_.assign(static_cast<size_t>(maskHeight_), false);
    maskRowCodes_.resize(static_cast<size_t>(maskHeight_));
  }
  std::vector<signed char>& row = maskRowCodes_[maskRow];
  if (maskRowRead_[maskRow]) return &row;
  row.assign(static_cast<size_t>(maskWidth_), -1);
  for (int mc = maskColumnFirst_; mc <= maskColumnLast_; ++mc) {
    double maskValue;
    if (v7x_rsGetCell(maskCells_, 1, maskRow, mc, &maskValue, nullptr) != 0) {
      MaskReadFailure(maskRow, mc);
      return nullptr;
    }
    double code;
    if (!quel::MaskCodeFor(maskValue, codes_, enabled_, count_, &code)) continue;
    auto known = std::find(windowCodes_.begin(), windowCodes_.end(), code);
    if (known == windowCodes_.end()) {
      if (windowCodes_.size() >= kMostWindowCodes) {
        Failure(-1, "the mask stamps more than " + std::to_string(kMostWindowCodes) + " codes");
        return nullptr;
      }
      known = windowCodes_.insert(windowCodes_.end(), code);
    }
    row[mc] = static_cast<signed char>(known - windowCodes_.begin());
  }
  maskRowRead_[maskRow] = true;
  return &row;
}

bool quel::RowStamps::StampWindow(double* values, int firstColumn, int firstRow, int width,
                                  int rows) {
  if (!separable_ || firstColumn < 0 || width < 0 ||
      firstColumn + width > static_cast<int>(maskCols_.size())) {
    Failure(-1, "the window to stamp is not on the image's grid");
    return false;
  }
  const int* maskCols = maskCols_.data() + firstColumn;
  for (int i = 0; i < rows; ++i) {
    const int mr = map_.MaskRow(0, firstRow + i);
    if (mr < 0 || mr >= maskHeight_) continue;
    const std::vector<signed char>* codes = MaskRowCodes(mr);
    if (codes == nullptr) return false;
    double* row = values + static_cast<size_t>(i) * width;
    for (int j = 0; j < width; ++j) {
      const int mc = maskCols[j];
      if (mc < 0 || mc >= maskWidth_) continue;
      const signed char k = (*codes)[mc];
      if (k >= 0) row[j] = windowCodes_[k];
    }
  }
  return true;
}

namespace {

// Rows of the image read, stamped and written back together: about a million cells in all its
// bands, in whole blocks of the image's first band when they fit.
int StripRows(void* image, int width, int height, int bandCount) {
  int blockWidth = 0, blockHeight = 1;
  if (qvRSGetBlockSize(qvRSGetRasterBand(image, 1), &blockWidth, &blockHeight) != 0 ||
      blockHeight < 1) {
    blockHeight = 1;
  }
  const int wanted = std::max(1, (1 << 20) / std::max(width, 1) / std::max(bandCount, 1));
  return std::min(height, wanted >= blockHeight ? wanted / blockHeight * blockHeight : wanted);
}

// Statistics of the stamped image as the products' codes describe it: gathered only for a
// one-band image that already carries the products' no-data value, whose read-back would leave
// out no other code (a product described with other codes has another no-data value).
bool GathersStatistics(void* image, int bandCount) {
  double noData = 0.0, substitute = 0.0;
  return bandCount == 1 && qvRSGetNullCellAndInsteadValue(image, &noData, &substitute) == 0 &&
         noData == quel::kProductCodes.noData;
}

// North-up grids: whole rows at a time through the raster library (as doubles, exact for every
// sample type), stamped from the mask row's stamps, and written back only where a stamp fell.
// Every cell passes through here, so the valid-only statistics of the result are gathered on
// the way, in row order as a read-back would add them (`statistics` is left empty when they
// are not complete).
int32_t MaskStrips(void* image, quel::RowStamps& rowStamps, bool* stamped,
                   std::vector<QVRSValidStatistics>* statistics) {
  const int bandCount = qvRSGetRasterCount(image);
  const int height = qvRSGetRasterYSize(image);
  const int width = qvRSGetRasterXSize(image);
  const int stripRows = StripRows(image, width, height, bandCount);
  std::vector<void*> bands;
  for (int b = 1; b <= bandCount; ++b) bands.push_back(qvRSGetRasterBand(image, b));
  std::vector<std::vector<double>> cells(bands.size(),
                                         std::vector<double>(size_t(width) * stripRows));
  std::vector<QVRSValidStatistics> gathered(bands.size());
  const bool gathering = GathersStatistics(image, bandCount);

  // Rows [y0, y0 + n) of the strip go back to the file.
  auto writeBack = [&](int y0, int n) -> bool {
    for (size_t b = 0; b < bands.size(); ++b) {
      if (qvRSRasterIO(bands[b], QVRS_Write, 0, y0, width, n, cells[b].data(), width, n,
                       QVRS_Float64, 0, 0) != 0) {
        Failure(-1, quel::CannotWrite("rows " + std::to_string(y0) + " to " +
                                      std::to_string(y0 + n - 1) + " of the image"));
        return false;
      }
    }
    return true;
  };
  for (int y0 = 0; y0 < height; y0 += stripRows) {
    const int n = std::min(stripRows, height - y0);
    for (size_t b = 0; b < bands.size(); ++b) {
      if (qvRSRasterIO(bands[b], QVRS_Read, 0, y0, width, n, cells[b].data(), width, n,
                       QVRS_Float64, 0, 0) != 0) {
        return Failure(-1, quel::CannotRead("rows " + std::to_string(y0) + " to " +
                                            std::to_string(y0 + n - 1) + " of the image"));
      }
    }
    bool stripStamped = false;
    for (int i = 0; i < n; ++i) {
      StepIt();
      if (IsStopProgress()) {
        // The rows done so far keep their stamps.
        if (stripStamped && i > 0 && !writeBack(y0, i)) return -1;
        return Failure(QUEL_STOPPED, quel::kStopRequested);
      }
      const quel::RowStamps::Stamps* stamps = rowStamps.Of(y0 + i);
      if (stamps == nullptr) return -1;  // the reason is recorded
      for (auto& band : cells) {
        double* row = band.data() + static_cast<size_t>(i) * width;
        for (const auto& s : *stamps) row[s.first] = s.second;
      }
      stripStamped = stripStamped || !stamps->empty();
    }
    if (stripStamped && !writeBack(y0, n)) return -1;
    *stamped = *stamped || stripStamped;
    for (size_t b = 0; gathering && b < bands.size(); ++b) {
      if (quel::AccumulateValidStatistics(&gathered[b], QVRS_Float64, cells[b].data(), width * n,
                                          quel::kProductCodes) != 0) {
        return 0;  // left to the read-back
      }
    }
  }
  if (gathering) *statistics = std::move(gathered);
  return 0;
}

int32_t MaskCells(void* image, void* mask, const int32_t* codes, const int32_t* enabled,
                  int32_t count, ProgressGuard& progress, bool* stamped,
                  std::vector<QVRSValidStatistics>* statistics) {
  const int bandCount = qvRSGetRasterCount(image);
  const int height = qvRSGetRasterYSize(image);
  const int width = qvRSGetRasterXSize(image);
  // Declared first, so released last: the image's cells are flushed before the mask's go, as
  // the cleanup order asks.
  quel::RowStamps rowStamps;
  if (const int32_t code = rowStamps.Open(image, mask, codes, enabled, count)) return code;
  const CellMapping& map = rowStamps.Mapping();
  const int maskWidth = rowStamps.MaskWidth();
  const int maskHeight = rowStamps.MaskHeight();
  if (rowStamps.Separable()) {
    StartMaskProgress(height);
    progress.started = true;
    return MaskStrips(image, rowStamps, stamped, statistics);
  }
  CellInstance imageCells;
  imageCells.handle = _CreateRasterAdaptInstance(image, nullptr);
  if (imageCells.handle == nullptr) return Failure(-1, quel::CannotRead("the cells of the image"));
  if (const long code = v7x_rsOpenPyramidLayer(imageCells.handle, 1)) {
    return Failure(code, quel::PyramidLayerFailed("the image", code));
  }
  imageCells.layerOpen = true;

  StartMaskProgress(height);
  progress.started = true;
  for (int row = 0; row < height; ++row) {
    StepIt();
    if (IsStopProgress()) return Failure(QUEL_STOPPED, quel::kStopRequested);
    for (int col = 0; col < width; ++col) {
      const int mc = map.MaskColumn(col, row);
      const int mr = map.MaskRow(col, row);
      // A cell outside the mask is left as it is.
      if (mc < 0 || mr < 0 || mc >= maskWidth || mr >= maskHeight) continue;
      double maskValue;
      if (v7x_rsGetCell(rowStamps.MaskCells(), 1, mr, mc, &maskValue, nullptr) != 0) {
        return MaskReadFailure(mr, mc);
      }
      double code;
      if (!quel::MaskCodeFor(maskValue, codes, enabled, count, &code)) continue;
      StampCell(imageCells.handle, bandCount, row, col, code);
      *stamped = true;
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
                 int32_t count, ProgressGuard& progress, bool* stamped) {
  double ie[4];
  double me[4];
  UserExtent(image, ie);
  UserExtent(mask, me);
  const double left = std::max(ie[0], me[0]);
  const double right = std::min(ie[1], me[1]);
  const double bottom = std::max(ie[2], me[2]);
  const double top = std::min(ie[3], me[3]);
  if (!(left < right) || !(bottom < top)) {
    return Failure(QUEL_NO_OVERLAP, "the image and the mask do not overlap");
  }

  const int width = qvRSGetRasterXSize(image);
  const int height = qvRSGetRasterYSize(image);
  if (width < 1 || height < 1) return Failure(-1, "the image has no cells");
  const double cellWidth = (ie[1] - ie[0]) / width;
  const double cellHeight = (ie[3] - ie[2]) / height;
  int columns = quel::CountCellsDown(right - left, cellWidth);
  int rows = quel::CountCellsDown(top - bottom, cellHeight);

  double c0 = 0.0, r0 = 0.0, c1 = 0.0, r1 = 0.0;
  if (qvRSGetCoordinate(image, &c0, &r0, left, top, 0) != 0 ||
      qvRSGetCoordinate(image, &c1, &r1, right, bottom, 0) != 0) {
    // An image whose georeference cannot be inverted has no cells to place.
    return Failure(-1, "the image's geotransform cannot be inverted");
  }
  // The round trip through map units puts a first column of 100 at 99.9999999999.
  const int firstCol = std::max(0, quel::CellIndexFromFraction(std::min(c0, c1)));
  const int firstRow = std::max(0, quel::CellIndexFromFraction(std::min(r0, r1)));
  // Never past the image's edge.
  columns = std::min(columns, width - firstCol);
  rows = std::min(rows, height - firstRow);
  if (columns < 1 || rows < 1) {
    return Failure(QUEL_NO_OVERLAP,
                   "no whole image cell lies where the image and the mask overlap");
  }

  ResampleRun run;
  run.image = image;
  run.mask = mask;
  const QVRSDataType type = qvRSGetDatasetType(image);
  const int bandCount = qvRSGetRasterCount(image);
  const std::string noRowBuffer =
      "no buffer for a row of " + std::to_string(columns) + " cells in each band";
  if (qvRSNewValueData(type, &run.typedRow, columns) != 0 || run.typedRow == nullptr) {
    run.typedRow = nullptr;
    return Failure(QUEL_NO_BUFFER, noRowBuffer);
  }
  std::vector<void*> bands;
  std::vector<std::unique_ptr<double[]>> values;
  try {
    bands.reserve(static_cast<size_t>(std::max(bandCount, 0)));
    values.reserve(static_cast<size_t>(std::max(bandCount, 0)));
  } catch (const std::bad_alloc&) {
    return Failure(QUEL_NO_BUFFER, noRowBuffer);
  }
  for (int b = 1; b <= bandCount; ++b) {
    void* band = qvRSGetRasterBand(image, b);
    if (band == nullptr) return Failure(QUEL_NULL_INPUT, quel::MissingBand(b, "", bandCount));
    qvRSSetRasterNoDataValue(band, 253.0);
    bands.push_back(band);
    values.emplace_back(new (std::nothrow) double[static_cast<size_t>(columns)]);
    if (!values.back()) return Failure(QUEL_NO_BUFFER, noRowBuffer);
  }

  if (const long code = qvRSOpenPyramidLayer(image, 1)) {
    return Failure(code, quel::PyramidLayerFailed("the image", code));
  }
  run.imageLayer = true;
  if (const long code = qvRSOpenPyramidLayer(mask, 1)) {
    return Failure(code, quel::PyramidLayerFailed("the mask", code));
  }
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
    if (IsStopProgress()) return Failure(QUEL_STOPPED, quel::kStopRequested);
    const int row = firstRow + i;
    for (int b = 0; b < bandCount; ++b) {
      if (qvRSRasterIO(bands[b], QVRS_Read, firstCol, row, columns, 1, run.typedRow, columns, 1,
                       type, 0, 0) != 0) {
        // Writing back a row that was not read would corrupt it.
        return Failure(-1, quel::CannotRead("row " + std::to_string(row) + " of band " +
                                            std::to_string(b + 1) + " of the image"));
      }
      qvRSConvNValues(type, run.typedRow, columns, values[b].get());
    }
    for (int j = 0; j < columns; ++j) {
      double x = 0.0, y = 0.0, mx = 0.0, my = 0.0;
      // A position the mask cannot locate is left as it is.
      if (qvRSGetCoordinate(image, &x, &y, firstCol + j, row, 1) != 0 ||
          qvRSGetCoordinate(mask, &mx, &my, x, y, 0) != 0) {
        continue;
      }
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
      if (!quel::MaskCodeFor(sampled, codes, enabled, count, &code)) continue;
      for (int b = 0; b < bandCount; ++b) values[b][j] = code;
      *stamped = true;
    }
    for (int b = 0; b < bandCount; ++b) {
      qvConvNDValues(values[b].get(), type, run.typedRow, columns);
      if (qvRSRasterIO(bands[b], QVRS_Write, firstCol, row, columns, 1, run.typedRow, columns, 1,
                       type, 0, 0) != 0) {
        return Failure(-1, quel::CannotWrite("row " + std::to_string(row) + " of band " +
                                             std::to_string(b + 1) + " of the image"));
      }
    }
  }
  // Also when something was stamped: statistics stored before describe the old cells.
  PrepareRasterStatistics(image);
  return 0;
}

}  // namespace

namespace {

constexpr char kNoImageOrMask[] = "no image or no mask raster (a null handle)";
constexpr char kBadCodeArrays[] = "a negative count of mask codes, or no code or enabled array";

}  // namespace

extern "C" QUEL_API int32_t quelMaskByV7x(void* image, void* mask, const int32_t* maskCodes,
                                          const int32_t* maskEnabled, int32_t count) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    int32_t result;
    bool stamped = false;
    std::vector<QVRSValidStatistics> statistics;  // one per band when gathered while stamping
    {
      ProgressGuard progress;
      if (image == nullptr || mask == nullptr) {
        result = Failure(QUEL_NULL_INPUT, kNoImageOrMask);
      } else if (BadCodeArrays(maskCodes, maskEnabled, count)) {
        return Failure(-1, kBadCodeArrays);
      } else {
        result = MaskCells(image, mask, maskCodes, maskEnabled, count, progress, &stamped,
                           &statistics);
      }
    }
    if (image != nullptr) {
      qvRSClosePyramidLayer(image);
      PrepareRasterStatistics(image, quel::kProductCodes,
                              result == 0 && !statistics.empty() ? statistics.data() : nullptr);
    }
    if (mask != nullptr) qvRSClosePyramidLayer(mask);
    return result;
  });
}

extern "C" QUEL_API int32_t quelMaskByResample(void* image, void* mask, const int32_t* maskCodes,
                                               const int32_t* maskEnabled, int32_t count) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    if (image == nullptr || mask == nullptr) return Failure(QUEL_NULL_INPUT, kNoImageOrMask);
    if (BadCodeArrays(maskCodes, maskEnabled, count)) return Failure(-1, kBadCodeArrays);
    bool stamped = false;
    ProgressGuard progress;
    const int32_t result = MaskRows(image, mask, maskCodes, maskEnabled, count, progress, &stamped);
    // A run that stopped part way skipped the statistics step; what it stamped still counts.
    if (result != 0 && stamped) PrepareRasterStatistics(image);
    return result;
  });
}
