#include "products/native/written_statistics.h"

#include <climits>

namespace quel {

WrittenStatistics::~WrittenStatistics() {
  if (strip_ != nullptr) qvRSDelValueData(strip_);
}

bool WrittenStatistics::Start(QVRSDataType type, int columns, int blockRows,
                              const ProductCodes& codes) {
  gathering_ = false;
  bytes_ = qvRSGetDataTypeSize(type) / 8;
  const int64_t cells = static_cast<int64_t>(columns) * blockRows;
  if (bytes_ < 1 || columns < 1 || blockRows < 1 || cells > INT_MAX / 8) return false;
  if (strip_ != nullptr) qvRSDelValueData(strip_);
  strip_ = nullptr;
  if (qvRSNewValueData(type, &strip_, static_cast<int>(cells)) != 0 || strip_ == nullptr) {
    strip_ = nullptr;
    return false;
  }
  type_ = type;
  columns_ = columns;
  codes_ = codes;
  statistics_ = QVRSValidStatistics{};
  gathering_ = true;
  return true;
}

void WrittenStatistics::AddBlock(const double* values, int column, int w, int h) {
  if (!gathering_) return;
  auto* strip = static_cast<unsigned char*>(strip_);
  for (int i = 0; i < h; ++i) {
    const int64_t at = static_cast<int64_t>(i) * columns_ + column;
    if (qvConvNDValues(values + static_cast<int64_t>(i) * w, type_, strip + at * bytes_, w) != 0) {
      gathering_ = false;
      return;
    }
  }
}

void WrittenStatistics::EndBlockRow(int h) {
  if (!gathering_) return;
  if (AccumulateValidStatistics(&statistics_, type_, strip_, h * columns_, codes_) != 0) {
    gathering_ = false;
  }
}

}  // namespace quel
