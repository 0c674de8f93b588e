#include "platform/imgproc/sample_loops.h"

namespace quel::imgproc {
namespace {

#define QUEL_SAMPLE_SET baseline
#include "platform/imgproc/sample_set.inc"
#undef QUEL_SAMPLE_SET

// FMA stays off, as in the operator loops: the rounding step must round exactly as the
// baseline does.
#pragma GCC push_options
#pragma GCC target("avx2")
#define QUEL_SAMPLE_SET wide
#include "platform/imgproc/sample_set.inc"
#undef QUEL_SAMPLE_SET
#pragma GCC pop_options

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

LoadLoop PickLoadFrom(bool wideSet, QVRSDataType type) {
  return wideSet ? wide::PickLoad(type) : baseline::PickLoad(type);
}

StoreLoop PickStoreFrom(bool wideSet, QVRSDataType type) {
  return wideSet ? wide::PickStore(type) : baseline::PickStore(type);
}

LoadLoop PickLoad(QVRSDataType type) { return PickLoadFrom(HasAvx2(), type); }

StoreLoop PickStore(QVRSDataType type) { return PickStoreFrom(HasAvx2(), type); }

}  // namespace quel::imgproc
