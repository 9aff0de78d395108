#pragma once

// The arithmetic the library's sample loops share, written once: the xoshiro128+
// generator that makes the noise and the dither, SplitMix64's mixing that seeds it,
// and the sine near zero as a polynomial in float. Each works as well on GCC's and
// Clang's vectors of 32-bit words or floats, lane by lane, as on single values.

#include <cstdint>

#include "VectorLevel.h"

// xoshiro128+'s output from a state of four 32-bit words s0..s3.
template <class T>
SOMNIVEX_LOOP T Xoshiro128PlusOutput(const T& s0, const T& s3) {
  return s0 + s3;
}

// xoshiro128+'s step: the state s0..s3 moves on to the next.
template <class T>
SOMNIVEX_LOOP void Xoshiro128PlusStep(T& s0, T& s1, T& s2, T& s3) {
  const T t = s1 << 9;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = (s3 << 11) | (s3 >> 21);
}

// SplitMix64's output for the counter `x`: a well-mixed 64-bit value.
inline uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// sin(z) for z in [-pi/2, pi/2], by its Taylor series to z^11: within a few parts in
// ten million. Its products and sums come in this order in every build.
template <class T>
SOMNIVEX_LOOP T SineNearZero(T z) {
  const T z2 = z * z;
  return z * (1.0f + z2 * (-1.0f / 6 + z2 * (1.0f / 120 + z2 * (-1.0f / 5040 + z2 * (1.0f / 362880 + z2 * (-1.0f / 39916800))))));
}
