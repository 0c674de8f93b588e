// Statistics of a product's valid cells gathered while it is written block by block, so the
// output is not read back for them. The stored statistics add the cells in row-major order of
// the whole raster (their sums depend on it), so each block row is kept, in the output's sample
// type, until its last block is in. The kept block row is also what is written: each block is
// converted to the output's type once.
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
  // Whether Start succeeded: blocks are then kept, and may be written from BlockCells.
  bool Keeping() const { return keeping_; }
  // Converts the w x h values of a block starting at `column` of block row `blockRow` to the
  // output's type and keeps them. Two block rows are kept in turn, so the blocks of one block
  // row may be added on one thread while the previous one is ended on another. False when not
  // keeping or the conversion failed.
  bool AddBlock(const double* values, int blockRow, int column, int w, int h);
  // The kept samples of the block at `column` of `blockRow`, RowBytes() from one row to the
  // next: filled by AddBlock, or directly by a caller that has them in the output's type.
  unsigned char* BlockCells(int blockRow, int column) const;
  int64_t RowBytes() const { return static_cast<int64_t>(columns_) * bytes_; }
  // After the last block of block row `blockRow`, of h rows.
  void EndBlockRow(int blockRow, int h);
  // The statistics for PrepareRasterStatistics; null when not gathering or a step failed.
  const QVRSValidStatistics* Result() const { return keeping_ && !failed_ ? &statistics_ : nullptr; }

 private:
  unsigned char* Strip(int blockRow) const {
    return static_cast<unsigned char*>(strips_[blockRow % 2]);
  }
  void Release();

  bool keeping_ = false;
  bool failed_ = false;
  QVRSDataType type_ = QVRS_Unknown;
  int columns_ = 0;
  int bytes_ = 0;
  ProductCodes codes_{};
  void* strips_[2] = {nullptr, nullptr};  // from qvRSNewValueData
  QVRSValidStatistics statistics_{};
};

}  // namespace quel
