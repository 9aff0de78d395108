#include "SessionWaveforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "SessionCurve.h"
#include "VectorLevel.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The share of the band over which a harmonic fades out as it nears the top.
constexpr double kFadeFrom = 0.75;

// A harmonic's weight at `u` of the band's top: 1 below kFadeFrom, falling as cos^2
// to 0 at the top, 0 beyond.
double BandWeight(double u) {
  if (u <= kFadeFrom) return 1;
  if (u >= 1) return 0;
  const double c = std::cos(kPi / 2 * (u - kFadeFrom) / (1 - kFadeFrom));
  return c * c;
}

// The sine and cosine of the stretch's phase at each sample: the first exactly, the
// rest by turning it on by the step (64 turns lose a few parts in 1e15).
SOMNIVEX_LOOP void Turns(double phase, double step, double* __restrict s, double* __restrict c) {
  const double first = 2 * kPi * (phase - std::floor(phase)), d = 2 * kPi * step;
  const double sd = std::sin(d), cd = std::cos(d);
  double sr = std::sin(first), cr = std::cos(first);
  for (size_t i = 0; i < kSessionControlFrames; ++i) {
    s[i] = sr;
    c[i] = cr;
    const double next = cr * cd - sr * sd;
    sr = sr * cd + cr * sd;
    cr = next;
  }
}

// sin(k x) for every harmonic k by the recurrence sin((k + m) x) = 2 cos(m x) sin(k x)
// - sin((k - m) x) (m the stride), in double, which holds its error to about k^2
// parts in 1e16; the samples in the inner loop, lane by lane, done in vectors.
template <bool Moving>
SOMNIVEX_LOOP void WaveLoop(double phase, double step, const THarmonics& from, const THarmonics& to,
                            const float* __restrict amplitude, float* __restrict out) {
  constexpr size_t n = kSessionControlFrames;
  double s[n], c[n], prev[n], cur[n], two[n], acc[n], slope[n];
  Turns(phase, step, s, c);
  const int stride = from.Stride == 2 && to.Stride == 2 ? 2 : 1, count = std::max(from.Count, to.Count);
  for (size_t i = 0; i < n; ++i) {
    cur[i] = s[i];
    prev[i] = stride == 1 ? 0.0 : -s[i];
    two[i] = stride == 1 ? 2 * c[i] : 2 * (c[i] * c[i] - s[i] * s[i]);
    acc[i] = from.Amplitude[1] * cur[i];
    slope[i] = Moving ? (to.Amplitude[1] - from.Amplitude[1]) * cur[i] : 0.0;
  }
  for (int k = 1 + stride; k <= count; k += stride) {
    const double a = from.Amplitude[k], da = to.Amplitude[k] - a;
    for (size_t i = 0; i < n; ++i) {
      const double next = two[i] * cur[i] - prev[i];
      prev[i] = cur[i];
      cur[i] = next;
      acc[i] += a * next;
      if constexpr (Moving) slope[i] += da * next;
    }
  }
  for (size_t i = 0; i < n; ++i)
    out[i] += amplitude[i] * static_cast<float>(acc[i] + slope[i] * (static_cast<double>(i) / n));
}

SOMNIVEX_LOOP void AddWaveLoop(double phase, double step, const THarmonics& from, const THarmonics& to,
                               const float* amplitude, float* out) {
  if (&from == &to)
    WaveLoop<false>(phase, step, from, to, amplitude, out);
  else
    WaveLoop<true>(phase, step, from, to, amplitude, out);
}

// The same sample by sample, the harmonics inner.
void AddWaveReference(double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude,
                      float* out) {
  constexpr size_t n = kSessionControlFrames;
  double s[n], c[n];
  Turns(phase, step, s, c);
  const bool moving = &from != &to;
  const int stride = from.Stride == 2 && to.Stride == 2 ? 2 : 1, count = std::max(from.Count, to.Count);
  for (size_t i = 0; i < n; ++i) {
    double cur = s[i], prev = stride == 1 ? 0.0 : -s[i];
    const double two = stride == 1 ? 2 * c[i] : 2 * (c[i] * c[i] - s[i] * s[i]);
    double acc = from.Amplitude[1] * cur, slope = moving ? (to.Amplitude[1] - from.Amplitude[1]) * cur : 0.0;
    for (int k = 1 + stride; k <= count; k += stride) {
      const double next = two * cur - prev;
      prev = cur;
      cur = next;
      acc += from.Amplitude[k] * next;
      if (moving) slope += (to.Amplitude[k] - from.Amplitude[k]) * next;
    }
    out[i] += amplitude[i] * static_cast<float>(acc + slope * (static_cast<double>(i) / n));
  }
}

}  // namespace

SOMNIVEX_EACH_LEVEL(void, AddWaveStretch,
                    (double phase, double step, const THarmonics& from, const THarmonics& to, const float* amplitude, float* out),
                    (phase, step, from, to, amplitude, out), AddWaveLoop, AddWaveReference)

double WaveBandTop(double rate) { return std::min(0.45, 20000.0 / rate); }

void WaveHarmonics(const float weights[4], double cycles, double top, THarmonics& out) {
  const double x = std::abs(cycles);
  const int count = x > 0 ? static_cast<int>(std::clamp(std::floor(top / x), 1.0, static_cast<double>(kMostHarmonics)))
                          : kMostHarmonics;
  for (int k = count + 1; k <= out.Count; ++k) out.Amplitude[k] = 0;
  out.Count = count;
  out.Stride = weights[wsSawtooth] == 0 ? 2 : 1;
  const double sine = weights[wsSine], square = weights[wsSquare], triangle = weights[wsTriangle],
               sawtooth = weights[wsSawtooth];
  for (int k = 1; k <= count; ++k) {
    double a = k == 1 ? sine : 0.0;
    if (k % 2 == 1) a += square * 4 / (kPi * k) + triangle * ((k / 2) % 2 == 0 ? 8 : -8) / (kPi * kPi * k * k);
    a += sawtooth * (k % 2 == 1 ? 2 : -2) / (kPi * k);
    out.Amplitude[k] = a * (k == 1 ? 1.0 : BandWeight(k * x / top));
  }
}

double WavePeakFactor(TWaveShape wave) {
  switch (wave) {
    case wsSquare: return 4 / kPi;  // the fundamental alone; with more the ringing is less
    case wsSawtooth: return 1.179;  // 2/pi Si(pi), the Gibbs peak, and no partial sum passes it
    default: return 1;
  }
}

TWaveCarrier::TWaveCarrier(const TSessionSetting& wave, uint32_t rate) : FWave(wave), FRate(rate), FTop(WaveBandTop(rate)) {}

bool TWaveCarrier::Needed(const TSessionSetting* wave) {
  return wave && std::any_of(wave->Keyframes.begin(), wave->Keyframes.end(), [](const TSessionKeyframe& k) { return k.Value != static_cast<double>(wsSine); });
}

double TWaveCarrier::PeakFactor() const {
  double factor = 1;
  for (const TSessionKeyframe& key : FWave.Keyframes)
    factor = std::max(factor, WavePeakFactor(static_cast<TWaveShape>(static_cast<int>(key.Value))));
  return factor;
}

void TWaveCarrier::Add(uint64_t block, const TStretches& stretches, const float* amplitude, float* out, const bool* skip) {
  const uint64_t first = block * kSessionBlockFrames;
  float w0[4], w1[4];
  for (size_t s = 0; s < kControls; ++s) {
    if (skip && skip[s]) continue;
    StepWeights(FWave, static_cast<double>(first + s * kSessionControlFrames) / FRate, w0, 4);
    StepWeights(FWave, static_cast<double>(first + (s + 1) * kSessionControlFrames) / FRate, w1, 4);
    const size_t at = s * kSessionControlFrames;
    WaveHarmonics(w0, stretches.Step[s], FTop, FFrom);
    if (std::memcmp(w0, w1, sizeof w0) == 0) {
      AddWaveStretch(stretches.Phase[s], stretches.Step[s], FFrom, FFrom, amplitude + at, out + at);
    } else {
      WaveHarmonics(w1, stretches.Step[s], FTop, FTo);
      AddWaveStretch(stretches.Phase[s], stretches.Step[s], FFrom, FTo, amplitude + at, out + at);
    }
  }
}
