// TCI and VCI: one computation; which index results depends on which extreme comes second.
#include "products/native/condition_index.h"

#include <cmath>
#include <string>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "products/native/geo_raster_window.h"
#include "products/native/grid_count.h"
#include "products/native/native_guards.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

namespace {

// Nearest cell of `dataset` at map (x, y); false when the position lies outside it.
bool NearestCell(void* dataset, int width, int height, double x, double y, int* column, int* row) {
  double px = 0.0, py = 0.0;
  // A raster whose georeference cannot be inverted locates nothing: every cell is outside it.
  if (qvRSGetCoordinate(dataset, &px, &py, x, y, 0) != 0) return false;
  // A pixel -> map -> pixel round trip leaves -4.5e-13 for 0, which is not outside.
  px = quel::SnapNearZero(px);
  py = quel::SnapNearZero(py);
  if (!(px >= 0.0) || !(py >= 0.0)) return false;
  *column = quel::CellIndexFromFraction(px + 0.5);
  *row = quel::CellIndexFromFraction(py + 0.5);
  return *column >= 0 && *row >= 0 && *column < width && *row < height;
}

bool IsSpecial(double v) {
  return std::fabs(v - QUEL_NO_DATA) < 1e-6 || std::fabs(v - QUEL_WATER) < 1e-6 ||
         std::fabs(v - QUEL_CLOUD) < 1e-6;
}

// The four cell-access instances of a run, released on every path in the order they were made.
class CellInstances {
 public:
  ~CellInstances() {
    for (int i = 0; i < count_; ++i) quel::ReleaseCellInstance(instance_[i], opened_[i]);
  }
  // 0, or the first failing pyramid-layer code (-1 when an instance cannot be made).
  long Open(void* const datasets[4]) {
    for (int i = 0; i < 4; ++i) {
      instance_[i] = _CreateRasterAdaptInstance(datasets[i], nullptr);
      if (!instance_[i]) return -1;
      count_ = i + 1;
    }
    for (int i = 0; i < 4; ++i) {
      const long code = v7x_rsOpenPyramidLayer(instance_[i], 1);
      if (code != 0) return code;
      opened_[i] = true;
    }
    return 0;
  }
  void* operator[](int i) const { return instance_[i]; }

 private:
  void* instance_[4] = {nullptr, nullptr, nullptr, nullptr};
  bool opened_[4] = {false, false, false, false};
  int count_ = 0;
};

int32_t RunConditionIndex(void* const rasters[3], void* output, int width, int height) {
  int widths[3], heights[3];
  for (int i = 0; i < 3; ++i) {
    widths[i] = qvRSGetRasterXSize(rasters[i]);
    heights[i] = qvRSGetRasterYSize(rasters[i]);
  }
  void* const datasets[4] = {rasters[0], rasters[1], rasters[2], output};
  CellInstances cells;
  const long opened = cells.Open(datasets);
  if (opened != 0) {
    return quel::Failure(static_cast<int32_t>(opened),
                         quel::PyramidLayerFailed("the three rasters and the output", opened));
  }

  const char* caption = quel::Caption(u8"条件指数运算...");
  StartProgress();
  SetMainProgressName(caption);
  SetRange(0, height);
  SetStep(1);
  SetSubProgressName(caption);
  int32_t result = 0;
  for (int row = 0; row < height; ++row) {
    StepIt();
    if (IsStopProgress()) {
      result = quel::Failure(QUEL_STOPPED, quel::kStopRequested);
      break;
    }
    for (int column = 0; column < width; ++column) {
      double v = 0.0;
      v7x_rsGetCell(cells[0], 1, row, column, &v, nullptr);
      double x = 0.0, y = 0.0;
      qvRSGetCoordinate(rasters[0], &x, &y, column, row, 1);
      int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
      double out = v;
      // Outside either extreme, and on the special values, the current value is kept.
      if (NearestCell(rasters[1], widths[1], heights[1], x, y, &c1, &r1) &&
          NearestCell(rasters[2], widths[2], heights[2], x, y, &c2, &r2)) {
        double e1 = 0.0, e2 = 0.0;
        v7x_rsGetCell(cells[1], 1, r1, c1, &e1, nullptr);
        v7x_rsGetCell(cells[2], 1, r2, c2, &e2, nullptr);
        // Equal extremes give inf or NaN, written as they come.
        if (!IsSpecial(v)) out = (v - e2) / (e1 - e2);
      }
      v7x_rsSetCell(cells[3], 1, row, column, out);
    }
  }
  EndProgress();
  return result;
}

}  // namespace

int32_t ComputeConditionIndex(void* current, void* second, void* third, const char* output_path,
                              const char* driver_name, CGDataBase* database) {
  if (!current || !second || !third) {
    return quel::Failure(QUEL_NULL_INPUT,
                         quel::MissingArguments("current, second or third raster"));
  }
  if (!output_path || !driver_name) {
    return quel::Failure(-1, quel::MissingArguments("output path or driver name"));
  }
  const int width = qvRSGetRasterXSize(current);
  const int height = qvRSGetRasterYSize(current);
  void* driver = qvRSGetDriverByName(driver_name);
  if (!driver) return quel::Failure(-1, quel::UnknownDriver(driver_name));
  const QVRSDbCreateRecord record{1, database};
  void* output = qvRSCreate(driver, output_path, width, height, 1, QVRS_Float32, nullptr,
                            database ? &record : nullptr);
  if (!output) return quel::Failure(-1, quel::CannotCreate(output_path));
  qvCopyCoordinateInfo(current, output, 0, 0);
  qvCopyProjectionInfo(current, output);
  qvSetDefaultDispBandNo(output);

  // Closed on every path; the output stays on disk after a stop, not after a failed write.
  struct CloseOutput {
    void* dataset;
    ~CloseOutput() {
      if (dataset) qvRSClose(dataset);
    }
  } close_output{output};
  void* const rasters[3] = {current, second, third};
  const int32_t result = RunConditionIndex(rasters, output, width, height);
  // After the cell instances are flushed, so the statistics see every written cell. Only a
  // finished output: with a no-data value set, cells a stopped run never wrote would read as it.
  if (result == 0) PrepareRasterStatistics(output);
  close_output.dataset = nullptr;
  return CloseProductOutput(output, result);
}

namespace {

// Both exports run the one computation; nothing may throw across the boundary.
int32_t GuardedConditionIndex(void* current, void* second, void* third, const char* output_path,
                              const char* driver_name, CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    return ComputeConditionIndex(current, second, third, output_path, driver_name, database);
  });
}

}  // namespace

extern "C" QUEL_API int32_t quelTCIByV7x(void* current, void* second, void* third,
                                         const char* outputPath, const char* driverName,
                                         CGDataBase* database) {
  return GuardedConditionIndex(current, second, third, outputPath, driverName, database);
}

extern "C" QUEL_API int32_t quelVCIByV7x(void* current, void* second, void* third,
                                         const char* outputPath, const char* driverName,
                                         CGDataBase* database) {
  return GuardedConditionIndex(current, second, third, outputPath, driverName, database);
}
