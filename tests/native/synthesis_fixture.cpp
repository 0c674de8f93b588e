/*
 * Gives tests one-band rasters on disk and a log of the progress calls a run makes. MakeRaster
 * writes a file, closes it and hands back a new read-only handle, which Datasets can hold and
 * close; ReadRaster opens a result by path and copies it into plain memory. ProgressRecorder is
 * the installed progress handler for its whole lifetime, so it must be built before the run it
 * watches and outlive it.
 */
#include "native/synthesis_fixture.h"

#include <gtest/gtest.h>

#include "quelRasterData.h"

namespace quel_test {

void* MakeRaster(const std::string& path, const Grid& g, const std::vector<double>& values,
                 QVRSDataType type, const char* driver_name) {
  // Checked first because the write below takes width * height values from the buffer and would
  // read past the end of a shorter one.
  if (values.size() != static_cast<size_t>(g.width) * g.height) {
    ADD_FAILURE() << "fixture " << path << ": " << values.size() << " values for a " << g.width
                  << " x " << g.height << " grid";
    return nullptr;
  }
  void* driver = qvRSGetDriverByName(driver_name);
  void* ds = driver ? qvRSCreate(driver, path.c_str(), g.width, g.height, 1, type, nullptr, nullptr)
                    : nullptr;
  if (!ds) {
    ADD_FAILURE() << "fixture " << path << " cannot be created";
    return nullptr;
  }
  // The call takes the lower edge and cells per unit: top 0.3 with 3 rows of 0.1 gives a bottom of
  // 0.0 and 10 cells per unit.
  qvRSSetNewDefaultGcpPoint(ds, g.height, g.width, g.left, g.top - g.height * g.cell_height,
                            1.0 / g.cell_width, 1.0 / g.cell_height);
  std::vector<double> copy(values);
  qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Write, 0, 0, g.width, g.height, copy.data(), g.width,
               g.height, QVRS_Float64, 0, 0);
  qvRSClose(ds);
  void* opened = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!opened) ADD_FAILURE() << "fixture " << path << " cannot be reopened";
  return opened;
}

RasterContents ReadRaster(const std::string& path) {
  RasterContents r;
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!ds) return r;
  r.opened = true;
  r.width = qvRSGetRasterXSize(ds);
  r.height = qvRSGetRasterYSize(ds);
  void* band = qvRSGetRasterBand(ds, 1);
  r.type = qvRSGetRasterDataType(band);
  const char* driver = qvRSGetDatasetDriverName(ds);
  r.driver = driver ? driver : "";
  qvRSGetGeoTransform(ds, r.geo_transform);
  r.values.assign(static_cast<size_t>(r.width) * r.height, 0.0);
  qvRSRasterIO(band, QVRS_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height,
               QVRS_Float64, 0, 0);
  qvRSClose(ds);
  return r;
}

Datasets::~Datasets() {
  for (void* d : list) {
    if (d) qvRSClose(d);
  }
}

namespace {

ProgressRecorder* Self(void* context) { return static_cast<ProgressRecorder*>(context); }

}  // namespace

ProgressRecorder::ProgressRecorder(int stop) : stop_at(stop) {
  QuelClearStopRequest();
  QuelProgressHandler h{};
  h.context = this;
  h.start = [](void* c) { Self(c)->events.push_back("start"); };
  h.caption = [](void* c, int which, const char* text) {
    Self(c)->events.push_back(std::string(which == 0 ? "main:" : "sub:") + text);
  };
  h.range = [](void* c, int lo, int hi) {
    Self(c)->events.push_back("range:" + std::to_string(lo) + "," + std::to_string(hi));
  };
  h.position = [](void* c, int pos) { Self(c)->events.push_back("pos:" + std::to_string(pos)); };
  h.isStopRequested = [](void* c) -> int32_t {
    ProgressRecorder* r = Self(c);
    r->events.push_back("poll");
    ++r->polls;
    // With stop_at 2 the first poll answers 0, the second and later ones 1; polls is raised
    // beforehand, so it counts from 1.
    return r->stop_at > 0 && r->polls >= r->stop_at ? 1 : 0;
  };
  h.end = [](void* c) { Self(c)->events.push_back("end"); };
  QuelSetProgressHandler(&h);
}

ProgressRecorder::~ProgressRecorder() {
  // Uninstalled before the object goes, as the handler's context points at it.
  QuelSetProgressHandler(nullptr);
  QuelClearStopRequest();
}

std::vector<std::string> ProgressRecorder::Of(const std::string& kind) const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    // The colon keeps a kind from matching a longer word that starts with it; bare events such as
    // "poll" match by equality.
    if (e == kind || e.compare(0, kind.size() + 1, kind + ":") == 0) out.push_back(e);
  }
  return out;
}

}  // namespace quel_test
