// The demo's index.html: every quicklook with its units and the summary the CLI printed.
#pragma once

#include <string>
#include <vector>

#include "tools/quelmodis/demo_quicklook.h"

namespace quel::cli {

struct IndexRow {  // one line of the batch summary
  std::string step;
  int images = 0, written = 0;
  double seconds = 0.0;
};

// Paths in the page are made relative to the folder of `path`.
bool WriteIndexHtml(const std::string& path, const std::string& granule,
                    const std::vector<IndexRow>& steps, const std::vector<Quicklook>& looks,
                    std::string* error);

}  // namespace quel::cli
