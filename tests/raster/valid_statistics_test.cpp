// Statistics gathered from typed cells: every sample type gives, to the last bit, what its
// values give as doubles, in one call or spread over several, from any buffer address.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quelRasterData.h"

namespace {

const QVRSCellCode kClasses[] = {{254, "water"}, {255, "cloud"}};

QVRSValidStatistics Accumulate(QVRSDataType type, const unsigned char* typed,
                               const std::vector<int>& calls) {
  QVRSValidStatistics s{};
  const int bytes = qvRSGetDataTypeSize(type) / 8;
  int at = 0;
  for (int n : calls) {
    EXPECT_EQ(qvRSAccumulateValidStatistics(&s, type, typed + static_cast<size_t>(at) * bytes, n,
                                            253, kClasses, 2),
              0);
    at += n;
  }
  return s;
}

void ExpectSame(const QVRSValidStatistics& a, const QVRSValidStatistics& b) {
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_EQ(std::memcmp(&a.minimum, &b.minimum, sizeof(double)), 0) << a.minimum << " " << b.minimum;
  EXPECT_EQ(std::memcmp(&a.maximum, &b.maximum, sizeof(double)), 0) << a.maximum << " " << b.maximum;
  EXPECT_EQ(std::memcmp(&a.sum, &b.sum, sizeof(double)), 0) << a.sum << " " << b.sum;
  EXPECT_EQ(std::memcmp(&a.sumSquares, &b.sumSquares, sizeof(double)), 0);
}

TEST(ValidStatistics, EveryTypeAddsWhatItsValuesAddAsDoubles) {
  constexpr int kCells = 10007;
  for (QVRSDataType type : {QVRS_Byte, QVRS_UInt16, QVRS_Int16, QVRS_UInt32, QVRS_Int32,
                            QVRS_Float32}) {
    SCOPED_TRACE(type);
    const bool real = type == QVRS_Float32;
    const double shift = type == QVRS_Int16 || type == QVRS_Int32 ? -120 : 0;  // negatives too
    std::vector<double> values(kCells);
    for (int k = 0; k < kCells; ++k) {
      // Fractions whose sums round, the codes, and for floats NaN and a near-code value.
      const double v = real ? (k % 97) * 0.37 + 1e-3 * k : (k * 7919) % 251 + shift;
      values[k] = k % 31 == 0 ? 253 + k % 3 : v;
      if (real && k % 53 == 0) values[k] = NAN;
      if (real && k % 59 == 0) values[k] = 254.0000004;
    }
    const int bytes = qvRSGetDataTypeSize(type) / 8;
    // One byte in, so the samples lie off their natural alignment too.
    std::vector<unsigned char> typed(static_cast<size_t>(kCells) * bytes + 1);
    ASSERT_EQ(qvConvNDValues(values.data(), type, typed.data(), kCells), 0);
    std::memmove(typed.data() + 1, typed.data(), static_cast<size_t>(kCells) * bytes);
    std::vector<double> exact(kCells);
    ASSERT_EQ(qvRSConvNValues(type, typed.data() + 1, kCells, exact.data()), 0);
    std::vector<unsigned char> aligned(typed.begin() + 1, typed.end());

    const QVRSValidStatistics want =
        Accumulate(QVRS_Float64, reinterpret_cast<const unsigned char*>(exact.data()), {kCells});
    EXPECT_GT(want.valid, 0);
    EXPECT_LT(want.valid, kCells);
    ExpectSame(Accumulate(type, aligned.data(), {kCells}), want);
    ExpectSame(Accumulate(type, aligned.data(), {4096, 1, 5000, kCells - 9097}), want);
    ExpectSame(Accumulate(type, typed.data() + 1, {kCells}), want);
  }
}

}  // namespace
