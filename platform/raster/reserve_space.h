// Reserves the disk blocks of a new raster's samples before they are written, so that the
// writes land in allocated space instead of each reserving its pages as it goes.
#pragma once

#include <cpl_port.h>

class GDALDataset;

namespace quel::raster {

// For a GeoTIFF just created at `path` with `creationOptions` that neither compress nor allow
// a sparse file: the file's blocks for every sample are allocated without changing its size or
// contents. Nothing happens (and nothing is reported) where the file system does not allow it.
void ReserveSampleSpace(GDALDataset& ds, const char* path, CSLConstList creationOptions);

}  // namespace quel::raster
