// The demo's index.html: every product with its quicklook, units and statistics.
#pragma once

#include <string>
#include <vector>

#include "tools/quelmodis/demo_quicklook.h"

namespace quel::cli {

struct IndexEntry {
  std::string tag;  // filing tag (NDVI, LST1, ...)
  Quicklook look;
};

struct IndexRow {  // one line of the batch summary
  std::string step;
  int images = 0, written = 0;
  double seconds = 0.0;
};

// Paths in the page are made relative to the folder of `path`.
bool WriteIndexHtml(const std::string& path, const std::string& granule,
                    const std::vector<IndexRow>& steps, const std::vector<IndexEntry>& entries,
                    std::string* error);

}  // namespace quel::cli
