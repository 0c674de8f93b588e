// Stamping the cloud, water and no-data codes of a mask raster into a product raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "products/native/grid_count.h"
#include "quelTypes.h"

// The code a mask value stamps: the last enabled entry equal to the value cut toward zero.
// False when no enabled code matches (or the value is not a number).
namespace quel {
bool MaskCodeFor(double maskValue, const int32_t* codes, const int32_t* enabled, int32_t count,
                 double* code);
}  // namespace quel

namespace quel {

// The mask cell an image cell corner falls in: image cell -> map -> fractional mask cell, the
// same affine arithmetic as the raster library's coordinate mapping. A position outside the mask
// gives a negative or out-of-range index.
struct MaskCellMapping {
  double toMap[6];
  double toMask[6];

  int MaskColumn(int col, int row) const {
    const double x = toMap[0] + col * toMap[1] + row * toMap[2];
    const double y = toMap[3] + col * toMap[4] + row * toMap[5];
    return CellIndexFromFraction(toMask[0] + x * toMask[1] + y * toMask[2]);
  }
  int MaskRow(int col, int row) const {
    const double x = toMap[0] + col * toMap[1] + row * toMap[2];
    const double y = toMap[3] + col * toMap[4] + row * toMap[5];
    return CellIndexFromFraction(toMask[3] + x * toMask[4] + y * toMask[5]);
  }
  // North-up grids on both sides: the mask column depends on the image column alone and the
  // mask row on the image row alone. The rotation terms are then zero, so dropping them from the
  // sums above changes at most the sign of a zero, which no cell index sees.
  bool Separable() const;
};

// What a mask stamps into the rows of an image (or of a raster on the image's grid): the mask's
// cells, its mapping from the image's cells, and for north-up grids the stamps of each image
// row, each mask cell read once however many image cells fall in it.
class RowStamps {
 public:
  using Stamps = std::vector<std::pair<int, double>>;  // (column, code), in column order
  static constexpr size_t kMostWindowCodes = 127;  // distinct codes a mask may stamp

  RowStamps() = default;
  ~RowStamps();
  RowStamps(const RowStamps&) = delete;
  RowStamps& operator=(const RowStamps&) = delete;

  // 0, or a failure with its reason recorded: no geotransform on either raster, one on the mask
  // that cannot be inverted, the mask's cells cannot be opened.
  int32_t Open(void* image, void* mask, const int32_t* codes, const int32_t* enabled,
               int32_t count);
  const MaskCellMapping& Mapping() const { return map_; }
  bool Separable() const { return separable_; }
  void* MaskCells() const { return maskCells_; }
  int MaskWidth() const { return maskWidth_; }
  int MaskHeight() const { return maskHeight_; }
  // North-up grids only: the stamps of image row `row` (empty outside the mask); null when a
  // mask cell cannot be read (the reason is recorded).
  const Stamps* Of(int row);
  // North-up grids only: stamps `rows` whole rows of `width` cells of `type` (the image's width)
  // that start at image row `firstRow`, as the stamping pass would; false when a mask cell cannot
  // be read (the reason is recorded) or the rows are not the image's.
  bool StampRows(void* cells, QVRSDataType type, int firstRow, int width, int rows);
  // North-up grids only: stamps a window of `rows` rows of `width` values at image cell
  // (firstColumn, firstRow); false as StampRows.
  bool StampWindow(double* values, int firstColumn, int firstRow, int width, int rows);

 private:
  MaskCellMapping map_{};
  bool separable_ = false;
  void* maskCells_ = nullptr;
  bool layerOpen_ = false;
  int maskWidth_ = 0, maskHeight_ = 0;
  const int32_t* codes_ = nullptr;
  const int32_t* enabled_ = nullptr;
  int32_t count_ = 0;
  std::vector<int> maskCols_;  // the mask column of each image column
  Stamps stamps_;              // of mask row stampsRow_
  Stamps none_;
  int stampsRow_ = -1;
  QVRSDataType typedType_ = QVRS_Unknown;
  std::vector<unsigned char> typedCodes_;  // windowCodes_ as samples of typedType_
  // For windows: per mask row (read on first use), the code of each mask column as an index in
  // windowCodes_, -1 for none; so a window of any width reads each mask cell once in all.
  const std::vector<signed char>* MaskRowCodes(int maskRow);
  std::vector<std::vector<signed char>> maskRowCodes_;
  std::vector<bool> maskRowRead_;
  std::vector<double> windowCodes_;
  int maskColumnFirst_ = INT32_MAX, maskColumnLast_ = -1;  // the mask columns an image one is in
};

}  // namespace quel
