/*
 * Both counts snap the ratio to a near integer, round it, then range-check it, with NaN carrying
 * "no grid" through to 0.
 */
#include "products/native/grid_count.h"

#include <climits>
#include <cmath>

namespace quel {
namespace {

// The ratio, or the integer it lies within kCellTolerance of; NaN when there is no ratio.
double SnappedRatio(double span, double cell) {
  if (!std::isfinite(span) || !std::isfinite(cell) || cell <= 0.0) return NAN;
  const double ratio = span / cell;
  const double nearest = std::round(ratio);
  return std::fabs(ratio - nearest) <= kCellTolerance ? nearest : ratio;
}

int ToCount(double whole) {
  // Negated so that NaN is caught too; `whole < 1.0` would let it reach the undefined cast.
  if (!(whole >= 1.0) || whole > static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(whole);
}

}  // namespace

int CountCellsDown(double span, double cell) { return ToCount(std::floor(SnappedRatio(span, cell))); }

// 10.0000001 cells snap to 10 before the ceiling, while 10.2 give 11.
int CountCellsUp(double span, double cell) { return ToCount(std::ceil(SnappedRatio(span, cell))); }

int CellIndexFromFraction(double fraction) {
  const double shifted = std::floor(fraction + kCellTolerance);
  // Starting one above INT_MIN keeps that value for outside alone.
  if (!std::isfinite(shifted) || shifted < static_cast<double>(INT_MIN) + 1.0 ||
      shifted > static_cast<double>(INT_MAX)) {
    return INT_MIN;
  }
  return static_cast<int>(shifted);
}

double SnapNearZero(double fraction) {
  // NaN fails both comparisons and is returned as it came.
  return (fraction < 0.0 && fraction > -kCellTolerance) ? 0.0 : fraction;
}

}  // namespace quel
