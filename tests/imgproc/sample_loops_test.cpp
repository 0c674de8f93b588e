// The engine's own sample conversions give, in every instruction set, exactly what the raster
// library's conversion gives: rounding halves away from zero, saturation, NaN, the float range.
#include "platform/imgproc/sample_loops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quelRasterData.h"

namespace {

// Runs one list of awkward doubles through the store and load loops picked for seven sample types
// and holds the results to the raster library's own conversions. The library first turns the
// doubles into bytes and those bytes back into doubles; the store loop must then reproduce the
// bytes and the load loop the doubles. Both the narrow and, where the processor has AVX2, the wide
// loops go through the same checks. The byte width found here sizes the buffers and steps through
// them, so it has to match the library's sample size.
int Bytes(QVRSDataType t) {
  switch (t) {
    case QVRS_Byte:
      return 1;
    case QVRS_UInt16:
    case QVRS_Int16:
      return 2;
    case QVRS_Float64:
      return 8;
    default:
      return 4;
  }
}

TEST(SampleLoops, StoreAsTheRasterLibraryConvertsAndLoadExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 2.5 tells rounding half away from zero (3) from rounding half to even (2), and
  // 0.49999999999999994 must give 0, though adding 0.5 and truncating would give 1. Values such as
  // 254.5 and 255.5 sit around an integer type's limit, where saturation starts.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                0.49,
                                -0.49,
                                0.51,
                                -0.51,
                                1.5,
                                -1.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                254.5,
                                254.49999999999997,
                                255.5,
                                256,
                                32767.5,
                                32766.5,
                                -32768.5,
                                -32767.5,
                                65534.5,
                                65535.5,
                                2147483646.5,
                                2147483647.5,
                                -2147483648.5,
                                4294967294.5,
                                4294967295.5,
                                3.4028235e38,
                                3.40282357e38,
                                -3.40282357e38,
                                1e39,
                                1e-46,
                                1e300,
                                -1e300,
                                inf,
                                -inf,
                                nan,
                                0.1};
  // An odd count, past one vector's width several times, so that loop tails run.
  for (int i = 0; i < 61; ++i) values.push_back(i * 4.25 - 90);
  const int n = static_cast<int>(values.size());
  const bool haveWide = __builtin_cpu_supports("avx2");
  for (QVRSDataType t :
       {QVRS_Byte, QVRS_UInt16, QVRS_Int16, QVRS_UInt32, QVRS_Int32, QVRS_Float32, QVRS_Float64}) {
    const int bytes = Bytes(t);
    std::vector<unsigned char> expected(static_cast<size_t>(n) * bytes);
    ASSERT_EQ(0, qvConvNDValues(values.data(), t, expected.data(), n));
    std::vector<double> widened(n);
    ASSERT_EQ(0, qvRSConvNValues(t, expected.data(), n, widened.data()));
    for (bool wide : {false, true}) {
      if (wide && !haveWide) continue;
      SCOPED_TRACE(testing::Message() << "type " << t << " wide " << wide);
      // The filler shows up in the comparison if a loop leaves samples unwritten, which zeros
      // would hide for values that convert to 0.
      std::vector<unsigned char> got(expected.size(), 0xAB);
      quel::imgproc::PickStoreFrom(wide, t)(n, values.data(), got.data());
      for (int i = 0; i < n; ++i) {
        const bool bothNan = (t == QVRS_Float32 || t == QVRS_Float64) && std::isnan(values[i]);
        if (bothNan) continue;  // a NaN's payload is not a promise
        // Bytes are compared, not numbers, so a float output must also keep the sign of -0.0.
        EXPECT_EQ(0, std::memcmp(expected.data() + i * bytes, got.data() + i * bytes, bytes))
            << "value " << values[i];
      }
      std::vector<double> loaded(n);
      // The load loop reads the library's bytes rather than the store loop's, so a storing error
      // cannot show up as a loading one.
      quel::imgproc::PickLoadFrom(wide, t)(n, expected.data(), loaded.data());
      for (int i = 0; i < n; ++i) {
        if (std::isnan(widened[i])) {
          EXPECT_TRUE(std::isnan(loaded[i]));
        } else {
          EXPECT_EQ(widened[i], loaded[i]) << "at " << i;
        }
      }
    }
  }
  EXPECT_EQ(nullptr, quel::imgproc::PickStore(QVRS_Unknown));
}

}  // namespace
