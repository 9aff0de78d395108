#include "SessionNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "SampleMath.h"
#include "VectorLevel.h"

namespace {

// Coloured noise is held within this many times its RMS (a Gaussian noise passes it
// about once in 16000 samples), so that the worst case can be stated.
constexpr double kLimit = 4.0;
// The share of the input the pink filter adds to its sections.
constexpr float kPinkDirect = 0.1848f;

// Eight floats operated on lane by lane as plain C++ arrays: the reference the
// vectors below are held to, and what other compilers build.
struct TPortableFloat8 {
  float V[8];
  float operator[](int i) const { return V[i]; }
  float& operator[](int i) { return V[i]; }
  friend TPortableFloat8 operator+(TPortableFloat8 a, TPortableFloat8 b) {
    for (int i = 0; i < 8; ++i) a.V[i] += b.V[i];
    return a;
  }
  friend TPortableFloat8 operator*(TPortableFloat8 a, TPortableFloat8 b) {
    for (int i = 0; i < 8; ++i) a.V[i] *= b.V[i];
    return a;
  }
};

// A vector of lane i of each half of `v` (i = 0..3): [v_i x4, v_4+i x4].
SOMNIVEX_LOOP TPortableFloat8 Pair(TPortableFloat8 v, int i) {
  return TPortableFloat8{v[i], v[i], v[i], v[i], v[4 + i], v[4 + i], v[4 + i], v[4 + i]};
}
// `v` held within -limit .. limit.
SOMNIVEX_LOOP TPortableFloat8 Clamp(TPortableFloat8 v, float limit) {
  for (int i = 0; i < 8; ++i) v[i] = std::clamp(v[i], -limit, limit);
  return v;
}

#if defined(__GNUC__)
// Eight floats that GCC and Clang keep in two SSE2 registers on any x86-64, or one
// AVX register. (They pass only between functions inlined into one another, so GCC's
// note that the plain build passes them differently from an AVX one does not apply.)
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float TFloat8 __attribute__((vector_size(32)));

SOMNIVEX_LOOP TFloat8 Pair(TFloat8 v, int i) {
#if !defined(__clang__)
  typedef int TInt8 __attribute__((vector_size(32)));
  return __builtin_shuffle(v, TInt8{i, i, i, i, 4 + i, 4 + i, 4 + i, 4 + i});
#else
  return TFloat8{v[i], v[i], v[i], v[i], v[4 + i], v[4 + i], v[4 + i], v[4 + i]};
#endif
}

SOMNIVEX_LOOP TFloat8 Clamp(TFloat8 v, float limit) {
#if !defined(__clang__)
  const TFloat8 high = TFloat8{} + limit, low = TFloat8{} - limit;
  v = v > high ? high : v;
  return v < low ? low : v;
#else
  for (int i = 0; i < 8; ++i) v[i] = std::clamp(v[i], -limit, limit);
  return v;
#endif
}
#else
using TFloat8 = TPortableFloat8;
#endif

// The next `groups` groups of white noise, in -1..1, at `out`. Its shifts, xors and
// adds on 32-bit lanes are done in vectors.
SOMNIVEX_LOOP void White(uint32_t (&state)[4][kNoiseLanes], size_t groups, float* __restrict out) {
  uint32_t s0[kNoiseLanes], s1[kNoiseLanes], s2[kNoiseLanes], s3[kNoiseLanes];
  std::memcpy(s0, state[0], sizeof s0);
  std::memcpy(s1, state[1], sizeof s1);
  std::memcpy(s2, state[2], sizeof s2);
  std::memcpy(s3, state[3], sizeof s3);
  for (size_t g = 0; g < groups; ++g) {
    float* o = out + g * kNoiseLanes;
    for (size_t j = 0; j < kNoiseLanes; ++j) {
      o[j] = static_cast<float>(static_cast<int32_t>(Xoshiro128PlusOutput(s0[j], s3[j]))) * (1.0f / 2147483648.0f);
      Xoshiro128PlusStep(s0[j], s1[j], s2[j], s3[j]);
    }
  }
  std::memcpy(state[0], s0, sizeof s0);
  std::memcpy(state[1], s1, sizeof s1);
  std::memcpy(state[2], s2, sizeof s2);
  std::memcpy(state[3], s3, sizeof s3);
}

template <class TV>
SOMNIVEX_LOOP TV Load(const float (&lanes)[8]) {
  TV v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

// `n` frames of the colour from `s`, with the eight-float vectors TV.
template <class TV, TNoiseColour colour>
SOMNIVEX_LOOP void GenerateColour(const TNoiseFilter& f, TNoiseState& s, size_t n, float* __restrict left, float* __restrict right) {
  const float scale = f.Scale, limit = static_cast<float>(kLimit);
  float white[2 * kSessionBlockFrames];
  const size_t groups = n / kNoiseGroupFrames;
  White(s.Noise, groups, white);
  if constexpr (colour == ncPink) {
    // Four frames of both channels at a time, in one vector of eight lanes (left
    // 0..3, right 4..7), from the filter's memory before them (each channel's
    // sections in lanes 0..2 and 4..6) and their inputs: the outputs are the memory's
    // own decay plus the response to the inputs, and the memory after them likewise;
    // each a sum of vectors times one number a channel, so that four frames wait on
    // the four before by only one product and one sum. The white noise's group of
    // sixteen lanes is taken as two such sets of four frames.
    const TV decay0 = Load<TV>(f.PinkDecay[0]), decay1 = Load<TV>(f.PinkDecay[1]), decay2 = Load<TV>(f.PinkDecay[2]);
    const TV input0 = Load<TV>(f.PinkInput[0]), input1 = Load<TV>(f.PinkInput[1]), input2 = Load<TV>(f.PinkInput[2]),
             input3 = Load<TV>(f.PinkInput[3]);
    const TV carry0 = Load<TV>(f.PinkCarry[0]), carry1 = Load<TV>(f.PinkCarry[1]), carry2 = Load<TV>(f.PinkCarry[2]),
             carry3 = Load<TV>(f.PinkCarry[3]);
    const TV keep = Load<TV>(f.PinkKeep);
    TV memory;
    std::memcpy(&memory, s.Low, sizeof memory);
    for (size_t q = 0; q < 2 * groups; ++q) {
      TV x;
      std::memcpy(&x, white + 8 * q, sizeof x);
      const TV x0 = Pair(x, 0), x1 = Pair(x, 1), x2 = Pair(x, 2), x3 = Pair(x, 3);
      const TV driven = (input0 * x0 + input1 * x1) + (input2 * x2 + input3 * x3);
      const TV kept = (carry0 * x0 + carry1 * x1) + (carry2 * x2 + carry3 * x3);
      const TV decay = (decay0 * Pair(memory, 0) + decay1 * Pair(memory, 1)) + decay2 * Pair(memory, 2);
      const TV y = Clamp(decay + driven, limit);
      for (int j = 0; j < 4; ++j) {
        left[4 * q + j] = y[j];
        right[4 * q + j] = y[4 + j];
      }
      memory = memory * keep + kept;
    }
    std::memcpy(s.Low, &memory, sizeof memory);
  } else if constexpr (colour == ncBrown) {
    // A leaky integrator with a small zero at -0.1, one frame at a time.
    float low[2] = {s.Low[0][0], s.Low[1][0]}, last[2] = {s.Low[0][6], s.Low[1][6]};
    const float pole = f.Pole[0];
    for (size_t g = 0; g < groups; ++g) {
      const float* w = white + g * kNoiseLanes;
      for (size_t j = 0; j < kNoiseGroupFrames; ++j) {
        float y[2];
        for (int c = 0; c < 2; ++c) {
          const float x = w[c * kNoiseGroupFrames + j];
          y[c] = x + 0.1f * last[c] + pole * low[c];
          last[c] = x;
          low[c] = y[c];
        }
        left[g * kNoiseGroupFrames + j] = std::clamp(y[0] * scale, -limit, limit);
        right[g * kNoiseGroupFrames + j] = std::clamp(y[1] * scale, -limit, limit);
      }
    }
    for (int c = 0; c < 2; ++c) {
      s.Low[c][0] = low[c];
      s.Low[c][6] = last[c];
    }
  } else {
    for (size_t g = 0; g < groups; ++g)
      for (size_t j = 0; j < kNoiseGroupFrames; ++j) {
        left[g * kNoiseGroupFrames + j] = white[g * kNoiseLanes + j] * scale;
        right[g * kNoiseGroupFrames + j] = white[g * kNoiseLanes + kNoiseGroupFrames + j] * scale;
      }
  }
}

template <class TV>
SOMNIVEX_LOOP void GenerateAny(const TNoiseFilter& f, TNoiseState& s, size_t n, float* left, float* right) {
  switch (f.Colour) {
    case ncWhite: GenerateColour<TV, ncWhite>(f, s, n, left, right); break;
    case ncPink: GenerateColour<TV, ncPink>(f, s, n, left, right); break;
    case ncBrown: GenerateColour<TV, ncBrown>(f, s, n, left, right); break;
  }
}

}  // namespace

// The reference takes the same steps on plain arrays of eight floats.
SOMNIVEX_EACH_LEVEL(void, GenerateNoise, (const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right),
                    (filter, state, n, left, right), GenerateAny<TFloat8>, GenerateAny<TPortableFloat8>)

TNoiseStream::TNoiseStream(TNoiseColour colour, uint32_t rate, uint64_t seed)
    : FSeed(seed), FSegmentFrames(uint64_t{kNoiseSegmentSeconds} * rate),
      FWarmUp(rate / 2 / kNoiseGroupFrames * kNoiseGroupFrames), FTailAt(FSegmentFrames - FWarmUp) {
  FFilter.Colour = colour;
  if (colour == ncPink) {
    // Paul Kellet's three-pole pink filter: parallel one-pole low-passes and a little
    // of the input, whose sum falls 3 dB an octave to within half a decibel from 10 Hz
    // up. Its poles are kept at the same frequencies at any rate, each gain with them
    // so that its low-pass keeps its level.
    const double poles[TNoiseFilter::kPinkPoles] = {0.99765, 0.96300, 0.57000};
    const double gains[TNoiseFilter::kPinkPoles] = {0.0990460, 0.2965164, 1.0526913};
    for (int i = 0; i < TNoiseFilter::kPinkPoles; ++i) {
      double pole = poles[i], gain = gains[i];
      if (pole > 0) {
        const double moved = std::pow(pole, 44100.0 / rate);
        gain *= (1 - moved) / (1 - pole);
        pole = moved;
      }
      FFilter.Pole[i] = static_cast<float>(pole);
      FFilter.Gain[i] = static_cast<float>(gain);
    }
  } else if (colour == ncBrown) {
    // A leaky integrator with its corner at 5 Hz and a small zero at -0.1.
    FFilter.Pole[0] = static_cast<float>(std::exp(-2 * std::numbers::pi * 5.0 / rate));
  }
  // Scaled to an RMS of 1 from the filter's power gain (uniform noise in -1..1 has a
  // power of 1/3), worked out from its impulse response.
  FFilter.Scale = static_cast<float>(1.0 / std::sqrt(PowerGain(rate) / 3));
  if (colour == ncPink) PinkBlocks();
}

void TNoiseStream::Render(uint64_t first, size_t n, float* left, float* right) {
  if (first != FNext) Seek(first);
  while (n > 0) {
    if (first == (FSegment + 1) * FSegmentFrames) Start(FCurrent, ++FSegment);
    const uint64_t into = first - FSegment * FSegmentFrames;
    if (into == FTailAt) Seed(FCurrent, FSegment, true);
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, (into < FTailAt ? FTailAt : FSegmentFrames) - into));
    GenerateNoise(FFilter, FCurrent, chunk, left, right);
    first += chunk;
    left += chunk;
    right += chunk;
    n -= chunk;
  }
  FNext = first;
}

double TNoiseStream::Peak() const { return FFilter.Colour == ncWhite ? std::sqrt(3.0) : kLimit; }

// The impulse response's power, for the scale: channel 0 of the same filter.
double TNoiseStream::PowerGain(uint32_t rate) const {
  double power = 0;
  // A unit impulse in place of the first white value: run the sections by hand.
  float low[TNoiseFilter::kPinkPoles] = {}, last = 0, lowBrown = 0;
  for (uint32_t i = 0; i < rate; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    double y = x;
    if (FFilter.Colour == ncPink) {
      for (int k = 0; k < TNoiseFilter::kPinkPoles; ++k) low[k] = FFilter.Pole[k] * low[k] + FFilter.Gain[k] * x;
      y = (low[0] + low[1]) + (low[2] + x * kPinkDirect);
    } else if (FFilter.Colour == ncBrown) {
      y = x + 0.1f * last + FFilter.Pole[0] * lowBrown;
      last = x;
      lowBrown = static_cast<float>(y);
    }
    power += y * y;
  }
  return power;
}

void TNoiseStream::PinkBlocks() {
  auto power = [](float pole, int m) { return std::pow(static_cast<double>(pole), m); };
  // The impulse response: h[m] the output m frames after a unit input.
  double h[4];
  for (int m = 0; m < 4; ++m) {
    h[m] = m == 0 ? kPinkDirect : 0.0;
    for (int k = 0; k < TNoiseFilter::kPinkPoles; ++k) h[m] += FFilter.Gain[k] * power(FFilter.Pole[k], m);
  }
  const double scale = FFilter.Scale;
  for (int half = 0; half < 8; half += 4)
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < TNoiseFilter::kPinkPoles; ++k)
        FFilter.PinkDecay[k][half + j] = static_cast<float>(scale * power(FFilter.Pole[k], j + 1));
      for (int i = 0; i < 4; ++i) FFilter.PinkInput[i][half + j] = static_cast<float>(j >= i ? scale * h[j - i] : 0.0);
      if (j < TNoiseFilter::kPinkPoles) {
        FFilter.PinkKeep[half + j] = static_cast<float>(power(FFilter.Pole[j], 4));
        for (int i = 0; i < 4; ++i)
          FFilter.PinkCarry[i][half + j] = static_cast<float>(FFilter.Gain[j] * power(FFilter.Pole[j], 3 - i));
      }
    }
}

void TNoiseStream::Skip(TNoiseState& s, uint64_t frames) const {
  float scratch[2][kSessionBlockFrames];
  while (frames > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, kSessionBlockFrames));
    GenerateNoise(FFilter, s, n, scratch[0], scratch[1]);
    frames -= n;
  }
}

void TNoiseStream::Seed(TNoiseState& s, uint64_t segment, bool tail) const {
  // Each lane's state from SplitMix64 on the segment's seed (never all zero).
  uint64_t seed = SplitMix64(FSeed ^ SplitMix64(segment)) ^ (tail ? 0x7A494C5441494C00ull : 0);
  for (size_t j = 0; j < kNoiseLanes; ++j)
    for (int w = 0; w < 4; w += 2) {
      const uint64_t bits = SplitMix64(seed++);
      s.Noise[w][j] = static_cast<uint32_t>(bits);
      s.Noise[w + 1][j] = static_cast<uint32_t>(bits >> 32) | 1u;
    }
}

void TNoiseStream::Start(TNoiseState& s, uint64_t segment) const {
  s = TNoiseState{};
  // The first segment's filter warms up on its own noise; every later one's on the
  // tail of the one before, the noise that was just heard.
  Seed(s, segment == 0 ? 0 : segment - 1, segment > 0);
  if (FFilter.Colour != ncWhite) Skip(s, FWarmUp);
  if (segment > 0) Seed(s, segment, false);
}

void TNoiseStream::Seek(uint64_t frame) {
  FSegment = frame / FSegmentFrames;
  const uint64_t into = frame - FSegment * FSegmentFrames;
  Start(FCurrent, FSegment);
  Skip(FCurrent, std::min(into, FTailAt));
  if (into > FTailAt) {
    Seed(FCurrent, FSegment, true);
    Skip(FCurrent, into - FTailAt);
  }
}

namespace {

class TNoiseSound final : public TLayerSound {
 public:
  TNoiseSound(const TSessionSetting& colour, const TCurveTrack* level, uint32_t rate, uint64_t seed)
      : FColour(colour), FLevel(level), FRate(rate) {
    bool used[3] = {false, false, false};
    for (const TSessionKeyframe& key : colour.Keyframes) used[static_cast<int>(key.Value)] = true;
    for (int c = 0; c < 3; ++c)
      if (used[c]) FStreams[c] = std::make_unique<TNoiseStream>(static_cast<TNoiseColour>(c), rate, SplitMix64(seed * 3 + c));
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

  double Peak() const override {
    double peak = 0;
    for (const auto& stream : FStreams)
      if (stream) peak = std::max(peak, stream->Peak());
    // A colour crossfade's weights add up to one: it stays within the larger peak.
    return HighestAmplitude(FLevel) * peak;
  }

 private:
  // Whether a colour change crossfades anywhere from `from` to `to` seconds; elsewhere
  // the colours' weights stay as they are.
  bool Crossfading(double from, double to) const {
    const auto& keys = FColour.Keyframes;
    for (size_t j = 1; j < keys.size(); ++j)
      if (keys[j].Value != keys[j - 1].Value && keys[j].Time <= to && keys[j].Time + kSessionStepSeconds >= from) return true;
    return false;
  }

  const TSessionSetting& FColour;
  const TCurveTrack* FLevel;
  double FRate;
  std::unique_ptr<TNoiseStream> FStreams[3];
  TBlockBuffers FBuffers;
};

}  // namespace

std::unique_ptr<TLayerSound> MakeNoiseSound(const TSessionSetting& colour, const TCurveTrack* level, uint32_t rate,
                                            uint64_t seed) {
  return std::make_unique<TNoiseSound>(colour, level, rate, seed);
}
