// Statistics of a product's valid cells gathered while it is written block by block, so the
// output is not read back for them. The stored statistics add the cells in row-major order of
// the whole raster (their sums depend on it), so each block row is kept, in the output's sample
// type, until its last block is in.
#pragma once

#include <cstdint>

#include "products/product_codes.h"
#include "quelRasterData.h"

namespace quel {

class WrittenStatistics {
 public:
  WrittenStatistics() = default;
  ~WrittenStatistics();
  WrittenStatistics(const WrittenStatistics&) = delete;
  WrittenStatistics& operator=(const WrittenStatistics&) = delete;

  // Gathers for an output `columns` wide of `type`, written in block rows of at most `blockRows`
  // rows. False (nothing gathered: the statistics are then read back) when there is no room.
  bool Start(QVRSDataType type, int columns, int blockRows, const ProductCodes& codes);
  // The w x h values of a block starting at `column` of the current block row, as they are
  // written (converted to the output's type).
  void AddBlock(const double* values, int column, int w, int h);
  // After the last block of a block row of h rows.
  void EndBlockRow(int h);
  // The statistics for PrepareRasterStatistics; null when not gathering or a step failed.
  const QVRSValidStatistics* Result() const { return gathering_ ? &statistics_ : nullptr; }

 private:
  bool gathering_ = false;
  QVRSDataType type_ = QVRS_Unknown;
  int columns_ = 0;
  int bytes_ = 0;
  ProductCodes codes_{};
  void* strip_ = nullptr;  // from qvRSNewValueData
  QVRSValidStatistics statistics_{};
};

}  // namespace quel
