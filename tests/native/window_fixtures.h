// Small georeferenced rasters and a scripted progress host for the native product tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelProgress.h"
#include "quelRasterData.h"

namespace native_test {

// A north-up grid: upper-left corner (x0, y0), square or rectangular cells.
struct Grid {
  double x0;
  double y0;
  double cellWidth;
  double cellHeight;
  int width;
  int height;
};

// Creates a raster with one plane of values per band (row-major, width x height each) and
// returns it open for update. Fails the test and returns null when it cannot.
inline void* MakeRaster(const std::string& path, const Grid& g, QVRSDataType type,
                        const std::vector<std::vector<double>>& planes,
                        const char* driver = "GTiff") {
  void* drv = qvRSGetDriverByName(driver);
  EXPECT_NE(drv, nullptr);
  if (drv == nullptr) return nullptr;
  void* ds = qvRSCreate(drv, path.c_str(), g.width, g.height, static_cast<int>(planes.size()),
                        type, nullptr, nullptr);
  EXPECT_NE(ds, nullptr) << path;
  if (ds == nullptr) return nullptr;
  EXPECT_EQ(qvRSSetNewDefaultGcpPoint(ds, g.height, g.width, g.x0, g.y0 - g.height * g.cellHeight,
                                      1.0 / g.cellWidth, 1.0 / g.cellHeight),
            0);
  std::vector<double> buffer;
  for (size_t b = 0; b < planes.size(); ++b) {
    buffer = planes[b];
    EXPECT_EQ(buffer.size(), static_cast<size_t>(g.width) * g.height);
    buffer.resize(static_cast<size_t>(g.width) * g.height);
    EXPECT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, static_cast<int>(b) + 1), QVRS_Write, 0, 0,
                           g.width, g.height, buffer.data(), g.width, g.height, QVRS_Float64, 0,
                           0),
              0);
  }
  return ds;
}

// Creates, writes, closes and reopens (as a product is handed to the library).
inline void* MakeRasterFile(const std::string& path, const Grid& g, QVRSDataType type,
                            const std::vector<std::vector<double>>& planes,
                            QVRSAccess access = QVRS_ReadOnly) {
  void* ds = MakeRaster(path, g, type, planes);
  if (ds == nullptr) return nullptr;
  qvRSClose(ds);
  void* opened = qvRSOpen(path.c_str(), access, nullptr);
  EXPECT_NE(opened, nullptr) << path;
  return opened;
}

inline std::vector<double> ReadBand(void* ds, int band = 1) {
  const int w = qvRSGetRasterXSize(ds);
  const int h = qvRSGetRasterYSize(ds);
  std::vector<double> values(static_cast<size_t>(w) * h, -99999.0);
  EXPECT_EQ(qvRSRasterIO(qvRSGetRasterBand(ds, band), QVRS_Read, 0, 0, w, h, values.data(), w, h,
                         QVRS_Float64, 0, 0),
            0);
  return values;
}

inline std::vector<double> ReadFile(const std::string& path, int band = 1, int* width = nullptr,
                                    int* height = nullptr) {
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  EXPECT_NE(ds, nullptr) << path;
  if (ds == nullptr) return {};
  if (width) *width = qvRSGetRasterXSize(ds);
  if (height) *height = qvRSGetRasterYSize(ds);
  std::vector<double> v = ReadBand(ds, band);
  qvRSClose(ds);
  return v;
}

// Plane of width x height filled by f(column, row).
template <typename F>
std::vector<double> Plane(int width, int height, F f) {
  std::vector<double> v(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) v[static_cast<size_t>(r) * width + c] = f(c, r);
  return v;
}

// A progress host that records the calls and asks to stop once `stopAfterSteps` steps were made
// (never when negative). Installed for its lifetime.
class ScriptedProgress {
 public:
  explicit ScriptedProgress(int stopAfterSteps = -1) : stopAfter_(stopAfterSteps) {
    QuelClearStopRequest();
    QuelProgressHandler h{};
    h.context = this;
    h.start = [](void* c) { static_cast<ScriptedProgress*>(c)->events.push_back("start"); };
    h.caption = [](void* c, int which, const char* text) {
      static_cast<ScriptedProgress*>(c)->events.push_back(std::string(which ? "sub:" : "main:") +
                                                          text);
    };
    h.range = [](void* c, int lower, int upper) {
      static_cast<ScriptedProgress*>(c)->events.push_back("range:" + std::to_string(lower) + "-" +
                                                          std::to_string(upper));
    };
    h.position = [](void* c, int) { ++static_cast<ScriptedProgress*>(c)->steps; };
    h.isStopRequested = [](void* c) -> int32_t {
      auto* self = static_cast<ScriptedProgress*>(c);
      ++self->polls;
      return self->stopAfter_ >= 0 && self->steps >= self->stopAfter_;
    };
    h.end = [](void* c) { static_cast<ScriptedProgress*>(c)->events.push_back("end"); };
    QuelSetProgressHandler(&h);
  }
  ~ScriptedProgress() {
    QuelSetProgressHandler(nullptr);
    QuelClearStopRequest();
  }
  ScriptedProgress(const ScriptedProgress&) = delete;
  ScriptedProgress& operator=(const ScriptedProgress&) = delete;

  std::vector<std::string> events;
  int steps = 0;
  int polls = 0;

 private:
  int stopAfter_;
};

}  // namespace native_test
