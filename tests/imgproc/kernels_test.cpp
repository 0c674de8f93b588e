// Every operator loop, and every fused loop standing for a small subtree, computes bit for bit
// what constant folding computes, in both the baseline and the AVX2 set, on the awkward values
// (signed zeros, infinities, NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/imgproc/kernels.h"
#include "platform/imgproc/ratio_bytes.h"
#include "platform/imgproc/sample_loops.h"

namespace {

using quel::imgproc::Kernel;
using quel::imgproc::Op;

// Two NaNs count as equal whatever their sign or payload. All other values are compared byte for
// byte, so 0.0 and -0.0 differ here although == would call them equal.
bool SameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One table of operands feeds all the loops. The expected value is worked out element by element
// with Apply, on the same operands the loop was told to read, so a failure names the exact inputs.
TEST(OperatorLoops, AgreeWithFoldingInEverySet) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The 14 values give 196 ordered pairs, and the extra element pushed below makes 197. With four
  // doubles to an AVX2 register that leaves one element over.
  const std::vector<double> special = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 65535, 1e300, -1e-300,
                                       inf, -inf, nan, 0.1, 3.0};
  // Every pair of special values, padded to an odd length so that loop tails run too.
  std::vector<double> xs, ys, zs;
  for (double a : special) {
    for (double b : special) {
      xs.push_back(a);
      ys.push_back(b);
      // The third operand depends on both others, so it varies along the table: 1 and 2.5 give -2,
      // while inf and inf give NaN.
      zs.push_back(a * 0.5 - b);
    }
  }
  xs.push_back(7), ys.push_back(-7), zs.push_back(nan);
  const int n = static_cast<int>(xs.size());
  const Op ops[] = {Op::kNeg, Op::kAbs, Op::kSqrt, Op::kExp, Op::kLog, Op::kAdd, Op::kSub,
                    Op::kMul, Op::kDiv, Op::kEq,  Op::kNe,  Op::kLt,  Op::kGt,  Op::kLe,
                    Op::kGe,  Op::kAnd, Op::kOr,  Op::kMin, Op::kMax, Op::kPow, Op::kIf};
  // Running an AVX2 loop on a processor without those instructions would crash the test, so the
  // wide passes are skipped there and only the baseline set is checked.
  const bool haveWide = __builtin_cpu_supports("avx2");
  // This value is also in the special list, so comparisons with a constant operand meet equal
  // elements as well as unequal ones.
  const double constant = -2.5;
  std::vector<double> out(n);
  for (Op op : ops) {
    const int arity = quel::imgproc::Arity(op);
    // Which operands are arrays: all of them, and each constant-operand shape the engine uses.
    std::vector<std::vector<bool>> shapes = {{true, true, true}};
    if (arity == 2) shapes.insert(shapes.end(), {{true, false, false}, {false, true, false}});
    if (arity == 3) {
      // With three operands the first stays an array in every shape; only the second and third are
      // swapped for constants.
      shapes.insert(shapes.end(), {{true, false, true}, {true, true, false}, {true, false, false}});
    }
    for (const std::vector<bool>& shape : shapes) {
      for (bool wide : {false, true}) {
        if (wide && !haveWide) continue;
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " wide " << wide
                                        << " shape " << shape[0] << shape[1] << shape[2]);
        const Kernel k = quel::imgproc::PickKernelFrom(wide, op, shape[0], shape[1], shape[2]);
        ASSERT_NE(nullptr, k);
        // Every call passes all three arrays and all three constants. The shape given when the
        // kernel was picked decides which are read: {true, false, true} must compute from xs[i],
        // the constant and zs[i].
        k(n, xs.data(), constant, ys.data(), constant, zs.data(), constant, out.data());
        for (int i = 0; i < n; ++i) {
          const double a = shape[0] ? xs[i] : constant;
          const double b = shape[1] ? ys[i] : constant;
          const double c = shape[2] ? zs[i] : constant;
          // Operands beyond the arity are passed to Apply as 0, while the loop still receives real
          // data in those places, so a loop that wrongly read them would show up as a mismatch.
          const double expected = quel::imgproc::Apply(op, a, arity > 1 ? b : 0, arity > 2 ? c : 0);
          ASSERT_TRUE(SameBits(expected, out[i])) << "at " << a << ", " << b << ", " << c
                                                  << ": " << out[i] << " vs " << expected;
        }
      }
    }
  }
  // Fused loops against the folding of the subtree they stand for.
  struct FusedCase {
    quel::imgproc::Fused f;
    Op cmp;
    bool av, bv;
  };
  // For these four the comparison and choice fields do not enter the expected value; they only
  // fill the picker's arguments.
  std::vector<FusedCase> fused = {{quel::imgproc::Fused::kEitherEquals, Op::kEq, false, false},
                                  {quel::imgproc::Fused::kScaledDivide, Op::kDiv, false, false},
                                  {quel::imgproc::Fused::kDivideScaled, Op::kDiv, false, false},
                                  {quel::imgproc::Fused::kIfEitherEquals, Op::kEq, false, false}};
  for (Op cmp : {Op::kEq, Op::kNe, Op::kLt, Op::kGt, Op::kLe, Op::kGe}) {
    for (int shape = 0; shape < 4; ++shape) {
      // Bit 0 makes the value for a true condition an array and bit 1 the value for a false one.
      // Shape 2 therefore yields the constant where the comparison holds and zs[i] elsewhere.
      fused.push_back({quel::imgproc::Fused::kIfCompare, cmp, (shape & 1) != 0, (shape & 2) != 0});
    }
    fused.push_back({quel::imgproc::Fused::kClampedRatio, cmp, false, false});
    fused.push_back({quel::imgproc::Fused::kClampedRatioScaledLast, cmp, false, false});
  }
  for (const FusedCase& c : fused) {
    for (bool wide : {false, true}) {
      if (wide && !haveWide) continue;
      SCOPED_TRACE(testing::Message() << "fused " << static_cast<int>(c.f) << " cmp "
                                      << static_cast<int>(c.cmp) << " choices " << c.av << c.bv
                                      << " wide " << wide);
      const Kernel k = quel::imgproc::PickFusedFrom(wide, c.f, c.cmp, c.av, c.bv);
      ASSERT_NE(nullptr, k);
      // The fused constants: the comparison's (and the fill tests') and the scale.
      const double k1 = 2.5, k2 = -0.0, scale = 100;
      using quel::imgproc::Apply;
      // The argument slots change meaning with the fused loop. An equality or comparison constant
      // follows the array it is tested against. In the clamped ratios k2 after xs is the limit for
      // the difference, the constant after ys is the result when the test holds, and the scale
      // comes last.
      switch (c.f) {
        case quel::imgproc::Fused::kIfCompare:
          k(n, xs.data(), k1, ys.data(), constant, zs.data(), constant, out.data());
          break;
        case quel::imgproc::Fused::kEitherEquals:
          k(n, xs.data(), k1, ys.data(), k2, nullptr, 0, out.data());
          break;
        case quel::imgproc::Fused::kIfEitherEquals:
          k(n, xs.data(), k1, ys.data(), k2, zs.data(), constant, out.data());
          break;
        case quel::imgproc::Fused::kClampedRatio:
        case quel::imgproc::Fused::kClampedRatioScaledLast:
          k(n, xs.data(), k2, ys.data(), constant, nullptr, scale, out.data());
          break;
        default:
          k(n, xs.data(), 0, ys.data(), 0, nullptr, scale, out.data());
          break;
      }
      for (int i = 0; i < n; ++i) {
        double expected = 0;
        switch (c.f) {
          case quel::imgproc::Fused::kIfCompare:
            expected = Apply(Op::kIf, Apply(c.cmp, xs[i], k1, 0), c.av ? ys[i] : constant,
                             c.bv ? zs[i] : constant);
            break;
          case quel::imgproc::Fused::kEitherEquals:
            // Since k2 is -0.0 and equality ignores the sign of zero, the second test holds for
            // both 0.0 and -0.0 in ys.
            expected = Apply(Op::kOr, Apply(Op::kEq, xs[i], k1, 0), Apply(Op::kEq, ys[i], k2, 0), 0);
            break;
          case quel::imgproc::Fused::kScaledDivide:
            expected = Apply(Op::kMul, scale, Apply(Op::kDiv, xs[i], ys[i], 0), 0);
            break;
          case quel::imgproc::Fused::kDivideScaled:
            expected = Apply(Op::kMul, Apply(Op::kDiv, xs[i], ys[i], 0), scale, 0);
            break;
          case quel::imgproc::Fused::kIfEitherEquals:
            expected = Apply(Op::kIf,
                             Apply(Op::kOr, Apply(Op::kEq, xs[i], k1, 0),
                                   Apply(Op::kEq, ys[i], k2, 0), 0),
                             constant, zs[i]);
            break;
          case quel::imgproc::Fused::kClampedRatio:
          case quel::imgproc::Fused::kClampedRatioScaledLast: {
            // The difference serves both the comparison and the numerator. For 3 and 1 under kLt:
            // d = 2, q = 2 / 4 = 0.5, and 2 < 0 is false, so the result is 50. For 1 and 3, d = -2
            // and the result is the constant -2.5.
            const double d = Apply(Op::kSub, xs[i], ys[i], 0);
            const double q = Apply(Op::kDiv, d, Apply(Op::kAdd, xs[i], ys[i], 0), 0);
            const double scaled = c.f == quel::imgproc::Fused::kClampedRatio
                                      ? Apply(Op::kMul, scale, q, 0)
                                      : Apply(Op::kMul, q, scale, 0);
            expected = Apply(Op::kIf, Apply(c.cmp, d, k2, 0), constant, scaled);
            break;
          }
        }
        ASSERT_TRUE(SameBits(expected, out[i]))
            << "at " << xs[i] << ", " << ys[i] << ", " << zs[i] << ": " << out[i] << " vs "
            << expected;
      }
    }
  }
  // Spot values of the language's rules.
  EXPECT_EQ(0.0, quel::imgproc::Apply(Op::kIf, nan, 1, 0));  // NaN is false
  EXPECT_EQ(1.0, quel::imgproc::Apply(Op::kOr, nan, 1, 0));
  // NaN counts as false in the logical operators too, unlike a C++ conversion to bool, where NaN
  // is true.
  EXPECT_EQ(0.0, quel::imgproc::Apply(Op::kAnd, nan, 1, 0));
  EXPECT_EQ(inf, quel::imgproc::Apply(Op::kDiv, 1, 0.0, 0));
  EXPECT_EQ(-inf, quel::imgproc::Apply(Op::kDiv, 1, -0.0, 0));
}

// The one-pass loop of a whole fill-tested clamped ratio, from samples of each type it takes,
// against the folding of the formula it stands for.
template <class T>
void CheckRatioLoop(QVRSDataType type, const std::vector<double>& values) {
  using quel::imgproc::Apply;
  // Every ordered pair of values.
  std::vector<T> xs, ys;
  // The values must fit in T, because converting an out-of-range double to an integer type is
  // undefined.
  for (double a : values) {
    for (double b : values) xs.push_back(static_cast<T>(a)), ys.push_back(static_cast<T>(b));
  }
  const int n = static_cast<int>(xs.size());
  // The loops take untyped bytes and learn the sample type only from the type argument, so T and
  // type must agree.
  const auto* x = reinterpret_cast<const unsigned char*>(xs.data());
  const auto* y = reinterpret_cast<const unsigned char*>(ys.data());
  // The fill tests on other inputs (here holding y and x), on x and y, and on y and x.
  const struct {
    int fillInput[2];
    bool onPairSwapped;
  } layouts[] = {{{2, 3}, false}, {{0, 1}, false}, {{1, 0}, true}};
  const bool haveWide = __builtin_cpu_supports("avx2");
  std::vector<double> out(n);
  for (const auto& layout : layouts) {
    const bool swapped = layout.fillInput[0] != 0 || layout.onPairSwapped;
    // Slots 0 and 1 are the ratio's operands, and fillInput indexes this same array. Layout {2, 3}
    // reaches y and x through separate slots, while {1, 0} reaches them through the operands' own
    // slots.
    const unsigned char* const samples[4] = {x, y, swapped ? y : x, swapped ? x : y};
    for (Op cmp : {Op::kEq, Op::kNe, Op::kLt, Op::kGt, Op::kLe, Op::kGe}) {
      for (bool scaleFirst : {true, false}) {
        quel::imgproc::FilledRatio r;
        r.x = 0, r.y = 1, r.fillInput[0] = layout.fillInput[0], r.fillInput[1] = layout.fillInput[1];
        // The list needs at least two values. For Byte the fills are 255 for the first tested
        // input and 1 for the second.
        r.fill[0] = values.back(), r.fill[1] = values[1], r.fillValue = 253;
        // The clamp value is negative zero so that a loop which loses its sign fails the bit
        // comparison.
        r.cmp = cmp, r.limit = 0, r.clampValue = -0.0, r.scale = 100, r.scaleFirst = scaleFirst;
        for (bool wide : {false, true}) {
          if (wide && !haveWide) continue;
          SCOPED_TRACE(testing::Message()
                       << "type " << type << " fill on " << layout.fillInput[0]
                       << layout.fillInput[1] << " cmp " << static_cast<int>(cmp)
                       << " scale first " << scaleFirst << " wide " << wide);
          const quel::imgproc::RatioLoop loop = quel::imgproc::PickRatioLoopFrom(wide, type, r);
          ASSERT_NE(nullptr, loop);
          loop(n, samples, r, out.data());
          // The one-pass loop to Byte samples, where there is one, with the bits of the Byte
          // store after this loop; the baseline store's are checked against it elsewhere.
          const quel::imgproc::RatioByteLoop bytes = quel::imgproc::PickRatioByteLoop(type, r);
          // The byte loop is compared only in the wide pass, hence only on a machine with AVX2.
          if (wide && bytes) {
            std::vector<unsigned char> got(n), want(n);
            bytes(n, samples, r, got.data());
            quel::imgproc::PickStoreFrom(false, QVRS_Byte)(n, out.data(), want.data());
            ASSERT_EQ(want, got);
          }
          for (int i = 0; i < n; ++i) {
            // Samples become doubles before the subtraction, so 0 and 1 give -1 even for unsigned
            // types.
            const double a = xs[i], b = ys[i];
            const double d = Apply(Op::kSub, a, b, 0);
            const double q = Apply(Op::kDiv, d, Apply(Op::kAdd, a, b, 0), 0);
            const double scaled =
                scaleFirst ? Apply(Op::kMul, r.scale, q, 0) : Apply(Op::kMul, q, r.scale, 0);
            const double ratio = Apply(Op::kIf, Apply(cmp, d, r.limit, 0), r.clampValue, scaled);
            // The order must mirror the samples array above, because fill[0] belongs to the first
            // tested input and fill[1] to the second.
            const double tested[2] = {swapped ? b : a, swapped ? a : b};
            const double filled = Apply(Op::kOr, Apply(Op::kEq, tested[0], r.fill[0], 0),
                                        Apply(Op::kEq, tested[1], r.fill[1], 0), 0);
            // The fill test is outermost and wins over the clamp. With fills on x and y, Byte 255
            // and 2 give 253, whereas 100 and 0 under kLt give 100 * (100 / 100) = 100.
            const double expected = Apply(Op::kIf, filled, r.fillValue, ratio);
            ASSERT_TRUE(SameBits(expected, out[i]))
                << "at " << a << ", " << b << ": " << out[i] << " vs " << expected;
          }
        }
      }
    }
  }
}

TEST(RatioLoops, AgreeWithFoldingForEverySampleType) {
  // Zeros (0 / 0 is NaN), equal values, neighbours and the ends of each type's range.
  CheckRatioLoop<unsigned char>(QVRS_Byte, {0, 1, 2, 3, 100, 254, 255});
  // 81 pairs: the loops' tails run too.
  CheckRatioLoop<unsigned short>(QVRS_UInt16, {0, 1, 2, 3, 1500, 2000, 4000, 65534, 65535});
  // The signed extremes give a difference of -65535, beyond 16 bits, and 1 with -1 gives 2 / 0, an
  // infinity.
  CheckRatioLoop<short>(QVRS_Int16, {0, 1, -1, 2, -3, 3000, -32768, 32767});
  const quel::imgproc::FilledRatio r;
  // A sample type without such a loop yields null, which callers must test for before calling.
  EXPECT_EQ(nullptr, quel::imgproc::PickRatioLoopFrom(false, QVRS_Float64, r));
}

}  // namespace
