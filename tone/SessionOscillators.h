#pragma once

// The session engine's oscillators: binaural and monaural beats (two sines) and the
// isochronic pulse (a sine switched on and off with raised-cosine edges), and the
// sample loops they are made with, each built for every vector level.

#include <memory>

#include "SessionControls.h"

// Binaural (each tone on its own channel) or monaural (both in both) beats: two tones
// at carrier -/+ beat/2, sines unless `wave` (nullptr: none given) says otherwise
// (SessionWaveforms.h).
std::unique_ptr<TLayerSound> MakeBeatSound(bool binaural, const TCurveTrack* carrier, const TCurveTrack* beat,
                                           const TCurveTrack* level, const TSessionSetting* wave, uint32_t rate);
// An isochronic pulse: the carrier (of `wave`, as for beats) switched on for `duty` of
// each pulse's cycle, each edge a raised cosine a quarter of the on-time long.
std::unique_ptr<TLayerSound> MakePulseSound(const TCurveTrack* carrier, const TCurveTrack* pulse, const TCurveTrack* level,
                                            const TCurveTrack* duty, const TSessionSetting* wave, uint32_t rate);

// Adds amplitude[i] x the oscillator's sine over a block to out[i]; stretches marked
// in `skip` (when given) are left out.
void AddSine(const TStretches& stretches, const float* amplitude, float* out, const bool* skip);
void AddSine_Scalar(const TStretches& stretches, const float* amplitude, float* out, const bool* skip);
void AddSine_Sse2(const TStretches& stretches, const float* amplitude, float* out, const bool* skip);
void AddSine_Avx2(const TStretches& stretches, const float* amplitude, float* out, const bool* skip);
void AddSine_Avx512(const TStretches& stretches, const float* amplitude, float* out, const bool* skip);

// Multiplies `level` by the envelope of an isochronic pulse over a block (`duty` at
// the control points, the pulse's course in `pulse`); off[s] marks the stretches
// where it is 0 throughout, which are left as they were. True when any stretch sounds.
bool PulseEnvelope(const TControlValues& duty, const TStretches& pulse, float* level, bool* off);
bool PulseEnvelope_Scalar(const TControlValues& duty, const TStretches& pulse, float* level, bool* off);
bool PulseEnvelope_Sse2(const TControlValues& duty, const TStretches& pulse, float* level, bool* off);
bool PulseEnvelope_Avx2(const TControlValues& duty, const TStretches& pulse, float* level, bool* off);
bool PulseEnvelope_Avx512(const TControlValues& duty, const TStretches& pulse, float* level, bool* off);
