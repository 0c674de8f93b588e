// How much memory a run's output grid may take. Without a bound, one stray geolocation value or a
// world-sized window asks for tens of gigabytes and ends in an allocation failure (or in the
// system's out-of-memory killer); with it, such a run is refused before anything is allocated.
#pragma once

#include <cstddef>
#include <string>

namespace swath2grid {

// The measure of a grid: its layers (layers x sample bytes per cell) and this much per cell, what
// the grid would take held whole. The gridding holds strips of rows only, so a run takes far
// less; the measure bounds the output's size (and its time), and keeps its established figures.
constexpr double kWorkingBytesPerCell = 32.0;

// The default: a full granule at 250 m (about 10700 x 9600 cells, 3.7 GB) fits with room for a
// swath lying diagonally in the projection.
constexpr double kDefaultGridBudgetMb = 8192.0;

struct GridBudget {
  double bytes = kDefaultGridBudgetMb * 1024.0 * 1024.0;
  std::string origin = "the default; SWATH2GRID_MAX_GRID_MB sets it";  // for the message
};

// SWATH2GRID_MAX_GRID_MB (a whole number of megabytes) when set, else the default. Throws
// UsageError for a malformed value.
GridBudget RunGridBudget();

// Throws RunError, naming the size asked and the budget, when a grid of width x height cells
// with `layers` layers of `sample_bytes` would not fit, or has a side no raster can have.
void CheckGridSize(double width, double height, int layers, int sample_bytes,
                   const GridBudget& budget);

}  // namespace swath2grid
