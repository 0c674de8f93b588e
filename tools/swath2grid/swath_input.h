// Reading a Level-1B file and its geolocation through GDAL's HDF4 driver.
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/granule_platform.h"
#include "tools/swath2grid/options.h"

namespace swath2grid {

// One output layer: a band of an SDS.
struct LayerSource {
  std::string sds;
  int band = 0;             // 1-based inside the SDS
  std::string label;        // "1", "13lo", ... from the SDS's band_names
  int band_number = 0;      // MODIS band (13 for 13lo and 13hi); 0 for an unknown label
  bool reflective = false;  // has reflectance scales
  double reflectance_scale = 0.0, reflectance_offset = 0.0;
  double radiance_scale = 0.0, radiance_offset = 0.0;
  ValidCounts valid;        // from the SDS's valid_range and _FillValue
};

class SwathInput {
 public:
  // Opens both files, resolves the -sds list and checks the dimensions. Throws RunError.
  explicit SwathInput(const Options& options);

  int factor() const { return factor_; }        // 1, 2 or 4 pixels per 1 km pixel
  int lines() const { return lines_; }          // at the file's resolution
  int columns() const { return columns_; }
  int geo_lines() const { return geo_lines_; }  // at 1 km
  int geo_columns() const { return geo_columns_; }
  // Aqua's emissive constants apply (the platform is known when an emissive layer is
  // converted to physical values).
  bool aqua() const { return platform_.known && platform_.platform == quel::modis::Platform::Aqua; }
  const GranulePlatform& platform() const { return platform_; }
  const std::vector<LayerSource>& layers() const { return layers_; }

  // 1 km geolocation in degrees; NaN where the file holds fill.
  const std::vector<double>& latitude() const { return latitude_; }
  const std::vector<double>& longitude() const { return longitude_; }
  // 1 km solar zenith in degrees (NaN for fill); read on first use.
  std::vector<double> SolarZenith() const;

  // Lines a read takes at a time, as the file's blocks hold them (all lines when the blocks are
  // not whole lines).
  int BlockLines() const;
  // Raw counts of lines [first, first + lines) of one layer into `counts`, lines x columns() of
  // them. Throws RunError.
  void ReadLines(const LayerSource& layer, int first, int lines, uint16_t* counts) const;

 private:
  GDALDataset* Sds(const std::string& name) const;

  int factor_ = 1, lines_ = 0, columns_ = 0, geo_lines_ = 0, geo_columns_ = 0;
  GranulePlatform platform_;
  std::vector<LayerSource> layers_;
  std::vector<double> latitude_, longitude_;
  std::string geo_zenith_;
  std::vector<std::pair<std::string, GDALDatasetUniquePtr>> open_;
};

}  // namespace swath2grid
