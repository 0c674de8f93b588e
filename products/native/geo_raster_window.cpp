/*
 * Reads and writes rectangular windows of a raster's bands by map position, converting between
 * doubles and the raster's own sample type, and creates and closes product rasters. Open, Attach
 * or Create must succeed first; they cache the band handles, size, geotransform and its inverse. A
 * read goes from map position through the inverse to a span on each axis, into typed_ and then
 * into result_; a write runs the other way, with scratch_ for clipped rows. Calls share these
 * buffers, so a later call may overwrite or free what an earlier one returned.
 */
#include "products/native/geo_raster_window.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "products/native/grid_count.h"
#include "quelModisProduction.h"

namespace {

// Map positions this far off the raster are treated as "nowhere" before converting to int.
constexpr double kFarAway = 1e9;

// Casting NaN, an infinity or a number beyond int's range to int is undefined, so both coordinates
// pass this test before any rounding. The bound lies well under the largest int, 2147483647.
bool FitsIndex(double p) { return std::isfinite(p) && std::fabs(p) < kFarAway; }

// Nearest integer, halves away from zero.
int RoundHalfAway(double p) {
  // Truncation goes toward zero, so the half must carry the sign of p: -1.2 becomes trunc(-1.7) =
  // -1, where adding 0.5 would give trunc(-0.7) = 0.
  return static_cast<int>(p >= 0.0 ? std::trunc(p + 0.5) : std::trunc(p - 0.5));
}

// Which part of one axis of a window is read: `start` in the raster, `count` samples, placed
// from `offset` in the window.
struct AxisSpan {
  int start;
  int count;
  int offset;
};

// Example with 100 cells: position -2.3 and window 10 round to nearest -2, so 2 samples are
// skipped and the span is start 0, count 8, offset 2. A window beyond the far edge gives a count
// of zero or less, which callers must test before reading.
AxisSpan ReadSpan(double position, int window, int size) {
  const int nearest = RoundHalfAway(position);
  const int first = std::max(nearest, 0);
  const int skipped = first - nearest;
  if (std::abs(window + nearest - size) == 1) {
    // A window one cell off the raster's size is snapped onto the raster by truncating, but
    // only when the snapped read lies inside the raster.
    const int snapped = static_cast<int>(std::trunc(position));
    // For 100 cells, position 0.6 and window 100, rounding gives 1 and would lose the last cell;
    // truncating gives 0 and the whole window fits. At position -1.2 the truncated start is -1, so
    // the clipped read below is used.
    if (snapped >= 0 && snapped + window <= size) return {snapped, window, 0};
  }
  // Clipped read: every sample keeps its own offset in the window.
  return {first, std::min(window - skipped, size - first), skipped};
}

// Which part of the raster (`columns` x `rows` cells) a window at map (x, y) reads, through the
// raster's inverse geotransform; true when that is the whole window, wholly inside the raster.
bool Locate(const double* inverse, int columns, int rows, double x, double y, int width,
            int height, AxisSpan& colSpan, AxisSpan& rowSpan) {
  double px, py;
  qvRSApplyGeoTransform(inverse, x, y, &px, &py);
  // The spans are left as they were on this return, so callers set them to zero counts beforehand;
  // ReadWindow then reads nothing and returns fill values.
  if (!FitsIndex(px) || !FitsIndex(py)) return false;
  colSpan = ReadSpan(px, width, columns);
  rowSpan = ReadSpan(py, height, rows);
  return colSpan.offset == 0 && rowSpan.offset == 0 && colSpan.count == width &&
         rowSpan.count == height;
}

int64_t Area(int width, int height) {
  return static_cast<int64_t>(width) * static_cast<int64_t>(height);
}

}  // namespace

CGeoRasterWindow::CGeoRasterWindow() = default;

// An attached raster stays open: only the buffers are freed here, and the handle must be closed
// through Close or CloseOutput, or by whoever attached it.
CGeoRasterWindow::~CGeoRasterWindow() { FreeBuffers(); }

// Failures record their reason as the thread's last error (frame/last_error.h); callers add
// which raster it was.
bool CGeoRasterWindow::Open(const char* path, QVRSAccess access) {
  if (path == nullptr || dataset_ != nullptr) {
    return quel::Failure(false, "no path, or a raster is attached");
  }
  void* dataset = qvRSOpen(path, access, nullptr);
  if (dataset == nullptr) {
    return quel::Failure(false, std::string("cannot open ") + path + ": " + quel::RasterReason());
  }
  if (!Attach(dataset)) {
    qvRSClose(dataset);
    return false;
  }
  return true;
}

// Everything that can fail is done on local copies, and the members are set only after the last
// check, so a refused raster leaves this object unattached and ready for another. The caller keeps
// ownership of the handle on failure, which is why Open and Create close it themselves.
bool CGeoRasterWindow::Attach(void* dataset) {
  if (dataset == nullptr) return quel::Failure(false, "no raster (a null handle)");
  if (dataset_ != nullptr) return quel::Failure(false, "a raster is attached already");
  const int count = qvRSGetRasterCount(dataset);
  if (count < 1) return quel::Failure(false, "no raster bands (or not a raster handle)");
  std::vector<void*> bands;
  bands.reserve(static_cast<size_t>(count));
  for (int n = 1; n <= count; ++n) {
    void* band = qvRSGetRasterBand(dataset, n);
    if (band == nullptr) return quel::Failure(false, quel::CannotRead("band " + std::to_string(n)));
    bands.push_back(band);
  }
  // The first band's type decides the typed buffer and the conversions for every band. The size
  // comes in bits, so a type under 8 bits gives 0 bytes and is refused.
  const QVRSDataType type = qvRSGetRasterDataType(bands[0]);
  const int bytes = qvRSGetDataTypeSize(type) / 8;
  if (bytes < 1) return quel::Failure(false, "a sample type the raster library does not convert");
  double transform[6];
  double inverse[6];
  if (qvRSGetGeoTransform(dataset, transform) != 0) return quel::Failure(false, "no geotransform");
  if (qvRSInvGeoTransform(transform, inverse) != 0) {
    return quel::Failure(false, "a geotransform that cannot be inverted");
  }
  double nullValue = nullValue_;
  double substitute = substituteValue_;
  if (qvRSGetNullCellAndInsteadValue(dataset, &nullValue, &substitute) == 0) {
    nullValue_ = nullValue;
    substituteValue_ = substitute;
  }
  bands_ = std::move(bands);
  dataType_ = type;
  bytesPerSample_ = bytes;
  width_ = qvRSGetRasterXSize(dataset);
  height_ = qvRSGetRasterYSize(dataset);
  std::copy(transform, transform + 6, geoTransform_);
  std::copy(inverse, inverse + 6, inverseTransform_);
  dataset_ = dataset;
  return true;
}

bool CGeoRasterWindow::Close() {
  if (dataset_ == nullptr) return true;
  void* dataset = dataset_;
  // Forgotten before closing, along with the band handles that belong to it, so Band refuses later
  // calls and a second Close does nothing. The buffers stay for the next raster.
  dataset_ = nullptr;
  bands_.clear();
  return qvRSClose(dataset) == 0;
}

int32_t CGeoRasterWindow::CloseOutput(int32_t result) {
  void* dataset = dataset_;
  dataset_ = nullptr;
  bands_.clear();
  return CloseProductOutput(dataset, result);
}

const char* CGeoRasterWindow::GetDriverName() const {
  return dataset_ ? qvRSGetDatasetDriverName(dataset_) : nullptr;
}

const char* CGeoRasterWindow::GetProjectionRef() const {
  return dataset_ ? qvRSGetProjectionRef(dataset_) : nullptr;
}

long CGeoRasterWindow::SetProjection(const char* wkt) {
  return dataset_ ? qvRSSetProjection(dataset_, wkt) : -1;
}

D_RECT CGeoRasterWindow::GetExtent() const {
  double x0, y0, x1, y1;
  qvRSApplyGeoTransform(geoTransform_, 0.0, 0.0, &x0, &y0);
  qvRSApplyGeoTransform(geoTransform_, width_, height_, &x1, &y1);
  return D_RECT{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

void CGeoRasterWindow::GetCellSize(double* cellWidth, double* cellHeight) const {
  double x0, y0, x1, y1;
  qvRSApplyGeoTransform(geoTransform_, 0.0, 0.0, &x0, &y0);
  qvRSApplyGeoTransform(geoTransform_, 1.0, 1.0, &x1, &y1);
  if (cellWidth) *cellWidth = std::fabs(x1 - x0);
  if (cellHeight) *cellHeight = std::fabs(y1 - y0);
}

void CGeoRasterWindow::FreeBuffers() {
  result_.reset();
  scratch_.reset();
  if (typed_ != nullptr) qvRSDelValueData(typed_);
  typed_ = nullptr;
  capacity_ = 0;
  typedCapacity_ = 0;
}

// Buffers grow but do not shrink. capacity_ counts samples and is held to INT_MAX, which lets
// callers multiply buffer sizes as int once this has succeeded. Growing discards the old contents
// and makes pointers from earlier calls stale.
bool CGeoRasterWindow::EnsureBuffers(int64_t n) {
  if (n < 1 || n > INT_MAX) return false;
  if (n > capacity_) {
    result_.reset();
    scratch_.reset();
    capacity_ = n;
    result_.reset(new (std::nothrow) double[static_cast<size_t>(n)]);
    scratch_.reset(new (std::nothrow) double[static_cast<size_t>(n)]);
    if (!result_ || !scratch_) {
      FreeBuffers();
      return false;
    }
  }
  // typedCapacity_ counts bytes, so a raster attached later with a wider type is noticed even when
  // the sample count is enough: 1000 one-byte samples fill 1000 bytes, and four-byte ones need
  // 4000.
  if (bytesPerSample_ > 0 && typedCapacity_ < capacity_ * bytesPerSample_) {
    if (typed_ != nullptr) qvRSDelValueData(typed_);
    typed_ = nullptr;
    typedCapacity_ = 0;
    if (qvRSNewValueData(dataType_, &typed_, static_cast<int>(capacity_)) != 0 ||
        typed_ == nullptr) {
      typed_ = nullptr;
      FreeBuffers();
      return false;
    }
    typedCapacity_ = capacity_ * bytesPerSample_;
  }
  return true;
}

double* CGeoRasterWindow::RequestBuffer(int n) {
  if (EnsureBuffers(n)) return result_.get();
  return quel::Failure<double*>(nullptr, quel::kNoOutBuffers);
}

std::string CGeoRasterWindow::MissingBandReason(int band) const {
  return quel::MissingBand(band, "", GetBandCount());
}

void* CGeoRasterWindow::Band(int band) const {
  if (dataset_ == nullptr || band < 1 || band > static_cast<int>(bands_.size())) return nullptr;
  return bands_[static_cast<size_t>(band - 1)];
}

// The buffer size can only enlarge the result buffer; the samples are laid out in rows of width,
// not resampled to bufferWidth. The returned pointer belongs to this object and the next
// ReadWindow overwrites it.
double* CGeoRasterWindow::ReadWindow(int band, double x, double y, int width, int height,
                                     int bufferWidth, int bufferHeight, int pixelSpacing,
                                     int lineSpacing) {
  void* handle = Band(band);
  if (handle == nullptr) return quel::Failure<double*>(nullptr, MissingBandReason(band));
  if (width < 1 || height < 1) return quel::Failure<double*>(nullptr, "an empty window");
  // The reads below are packed; other spacings would run past the typed buffer.
  if (pixelSpacing != 0 || lineSpacing != 0) return quel::Failure<double*>(nullptr, "spaced reads");
  const int64_t need = std::max(Area(width, height), Area(bufferWidth, bufferHeight));
  if (!EnsureBuffers(need)) return quel::Failure<double*>(nullptr, quel::kNoOutBuffers);
  double* result = result_.get();

  AxisSpan cols{0, 0, 0};
  AxisSpan rows{0, 0, 0};
  // A window wholly inside the raster is overwritten by the read; only others need the fill.
  const bool whole = Locate(inverseTransform_, width_, height_, x, y, width, height, cols, rows);
  // Cells outside the raster must read as nullValue_, and the buffer may hold an earlier window.
  // The whole capacity is filled, so a larger buffer asked for by the caller has no leftovers
  // either.
  if (!whole) std::fill(result, result + capacity_, nullValue_);
  if (cols.count < 1 || rows.count < 1) return result;

  if (qvRSRasterIO(handle, QVRS_Read, cols.start, rows.start, cols.count, rows.count, typed_,
                   cols.count, rows.count, dataType_, 0, 0) != 0) {
    // A failed read is not a window of fill values.
    return quel::Failure<double*>(nullptr, quel::CannotRead("band " + std::to_string(band)));
  }
  const int n = cols.count;
  const int m = rows.count;
  if (cols.offset == 0 && rows.offset == 0 && n == width && m == height) {
    qvRSConvNValues(dataType_, typed_, n * m, result);
    return result;
  }
  double* scratch = scratch_.get();
  // The read is packed in rows of n, but the window has rows of width, so it goes through scratch_
  // and each row is copied to its place without touching the fill. With width 4, a column offset
  // of 1 and no row offset, packed row 2 lands at index 9.
  qvRSConvNValues(dataType_, typed_, n * m, scratch);
  for (int i = 0; i < m; ++i) {
    std::copy(scratch + static_cast<int64_t>(i) * n, scratch + static_cast<int64_t>(i) * n + n,
              result + Area(i + rows.offset, width) + cols.offset);
  }
  return result;
}

// Tells whether a narrower window at the same position would start on the same raster cell, since
// the snap in ReadSpan depends on the window size. With 100 cells and position 0.6, a window of
// 100 starts at cell 0 but one of 50 at cell 1, so the answer is false.
bool CGeoRasterWindow::SameLeadingCells(double x, double y, int width, int height,
                                        int narrowWidth, int narrowHeight) const {
  double px, py;
  qvRSApplyGeoTransform(inverseTransform_, x, y, &px, &py);
  if (!FitsIndex(px) || !FitsIndex(py)) return true;  // all fill either way
  // The raster cell at the window's first offset, for each width.
  const auto origin = [](const AxisSpan& span) { return span.start - span.offset; };
  return origin(ReadSpan(px, width, width_)) == origin(ReadSpan(px, narrowWidth, width_)) &&
         origin(ReadSpan(py, height, height_)) == origin(ReadSpan(py, narrowHeight, height_));
}

// Returns samples in dataType_, unconverted. No fill value is put in, so a window that would need
// any is refused. The pointer is typed_, which later reads and writes through this object reuse.
const void* CGeoRasterWindow::ReadSamples(int band, double x, double y, int width, int height) {
  void* handle = Band(band);
  if (handle == nullptr) return quel::Failure<void*>(nullptr, MissingBandReason(band));
  if (width < 1 || height < 1) return quel::Failure<void*>(nullptr, "an empty window");
  if (!EnsureBuffers(Area(width, height))) return quel::Failure<void*>(nullptr, quel::kNoOutBuffers);
  AxisSpan cols{0, 0, 0};
  AxisSpan rows{0, 0, 0};
  if (!Locate(inverseTransform_, width_, height_, x, y, width, height, cols, rows)) {
    return quel::Failure<void*>(nullptr, "the window is not wholly inside the raster");
  }
  if (qvRSRasterIO(handle, QVRS_Read, cols.start, rows.start, width, height, typed_, width,
                   height, dataType_, 0, 0) != 0) {
    return quel::Failure<void*>(nullptr, quel::CannotRead("band " + std::to_string(band)));
  }
  return typed_;
}

// The values may sit in the buffer from RequestBuffer: it stays valid here as long as the sizes do
// not exceed what was requested, because only growth replaces it.
int CGeoRasterWindow::WriteWindow(int band, double x, double y, int width, int height,
                                  const double* values, int bufferWidth, int bufferHeight) {
  void* handle = Band(band);
  if (handle == nullptr) return quel::Failure(kWriteRefused, MissingBandReason(band));
  if (values == nullptr || width < 1 || height < 1 || bufferWidth < 1 || bufferHeight < 1) {
    return quel::Failure(kWriteRefused, "no values, or an empty window");
  }
  if (!EnsureBuffers(std::max(Area(width, height), Area(bufferWidth, bufferHeight)))) {
    return quel::Failure(kNoBuffer, quel::kNoOutBuffers);
  }
  double px, py;
  qvRSApplyGeoTransform(inverseTransform_, x, y, &px, &py);
  if (!FitsIndex(px) || !FitsIndex(py)) return quel::Failure(kWriteRefused, OffRaster());
  // Nearest cell as for reads; for px >= 0 this is trunc(px + 0.5), and a window starting a
  // cell before the origin is clipped rather than written one cell off.
  int col = RoundHalfAway(px);
  int row = RoundHalfAway(py);
  // A window one cell past the right or bottom edge (grids rounded up over rasters rounded
  // down) is moved back inside when it then fits.
  if (col + width - width_ == 1 && width_ - width >= 0) col = width_ - width;
  // Rows move only when truncating py brings the window inside. With 100 rows and a height of 20,
  // py 80.6 rounds to 81 and becomes 80, while 81.2 stays 81 and goes on to the clipping below. A
  // column of 81 in the same layout moves to 80 in both cases.
  if (row + height - height_ == 1) {
    const int truncated = static_cast<int>(std::trunc(py));
    if (truncated >= 0 && truncated + height <= height_) row = truncated;
  }

  const bool inside = col >= 0 && row >= 0 && col + width <= width_ && row + height <= height_;
  if (inside) {
    qvConvNDValues(values, dataType_, typed_, bufferWidth * bufferHeight);
    return WrittenOrRefused(qvRSRasterIO(handle, QVRS_Write, col, row, width, height, typed_,
                                         bufferWidth, bufferHeight, dataType_, 0, 0));
  }
  // Clip to the raster; only a buffer laid out as the window can be clipped sample by sample.
  if (bufferWidth != width || bufferHeight != height) {
    return quel::Failure(kWriteRefused, "a resampled window that overhangs the raster");
  }
  const int c0 = std::max(col, 0);
  const int r0 = std::max(row, 0);
  const int c1 = std::min(col + width, width_);
  const int r1 = std::min(row + height, height_);
  if (c1 <= c0 || r1 <= r0) return quel::Failure(kWriteRefused, OffRaster());
  const int n = c1 - c0;
  const int m = r1 - r0;
  double* packed = scratch_.get();
  for (int i = 0; i < m; ++i) {
    // Steps over the clipped rows and columns: with col -1 and width 10, c0 is 0 and n is 9, so
    // each row is taken from its second value.
    const double* from = values + Area(r0 - row + i, width) + (c0 - col);
    std::copy(from, from + n, packed + Area(i, n));
  }
  qvConvNDValues(packed, dataType_, typed_, n * m);
  return WrittenOrRefused(
      qvRSRasterIO(handle, QVRS_Write, c0, r0, n, m, typed_, n, m, dataType_, 0, 0));
}

// Addressed by cell, so nothing is rounded, moved or clipped: a block that overhangs the raster is
// refused whole.
int CGeoRasterWindow::WriteBlock(int band, int column, int row, int width, int height,
                                 const double* values, int bufferWidth, int bufferHeight,
                                 int pixelSpacing, int lineSpacing) {
  void* handle = Band(band);
  if (handle == nullptr) return quel::Failure(kWriteRefused, MissingBandReason(band));
  if (values == nullptr || width < 1 || height < 1 || bufferWidth < 1 || bufferHeight < 1 ||
      pixelSpacing != 0 || lineSpacing != 0) {
    return quel::Failure(kWriteRefused, "no values, an empty window or spaced values");
  }
  if (!EnsureBuffers(Area(bufferWidth, bufferHeight))) {
    return quel::Failure(kNoBuffer, quel::kNoOutBuffers);
  }
  if (column < 0 || row < 0 || column > width_ - width || row > height_ - height) {
    return quel::Failure(kWriteRefused, OffRaster());
  }
  qvConvNDValues(values, dataType_, typed_, bufferWidth * bufferHeight);
  return WrittenOrRefused(qvRSRasterIO(handle, QVRS_Write, column, row, width, height, typed_,
                                       bufferWidth, bufferHeight, dataType_, 0, 0));
}

// Takes samples already in dataType_, so nothing is converted, and rowBytes may exceed a packed
// row to step over padding. The samples must not be this object's own ReadSamples buffer, because
// the packed blocks below are built in it.
int CGeoRasterWindow::WriteSamples(int band, int column, int row, int width, int height,
                                   const void* samples, int64_t rowBytes) {
  void* handle = Band(band);
  if (handle == nullptr) return quel::Failure(kWriteRefused, MissingBandReason(band));
  if (samples == nullptr || width < 1 || height < 1 || rowBytes < Area(width, bytesPerSample_) ||
      rowBytes > INT_MAX) {
    return quel::Failure(kWriteRefused, "no samples, an empty window or rows that overlap");
  }
  if (column < 0 || row < 0 || column > width_ - width || row > height_ - height) {
    return quel::Failure(kWriteRefused, OffRaster());
  }
  // Native blocks that the window covers whole are written one by one from a packed copy,
  // which the raster layer writes to the file directly, past its block cache.
  int bw = 0, bh = 0;
  // Example: a raster 1000 wide in blocks of 256 and a window at column 512, width 488. The width
  // is no multiple of 256, but the window ends at the raster's edge, so it qualifies and is
  // written as 256 and 232 columns. EnsureBuffers comes last so that memory is asked for only when
  // the other tests hold; if it fails, the single write below is used.
  const bool byBlocks =
      qvRSGetBlockSize(handle, &bw, &bh) == 0 && bw > 0 && bh > 0 && column % bw == 0 &&
      row % bh == 0 && (width % bw == 0 || column + width == width_) &&
      (height % bh == 0 || row + height == height_) && Area(bw, bh) < Area(width, height) &&
      EnsureBuffers(Area(bw, bh));
  const auto* from = static_cast<const unsigned char*>(samples);
  if (byBlocks) {
    auto* packed = static_cast<unsigned char*>(typed_);
    for (int r0 = 0; r0 < height; r0 += bh) {
      for (int c0 = 0; c0 < width; c0 += bw) {
        const int w = std::min(bw, width - c0), h = std::min(bh, height - r0);
        const int64_t packedRow = Area(w, bytesPerSample_);
        for (int r = 0; r < h; ++r) {
          std::memcpy(packed + r * packedRow, from + (r0 + r) * rowBytes + Area(c0, bytesPerSample_),
                      static_cast<size_t>(packedRow));
        }
        if (qvRSRasterIO(handle, QVRS_Write, column + c0, row + r0, w, h, packed, w, h,
                         dataType_, 0, 0) != 0) {
          return WrittenOrRefused(1);
        }
      }
    }
    return kWritten;
  }
  // The raster layer only reads the buffer on a write.
  return WrittenOrRefused(qvRSRasterIO(handle, QVRS_Write, column, row, width, height,
                                       const_cast<void*>(samples), width, height, dataType_, 0,
                                       static_cast<int>(rowBytes)));
}

int CGeoRasterWindow::WrittenOrRefused(long ioResult) {
  return ioResult == 0 ? kWritten : quel::Failure(kWriteRefused, quel::CannotWrite("the window"));
}

std::string CGeoRasterWindow::OffRaster() const {
  return "the window lies outside the raster of " + std::to_string(width_) + " x " +
         std::to_string(height_) + " cells";
}

namespace {

void* CreateOneBand(const char* path, const char* driverName, QVRSDataType type, int columns,
                    int rows, CGDataBase* database) {
  using quel::Failure;
  if (path == nullptr || driverName == nullptr) {
    return Failure<void*>(nullptr, quel::MissingArguments("output path or driver name"));
  }
  if (columns < 1 || rows < 1) {
    return Failure<void*>(nullptr, std::string("the output ") + path + " would have no cells");
  }
  void* driver = qvRSGetDriverByName(driverName);
  if (driver == nullptr) return Failure<void*>(nullptr, quel::UnknownDriver(driverName));
  QVRSDbCreateRecord record{1, database};
  void* dataset =
      qvRSCreate(driver, path, columns, rows, 1, type, nullptr, database ? &record : nullptr);
  return dataset ? dataset : Failure<void*>(nullptr, quel::CannotCreate(path));
}

// The raster call takes rows before columns, the minimum corner, and cells per map unit rather
// than cell sizes: 0.25 is passed as 4.
long Georeference(void* dataset, const D_RECT& extent, int columns, int rows, double cellWidth,
                  double cellHeight) {
  return qvRSSetNewDefaultGcpPoint(dataset, rows, columns, extent.xmin, extent.ymin,
                                   1.0 / cellWidth, 1.0 / cellHeight);
}

}  // namespace

long CGeoRasterWindow::SetGeoreference(const D_RECT& extent, double cellWidth,
                                       double cellHeight) {
  if (dataset_ == nullptr) return -1;
  const int columns = quel::CountCellsUp(extent.xmax - extent.xmin, cellWidth);
  const int rows = quel::CountCellsUp(extent.ymax - extent.ymin, cellHeight);
  if (columns < 1 || rows < 1) return -1;
  const long code = Georeference(dataset_, extent, columns, rows, cellWidth, cellHeight);
  // The cached transforms serve every map position, so they are read back after the change. Both
  // are replaced together, and only once the inversion has worked, so they stay inverses of each
  // other.
  if (code == 0) {
    double transform[6];
    double inverse[6];
    if (qvRSGetGeoTransform(dataset_, transform) == 0 &&
        qvRSInvGeoTransform(transform, inverse) == 0) {
      std::copy(transform, transform + 6, geoTransform_);
      std::copy(inverse, inverse + 6, inverseTransform_);
    }
  }
  return code;
}

bool CGeoRasterWindow::Create(const char* path, const char* driverName, QVRSDataType type,
                              const D_RECT& extent, double cellWidth, double cellHeight,
                              CGDataBase* database) {
  if (dataset_ != nullptr) return quel::Failure(false, "a raster is attached already");
  const int columns = quel::CountCellsUp(extent.xmax - extent.xmin, cellWidth);
  const int rows = quel::CountCellsUp(extent.ymax - extent.ymin, cellHeight);
  void* dataset = CreateOneBand(path, driverName, type, columns, rows, database);
  if (dataset == nullptr) return false;
  // Must come before Attach, which reads the geotransform into the cached copies.
  Georeference(dataset, extent, columns, rows, cellWidth, cellHeight);
  if (!Attach(dataset)) {
    qvRSClose(dataset);
    return false;
  }
  return true;
}

// Returns a bare handle that the caller must close. It counts cells with CountCellsDown where
// Create uses CountCellsUp, so the two can differ by a cell over one extent; the edge rules in
// ReadSpan and WriteWindow allow for that.
void* CreateGeoRaster(const char* path, const char* driverName, QVRSDataType type,
                      const D_RECT& extent, double cellWidth, double cellHeight,
                      CGDataBase* database) {
  const int columns = quel::CountCellsDown(extent.xmax - extent.xmin, cellWidth);
  const int rows = quel::CountCellsDown(extent.ymax - extent.ymin, cellHeight);
  void* dataset = CreateOneBand(path, driverName, type, columns, rows, database);
  if (dataset == nullptr) return nullptr;
  Georeference(dataset, extent, columns, rows, cellWidth, cellHeight);
  return dataset;
}

int32_t CloseProductOutput(void* dataset, int32_t result) {
  if (dataset == nullptr) return result;
  if (qvRSClose(dataset) == 0) return result;
  // A close that fails can mean lost data, so it turns success or a stop into -1. An earlier
  // failure keeps its own code and recorded reason, being the first cause.
  if (result != 0 && result != QUEL_STOPPED) return result;
  return quel::Failure(-1, quel::RasterReason());
}

// Needs the raster still open. Each band handle is checked before any codes are applied, so a
// raster with a missing band gets none of them.
int32_t PrepareRasterStatistics(void* dataset, const quel::ProductCodes& codes,
                                const QVRSValidStatistics* statistics) {
  if (dataset == nullptr) return QUEL_NULL_INPUT;
  const char* driver = qvRSGetDatasetDriverName(dataset);
  if (driver == nullptr) return -1;
  const int count = qvRSGetRasterCount(dataset);
  for (int n = 1; n <= count; ++n) {
    if (qvRSGetRasterBand(dataset, n) == nullptr) return QUEL_NULL_INPUT;
  }
  const int32_t result = static_cast<int32_t>(quel::ApplyProductCodes(dataset, codes, statistics));
  // The suite's own format keeps them in a side file; its callers never heard of a failure.
  if (strcasecmp(driver, "VELDOR7MSI") == 0 || strcasecmp(driver, "VELDORMSI") == 0) return 0;
  return result;
}
