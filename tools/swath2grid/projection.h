// Output spatial reference from GCTP projection, parameter and spheroid codes.
#pragma once

#include <ogr_spatialref.h>

#include "tools/swath2grid/options.h"

namespace swath2grid {

// Builds the output SRS. `centre` (longitude, latitude of the swath) picks the UTM zone when
// the parameters name no point. Throws UsageError for parameters it cannot express.
OGRSpatialReference OutputSrs(const Options& options, const LonLat& centre);

}  // namespace swath2grid
