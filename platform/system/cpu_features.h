// What the processor offers beyond the baseline the library is built for.
#pragma once

namespace quel {

// True when the processor runs AVX2 instructions; asked once per process.
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace quel
