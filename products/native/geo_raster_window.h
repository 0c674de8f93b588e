// A raster dataset addressed by map position: windows are read and written at the map
// coordinates of their upper-left corner, so rasters of different extents and cell sizes can
// be combined. Also the output-creation and output-statistics steps shared by the products.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "products/product_codes.h"
#include "quelRasterData.h"
#include "quelTypes.h"

class CGeoRasterWindow {
 public:
  // Result codes of the writers.
  static constexpr int kWritten = 0;
  static constexpr int kNoBuffer = 1;
  // The write was refused: bad band, a window wholly outside the raster, or the raster
  // library failed. Nothing (or not everything) reached the raster.
  static constexpr int kWriteRefused = 2;

  CGeoRasterWindow();
  // Frees the buffers; the dataset stays open (Close closes it).
  ~CGeoRasterWindow();
  CGeoRasterWindow(const CGeoRasterWindow&) = delete;
  CGeoRasterWindow& operator=(const CGeoRasterWindow&) = delete;

  // Opens the path and attaches the dataset; false when it cannot be opened or has no band.
  bool Open(const char* path, QVRSAccess access);
  // Takes the dataset's bands, type, size, georeference and null value. Refuses (false, nothing
  // attached) a null dataset or one without bands. The dataset stays owned by the caller until
  // Close.
  bool Attach(void* dataset);
  // Closes the dataset; false when a write to it failed (the raster library has then removed a
  // raster it created, and says why). Nothing attached: true.
  bool Close();
  // Closes a product's output and folds the close into the product's result (CloseOutput below).
  int32_t CloseOutput(int32_t result);

  void* GetDataset() const { return dataset_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetBandCount() const { return static_cast<int>(bands_.size()); }
  QVRSDataType GetDataType() const { return dataType_; }
  double GetFillValue() const { return nullValue_; }
  double GetSubstituteValue() const { return substituteValue_; }
  const double* GetGeoTransform() const { return geoTransform_; }

  void SetFillValue(double value) { nullValue_ = value; }
  const char* GetDriverName() const;
  const char* GetProjectionRef() const;
  long SetProjection(const char* wkt);

  // Map extent of the whole raster (xmin, ymin, xmax, ymax).
  D_RECT GetExtent() const;
  // Absolute cell width and height in map units.
  void GetCellSize(double* cellWidth, double* cellHeight) const;

  // The result buffer, with room for at least n doubles, or null when it cannot be had.
  //
  // There is one result buffer per object, owned by it; RequestBuffer and ReadWindow both return
  // it. The pointer stays valid, and its values unchanged, until the next RequestBuffer or
  // ReadWindow on this object, which overwrite it and move it when they need more room. A write
  // (WriteWindow, WriteBlock) leaves its values alone but moves it when the write needs more
  // cells than it holds, so a buffer from RequestBuffer(n) may be written back through this
  // object for windows of at most n cells. A call that fails for want of memory frees it. Close
  // keeps it; the destructor frees it. Copy what must outlive the next call, e.g. two bands of
  // one raster read in turn.
  double* RequestBuffer(int n);

  // Reads height rows of width samples of `band` (1-based) from the window whose upper-left
  // corner is at map (x, y). Cells outside the raster hold the fill value. Returns the result
  // buffer (above: valid until the next read or request on this object) or null for a bad band,
  // bad sizes, a failed read or no buffer.
  double* ReadWindow(int band, double x, double y, int width, int height, int bufferWidth,
                     int bufferHeight, int pixelSpacing, int lineSpacing);

  // Whether a ReadWindow of narrowWidth x narrowHeight at map (x, y) gives the same cells as the
  // leading rows and columns of a width x height one there: a window one cell off the raster's
  // size is snapped onto it, so near an edge the two may start a cell apart.
  bool SameLeadingCells(double x, double y, int width, int height, int narrowWidth,
                        int narrowHeight) const;
  // Reads as ReadWindow does, but the band's own samples, unconverted, into a buffer of this
  // object valid until its next read, request or write: null (with the reason) when the window
  // does not lie wholly inside the raster or the read fails.
  const void* ReadSamples(int band, double x, double y, int width, int height);

  // Writes width x height values at the window whose upper-left corner is at map (x, y).
  // A window that overhangs the raster by one cell is moved back inside; any other overhang is
  // clipped. kWritten, kNoBuffer or kWriteRefused.
  int WriteWindow(int band, double x, double y, int width, int height, const double* values,
                  int bufferWidth, int bufferHeight);
  // Writes width x height samples of the raster's own type at a pixel offset, `rowBytes` from
  // one row of `samples` to the next (a block of a wider buffer). kWritten or kWriteRefused.
  int WriteSamples(int band, int column, int row, int width, int height, const void* samples,
                   int64_t rowBytes);
  // Writes at a pixel offset. kWritten, kNoBuffer or kWriteRefused.
  int WriteBlock(int band, int column, int row, int width, int height, const double* values,
                 int bufferWidth, int bufferHeight, int pixelSpacing, int lineSpacing);

  // Creates a one-band raster covering `extent` (sizes rounded up) and attaches it.
  bool Create(const char* path, const char* driverName, QVRSDataType type, const D_RECT& extent,
              double cellWidth, double cellHeight, CGDataBase* database);
  long SetGeoreference(const D_RECT& extent, double cellWidth, double cellHeight);

 private:
  // Failures record their reason as the thread's last error (frame/last_error.h).
  int WrittenOrRefused(long ioResult);
  std::string MissingBandReason(int band) const;
  std::string OffRaster() const;
  bool EnsureBuffers(int64_t n);
  void FreeBuffers();
  void* Band(int band) const;

  void* dataset_ = nullptr;
  QVRSDataType dataType_ = QVRS_Unknown;
  int bytesPerSample_ = 0;
  std::vector<void*> bands_;
  int width_ = 0;
  int height_ = 0;
  double geoTransform_[6] = {0, 1, 0, 0, 0, 1};
  double inverseTransform_[6] = {0, 1, 0, 0, 0, 1};
  void* typed_ = nullptr;  // from qvRSNewValueData, released with qvRSDelValueData
  int64_t typedCapacity_ = 0;
  std::unique_ptr<double[]> result_;
  std::unique_ptr<double[]> scratch_;
  int64_t capacity_ = 0;
  double nullValue_ = 253.0;
  double substituteValue_ = 253.0;
};

// Creates a one-band georeferenced raster over `extent` with the sizes rounded down; the caller
// owns the dataset. Null when the driver is unknown, the grid is empty or creation fails.
void* CreateGeoRaster(const char* path, const char* driverName, QVRSDataType type,
                      const D_RECT& extent, double cellWidth, double cellHeight,
                      CGDataBase* database);

// Closes a product's output dataset (null: nothing to close) and gives the product's result: a
// write that failed (during the run, the final flush or the close; the raster library then
// removes the output it created) turns a success or a stop into -1 with the raster library's
// reason. A product that failed otherwise keeps its code and reason.
int32_t CloseProductOutput(void* dataset, int32_t result);

// Describes the product's codes on every band (no-data value, code names) and stores the
// statistics of its valid cells, afresh (or `statistics`, one per band, gathered while writing).
// 2000004 for no dataset or a missing band, -1 without a driver name, 0 for the suite's own
// format, else 0 or the raster layer's code.
int32_t PrepareRasterStatistics(void* dataset,
                                const quel::ProductCodes& codes = quel::kProductCodes,
                                const QVRSValidStatistics* statistics = nullptr);
