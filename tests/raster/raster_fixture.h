// Small helpers shared by the raster tests: the three drivers, file names, value patterns.
#pragma once

#include <string>
#include <vector>

#include "quelRasterData.h"

namespace raster_test {

struct DriverCase {
  const char* name;
  const char* extension;
};

inline const DriverCase kDrivers[] = {{"GTiff", ".tif"}, {"HFA", ".img"}, {"VELDORMSI", ".msi"}};

inline const QVRSDataType kTypes[] = {QVRS_Byte,  QVRS_UInt16,  QVRS_Int16,  QVRS_UInt32,
                                      QVRS_Int32, QVRS_Float32, QVRS_Float64};

inline void* Create(const std::string& driver, const std::string& path, int columns, int rows,
                    int bands, QVRSDataType type) {
  return qvRSCreate(qvRSGetDriverByName(driver.c_str()), path.c_str(), columns, rows, bands, type,
                    nullptr, nullptr);
}

// Distinct values that every type holds exactly, spread over most of its range, with fractions
// for the float types.
inline double PatternValue(QVRSDataType type, int band, int i) {
  const long k = (i * 7919L + band * 104729L) % 251;
  switch (type) {
    case QVRS_Byte: return double(k);
    case QVRS_UInt16: return double(k * 261);
    case QVRS_Int16: return double(k * 261 - 32768);
    case QVRS_UInt32: return double(k * 17111111L);
    case QVRS_Int32: return double(k * 17111111L - 2147483647L);
    default: return k * 1.25 - 150.5;
  }
}

inline std::vector<double> Pattern(QVRSDataType type, int band, int count) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) v[i] = PatternValue(type, band, i);
  return v;
}

inline std::string TypeName(QVRSDataType type) {
  static const char* const names[] = {"Unknown", "Byte",  "UInt16",  "Int16",
                                      "UInt32",  "Int32", "Float32", "Float64"};
  return names[type];
}

}  // namespace raster_test
