// Reading what GDAL's own gdalinfo -json says about a raster, as a GIS client sees it, and the
// statistics a product's valid cells should have.
#pragma once

#include <string>
#include <vector>

namespace quel_test {

// gdalinfo found on PATH, as a user would run it.
std::string Gdalinfo();

// The first number after "key": (quoted or not) in the JSON; NaN when absent.
double JsonNumber(const std::string& json, const std::string& key);
// The first quoted text after "key":; "" when absent.
std::string JsonText(const std::string& json, const std::string& key);
// The "categories" list, in order ("" for an unnamed value); empty when there is none.
std::vector<std::string> Categories(const std::string& json);

struct ValidStatistics {
  double min = 0;
  double max = 0;
  double mean = 0;
  int valid = 0;
};
// Statistics of the cells that are neither NaN nor within 1e-6 of one of `codes`.
ValidStatistics ValidCells(const std::vector<double>& values, const std::vector<double>& codes);

}  // namespace quel_test
