// Quicklooks of filed products: statistics of band 1 and a PNG with a colour ramp per product,
// a legend bar with tick labels, the product's units and fixed colours for the special values
// 253 (no data), 254 (water) and 255 (cloud).
#pragma once

#include <cstdint>
#include <string>

namespace quel::cli {

struct ProductStatistics {
  int64_t cells = 0;
  int64_t valid = 0;   // finite and not one of the special values
  int64_t noData = 0;  // 253
  int64_t water = 0;   // 254
  int64_t cloud = 0;   // 255
  int64_t notFinite = 0;
  double min = 0.0, max = 0.0, mean = 0.0;
};

// How a product is drawn: by its filing tag (NDVI, LST1, CLOUDWATER, ...).
struct ProductLook {
  const char* tag;
  const char* title;
  const char* units;
  int ramp;          // index of the colour ramp
  double low, high;  // fixed legend range; low == high: from the data (2nd-98th percentile)
  bool classes;      // a class raster (the cloud and water mask): no ramp
};

// A number with a fixed count of decimals, in the C form whatever the locale.
std::string FormatFixed(double v, int decimals);

const ProductLook& LookOfTag(const std::string& tag);

struct Quicklook {
  std::string raster;
  std::string png;
  int columns = 0, rows = 0;
  ProductStatistics stats;
  double legendLow = 0.0, legendHigh = 0.0;
};

// Reads band 1 of `raster`, computes its statistics and writes `png` (at most about 900 x 700
// image pixels). False with a message when the raster cannot be read or the PNG written.
bool MakeQuicklook(const std::string& raster, const std::string& tag, const std::string& png,
                   Quicklook* result, std::string* error);

}  // namespace quel::cli
