/*
 * Converts blocks to the output's sample type in two alternating strips and adds each finished
 * strip to running statistics. Start allocates the strips and resets the totals; then AddBlock, or
 * a caller writing through BlockCells, fills a strip and EndBlockRow accumulates it. A strip is
 * reused two block rows later, so block row 0 must be ended before row 2 is added.
 */
#include "products/native/written_statistics.h"

#include <climits>

namespace quel {

WrittenStatistics::~WrittenStatistics() { Release(); }

void WrittenStatistics::Release() {
  for (void*& strip : strips_) {
    if (strip != nullptr) qvRSDelValueData(strip);
    strip = nullptr;
  }
}

bool WrittenStatistics::Start(QVRSDataType type, int columns, int blockRows,
                              const ProductCodes& codes) {
  keeping_ = false;
  failed_ = false;
  Release();
  bytes_ = qvRSGetDataTypeSize(type) / 8;
  const int64_t cells = static_cast<int64_t>(columns) * blockRows;
  if (bytes_ < 1 || columns < 1 || blockRows < 1 || cells > INT_MAX / 8) return false;
  for (void*& strip : strips_) {
    if (qvRSNewValueData(type, &strip, static_cast<int>(cells)) != 0 || strip == nullptr) {
      strip = nullptr;
      Release();
      return false;
    }
  }
  type_ = type;
  columns_ = columns;
  codes_ = codes;
  statistics_ = QVRSValidStatistics{};
  keeping_ = true;
  return true;
}

bool WrittenStatistics::AddBlock(const double* values, int blockRow, int column, int w, int h) {
  if (!keeping_) return false;
  unsigned char* strip = Strip(blockRow);
  for (int i = 0; i < h; ++i) {
    // In a 1200-wide output, row 2 of a block at column 512 starts at sample 2 * 1200 + 512 =
    // 2912.
    const int64_t at = static_cast<int64_t>(i) * columns_ + column;
    if (qvConvNDValues(values + static_cast<int64_t>(i) * w, type_, strip + at * bytes_, w) != 0) {
      return false;
    }
  }
  return true;
}

unsigned char* WrittenStatistics::BlockCells(int blockRow, int column) const {
  return keeping_ ? Strip(blockRow) + static_cast<int64_t>(column) * bytes_ : nullptr;
}

void WrittenStatistics::EndBlockRow(int blockRow, int h) {
  if (!keeping_ || failed_) return;
  // h must not exceed Start's blockRows, the height the strip was allocated for.
  if (AccumulateValidStatistics(&statistics_, type_, Strip(blockRow), h * columns_, codes_) != 0) {
    failed_ = true;
  }
}

}  // namespace quel
