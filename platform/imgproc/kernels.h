// The engine's operators: their scalar values (for constant folding) and their array loops.
#pragma once

#include "platform/imgproc/formula.h"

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

}  // namespace quel::imgproc
