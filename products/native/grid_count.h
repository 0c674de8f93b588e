// Counting cells of a grid and turning fractional cell positions into indices.
//
// Extents and cell sizes come from geotransforms and settings files, so extent / cell size is
// often N +- 1e-10 rather than N: plain truncation then loses a column and rounding up adds one.
// Likewise a pixel -> map -> pixel round trip gives 0.99999999999954 for 1 and -4.5e-13 for 0.
// Every place that counts cells or indexes a cell from a fractional position goes through here.
#pragma once

namespace quel {

// Tolerance, in cells, under which a ratio or a fractional position counts as a whole number.
constexpr double kCellTolerance = 1e-6;

// span / cell rounded down, a ratio within kCellTolerance of an integer being that integer.
// 0 when the result is not a positive count that fits an int (non-finite, cell <= 0, span <= 0).
int CountCellsDown(double span, double cell);

// span / cell rounded up, with the same tolerance and the same 0 for no grid.
int CountCellsUp(double span, double cell);

// Cell index of a fractional cell position: kCellTolerance is added before taking the integer
// part, so -1e-6 < f < 0 is cell 0 and 0.9999999 is cell 1. Positions further below 0 give a
// negative index (outside), never cell 0. Non-finite or huge positions give INT_MIN (outside).
int CellIndexFromFraction(double fraction);

// A fractional position with the round-trip error near 0 removed: -1e-6 < f < 0 gives 0, anything
// else is returned unchanged. For tests of the form "x < 0 is outside".
double SnapNearZero(double fraction);

}  // namespace quel
