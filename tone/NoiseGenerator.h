#pragma once

// The process's general-purpose pseudo-random generator, which the noise waveform
// draws from: a 32-bit linear congruential generator. Each draw advances the state
// to state x 134775813 + 1 (modulo 2^32); the number drawn for a range r is the
// upper 32 bits of the 64-bit product state x r, so it lies in 0 .. r - 1.
// One process-wide state, not guarded by a lock: use it from one thread.

#include <cstdint>

inline constexpr uint32_t kNoiseMultiplier = 134775813u;

// The state that follows `state`.
constexpr uint32_t NextNoiseState(uint32_t state) { return state * kNoiseMultiplier + 1u; }
// The number a state gives for the range `range` (0 .. range - 1; 0 when range is 0).
constexpr uint32_t NoiseInRange(uint32_t state, uint32_t range) {
  return static_cast<uint32_t>((static_cast<uint64_t>(state) * range) >> 32);
}
// The state after `draws` draws from `state`, in O(log draws) steps.
uint32_t NoiseStateAfter(uint32_t state, uint64_t draws);

// The current state.
uint32_t NoiseState();
// Sets the state, for instance back to one read earlier with NoiseState.
void SetNoiseState(uint32_t state);
// Advances the state and returns a number in 0 .. range - 1.
uint32_t NoiseDraw(uint32_t range);
