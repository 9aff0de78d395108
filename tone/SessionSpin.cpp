/*
 * Plays one stream of noise into both ears through two delays that swing in opposite directions.
 * For each block the buffer is filled first, past noise before the block's own; the width and the
 * turn's phase then become a delay per sample, and the interpolating loop reads the buffer once
 * per ear. Consecutive blocks reuse the buffer's tail, while after a jump the past is rendered
 * again from its frame position.
 */
#include "SessionSpin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "SampleMath.h"
#include "SessionNoise.h"
#include "VectorLevel.h"

namespace {

// Four-point Lagrange interpolation of the noise `delay` frames before sample i.
SOMNIVEX_LOOP void AddDelayedLoop(const float* __restrict noise, const float* __restrict delay,
                                  const float* __restrict amplitude, float* __restrict out) {
  for (size_t i = 0; i < kSessionBlockFrames; ++i) {
    const float d = delay[i];
    const int whole = static_cast<int>(d);
    // The point read lies t of the way from p[0] to p[1].
    const float t = 1.0f - (d - static_cast<float>(whole));
    // A delay of 128.25 gives whole 128 and t 0.75, so p[0] lies 129 frames back and p[1] 128. The
    // read at p[-1] goes whole + 2 frames back, which is what limits the longest delay.
    const float* p = noise + static_cast<ptrdiff_t>(i) - whole - 1;
    const float tm1 = t - 1.0f, tm2 = t - 2.0f, tp1 = t + 1.0f;
    const float y = -t * tm1 * tm2 * (1.0f / 6) * p[-1] + tp1 * tm1 * tm2 * 0.5f * p[0] - tp1 * t * tm2 * 0.5f * p[1] +
                    tp1 * t * tm1 * (1.0f / 6) * p[2];
    out[i] += amplitude[i] * y;
  }
}

}  // namespace

// A plain loop already: its own reference.
SOMNIVEX_EACH_LEVEL(void, AddDelayed, (const float* noise, const float* delay, const float* amplitude, float* out),
                    (noise, delay, amplitude, out), AddDelayedLoop, AddDelayedLoop)

namespace {

class TSpinSound final : public TLayerSound {
 public:
  TSpinSound(TNoiseColour colour, const TCurveTrack* width, const TCurveTrack* rate, const TCurveTrack* level,
             uint32_t sampleRate, uint64_t seed)
      : FNoise(colour, sampleRate, seed), FWidth(width), FLevel(level), FRate(sampleRate), FTurn({{rate, 1.0}}, sampleRate),
        FSamples(kSpinHistoryFrames + kSessionBlockFrames), FScratch(kSessionBlockFrames) {}

  void Add(uint64_t block, float* left, float* right, float*) override {
    TControlValues db, amplitude, values;
    // Returning here leaves FLast alone, so the next block that sounds does not count as
    // consecutive and renders its history afresh.
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t first = block * kSessionBlockFrames;
    float* now = FSamples.data() + kSpinHistoryFrames;
    if (block == FLast + 1) {
      std::memmove(FSamples.data(), FSamples.data() + kSessionBlockFrames, kSpinHistoryFrames * sizeof(float));
    } else if (first >= kSpinHistoryFrames) {
      FNoise.Render(first - kSpinHistoryFrames, kSpinHistoryFrames, FSamples.data(), FScratch.data());
    } else {
      // Silence before the start.
      std::fill(FSamples.begin(), FSamples.begin() + kSpinHistoryFrames, 0.0f);
      if (first > 0) FNoise.Render(0, static_cast<size_t>(first), now - first, FScratch.data());
    }
    FNoise.Render(first, kSessionBlockFrames, now, FScratch.data());
    FLast = block;

    // Half the width in frames, and the turn's phase, sample by sample.
    FWidth->Fill(block, values);
    // A width of 400 µs at 48000 frames per second gives 9.6 frames: the ears swing to 137.6 and
    // 118.4, 19.2 frames or 400 µs apart.
    Ramp(values, static_cast<float>(0.5e-6 * FRate), FBuffers.A);
    FTurn.Controls(block, values);
    FillStretches(values, FTurn.PhaseAt(block * kControls), FRate, FBuffers.Stretches);
    for (size_t s = 0; s < kControls; ++s)
      for (size_t k = 0; k < kSessionControlFrames; ++k) {
        const size_t i = s * kSessionControlFrames + k;
        const double turn = std::sin(2 * std::numbers::pi * (FBuffers.Stretches.Phase[s] + FBuffers.Stretches.Step[s] * static_cast<double>(k)));
        const float swing = FBuffers.A[i] * static_cast<float>(turn);
        FBuffers.B[i] = static_cast<float>(kSpinCentreFrames) + swing;
        FBuffers.C[i] = static_cast<float>(kSpinCentreFrames) - swing;
      }
    // A held the swing until B and C were worked out from it; only now can it be reused for the
    // level.
    Ramp(amplitude, 1.0f, FBuffers.A);
    AddDelayed(now, FBuffers.B, FBuffers.A, left);
    AddDelayed(now, FBuffers.C, FBuffers.A, right);
  }

  double Peak() const override { return HighestAmplitude(FLevel) * FNoise.Peak() * 1.25; }

 private:
  TNoiseStream FNoise;
  const TCurveTrack* FWidth;
  const TCurveTrack* FLevel;
  double FRate;
  TPhasePlan FTurn;
  std::vector<float> FSamples, FScratch;
  // One less than the maximum, because UINT64_MAX + 1 wraps to 0 and block 0 would pass for a
  // consecutive one.
  uint64_t FLast = UINT64_MAX - 1;
  TBlockBuffers FBuffers;
};

}  // namespace

std::unique_ptr<TLayerSound> MakeSpinSound(TNoiseColour colour, const TCurveTrack* width, const TCurveTrack* rate,
                                           const TCurveTrack* level, uint32_t sampleRate, uint64_t seed) {
  return std::make_unique<TSpinSound>(colour, width, rate, level, sampleRate, SplitMix64(seed * 3 + colour));
}
