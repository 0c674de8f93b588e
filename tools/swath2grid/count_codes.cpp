/*
 * Turns an SDS's attribute text into the range and fill that separate values from codes, and
 * writes the saturation code into a gridded strip. ValidCountsOf reads both attributes through
 * AttributeNumbers. PutSaturated needs a finished cell map and must follow resampling, because it
 * overwrites cells.
 */
#include "tools/swath2grid/count_codes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "tools/swath2grid/options.h"

namespace swath2grid {
namespace {

uint16_t ToCount(double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)); }

}  // namespace

// from_chars skips no blanks, so separators are passed over first. A failed or out-of-range number
// ends the list but keeps those before it; null text gives an empty list.
std::vector<double> AttributeNumbers(const char* text) {
  std::vector<double> out;
  const std::string t = text ? text : "";
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
    if (i >= t.size()) break;
    double v = 0.0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc()) break;
    out.push_back(v);
    i = static_cast<size_t>(r.ptr - t.data());
  }
  return out;
}

ValidCounts ValidCountsOf(const char* valid_range, const char* fill_value, const std::string& sds) {
  ValidCounts v;
  const std::vector<double> range = AttributeNumbers(valid_range);
  if (range.size() == 2 && std::isfinite(range[0]) && std::isfinite(range[1])) {
    if (range[0] > range[1] || range[1] < 0.0 || range[0] > 32767.0)
      throw RunError("SDS " + sds + ": valid_range " + valid_range + " holds no scaled integer");
    // Rounded inwards so that only whole counts inside the range pass: "0.5, 100.7" gives 1 to
    // 100.
    v.low = ToCount(std::ceil(range[0]));
    v.high = ToCount(std::floor(range[1]));
  }
  // A fill that is not one whole number within 16 bits, such as "-1", leaves 65535.
  const std::vector<double> fill = AttributeNumbers(fill_value);
  if (fill.size() == 1 && fill[0] >= 0.0 && fill[0] <= 65535.0 && fill[0] == std::trunc(fill[0]))
    v.fill = static_cast<uint16_t>(fill[0]);
  return v;
}

size_t NearestPixel(const CellMap& map, size_t cell, int lines_per_scan, int columns) {
  // The rounding of the kernels' nearest pixel (gridder.cpp): the two must agree.
  const int ln = std::clamp(static_cast<int>(std::lround(map.line[cell])), 0, lines_per_scan - 1);
  const int sn = std::clamp(static_cast<int>(std::lround(map.sample[cell])), 0, columns - 1);
  return (static_cast<size_t>(map.scan[cell]) * lines_per_scan + ln) * columns + sn;
}

void PutSaturated(const CellMap& map, const std::vector<uint8_t>& saturated, int lines_per_scan,
                  int columns, const TileLayout& layout, float* values, uint16_t* counts,
                  WorkerPool& pool) {
  if (saturated.empty()) return;
  const bool as_counts = counts != nullptr;
  pool.ParallelFor(map.scan.size(), [&](size_t b, size_t e) {
    for (size_t cell = b; cell < e; ++cell) {
      // The scan test must come first: an unreached cell's line and sample are not cleared and may
      // be stale.
      if (map.scan[cell] < 0 || !saturated[NearestPixel(map, cell, lines_per_scan, columns)])
        continue;
      const size_t at = layout.Index(static_cast<int>(cell / layout.width),
                                     static_cast<int>(cell % layout.width));
      if (as_counts) {
        counts[at] = kSaturatedCount;
      } else {
        values[at] = static_cast<float>(kSaturatedCount);
      }
    }
  });
}

}  // namespace swath2grid
