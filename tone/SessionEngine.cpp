#include "SessionEngine.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "SessionCurve.h"
#include "StoredForm.h"
#include "VectorLevel.h"
#include "ZTone.h"

namespace {

constexpr size_t kControls = kSessionBlockFrames / kSessionControlFrames;
using TControlValues = std::array<double, kControls + 1>;

// Noise: segments of this many seconds, each warmed up by half a second of its own
// noise and joined to the one before over 50 ms (both rounded down to a whole number
// of the white noise's groups of frames, so that every piece made is whole groups:
// segments and blocks are whole groups at every rate).
constexpr uint32_t kNoiseSegmentSeconds = 16;

// Eight floats operated on lane by lane, which GCC and Clang keep in two SSE2
// registers on any x86-64, or one AVX register; elsewhere a plain array with the same
// arithmetic. (They pass only between functions inlined into one another, so GCC's
// note that the plain build passes them differently from an AVX one does not apply.)
#if defined(__GNUC__)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float TFloat8 __attribute__((vector_size(32)));
#else
struct TFloat8 {
  float V[8];
  float operator[](int i) const { return V[i]; }
  float& operator[](int i) { return V[i]; }
  friend TFloat8 operator+(TFloat8 a, TFloat8 b) {
    TFloat8 r;
    for (int i = 0; i < 8; ++i) r.V[i] = a.V[i] + b.V[i];
    return r;
  }
  friend TFloat8 operator*(TFloat8 a, TFloat8 b) {
    TFloat8 r;
    for (int i = 0; i < 8; ++i) r.V[i] = a.V[i] * b.V[i];
    return r;
  }
  friend TFloat8 operator*(TFloat8 a, float b) {
    TFloat8 r;
    for (int i = 0; i < 8; ++i) r.V[i] = a.V[i] * b;
    return r;
  }
};
#endif

// sin(pi/2 x) squared for x in [0, 1]: the raised cosine from 0 to 1.
inline float RaisedCosine(float x) {
  const float z = x * 1.57079632679f;
  const float z2 = z * z;
  const float s =
      z * (1.0f + z2 * (-1.0f / 6 + z2 * (1.0f / 120 + z2 * (-1.0f / 5040 + z2 * (1.0f / 362880 + z2 * (-1.0f / 39916800))))));
  return s * s;
}
// The envelope on the flat top of a pulse, as the raised cosine reaches it.
const float kFullyOn = RaisedCosine(1.0f);

// A phase held as a fraction of a cycle in 32 bits: it wraps by itself, and as a
// signed number it is the phase in -0.5 .. 0.5 cycles.
constexpr double kPhaseUnits = 4294967296.0;
// (Rounded half away from zero, inline: it is called twice a stretch.)
inline uint32_t PhaseUnits(double cycles) {
  const double units = cycles * kPhaseUnits;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(units + (units < 0 ? -0.5 : 0.5))));
}

float Amplitude(double db) { return db <= kSessionOffDb ? 0.0f : static_cast<float>(std::pow(10.0, db / 20)); }

// i / kControls for each control point of a block: exact, as kControls is a power of
// two, so that a line through them is the same as one worked out point by point, and a
// loop the compiler does in vectors.
constexpr TControlValues kControlFractions = [] {
  static_assert((kControls & (kControls - 1)) == 0);
  TControlValues f{};
  for (size_t i = 0; i <= kControls; ++i) f[i] = static_cast<double>(i) / kControls;
  return f;
}();

// A curve's values at the control points of a block.
class TCurveTrack {
 public:
  TCurveTrack(const TSessionSetting& setting, uint32_t rate) : FCurve(setting), FBreaks(setting.Numeric() ? FCurve.Breaks() : std::vector<double>()), FRate(rate) {
    std::sort(FBreaks.begin(), FBreaks.end());
  }
  const TSessionCurve& Curve() const { return FCurve; }
  double At(uint64_t frame) const { return FCurve.Value(static_cast<double>(frame) / FRate); }

  // The values at the block's control points; true when they are all the same.
  bool Fill(uint64_t block, TControlValues& values) const {
    const uint64_t first = block * kSessionBlockFrames;
    const double t0 = static_cast<double>(first) / FRate;
    const double t1 = static_cast<double>(first + kSessionBlockFrames) / FRate;
    const auto next = std::upper_bound(FBreaks.begin(), FBreaks.end(), t0);
    if (next != FBreaks.end() && *next <= t1) {
      for (size_t i = 0; i <= kControls; ++i) values[i] = At(first + i * kSessionControlFrames);
      return false;
    }
    // One straight line over the whole block.
    const double v0 = At(first), v1 = At(first + kSessionBlockFrames);
    for (size_t i = 0; i <= kControls; ++i) values[i] = v0 + (v1 - v0) * kControlFractions[i];
    return v0 == v1;
  }

 private:
  TSessionCurve FCurve;
  std::vector<double> FBreaks;
  uint32_t FRate;
};

// The phase of an oscillator whose frequency is a weighted sum of curves, worked out
// exactly at any control point. Between two control points the frequency moves in a
// straight line, sample by sample, so the phase after control point I is
//   (64 S(I) + 31.5 (c(I) - c(0))) / rate   cycles,  S(I) = c(0) + ... + c(I - 1),
// and S sums in closed form wherever the curves are straight.
class TPhasePlan {
 public:
  TPhasePlan(std::vector<std::pair<const TCurveTrack*, double>> terms, uint32_t rate) : FTerms(std::move(terms)), FRate(rate) {
    std::vector<double> breaks{0};
    for (const auto& [track, weight] : FTerms)
      for (double t : track->Curve().Breaks()) breaks.push_back(t);
    std::sort(breaks.begin(), breaks.end());
    std::vector<uint64_t> firsts;
    for (double t : breaks) {
      const uint64_t first = static_cast<uint64_t>(std::ceil(t * rate / kSessionControlFrames));
      if (firsts.empty() || first > firsts.back()) firsts.push_back(first);
    }
    long double sum = 0;
    for (size_t j = 0; j < firsts.size(); ++j) {
      TInterval interval{firsts[j], false, sum};
      if (j + 1 < firsts.size()) {
        const double from = Seconds(firsts[j]), to = Seconds(firsts[j + 1]);
        for (const auto& [track, weight] : FTerms) interval.Curved = interval.Curved || track->Curve().Curved(from, to);
        FIntervals.push_back(interval);
        sum += Partial(FIntervals.back(), firsts[j + 1]);
      } else {
        FIntervals.push_back(interval);
      }
    }
  }

  // The frequency at control point i.
  double Control(uint64_t i) const {
    double value = 0;
    for (const auto& [track, weight] : FTerms) value += weight * track->At(i * kSessionControlFrames);
    return value;
  }

  // The frequencies at the control points of a block.
  void Controls(uint64_t block, TControlValues& hz) const {
    hz.fill(0);
    TControlValues values;
    for (const auto& [track, weight] : FTerms) {
      track->Fill(block, values);
      for (size_t i = 0; i <= kControls; ++i) hz[i] += weight * values[i];
    }
  }

  // The phase at control point i, in cycles, 0..1.
  double PhaseAt(uint64_t i) const {
    const long double cycles = (64.0L * Sum(i) + 31.5L * (Control(i) - Control(0))) / FRate;
    long double fraction = cycles - std::floor(cycles);
    if (fraction >= 1) fraction = 0;
    return static_cast<double>(fraction);
  }

 private:
  struct TInterval {
    uint64_t First;
    bool Curved;
    long double SumBefore;
  };
  double Seconds(uint64_t control) const { return static_cast<double>(control * kSessionControlFrames) / FRate; }
  // c(First) + ... + c(end - 1) within one interval.
  long double Partial(const TInterval& interval, uint64_t end) const {
    if (end <= interval.First) return 0;
    if (!interval.Curved)
      return static_cast<long double>(end - interval.First) * (static_cast<long double>(Control(interval.First)) + Control(end - 1)) / 2;
    long double sum = 0;
    for (uint64_t i = interval.First; i < end; ++i) sum += Control(i);
    return sum;
  }
  long double Sum(uint64_t i) const {
    auto it = std::upper_bound(FIntervals.begin(), FIntervals.end(), i,
                               [](uint64_t v, const TInterval& interval) { return v < interval.First; });
    if (it == FIntervals.begin()) return 0;
    --it;
    return it->SumBefore + Partial(*it, i);
  }

  std::vector<std::pair<const TCurveTrack*, double>> FTerms;
  uint32_t FRate;
  std::vector<TInterval> FIntervals;
};

// An oscillator's course through a block: its phase at each control point, worked
// out in double precision, and its step over the stretch that follows: even, and the
// one that brings it to the next control point's phase. The frequency moves in a
// straight line over a stretch, so the phase it adds there is
//   (64 c(s) + 31.5 (c(s+1) - c(s))) / rate   cycles
// (the sum of the 64 frequencies it passes, from c(s) by equal steps towards c(s+1)),
// as TPhasePlan sums it.
// The phases are not brought back into 0..1 from one stretch to the next (a block
// adds at most a few thousand cycles, far within double precision), so that each
// waits on the one before by a sum alone.
struct TStretches {
  double Phase[kControls];  // cycles, from the block's start phase in 0..1
  double Step[kControls];   // cycles a sample
};

void Stretches(const TControlValues& hz, double phase, double rate, TStretches& out) {
  for (size_t s = 0; s < kControls; ++s) {
    const double advance = (kSessionControlFrames * hz[s] + 31.5 * (hz[s + 1] - hz[s])) / rate;
    out.Phase[s] = phase;
    out.Step[s] = advance / kSessionControlFrames;
    phase += advance;
  }
}

// Adds amplitude[k] x sin(2 pi (phase + k step)) for k = 0 .. 63 to out[k]. The
// phase runs in 32-bit units from the exact phase at the stretch's start (worked out
// in double), by the stretch's step added in integers, so it does not drift; each
// sample's sine is then a polynomial in float on the quarter cycle nearest zero, to
// within a few parts in ten million. Both loops are plain lane-by-lane arithmetic,
// which the compiler does in vectors; the quarter cycle and the sign are found in
// integers, a few instructions fewer than in float.
SOMNIVEX_LOOP void AddStretch(double phase, double step, const float* __restrict amplitude, float* __restrict out) {
  uint32_t at = PhaseUnits(phase);
  const uint32_t each = PhaseUnits(step);
  uint32_t phases[kSessionControlFrames];
  for (size_t k = 0; k < kSessionControlFrames; ++k, at += each) phases[k] = at;
  for (size_t k = 0; k < kSessionControlFrames; ++k) {
    // As a signed number the phase is -0.5 .. 0.5 cycles, x; sin(2 pi x) = sign(x)
    // sin(2 pi y), y the distance of |x| from the nearer of 0 and 0.5, 0 .. 0.25.
    const uint32_t p = phases[k];
    const uint32_t a = static_cast<int32_t>(p) < 0 ? 0u - p : p, b = 0x80000000u - a, y = a < b ? a : b;
    const float z = static_cast<float>(static_cast<int32_t>(y)) * (6.28318530718f / 4294967296.0f), z2 = z * z;
    const float s =
        z * (1.0f + z2 * (-1.0f / 6 + z2 * (1.0f / 120 + z2 * (-1.0f / 5040 + z2 * (1.0f / 362880 + z2 * (-1.0f / 39916800))))));
    out[k] += amplitude[k] * std::bit_cast<float>(std::bit_cast<uint32_t>(s) ^ (p & 0x80000000u));
  }
}

// Adds amplitude[i] x the oscillator's sine over a block; stretches marked in `skip`
// (when given) are left out.
SOMNIVEX_LOOP void AddSineLoop(const TStretches& stretches, const float* __restrict amplitude, float* __restrict out,
                                 const bool* skip) {
  for (size_t s = 0; s < kControls; ++s) {
    if (skip && skip[s]) continue;
    const size_t at = s * kSessionControlFrames;
    AddStretch(stretches.Phase[s], stretches.Step[s], amplitude + at, out + at);
  }
}

SOMNIVEX_PER_LEVEL(void, AddSine, (const TStretches& stretches, const float* amplitude, float* out, const bool* skip),
                   (stretches, amplitude, out, skip), AddSineLoop)

// The envelope of an isochronic pulse over a block, `level` multiplied by it, a
// stretch at a time; off[s] marks the stretches where it is 0 throughout. True when
// any stretch sounds.
SOMNIVEX_LOOP bool PulseEnvelopeLoop(const TControlValues& duty, const TStretches& pulse, float* __restrict level, bool* off) {
  // The envelope, a stretch at a time. Most stretches lie wholly within the off
  // part of the pulse's cycle (the carrier is not made there) or within its on part
  // (the level as it is); only those across an edge take the raised cosine sample by
  // sample.
  bool sounding = false;
  for (size_t s = 0; s < kControls; ++s) {
    const float d0 = static_cast<float>(duty[s]), d1 = static_cast<float>(duty[s + 1]);
    const double q0 = pulse.Phase[s] - std::floor(pulse.Phase[s]), q1 = q0 + (kSessionControlFrames - 1) * pulse.Step[s];
    const double longest = std::max(d0, d1), shortest = std::min(d0, d1);
    float* l = level + s * kSessionControlFrames;
    off[s] = q1 < 1 && q0 >= longest;
    if (off[s]) continue;
    sounding = true;
    if (q1 < 1 && q0 >= 0.25 * longest && q1 <= 0.75 * shortest) {
      for (size_t k = 0; k < kSessionControlFrames; ++k) l[k] *= kFullyOn;
      continue;
    }
    uint32_t phase = PhaseUnits(q0);
    const uint32_t step = PhaseUnits(pulse.Step[s]);
    uint32_t phases[kSessionControlFrames];
    for (size_t k = 0; k < kSessionControlFrames; ++k, phase += step) phases[k] = phase;
    const float dd = (d1 - d0) / kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k) {
      // The pulse's phase, 0..1.
      const float q = static_cast<float>(static_cast<int32_t>(phases[k] >> 8)) * (1.0f / 16777216.0f), d = d0 + dd * static_cast<float>(static_cast<int>(k));
      const float r = d - q, near = q < r ? q : r, e = near / (0.25f * d), x0 = e > 0.0f ? e : 0.0f, x = x0 < 1.0f ? x0 : 1.0f;
      l[k] *= RaisedCosine(x);
    }
  }
  return sounding;
}

SOMNIVEX_PER_LEVEL(bool, PulseEnvelope, (const TControlValues& duty, const TStretches& pulse, float* level, bool* off),
                   (duty, pulse, level, off), PulseEnvelopeLoop)

// The per-sample straight lines between control values.
SOMNIVEX_LOOP void RampLoop(const TControlValues& values, float scale, float* __restrict out) {
  for (size_t s = 0; s < kControls; ++s) {
    const float a = static_cast<float>(values[s]) * scale;
    const float d = (static_cast<float>(values[s + 1]) * scale - a) / kSessionControlFrames;
    float* o = out + s * kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k) o[k] = a + d * static_cast<float>(static_cast<int>(k));
  }
}

SOMNIVEX_PER_LEVEL(void, Ramp, (const TControlValues& values, float scale, float* out), (values, scale, out), RampLoop)

// The block's channels, each with what is added to both, times `gain`, interleaved
// at `out`.
SOMNIVEX_LOOP void InterleaveLoop(const float* __restrict left, const float* __restrict right, const float* __restrict both,
                                    float gain, float* __restrict out) {
  for (size_t i = 0; i < kSessionBlockFrames; ++i) {
    out[2 * i] = (left[i] + both[i]) * gain;
    out[2 * i + 1] = (right[i] + both[i]) * gain;
  }
}

SOMNIVEX_PER_LEVEL(void, Interleave, (const float* left, const float* right, const float* both, float gain, float* out),
                   (left, right, both, gain, out), InterleaveLoop)

// Adds `left` and `right` times the straight lines between `weights` (as Ramp makes
// them) to `outLeft` and `outRight`, in one pass.
SOMNIVEX_LOOP void AddRampedLoop(const TControlValues& weights, const float* __restrict left, const float* __restrict right,
                                   float* __restrict outLeft, float* __restrict outRight) {
  for (size_t s = 0; s < kControls; ++s) {
    const float a = static_cast<float>(weights[s]);
    const float d = (static_cast<float>(weights[s + 1]) - a) / kSessionControlFrames;
    const size_t at = s * kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k) {
      const float w = a + d * static_cast<float>(static_cast<int>(k));
      outLeft[at + k] += w * left[at + k];
      outRight[at + k] += w * right[at + k];
    }
  }
}

SOMNIVEX_PER_LEVEL(void, AddRamped,
                   (const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight),
                   (weights, left, right, outLeft, outRight), AddRampedLoop)

// Turns a block of dB control values into amplitudes; true when all are 0.
bool Amplitudes(const TControlValues& db, bool constant, TControlValues& amplitude) {
  if (constant) {
    amplitude.fill(Amplitude(db[0]));
  } else {
    for (size_t i = 0; i <= kControls; ++i) amplitude[i] = Amplitude(db[i]);
  }
  return std::all_of(amplitude.begin(), amplitude.end(), [](double a) { return a == 0; });
}

uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// One colour of a noise layer's noise, both channels, any frame a function of its index.
class TNoiseStream {
 public:
  TNoiseStream(TNoiseColour colour, uint32_t rate, uint64_t seed)
      : FColour(colour), FSeed(seed), FSegmentFrames(uint64_t{kNoiseSegmentSeconds} * rate),
        FWarmUp(rate / 2 / kGroupFrames * kGroupFrames), FOverlap(rate / 20 / kGroupFrames * kGroupFrames) {
    if (colour == ncPink) {
      // Paul Kellet's three-pole pink filter: parallel one-pole low-passes and a
      // little of the input, whose sum falls 3 dB an octave to within half a decibel
      // from 10 Hz up. Its poles are kept at the same frequencies at any rate, each
      // gain with them so that its low-pass keeps its level.
      const double poles[kPinkPoles] = {0.99765, 0.96300, 0.57000};
      const double gains[kPinkPoles] = {0.0990460, 0.2965164, 1.0526913};
      for (int i = 0; i < kPinkPoles; ++i) {
        double pole = poles[i], gain = gains[i];
        if (pole > 0) {
          const double moved = std::pow(pole, 44100.0 / rate);
          gain *= (1 - moved) / (1 - pole);
          pole = moved;
        }
        FPole[i] = static_cast<float>(pole);
        FGain[i] = static_cast<float>(gain);
      }
    } else if (colour == ncBrown) {
      // A leaky integrator with its corner at 5 Hz and a small zero at -0.1.
      FPole[0] = static_cast<float>(std::exp(-2 * std::numbers::pi * 5.0 / rate));
    }
    // Scaled to an RMS of 1 from the filter's power gain (uniform noise in -1..1 has
    // a power of 1/3), worked out from its impulse response.
    FScale = static_cast<float>(1.0 / std::sqrt(PowerGain(rate) / 3));
    if (colour == ncPink) PinkBlocks();
    // The equal-power join's weights, worked out once.
    FJoinIn.resize(FOverlap);
    FJoinOut.resize(FOverlap);
    for (size_t i = 0; i < FOverlap; ++i) {
      const double w = std::numbers::pi / 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(FOverlap);
      FJoinIn[i] = static_cast<float>(std::sin(w));
      FJoinOut[i] = static_cast<float>(std::cos(w));
    }
  }

  // The noise of frames first .. first + n - 1 at `left` and `right`.
  void Render(uint64_t first, size_t n, float* left, float* right) {
    if (first != FNext) Seek(first);
    while (n > 0) {
      if (first == (FSegment + 1) * FSegmentFrames) {
        FPrevious = FCurrent;
        Start(FCurrent, ++FSegment);
      }
      const uint64_t into = first - FSegment * FSegmentFrames;
      const bool joining = FSegment > 0 && into < FOverlap;
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, (joining ? FOverlap : FSegmentFrames) - into));
      Generate(FCurrent, chunk, left, right);
      if (joining) {
        float oldLeft[kSessionBlockFrames], oldRight[kSessionBlockFrames];
        Generate(FPrevious, chunk, oldLeft, oldRight);
        const float* in = FJoinIn.data() + into;
        const float* out = FJoinOut.data() + into;
        for (size_t i = 0; i < chunk; ++i) {
          left[i] = left[i] * in[i] + oldLeft[i] * out[i];
          right[i] = right[i] * in[i] + oldRight[i] * out[i];
        }
      }
      first += chunk;
      left += chunk;
      right += chunk;
      n -= chunk;
    }
    FNext = first;
  }

  // The largest magnitude it reaches, in units of its RMS.
  double Peak() const { return FColour == ncWhite ? std::sqrt(3.0) : kLimit; }

 private:
  // Coloured noise is held within this many times its RMS (a Gaussian noise passes
  // it about once in 16000 samples), so that the worst case can be stated.
  static constexpr double kLimit = 4.0;

  // White noise from xoshiro128+ in sixteen lanes, each with its own state: a group
  // of eight frames at a time, lanes 0..7 the left channel's frames, 8..15 the
  // right's. Its shifts, xors and adds on 32-bit lanes are vectorised with SSE2.
  static constexpr size_t kWhiteLanes = 16;
  static constexpr size_t kGroupFrames = kWhiteLanes / 2;

  struct TState {
    uint32_t Noise[4][kWhiteLanes];
    float Low[2][8];  // the filter's memory
  };

  // The next `groups` groups of white noise, in -1..1, at `out`.
  SOMNIVEX_LOOP static void White(uint32_t (&state)[4][kWhiteLanes], size_t groups, float* __restrict out) {
    uint32_t s0[kWhiteLanes], s1[kWhiteLanes], s2[kWhiteLanes], s3[kWhiteLanes];
    std::memcpy(s0, state[0], sizeof s0);
    std::memcpy(s1, state[1], sizeof s1);
    std::memcpy(s2, state[2], sizeof s2);
    std::memcpy(s3, state[3], sizeof s3);
    for (size_t g = 0; g < groups; ++g) {
      float* o = out + g * kWhiteLanes;
      for (size_t j = 0; j < kWhiteLanes; ++j) {
        o[j] = static_cast<float>(static_cast<int32_t>(s0[j] + s3[j])) * (1.0f / 2147483648.0f);
        const uint32_t t = s1[j] << 9;
        s2[j] ^= s0[j];
        s3[j] ^= s1[j];
        s1[j] ^= s2[j];
        s0[j] ^= s3[j];
        s2[j] ^= t;
        s3[j] = (s3[j] << 11) | (s3[j] >> 21);
      }
    }
    std::memcpy(state[0], s0, sizeof s0);
    std::memcpy(state[1], s1, sizeof s1);
    std::memcpy(state[2], s2, sizeof s2);
    std::memcpy(state[3], s3, sizeof s3);
  }

  // `n` frames (a whole number of groups) of the colour from `state`.
  template <TNoiseColour colour>
  SOMNIVEX_LOOP void GenerateColour(TState& state, size_t n, float* __restrict left, float* __restrict right) const {
    TState& s = state;
    const float scale = FScale, limit = static_cast<float>(kLimit);
    float white[2 * kSessionBlockFrames];
    const size_t groups = n / kGroupFrames;
    White(s.Noise, groups, white);
    if constexpr (colour == ncPink) {
      // Four frames of both channels at a time, in one vector of eight lanes (left
      // 0..3, right 4..7), from the filter's memory before them (each channel's
      // sections in lanes 0..2 and 4..6) and their inputs: the outputs are the
      // memory's own decay plus the response to the inputs, and the memory after
      // them likewise; each a sum of vectors times one number a channel, so that four
      // frames wait on the four before by only one product and one sum. The white
      // noise's group of sixteen lanes is taken as two such sets of four frames.
      TFloat8 memory;
      std::memcpy(&memory, s.Low, sizeof memory);
      for (size_t q = 0; q < 2 * groups; ++q) {
        TFloat8 x;
        std::memcpy(&x, white + 8 * q, sizeof x);
        const TFloat8 x0 = Pair(x, 0), x1 = Pair(x, 1), x2 = Pair(x, 2), x3 = Pair(x, 3);
        const TFloat8 driven = (FPinkInput[0] * x0 + FPinkInput[1] * x1) + (FPinkInput[2] * x2 + FPinkInput[3] * x3);
        const TFloat8 kept = (FPinkCarry[0] * x0 + FPinkCarry[1] * x1) + (FPinkCarry[2] * x2 + FPinkCarry[3] * x3);
        const TFloat8 decay = (FPinkDecay[0] * Pair(memory, 0) + FPinkDecay[1] * Pair(memory, 1)) + FPinkDecay[2] * Pair(memory, 2);
        const TFloat8 y = Clamp(decay + driven, limit);
        for (int j = 0; j < 4; ++j) {
          left[4 * q + j] = y[j];
          right[4 * q + j] = y[4 + j];
        }
        memory = memory * FPinkKeep + kept;
      }
      std::memcpy(s.Low, &memory, sizeof memory);
    } else if constexpr (colour == ncBrown) {
      float low[2] = {s.Low[0][0], s.Low[1][0]}, last[2] = {s.Low[0][6], s.Low[1][6]};
      const float pole = FPole[0];
      for (size_t g = 0; g < groups; ++g) {
        const float* w = white + g * kWhiteLanes;
        for (size_t j = 0; j < kGroupFrames; ++j) {
          float y[2];
          for (int c = 0; c < 2; ++c) {
            const float x = w[c * kGroupFrames + j];
            y[c] = x + 0.1f * last[c] + pole * low[c];
            last[c] = x;
            low[c] = y[c];
          }
          left[g * kGroupFrames + j] = std::min(std::max(y[0] * scale, -limit), limit);
          right[g * kGroupFrames + j] = std::min(std::max(y[1] * scale, -limit), limit);
        }
      }
      for (int c = 0; c < 2; ++c) {
        s.Low[c][0] = low[c];
        s.Low[c][6] = last[c];
      }
    } else {
      for (size_t g = 0; g < groups; ++g)
        for (size_t j = 0; j < kGroupFrames; ++j) {
          left[g * kGroupFrames + j] = white[g * kWhiteLanes + j] * scale;
          right[g * kGroupFrames + j] = white[g * kWhiteLanes + kGroupFrames + j] * scale;
        }
    }
  }

  // The impulse response's power, for the scale: channel 0 of the same filter.
  double PowerGain(uint32_t rate) const {
    double power = 0;
    // A unit impulse in place of the first white value: run the sections by hand.
    float low[kPinkPoles] = {}, last = 0, lowBrown = 0;
    for (uint32_t i = 0; i < rate; ++i) {
      const float x = i == 0 ? 1.0f : 0.0f;
      double y = x;
      if (FColour == ncPink) {
        for (int k = 0; k < kPinkPoles; ++k) low[k] = FPole[k] * low[k] + FGain[k] * x;
        y = (low[0] + low[1]) + (low[2] + x * kPinkDirect);
      } else if (FColour == ncBrown) {
        y = x + 0.1f * last + FPole[0] * lowBrown;
        last = x;
        lowBrown = static_cast<float>(y);
      }
      power += y * y;
    }
    return power;
  }

  SOMNIVEX_LOOP void GenerateAny(TState& s, size_t n, float* left, float* right) const {
    switch (FColour) {
      case ncWhite: GenerateColour<ncWhite>(s, n, left, right); break;
      case ncPink: GenerateColour<ncPink>(s, n, left, right); break;
      case ncBrown: GenerateColour<ncBrown>(s, n, left, right); break;
    }
  }
  SOMNIVEX_PER_LEVEL(void, Generate, (TState& s, size_t n, float* left, float* right) const, (s, n, left, right),
                     GenerateAny)

  void Skip(TState& s, uint64_t frames) const {
    float scratch[2][kSessionBlockFrames];
    while (frames > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, kSessionBlockFrames));
      Generate(s, n, scratch[0], scratch[1]);
      frames -= n;
    }
  }

  void Start(TState& s, uint64_t segment) const {
    s = TState{};
    // Each lane's state from SplitMix64 on the segment's seed (never all zero).
    uint64_t seed = Mix64(FSeed ^ Mix64(segment));
    for (size_t j = 0; j < kWhiteLanes; ++j)
      for (int w = 0; w < 4; w += 2) {
        const uint64_t bits = Mix64(seed++);
        s.Noise[w][j] = static_cast<uint32_t>(bits);
        s.Noise[w + 1][j] = static_cast<uint32_t>(bits >> 32) | 1u;
      }
    if (FColour != ncWhite) Skip(s, FWarmUp);
  }

  void Seek(uint64_t frame) {
    FSegment = frame / FSegmentFrames;
    const uint64_t into = frame - FSegment * FSegmentFrames;
    Start(FCurrent, FSegment);
    Skip(FCurrent, into);
    if (FSegment > 0 && into < FOverlap) {
      Start(FPrevious, FSegment - 1);
      Skip(FPrevious, FSegmentFrames + into);
    }
  }

  TNoiseColour FColour;
  uint64_t FSeed;
  uint64_t FSegmentFrames, FWarmUp, FOverlap;
  // The pink filter's sections and the share of the input added to them.
  static constexpr int kPinkPoles = 3;
  static constexpr float kPinkDirect = 0.1848f;
  float FPole[kPinkPoles] = {}, FGain[kPinkPoles] = {};
  // The pink filter over four frames, each vector the same for both channels' halves:
  // the outputs (scaled) are the sum of FPinkDecay[k] x section k's value before
  // them and FPinkInput[i] x input i; the sections after them (lanes 0..2),
  // FPinkKeep x their values before plus the sum of FPinkCarry[i] x input i.
  TFloat8 FPinkDecay[kPinkPoles] = {}, FPinkInput[4] = {}, FPinkCarry[4] = {}, FPinkKeep = {};

  // A vector of lane i of each half of `v` (i = 0..3): [v_i x4, v_4+i x4].
  SOMNIVEX_LOOP static TFloat8 Pair(TFloat8 v, int i) {
#if defined(__GNUC__) && !defined(__clang__)
    typedef int TInt8 __attribute__((vector_size(32)));
    return __builtin_shuffle(v, TInt8{i, i, i, i, 4 + i, 4 + i, 4 + i, 4 + i});
#else
    return TFloat8{v[i], v[i], v[i], v[i], v[4 + i], v[4 + i], v[4 + i], v[4 + i]};
#endif
  }

  // `v` held within -limit .. limit.
  SOMNIVEX_LOOP static TFloat8 Clamp(TFloat8 v, float limit) {
#if defined(__GNUC__) && !defined(__clang__)
    const TFloat8 high = TFloat8{} + limit, low = TFloat8{} - limit;
    v = v > high ? high : v;
    return v < low ? low : v;
#else
    for (int i = 0; i < 8; ++i) v[i] = std::min(std::max(v[i], -limit), limit);
    return v;
#endif
  }

  void PinkBlocks() {
    auto power = [](float pole, int m) { return std::pow(static_cast<double>(pole), m); };
    // The impulse response: h[m] the output m frames after a unit input.
    double h[4];
    for (int m = 0; m < 4; ++m) {
      h[m] = m == 0 ? kPinkDirect : 0.0;
      for (int k = 0; k < kPinkPoles; ++k) h[m] += FGain[k] * power(FPole[k], m);
    }
    for (int half = 0; half < 8; half += 4)
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < kPinkPoles; ++k) FPinkDecay[k][half + j] = static_cast<float>(FScale * power(FPole[k], j + 1));
        for (int i = 0; i < 4; ++i) FPinkInput[i][half + j] = static_cast<float>(j >= i ? FScale * h[j - i] : 0.0);
        if (j < kPinkPoles) {
          FPinkKeep[half + j] = static_cast<float>(power(FPole[j], 4));
          for (int i = 0; i < 4; ++i) FPinkCarry[i][half + j] = static_cast<float>(FGain[j] * power(FPole[j], 3 - i));
        }
      }
  }
  float FScale = 1;
  std::vector<float> FJoinIn, FJoinOut;  // the new segment's weight and the old one's
  TState FCurrent{}, FPrevious{};
  uint64_t FSegment = 0;
  uint64_t FNext = UINT64_MAX;
};

}  // namespace

// What every layer does for a block: add its sound to the two channels, or what sounds
// the same in both to `both`, which is added to each channel once all have played.
struct TSessionEngine::TLayerSound {
  virtual ~TLayerSound() = default;
  virtual void Add(uint64_t block, float* left, float* right, float* both) = 0;
  virtual double Peak() const = 0;
  virtual bool Prepare(std::string&) { return true; }
};

namespace {

using TLayerSound = TSessionEngine::TLayerSound;

// Scratch space of a block.
struct TBlockBuffers {
  TStretches Stretches;
  float A[kSessionBlockFrames], B[kSessionBlockFrames], C[kSessionBlockFrames];
};

const TCurveTrack* TrackOf(const std::vector<std::unique_ptr<TCurveTrack>>& tracks, const TSession& session, int layer,
                           const char* key) {
  for (size_t i = 0; i < session.Settings.size(); ++i)
    if (session.Settings[i].Layer == layer && session.Settings[i].Key == key) return tracks[i].get();
  return nullptr;
}

double HighestAmplitude(const TCurveTrack* level) { return Amplitude(level->Curve().Highest()); }

// Binaural and monaural beats: two sines at carrier -/+ beat/2.
class TBeatSound final : public TLayerSound {
 public:
  TBeatSound(bool binaural, const TCurveTrack* carrier, const TCurveTrack* beat, const TCurveTrack* level, uint32_t rate)
      : FBinaural(binaural), FLevel(level), FRate(rate),
        FLow({{carrier, 1.0}, {beat, -0.5}}, rate), FHigh({{carrier, 1.0}, {beat, 0.5}}, rate) {}

  void Add(uint64_t block, float* left, float* right, float* both) override {
    TControlValues db, amplitude, hz;
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t control = block * kControls;
    Ramp(amplitude, FBinaural ? 1.0f : 0.5f, FBuffers.B);
    for (int side = 0; side < 2; ++side) {
      const TPhasePlan& plan = side == 0 ? FLow : FHigh;
      plan.Controls(block, hz);
      Stretches(hz, plan.PhaseAt(control), FRate, FBuffers.Stretches);
      if (FBinaural) {
        AddSine(FBuffers.Stretches, FBuffers.B, side == 0 ? left : right, nullptr);
      } else {
        AddSine(FBuffers.Stretches, FBuffers.B, both, nullptr);
      }
    }
  }
  double Peak() const override { return HighestAmplitude(FLevel); }

 private:
  bool FBinaural;
  const TCurveTrack* FLevel;
  double FRate;
  TPhasePlan FLow, FHigh;
  TBlockBuffers FBuffers;
};

// An isochronic pulse: the carrier switched on for `duty` of each pulse's cycle, each
// edge a raised cosine a quarter of the on-time long.
class TPulseSound final : public TLayerSound {
 public:
  TPulseSound(const TCurveTrack* carrier, const TCurveTrack* pulse, const TCurveTrack* level, const TCurveTrack* duty,
              uint32_t rate)
      : FLevel(level), FDuty(duty), FRate(rate), FCarrier({{carrier, 1.0}}, rate), FPulse({{pulse, 1.0}}, rate) {}

  void Add(uint64_t block, float*, float*, float* both) override {
    TControlValues db, amplitude, values;
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t control = block * kControls;
    float* level = FBuffers.B;
    Ramp(amplitude, 1.0f, level);
    TControlValues duty;
    FDuty->Fill(block, duty);
    FPulse.Controls(block, values);
    TStretches& pulse = FBuffers.Stretches;
    Stretches(values, FPulse.PhaseAt(control), FRate, pulse);
    bool off[kControls];
    const bool sounding = PulseEnvelope(duty, pulse, level, off);
    if (!sounding) return;
    FCarrier.Controls(block, values);
    Stretches(values, FCarrier.PhaseAt(control), FRate, FBuffers.Stretches);
    AddSine(FBuffers.Stretches, level, both, off);
  }
  double Peak() const override { return HighestAmplitude(FLevel); }

 private:
  const TCurveTrack* FLevel;
  const TCurveTrack* FDuty;
  double FRate;
  TPhasePlan FCarrier, FPulse;
  TBlockBuffers FBuffers;
};

// Noise of one or more colours, crossfaded at colour changes.
class TNoiseSound final : public TLayerSound {
 public:
  TNoiseSound(const TSessionSetting& colour, const TCurveTrack* level, uint32_t rate, uint64_t seed)
      : FColour(colour), FLevel(level), FRate(rate) {
    bool used[3] = {false, false, false};
    for (const TSessionKeyframe& key : colour.Keyframes) used[static_cast<int>(key.Value)] = true;
    for (int c = 0; c < 3; ++c)
      if (used[c]) FStreams[c] = std::make_unique<TNoiseStream>(static_cast<TNoiseColour>(c), rate, Mix64(seed * 3 + c));
  }

  void Add(uint64_t block, float* left, float* right, float*) override {
    TControlValues db, amplitude, weights[3];
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t first = block * kSessionBlockFrames;
    const bool crossfading = Crossfading(static_cast<double>(first) / FRate, static_cast<double>(first + kSessionBlockFrames) / FRate);
    float w[3];
    for (size_t i = 0; i <= kControls; ++i) {
      if (i == 0 || crossfading) ColourWeights(FColour, static_cast<double>(first + i * kSessionControlFrames) / FRate, w);
      for (int c = 0; c < 3; ++c) weights[c][i] = w[c] * amplitude[i];
    }
    for (int c = 0; c < 3; ++c) {
      if (!FStreams[c] || std::all_of(weights[c].begin(), weights[c].end(), [](double w) { return w == 0; })) continue;
      FStreams[c]->Render(first, kSessionBlockFrames, FBuffers.A, FBuffers.B);
      AddRamped(weights[c], FBuffers.A, FBuffers.B, left, right);
    }
  }

  // Whether a colour change crossfades anywhere from `from` to `to` seconds; elsewhere
  // the colours' weights stay as they are.
  bool Crossfading(double from, double to) const {
    const auto& keys = FColour.Keyframes;
    for (size_t j = 1; j < keys.size(); ++j)
      if (keys[j].Value != keys[j - 1].Value && keys[j].Time <= to && keys[j].Time + kSessionStepSeconds >= from) return true;
    return false;
  }

  double Peak() const override {
    double peak = 0;
    for (const auto& stream : FStreams)
      if (stream) peak = std::max(peak, stream->Peak());
    // An equal-power crossfade of two colours reaches up to 1.41 times the louder.
    return HighestAmplitude(FLevel) * peak * (FColour.Keyframes.size() > 1 ? std::sqrt(2.0) : 1.0);
  }

 private:
  const TSessionSetting& FColour;
  const TCurveTrack* FLevel;
  double FRate;
  std::unique_ptr<TNoiseStream> FStreams[3];
  TBlockBuffers FBuffers;
};

// A tone built from a stored form and looped, resampled when its rate differs.
class TToneSound final : public TLayerSound {
 public:
  TToneSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate) : FLayer(layer), FLevel(level), FRate(rate) {}

  bool Prepare(std::string& error) override {
    TZTone tone;
    const TStoredFormResult read = ReadStoredForm(FLayer.ToneForm, tone);
    if (!read.Ok) {
      error = "tone file '" + FLayer.ToneFile + "': " + read.Message;
      return false;
    }
    if (!tone.Prepare() || !tone.GetDataBuffer()) {
      error = "cannot build the tone of layer '" + FLayer.Name + "': not enough memory";
      return false;
    }
    const uint8_t* data = tone.GetDataBuffer() + 44;
    const bool sixteen = tone.Resolution() == tg16Bit;
    const size_t channels = tone.Stereo() ? 2 : 1;
    const size_t frameBytes = (sixteen ? 2 : 1) * channels;
    const size_t frames = static_cast<size_t>(tone.DataSize() - 44 - 32) / frameBytes;
    const uint32_t imageRate = tone.Quality() == tgHiQ ? 96000 : 44100;
    if (frames == 0) {
      error = "the tone of layer '" + FLayer.Name + "' is empty";
      return false;
    }
    std::vector<float> image(frames * 2);
    for (size_t f = 0; f < frames; ++f)
      for (size_t c = 0; c < 2; ++c) {
        const uint8_t* p = data + f * frameBytes + (channels == 2 ? c : 0) * (sixteen ? 2 : 1);
        image[2 * f + c] = sixteen ? static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) / 32768.0f
                                   : (static_cast<float>(p[0]) - 128.0f) / 128.0f;
      }
    if (imageRate == FRate) {
      FLoop = std::move(image);
    } else if (!Resample(image, frames, imageRate, error)) {
      return false;
    }
    FPeak = 0;
    for (float s : FLoop) FPeak = std::max(FPeak, static_cast<double>(std::abs(s)));
    return true;
  }

  void Add(uint64_t block, float* left, float* right, float*) override {
    TControlValues db, amplitude;
    if (FLoop.empty() || Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    Ramp(amplitude, 1.0f, FBuffers.C);
    const size_t frames = FLoop.size() / 2;
    size_t position = static_cast<size_t>(block * kSessionBlockFrames % frames);
    for (size_t i = 0; i < kSessionBlockFrames; ++i) {
      left[i] += FBuffers.C[i] * FLoop[2 * position];
      right[i] += FBuffers.C[i] * FLoop[2 * position + 1];
      if (++position == frames) position = 0;
    }
  }

  double Peak() const override { return HighestAmplitude(FLevel) * FPeak; }

 private:
  // The loop at the session's rate: the image played round and round through the
  // resampler at exactly (frames out) / (frames in), whose output then repeats every
  // `out` frames; one such period, taken well inside, loops without a seam.
  bool Resample(const std::vector<float>& image, size_t frames, uint32_t imageRate, std::string& error) {
    const size_t out = static_cast<size_t>(std::max<long long>(1, std::llround(static_cast<double>(frames) * FRate / imageRate)));
    // Whole turns of the image first, long enough for the resampler's filter to fill;
    // the output of the turn after them is the loop.
    const size_t warmUp = 1 + (32768 + frames - 1) / frames;
    const uint64_t skip = warmUp * out;
    try {
      FLoop.assign(out * 2, 0.0f);
    } catch (const std::bad_alloc&) {
      error = "not enough memory to resample the tone of layer '" + FLayer.Name + "'";
      return false;
    }
    int failed = 0;
    SRC_STATE* state = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &failed);
    if (!state) {
      error = std::string("cannot resample the tone of layer '") + FLayer.Name + "': " + src_strerror(failed);
      return false;
    }
    constexpr size_t kChunk = 4096;
    std::vector<float> input(kChunk * 2), output(kChunk * 2 * 4 + 64);
    size_t position = 0;        // next image frame to feed
    uint64_t produced = 0;      // output frames so far
    while (!failed && produced < skip + out) {
      for (size_t i = 0; i < kChunk; ++i) {
        input[2 * i] = image[2 * position];
        input[2 * i + 1] = image[2 * position + 1];
        if (++position == frames) position = 0;
      }
      SRC_DATA job{};
      job.data_in = input.data();
      job.input_frames = static_cast<long>(kChunk);
      job.data_out = output.data();
      job.output_frames = static_cast<long>(output.size() / 2);
      job.src_ratio = static_cast<double>(out) / static_cast<double>(frames);
      failed = src_process(state, &job);
      // A converter takes all it is given when there is room for its output.
      for (long i = 0; !failed && i < job.output_frames_gen; ++i, ++produced)
        if (produced >= skip && produced < skip + out) {
          FLoop[2 * (produced - skip)] = output[2 * static_cast<size_t>(i)];
          FLoop[2 * (produced - skip) + 1] = output[2 * static_cast<size_t>(i) + 1];
        }
    }
    src_delete(state);
    if (failed) {
      error = std::string("cannot resample the tone of layer '") + FLayer.Name + "': " + src_strerror(failed);
      return false;
    }
    return true;
  }

  const TSessionLayer& FLayer;
  const TCurveTrack* FLevel;
  uint32_t FRate;
  std::vector<float> FLoop;  // interleaved stereo
  double FPeak = 0;
  TBlockBuffers FBuffers;
};

// The curves the layers read, owned by a layer of their own, first in the list, that
// adds nothing.
class TTrackHolder final : public TLayerSound {
 public:
  void Add(uint64_t, float*, float*, float*) override {}
  double Peak() const override { return 0; }
  std::vector<std::unique_ptr<TCurveTrack>> Tracks;
};
}  // namespace

TSessionEngine::TSessionEngine(const TSession& session, uint32_t rate)
    : FSession(session), FRate(rate ? rate : session.Rate), FBlock(kSessionBlockFrames * 2),
      FLeft(kSessionBlockFrames), FRight(kSessionBlockFrames), FBoth(kSessionBlockFrames) {
  FFrames = static_cast<uint64_t>(std::llround(FSession.Length * FRate));
  FFadeInFrames = static_cast<uint64_t>(std::llround(FSession.FadeIn * FRate));
  FFadeOutFrames = static_cast<uint64_t>(std::llround(FSession.FadeOut * FRate));
  auto holder = std::make_unique<TTrackHolder>();
  for (const TSessionSetting& setting : FSession.Settings) holder->Tracks.push_back(std::make_unique<TCurveTrack>(setting, FRate));
  auto& tracks = holder->Tracks;
  FLayers.push_back(std::move(holder));
  for (size_t l = 0; l < FSession.Layers.size(); ++l) {
    const TSessionLayer& layer = FSession.Layers[l];
    const int index = static_cast<int>(l);
    auto track = [&](const char* key) { return TrackOf(tracks, FSession, index, key); };
    switch (layer.Kind) {
      case skBinaural:
      case skMonaural:
        FLayers.push_back(std::make_unique<TBeatSound>(layer.Kind == skBinaural, track("carrier"), track("beat"), track("level"), FRate));
        break;
      case skIsochronic:
        FLayers.push_back(std::make_unique<TPulseSound>(track("carrier"), track("pulse"), track("level"), track("duty"), FRate));
        break;
      case skNoise:
        FLayers.push_back(std::make_unique<TNoiseSound>(*FSession.Find(index, "colour"), track("level"), FRate, l));
        break;
      case skTone: FLayers.push_back(std::make_unique<TToneSound>(layer, track("level"), FRate)); break;
    }
  }
}

TSessionEngine::~TSessionEngine() = default;

bool TSessionEngine::Prepare(std::string& error) {
  for (auto& layer : FLayers)
    if (!layer->Prepare(error)) return false;
  FBlockIndex = UINT64_MAX;
  return true;
}

void TSessionEngine::SetGain(double db) {
  FGain = static_cast<float>(std::pow(10.0, db / 20));
  FBlockIndex = UINT64_MAX;
}

double TSessionEngine::PeakBound() const {
  double peak = 0;
  for (const auto& layer : FLayers) peak += layer->Peak();
  return peak;
}

void TSessionEngine::RenderBlock(uint64_t block, float* out) {
  std::fill(FLeft.begin(), FLeft.end(), 0.0f);
  std::fill(FRight.begin(), FRight.end(), 0.0f);
  std::fill(FBoth.begin(), FBoth.end(), 0.0f);
  const uint64_t first = block * kSessionBlockFrames;
  if (first < FFrames)
    for (auto& layer : FLayers) layer->Add(block, FLeft.data(), FRight.data(), FBoth.data());
  const uint64_t fadeOutStart = FFrames - std::min(FFrames, FFadeOutFrames);
  const uint64_t end = first + kSessionBlockFrames;
  if (end <= FFrames && first >= FFadeInFrames && end <= fadeOutStart) {
    // Away from the fades and the end: the gain alone.
    Interleave(FLeft.data(), FRight.data(), FBoth.data(), FGain, out);
    return;
  }
  for (size_t i = 0; i < kSessionBlockFrames; ++i) {
    const uint64_t frame = first + i;
    float factor = FGain;
    if (frame >= FFrames) {
      factor = 0;
    } else {
      if (frame < FFadeInFrames)
        factor *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(frame) / static_cast<double>(FFadeInFrames)));
      if (frame >= fadeOutStart && FFadeOutFrames > 0)
        factor *= static_cast<float>(
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(FFrames - 1 - frame) / static_cast<double>(FFadeOutFrames)));
    }
    out[2 * i] = (FLeft[i] + FBoth[i]) * factor;
    out[2 * i + 1] = (FRight[i] + FBoth[i]) * factor;
  }
}

void TSessionEngine::Render(float* out, uint64_t first, size_t frames) {
  while (frames > 0) {
    const uint64_t block = first / kSessionBlockFrames;
    const size_t offset = static_cast<size_t>(first - block * kSessionBlockFrames);
    const size_t n = std::min(frames, kSessionBlockFrames - offset);
    if (n == kSessionBlockFrames && block != FBlockIndex) {
      // A whole block not made yet: made where it is wanted.
      RenderBlock(block, out);
    } else {
      if (block != FBlockIndex) {
        RenderBlock(block, FBlock.data());
        FBlockIndex = block;
      }
      std::memcpy(out, FBlock.data() + 2 * offset, n * 2 * sizeof(float));
    }
    out += 2 * n;
    first += n;
    frames -= n;
  }
}
