// What a demo batch needs beside the granule: the batch settings file (fitted to the gridded
// sample's layer positions and physical units), the LAI look-up table, the logging properties
// and a land-cover raster over the gridded extent.
#pragma once

#include <string>

#include "tools/quelmodis/sample_granule.h"

namespace quel::cli {

// Writes a whole file (created or truncated); false with a message in *error.
bool WriteText(const std::string& path, const std::string& text, std::string* error);

// Layer position (1-based) of a MODIS band label ("1".."36", "13lo" ...) in a gridded image of
// the resolution (0 1KM, 1 HKM, 2 QKM) made with the full default SDS list; 0 when absent.
int GriddedLayerOf(int resolution, const std::string& label);

// The batch settings file: production sections with PHYC=1 (reflectance x 1000, kelvin x 1000),
// every step's resolutions, and every product's sections with layer positions, 0.001 scales,
// output types and masking on.
bool WriteDemoSettings(const std::string& path, const std::string& landCoverPath,
                       std::string* error);

// A 20 x 7 look-up table: one row per NDVI twentieth, column 0 the row's lower NDVI, columns
// 1-6 the leaf area index of land-cover classes 1-6.
bool WriteDemoLookUpTable(const std::string& path, std::string* error);

// A logging configuration with a console appender and a file appender F1.
bool WriteDemoLogProperties(const std::string& path, std::string* error);

// Land cover (classes 1-6, byte) on the 1 km Albers grid of the default production settings,
// painted from the sample's own surfaces so that forests, crops and shrubs fall where the
// granule shows them; covers the granule's footprint with a margin.
bool WriteDemoLandCover(const std::string& path, const quel::sample::SampleOptions& options,
                        std::string* error);

// Albers equal-area conic on GRS 1980 with the default parameters (parallels 25 and 47 N,
// central meridian 105 E, origin 0 N): longitude/latitude degrees -> metres.
void DemoAlbers(double lon, double lat, double* x, double* y);

}  // namespace quel::cli
