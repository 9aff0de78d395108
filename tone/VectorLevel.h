#pragma once

// The widest vector instructions the processor offers, for the few sample loops that
// are built once for each level: any x86-64 (SSE2), AVX2, and AVX-512 (F, VL, BW and
// DQ). Every build of a loop does the same arithmetic lane by lane, and none fuses a
// multiply with an add (the library is compiled with -ffp-contract=off), so each
// gives the same samples, bit for bit; the widest the processor has is taken.
//
// vlScalar is below them all and never the processor's own: the session engine's
// reference loops, plain C++ sample by sample that any compiler builds, which every
// vector build is held to (elsewhere it runs as vlPlain).

enum TVectorLevel { vlScalar, vlPlain, vlAvx2, vlAvx512 };

// The level the loops run at: the processor's widest, or the limit if that is lower.
TVectorLevel VectorLevel();
// Keeps the loops to `level` or below from now on (to compare the builds with one
// another); returns the limit before.
TVectorLevel LimitVectorLevel(TVectorLevel level);

#if defined(__GNUC__) && defined(__x86_64__)
#define SOMNIVEX_VECTOR_LEVELS 1
#define SOMNIVEX_LOOP [[gnu::always_inline]] inline
#define SOMNIVEX_AVX2 __attribute__((target("avx2")))
#define SOMNIVEX_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
// Defines `result name params`, which runs `wide args`, `middle args` or `narrow args`
// (always-inline functions, each an expression in parentheses) built for AVX-512,
// AVX2 or any x86-64, as VectorLevel() gives: a loop written for each level's vector
// width.
#define SOMNIVEX_PER_LEVEL_EACH(result, name, params, args, wide, middle, narrow) \
  SOMNIVEX_AVX512 result name##Avx512 params { return wide args; } \
  SOMNIVEX_AVX2 result name##Avx2 params { return middle args; } \
  result name##Plain params { return narrow args; } \
  result name params { \
    switch (VectorLevel()) { \
      case vlAvx512: return name##Avx512 args; \
      case vlAvx2: return name##Avx2 args; \
      default: return name##Plain args; \
    } \
  }
// Defines name_Avx512, name_Avx2 and name_Sse2, `loop` built for AVX-512, AVX2 and
// any x86-64; name_Scalar, the plain `reference` the others must match; and `name`,
// which runs the one VectorLevel() gives. (The four are declared by name where they
// are used, so that a reader finds each build.)
#define SOMNIVEX_EACH_LEVEL(result, name, params, args, loop, reference) \
  SOMNIVEX_AVX512 result name##_Avx512 params { return loop args; } \
  SOMNIVEX_AVX2 result name##_Avx2 params { return loop args; } \
  result name##_Sse2 params { return loop args; } \
  result name##_Scalar params { return reference args; } \
  result name params { \
    switch (VectorLevel()) { \
      case vlAvx512: return name##_Avx512 args; \
      case vlAvx2: return name##_Avx2 args; \
      case vlPlain: return name##_Sse2 args; \
      default: return name##_Scalar args; \
    } \
  }
#else
#define SOMNIVEX_LOOP inline
#define SOMNIVEX_PER_LEVEL_EACH(result, name, params, args, wide, middle, narrow) \
  result name params { return narrow args; }
// Elsewhere `loop` built once, and name_Scalar beside it.
#define SOMNIVEX_EACH_LEVEL(result, name, params, args, loop, reference) \
  result name##_Scalar params { return reference args; } \
  result name params { return VectorLevel() == vlScalar ? name##_Scalar args : loop args; }
#endif

