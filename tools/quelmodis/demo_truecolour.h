// Quicklooks of the gridded images: true colour from bands 1, 4, 3 (red, green, blue) when the
// image has them, else a false colour of bands 2, 1, 1 (near infrared as red: the 250 m image's
// two bands), each band stretched between the 2nd and 98th percentiles of the swath's cells,
// with the swath's outline (the boundary between the fill 65535 and data) drawn.
#pragma once

#include <string>

#include "tools/quelmodis/demo_quicklook.h"

namespace quel::cli {

bool MakeTrueColourQuicklook(const std::string& raster, const std::string& png, Quicklook* result,
                             std::string* error);

}  // namespace quel::cli
