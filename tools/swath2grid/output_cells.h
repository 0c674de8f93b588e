// A cell's value as the output stores it, in either type of output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace swath2grid {

// Cells no swath pixel reaches, and fill or saturated pixels, in either output type.
constexpr double kFillOut = 65535.0;

// The output's blocks: square tiles of this many cells a side.
constexpr int kTileCells = 256;

// Where a cell of a strip of kTileCells rows lies in its layer's buffer: the strip's tiles one
// after the other, each tile's rows packed and padded to kTileCells, as the file stores them, so
// that each tile goes to the file as it is.
struct TileLayout {
  int width = 0;  // cells per row of the grid

  int tiles() const { return (width + kTileCells - 1) / kTileCells; }
  size_t cells() const { return static_cast<size_t>(tiles()) * kTileCells * kTileCells; }
  size_t Index(int row, int x) const {
    return (static_cast<size_t>(x / kTileCells) * kTileCells + row) * kTileCells + x % kTileCells;
  }
};

// A resampled count (NaN for fill): rounded half away from zero into 0..32767 (the same as
// lround for these non-negative values, without the library call). Function objects rather than
// functions, so that the loops calling them inline them.
struct OutputCount {
  uint16_t operator()(float v) const {
    if (std::isnan(v)) return static_cast<uint16_t>(kFillOut);
    return static_cast<uint16_t>(static_cast<double>(std::clamp(v, 0.0f, 32767.0f)) + 0.5);
  }
};

// A resampled physical value (NaN for fill).
struct OutputPhysical {
  float operator()(float v) const { return std::isnan(v) ? static_cast<float>(kFillOut) : v; }
};

}  // namespace swath2grid
