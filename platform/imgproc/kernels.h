// The engine's operators: their scalar values (for constant folding) and their array loops.
#pragma once

#include "platform/imgproc/formula.h"
#include "quelRasterData.h"

namespace quel::imgproc {

enum class Op {
  kConst, kInput,
  kNeg, kAbs, kSqrt, kExp, kLog,
  kAdd, kSub, kMul, kDiv, kEq, kNe, kLt, kGt, kLe, kGe, kAnd, kOr, kMin, kMax, kPow,
  kIf
};

// Operands an operator takes (0 for constants and inputs).
int Arity(Op op);

// The operator's value on scalars, exactly what its loop computes per pixel.
double Apply(Op op, double a, double b, double c);

// The loop for `op`, given which operands are arrays (true) or constants. At least one operand
// is an array, and an IF's condition always is: all-constant nodes are folded. The widest
// instruction set the processor offers is chosen; every set gives the same bits.
Kernel PickKernel(Op op, bool xv, bool yv, bool zv);

// The loop from a chosen set: wide (AVX2) or baseline. Wide loops need an AVX2 processor.
Kernel PickKernelFrom(bool wide, Op op, bool xv, bool yv, bool zv);

// Loops that do a small subtree in one pass, with the bits of the separate loops:
//   kIfCompare     IF(cmp(x, xc), y|yc, z|zc), cmp a comparison, x an array
//   kEitherEquals  (x = xc) OR (y = yc), x and y arrays
//   kScaledDivide  zc * (x / y), x and y arrays; kDivideScaled (x / y) * zc
//   kIfEitherEquals  IF((x = xc) OR (y = yc), zc, z), x, y and z arrays
//   kClampedRatio  IF(cmp(x - y, xc), yc, zc * ((x - y) / (x + y))), x and y arrays;
//                  kClampedRatioScaledLast with ((x - y) / (x + y)) * zc
// `av`, `bv`: whether IF's choices are arrays (kIfCompare only).
enum class Fused {
  kIfCompare, kEitherEquals, kScaledDivide, kDivideScaled, kIfEitherEquals, kClampedRatio,
  kClampedRatioScaledLast
};
Kernel PickFused(Fused f, Op cmp, bool av, bool bv);
Kernel PickFusedFrom(bool wide, Fused f, Op cmp, bool av, bool bv);

// A FilledRatio over raw samples of one type, straight into doubles: one pass in place of the
// loads and the two fused loops, with their bits. `samples` holds n samples each of the inputs
// x, y, fillInput[0] and fillInput[1], in that order (they may be the same buffers).
using RatioLoop = void (*)(int n, const unsigned char* const samples[4], const FilledRatio& r,
                           double* out);
// nullptr where no loop is compiled for the sample type (Byte, Int16 and UInt16 are).
RatioLoop PickRatioLoop(QVRSDataType type, const FilledRatio& r);
RatioLoop PickRatioLoopFrom(bool wide, QVRSDataType type, const FilledRatio& r);

}  // namespace quel::imgproc
