// What a Level-1B count means: a scaled integer inside the file's valid range, the fill, or one
// of the codes above 32767 (65533: a saturated detector). With -ksat the saturated code is
// carried beside the values and put back into the gridded layer after resampling, from the cell's
// nearest swath pixel, so that no kernel blends it into a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/swath2grid/gridder.h"
#include "tools/swath2grid/output_cells.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {

// The saturated-detector code of the Level-1B format, kept as is in the output with -ksat
// (Float32 outputs hold 65533.0).
constexpr uint16_t kSaturatedCount = 65533;

// The numbers of an attribute as GDAL gives it ("0, 32767", "1.5,2"), up to the first piece
// that is no number.
std::vector<double> AttributeNumbers(const char* text);

// The scaled integers of an SDS, from its valid_range and _FillValue attributes. Counts above
// 32767 are codes whatever the attributes say.
struct ValidCounts {
  uint16_t low = 0, high = 32767;
  bool has_fill = true;
  uint16_t fill = 65535;
  bool Valid(uint16_t c) const {
    return c >= low && c <= high && c <= 32767 && !(has_fill && c == fill);
  }
};

// Reads the two attributes ("0, 32767", "65535" as GDAL gives them); a missing or unreadable
// attribute leaves the format's default. Throws RunError for a range that holds no count.
ValidCounts ValidCountsOf(const char* valid_range, const char* fill_value, const std::string& sds);

// Swath pixel whose value a cell's kernel takes when it takes one pixel: the nearest one of the
// cell's scan. `cell` must be mapped (map.scan[cell] >= 0).
size_t NearestPixel(const CellMap& map, size_t cell, int lines_per_scan, int columns);

// Cells whose nearest swath pixel is flagged in `saturated` (one byte per swath pixel) get
// kSaturatedCount: in `counts` when it is given, else in `values` (the strip of `map` in
// `layout`).
void PutSaturated(const CellMap& map, const std::vector<uint8_t>& saturated, int lines_per_scan,
                  int columns, const TileLayout& layout, float* values, uint16_t* counts,
                  WorkerPool& pool);

}  // namespace swath2grid
