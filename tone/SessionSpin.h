#pragma once

// Spinning noise (a `spin` layer): one noise heard in both ears, each ear's copy
// delayed by its own amount, the difference between the ears swinging back and forth
// as width x sin(2 pi x rate x t), so that the sound seems to turn around the head.
// SBaGen's spin, bspin and wspin are its pink, brown and white.
//
// The delays are fractions of a frame, worked out sample by sample (so they move
// without steps, and with them no zipper noise), and read from the noise by
// four-point Lagrange interpolation. `level` is the noise's RMS before the delays
// (the interpolation takes a little off white noise's top octave); the interpolation
// can reach 1.25 times the noise's peak, which the worst case counts.

#include <memory>

#include "SessionControls.h"

// The frames of noise kept from before a block, enough for the longest delay at 96 kHz.
inline constexpr size_t kSpinHistoryFrames = 256;
// The delay both ears share, in frames, around which each swings by half the width.
inline constexpr double kSpinCentreFrames = 128;

// Adds amplitude[i] x the noise at `noise` read `delay[i]` frames before sample i
// (delay 2 .. kSpinHistoryFrames - 2; `noise` is preceded by kSpinHistoryFrames of
// its past) to out[i], for a block.
void AddDelayed(const float* noise, const float* delay, const float* amplitude, float* out);
void AddDelayed_Scalar(const float* noise, const float* delay, const float* amplitude, float* out);
void AddDelayed_Sse2(const float* noise, const float* delay, const float* amplitude, float* out);
void AddDelayed_Avx2(const float* noise, const float* delay, const float* amplitude, float* out);
void AddDelayed_Avx512(const float* noise, const float* delay, const float* amplitude, float* out);

// The spin layer's sound: `colour` its noise (one colour throughout), `width` in µs,
// `rate` in turns a second, `level` the RMS in dB; seeded from `seed`.
std::unique_ptr<TLayerSound> MakeSpinSound(TNoiseColour colour, const TCurveTrack* width, const TCurveTrack* rate,
                                           const TCurveTrack* level, uint32_t sampleRate, uint64_t seed);
