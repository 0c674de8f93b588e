// Small real rasters and a recording progress handler for the multi-date product tests.
#pragma once

#include <string>
#include <vector>

#include "quelProgress.h"
#include "quelTypes.h"

namespace quel_test {

// A north-up grid: upper-left corner, cell sizes and size in cells.
struct Grid {
  double left;
  double top;
  double cell_width;
  double cell_height;
  int width;
  int height;
};

// Creates a one-band raster on `grid` holding `values` (row-major, width x height) and returns
// it open for reading; null on failure. The caller closes it with qvRSClose.
void* MakeRaster(const std::string& path, const Grid& grid, const std::vector<double>& values,
                 QVRSDataType type = QVRS_Float32, const char* driver = "GTiff");

// Datasets of a test, closed when it ends; null entries are kept (some tests pass them on).
struct Datasets {
  std::vector<void*> list;
  Datasets() = default;
  Datasets(const Datasets&) = delete;
  Datasets& operator=(const Datasets&) = delete;
  ~Datasets();
  void* add(void* dataset) {
    list.push_back(dataset);
    return dataset;
  }
  void* operator[](size_t i) const { return list[i]; }
  void** data() { return list.data(); }
};

// A raster read back whole: band 1 as doubles, with its size, type, driver and georeference.
struct RasterContents {
  bool opened = false;
  int width = 0;
  int height = 0;
  QVRSDataType type = QVRS_Unknown;
  std::string driver;
  double geo_transform[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> values;
  double at(int column, int row) const { return values[static_cast<size_t>(row) * width + column]; }
};
RasterContents ReadRaster(const std::string& path);

// Records what the library reports to the progress library, and asks for a stop at the
// `stop_at`-th stop poll (1-based; 0 never). Clears any stop request when it ends.
class ProgressRecorder {
 public:
  explicit ProgressRecorder(int stop_at = 0);
  ~ProgressRecorder();
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  // "start", "main:<utf8>", "sub:<utf8>", "range:<lo>,<hi>", "pos:<n>", "poll", "end".
  std::vector<std::string> events;
  int polls = 0;
  int stop_at = 0;
  // Events of one kind ("pos", "range", ...).
  std::vector<std::string> Of(const std::string& kind) const;
  int Count(const std::string& kind) const { return static_cast<int>(Of(kind).size()); }
};

}  // namespace quel_test
