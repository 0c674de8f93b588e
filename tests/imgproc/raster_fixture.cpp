/*
 * Creates small GeoTIFFs from a function of band, column and row, and reads one back into plain
 * memory for comparison. Writing goes row by row as doubles, closes the file and hands back a
 * fresh read-only handle, which the caller must close. Reading closes its own handle and keeps
 * only the samples of band 1.
 */
#include "imgproc/raster_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quel_test {

void* WriteRaster(const std::string& path, const GridSpec& grid, const CellValue& value) {
  void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path.c_str(), grid.width, grid.height,
                        grid.bands, grid.type, nullptr, nullptr);
  if (!ds) {
    ADD_FAILURE() << "cannot create " << path;
    return nullptr;
  }
  if (grid.cell > 0) {
    // The call takes cells per unit, so a cell of 0.5 passes 2; a size of 0 must not get here.
    qvRSSetNewDefaultGcpPoint(ds, grid.height, grid.width, grid.xmin, grid.ymin, 1.0 / grid.cell,
                              1.0 / grid.cell);
  }
  std::vector<double> row(grid.width);
  for (int b = 1; b <= grid.bands; ++b) {
    for (int r = 0; r < grid.height; ++r) {
      for (int c = 0; c < grid.width; ++c) row[c] = value(b, c, r);
      // EXPECT is used because ASSERT cannot return from a non-void function.
      EXPECT_EQ(0, qvRSRasterIO(qvRSGetRasterBand(ds, b), QVRS_Write, 0, r, grid.width, 1,
                                row.data(), grid.width, 1, QVRS_Float64, 0, 0));
    }
  }
  qvRSClose(ds);
  void* opened = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!opened) ADD_FAILURE() << "cannot reopen " << path;
  return opened;
}

RasterContent ReadRaster(const std::string& path) {
  RasterContent out;
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  // The result's ok is still false here, so callers must check it before using the values.
  if (!ds) return out;
  out.width = qvRSGetRasterXSize(ds);
  out.height = qvRSGetRasterYSize(ds);
  out.bands = qvRSGetRasterCount(ds);
  out.type = qvRSGetDatasetType(ds);
  qvRSGetGeoTransform(ds, out.transform);
  const char* wkt = qvRSGetProjectionRef(ds);
  out.projection = wkt ? wkt : "";
  out.values.resize(static_cast<size_t>(out.width) * out.height);
  out.ok = qvRSRasterIO(qvRSGetRasterBand(ds, 1), QVRS_Read, 0, 0, out.width, out.height,
                        out.values.data(), out.width, out.height, QVRS_Float64, 0, 0) == 0;
  qvRSClose(ds);
  return out;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace quel_test
