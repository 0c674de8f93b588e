/*
 * Writes small fixture rasters and reads them back as doubles. CreateRaster does the writing,
 * WriteRasterFile closes its result, and WriteRaster then reopens the file with the requested
 * access. Datasets travel as raw handles that the receiver must close, directly or through
 * Datasets. Failed writes are reported to the running test, whereas failed reads stay silent and
 * show as ok being false or as an empty vector.
 */
#include "support/raster_files.h"

#include <gtest/gtest.h>

namespace quel_test {

void* CreateRaster(const std::string& path, const Grid& grid, QVRSDataType type,
                   const Planes& planes, const RasterFormat& format) {
  // Widening before the multiplication keeps the cell count from overflowing int.
  const size_t cells = static_cast<size_t>(grid.width) * grid.height;
  for (size_t b = 0; b < planes.size(); ++b) {
    // Sizes are checked before the driver is asked for anything, so a wrong plane leaves no
    // half-made file. A single value stands for a constant band.
    if (planes[b].size() != cells && planes[b].size() != 1) {
      ADD_FAILURE() << "fixture " << path << ": band " << b + 1 << " has " << planes[b].size()
                    << " values for a " << grid.width << " x " << grid.height << " grid";
      return nullptr;
    }
  }
  std::vector<char*> options;
  // These pointers refer to the strings inside format.options, which must outlive the create call;
  // the null added below ends the list.
  for (const std::string& o : format.options) options.push_back(const_cast<char*>(o.c_str()));
  options.push_back(nullptr);
  void* driver = qvRSGetDriverByName(format.driver.c_str());
  void* ds = driver ? qvRSCreate(driver, path.c_str(), grid.width, grid.height,
                                 static_cast<int>(planes.size()), type,
                                 format.options.empty() ? nullptr : options.data(), nullptr)
                    : nullptr;
  if (!ds) {
    ADD_FAILURE() << "fixture " << path << " cannot be created as " << format.driver << ": "
                  << qvRSGetLastErrorMsg();
    return nullptr;
  }
  bool ok = true;
  // The call takes the lower-left corner and cells per unit, while Grid holds the upper-left
  // corner and units per cell. For UnitCells(3, 2) the top is 2, so the bottom is 2 - 2 * 1 = 0
  // and both scales are 1.
  if (grid.cellWidth != 0) {
    ok = qvRSSetNewDefaultGcpPoint(ds, grid.height, grid.width, grid.left,
                                   grid.top - grid.height * grid.cellHeight, 1.0 / grid.cellWidth,
                                   1.0 / grid.cellHeight) == 0;
  }
  std::vector<double> buffer;
  for (size_t b = 0; b < planes.size() && ok; ++b) {
    buffer = planes[b];
    // A one-value plane grows to the full grid, so {0} on 3 x 2 cells becomes six zeros; a full
    // plane keeps its size and values.
    buffer.resize(cells, planes[b].front());
    // Planes count from 0 and bands from 1. The buffer is declared as Float64 whatever type the
    // raster was created with.
    ok = qvRSRasterIO(qvRSGetRasterBand(ds, static_cast<int>(b) + 1), QVRS_Write, 0, 0, grid.width,
                      grid.height, buffer.data(), grid.width, grid.height, QVRS_Float64, 0, 0) == 0;
  }
  if (!ok) {
    ADD_FAILURE() << "fixture " << path << " cannot be written: " << qvRSGetLastErrorMsg();
    qvRSClose(ds);
    return nullptr;
  }
  return ds;
}

bool WriteRasterFile(const std::string& path, const Grid& grid, QVRSDataType type,
                     const Planes& planes, const RasterFormat& format) {
  void* ds = CreateRaster(path, grid, type, planes, format);
  if (!ds) return false;
  qvRSClose(ds);
  return true;
}

void* WriteRaster(const std::string& path, const Grid& grid, QVRSDataType type,
                  const Planes& planes, QVRSAccess access, const RasterFormat& format) {
  if (!WriteRasterFile(path, grid, type, planes, format)) return nullptr;
  void* opened = qvRSOpen(path.c_str(), access, nullptr);
  if (!opened) ADD_FAILURE() << "fixture " << path << " cannot be opened again";
  return opened;
}

RasterContent ReadRaster(const std::string& path, int band) {
  RasterContent out;
  void* ds = qvRSOpen(path.c_str(), QVRS_ReadOnly, nullptr);
  if (!ds) return out;
  out.width = qvRSGetRasterXSize(ds);
  out.height = qvRSGetRasterYSize(ds);
  out.bands = qvRSGetRasterCount(ds);
  const char* driver = qvRSGetDatasetDriverName(ds);
  // A null name becomes "", since a std::string must not be built from a null pointer.
  out.driver = driver ? driver : "";
  const char* wkt = qvRSGetProjectionRef(ds);
  out.projection = wkt ? wkt : "";
  qvRSGetGeoTransform(ds, out.transform);
  void* b = qvRSGetRasterBand(ds, band);
  // When the band is missing, size, driver and georeference are still filled in, but ok stays
  // false.
  if (b) {
    out.type = qvRSGetRasterDataType(b);
    out.values = ReadBand(ds, band);
    out.ok = !out.values.empty();
  }
  qvRSClose(ds);
  return out;
}

std::vector<double> ReadBand(void* dataset, int band) {
  const int w = qvRSGetRasterXSize(dataset);
  const int h = qvRSGetRasterYSize(dataset);
  std::vector<double> values(static_cast<size_t>(w) * h);
  if (qvRSRasterIO(qvRSGetRasterBand(dataset, band), QVRS_Read, 0, 0, w, h, values.data(), w, h,
                   QVRS_Float64, 0, 0) != 0) {
    values.clear();
  }
  return values;
}

std::vector<double> ReadBand(const std::string& path, int band) {
  return ReadRaster(path, band).values;
}

Datasets::~Datasets() {
  for (void* d : list) {
    if (d) qvRSClose(d);
  }
}

}  // namespace quel_test
