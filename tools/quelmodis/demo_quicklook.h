// Quicklooks of filed products: a PNG per raster with its colour ramp or class colours, a legend
// in the product's units, the code colours and a scale bar, and the summary the CLI prints and
// index.html lists (statistics of the valid cells, or class counts for the cloud and water mask).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quel::cli {

// One "name value" pair of a quicklook's summary, in the order printed.
using SummaryField = std::pair<std::string, std::string>;

struct Quicklook {
  std::string raster;
  std::string png;
  std::string title, units;
  int columns = 0, rows = 0;
  std::vector<SummaryField> summary;
};

// "N (P%)": a count and its share of `total` cells.
std::string CountAndShare(int64_t count, int64_t total);
// The summary as one line: "name value  name value ...".
std::string SummaryLine(const Quicklook& look);

// Band `band` of an open raster as doubles; false when it cannot be read.
bool ReadRasterBand(void* dataset, int band, std::vector<double>* values);
// Metres per cell along x from the raster's geotransform (0 when it has none).
double MetresPerCell(void* dataset);

// Reads band 1 of the product `raster` filed under `tag` (NDVI, LST1, CLOUDWATER, ...),
// summarises it and writes `png`. False with a message when the raster cannot be read or the
// PNG written.
bool MakeQuicklook(const std::string& raster, const std::string& tag, const std::string& png,
                   Quicklook* result, std::string* error);

}  // namespace quel::cli
