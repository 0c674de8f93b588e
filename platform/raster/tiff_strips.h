// The strip table of a TIFF's first image, read from its directory in one go: where every strip
// lies and how long it is. GDAL hands these out one strip per metadata query, each query
// formatting and parsing text, which costs more than the raw read of the strip it locates.
#pragma once

#include <cstdint>
#include <vector>

namespace quel::raster {

struct StripTable {
  std::vector<int64_t> offsets, sizes;  // one per strip, as the StripOffsets/StripByteCounts
};

// Reads the table of the first directory of the classic or big TIFF open as `fd`, which must
// list `strips` strips (so that a damaged count allocates nothing). False where the file is not
// a TIFF in the machine's byte order or the directory lacks either tag or lists another number;
// the caller then asks GDAL strip by strip.
bool ReadStripTable(int fd, uint64_t strips, StripTable& table);

}  // namespace quel::raster
