#include "platform/imgproc/kernels.h"

#include "platform/system/cpu_features.h"

namespace quel::imgproc {
namespace {

// The loops compute every operand of a choice, so that they vectorise: that only changes which
// floating-point exception flags may be raised, which nothing here reads, never a value.
#pragma GCC optimize("no-trapping-math")

#define QUEL_KERNEL_SET baseline
#include "platform/imgproc/kernel_set.inc"
#undef QUEL_KERNEL_SET

// The same loops for processors with AVX2: twice the doubles per instruction.
#include "platform/imgproc/avx2_region_begin.inc"
#define QUEL_KERNEL_SET wide
#include "platform/imgproc/kernel_set.inc"
#undef QUEL_KERNEL_SET
#include "platform/imgproc/avx2_region_end.inc"

}  // namespace

int Arity(Op op) {
  if (op == Op::kConst || op == Op::kInput) return 0;
  if (op <= Op::kLog) return 1;
  if (op <= Op::kPow) return 2;
  return 3;
}

double Apply(Op op, double a, double b, double c) { return baseline::Apply(op, a, b, c); }

Kernel PickKernelFrom(bool wideSet, Op op, bool xv, bool yv, bool zv) {
  return wideSet ? wide::Pick(op, xv, yv, zv) : baseline::Pick(op, xv, yv, zv);
}

Kernel PickKernel(Op op, bool xv, bool yv, bool zv) {
  return PickKernelFrom(HasAvx2(), op, xv, yv, zv);
}

Kernel PickFusedFrom(bool wideSet, Fused f, Op cmp, bool av, bool bv) {
  return wideSet ? wide::PickFused(f, cmp, av, bv) : baseline::PickFused(f, cmp, av, bv);
}

Kernel PickFused(Fused f, Op cmp, bool av, bool bv) {
  return PickFusedFrom(HasAvx2(), f, cmp, av, bv);
}

RatioLoop PickRatioLoopFrom(bool wideSet, QVRSDataType type, const FilledRatio& r) {
  return wideSet ? wide::PickRatioLoop(type, r) : baseline::PickRatioLoop(type, r);
}

RatioLoop PickRatioLoop(QVRSDataType type, const FilledRatio& r) {
  return PickRatioLoopFrom(HasAvx2(), type, r);
}

}  // namespace quel::imgproc
