#include "NoiseGenerator.h"

namespace {

uint32_t gNoiseState = 0;

}  // namespace

uint32_t NoiseStateAfter(uint32_t state, uint64_t draws) {
  // n steps of x -> a x + c form the affine map x -> A x + C; it is built by
  // squaring the one-step map, one bit of n at a time.
  uint32_t a = kNoiseMultiplier, c = 1u;   // the map for 2^i steps
  uint32_t total_a = 1u, total_c = 0u;      // the map for the bits taken so far
  while (draws > 0) {
    if (draws & 1u) {
      total_a = total_a * a;
      total_c = total_c * a + c;
    }
    c = c * a + c;
    a = a * a;
    draws >>= 1;
  }
  return total_a * state + total_c;
}

uint32_t NoiseState() { return gNoiseState; }

void SetNoiseState(uint32_t state) { gNoiseState = state; }

uint32_t NoiseDraw(uint32_t range) {
  gNoiseState = NextNoiseState(gNoiseState);
  return NoiseInRange(gNoiseState, range);
}
