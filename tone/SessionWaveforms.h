#pragma once

// The carriers' waves other than the sine (a layer's `wave` setting): square,
// triangle and sawtooth made band-limited, as the sum of their harmonics that lie
// below the top of the band. So no partial reaches the Nyquist frequency and
// nothing aliases; a harmonic fades out (cos^2) over the last quarter of the band as
// the frequency rises towards it, so that a glide never switches one on or off. A
// wave change crossfades the harmonics' amplitudes over 20 ms.
//
// `level` is the peak of the ideal wave (a square of that height, a sawtooth from
// -level to level); the band-limited wave rings past it at its edges: the square by
// at most 4/pi (where only its fundamental fits; 1.18 with many harmonics), the
// sawtooth by at most 1.18 (Gibbs). The sine and the triangle stay within it.

#include <cstdint>

#include "SessionControls.h"

// The most harmonics a wave is made of.
inline constexpr int kMostHarmonics = 1024;

// The top of the band in cycles a sample: 0.45 of the rate, or 20 kHz if lower.
double WaveBandTop(double rate);

// The amplitudes of a wave's harmonics at a frequency.
struct THarmonics {
  int Count = 1;   // the highest harmonic with an amplitude
  int Stride = 1;  // 2 when only the odd ones have one
  double Amplitude[kMostHarmonics + 1] = {};  // by harmonic number, 1..Count
};

// The harmonics of `weights` (one for each TWaveShape, adding up to one) at `cycles`
// a sample, within a band whose top is `top` cycles a sample.
void WaveHarmonics(const float weights[4], double cycles, double top, THarmonics& out);

// The largest magnitude a wave of peak 1 reaches once band-limited.
double WavePeakFactor(TWaveShape wave);

// Adds amplitude[k] x the wave over one stretch of kSessionControlFrames samples to
// out[k]: `phase` in cycles at the stretch's first sample and `step` cycles a sample;
// the harmonics go in a straight line from `from` to `to` (the same object when they
// hold) over the stretch.
void AddWaveStretch(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                    float* out);
void AddWaveStretch_Scalar(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                           float* out);
void AddWaveStretch_Sse2(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                         float* out);
void AddWaveStretch_Avx2(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                         float* out);
void AddWaveStretch_Avx512(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                           float* out);

// A carrier whose `wave` setting is not a sine throughout.
class TWaveCarrier {
 public:
  TWaveCarrier(const TSessionSetting& wave, uint32_t rate);
  // Whether `wave` (nullptr: none given) ever leaves the sine.
  static bool Needed(const TSessionSetting* wave);
  // Adds amplitude[i] x the wave over block `block` to out[i], its course in
  // `stretches`; stretches marked in `skip` (when given) are left out.
  void Add(uint64_t block, const TStretches& stretches, const float* amplitude, float* out, const bool* skip);
  // The largest magnitude it reaches at a level of 1.
  double PeakFactor() const;

 private:
  const TSessionSetting& FWave;
  double FRate, FTop;
  THarmonics FFrom, FTo;
};
