/*
 * Detects the processor's widest vector level once, on first use, and caps it on every call with
 * an adjustable process-wide limit.
 */
#include "VectorLevel.h"

#include <atomic>

namespace {

TVectorLevel ProcessorLevel() {
#ifdef SOMNIVEX_VECTOR_LEVELS
  // Needed before the checks below if a static initialiser gets here before the runtime's own
  // set-up.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq"))
    return vlAvx512;
  if (__builtin_cpu_supports("avx2")) return vlAvx2;
#endif
  return vlPlain;
}

std::atomic<int> gLimit{vlAvx512};

}  // namespace

TVectorLevel VectorLevel() {
  static const TVectorLevel processor = ProcessorLevel();
  const int limit = gLimit.load(std::memory_order_relaxed);
  // An AVX2 processor under the initial limit gives 1 < 2, so vlAvx2.
  return processor < limit ? processor : static_cast<TVectorLevel>(limit);
}

TVectorLevel LimitVectorLevel(TVectorLevel level) { return static_cast<TVectorLevel>(gLimit.exchange(level)); }
