#include "SessionOscillators.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "SampleMath.h"
#include "SessionWaveforms.h"
#include "VectorLevel.h"

namespace {

// sin(2 pi x) for a phase x in 32-bit units. As a signed number the phase is -0.5 ..
// 0.5 cycles; sin(2 pi x) = sign(x) sin(2 pi y), y the distance of |x| from the nearer
// of 0 and 0.5, 0 .. 0.25, whose sine is a polynomial in float, to within a few parts
// in ten million. The quarter cycle and the sign are found in integers, a few
// instructions fewer than in float.
SOMNIVEX_LOOP float SineOfPhase(uint32_t p) {
  const uint32_t a = static_cast<int32_t>(p) < 0 ? 0u - p : p, y = std::min(a, 0x80000000u - a);
  const float z = static_cast<float>(static_cast<int32_t>(y)) * (6.28318530718f / 4294967296.0f);
  return std::bit_cast<float>(std::bit_cast<uint32_t>(SineNearZero(z)) ^ (p & 0x80000000u));
}

// sin(pi/2 x) squared for x in [0, 1]: the raised cosine from 0 to 1.
SOMNIVEX_LOOP float RaisedCosine(float x) {
  const float s = SineNearZero(x * 1.57079632679f);
  return s * s;
}
// The envelope on the flat top of a pulse, as the raised cosine reaches it.
const float kFullyOn = RaisedCosine(1.0f);

// The envelope at a sample of a stretch across an edge of the pulse: `phase` the
// pulse's phase in 32-bit units, `duty` the on part of its cycle there. The edges
// are each a quarter of the on part long, rising from the cycle's start and falling
// to the on part's end.
SOMNIVEX_LOOP float EdgeEnvelope(uint32_t phase, float duty) {
  const float q = static_cast<float>(static_cast<int32_t>(phase >> 8)) * (1.0f / 16777216.0f);
  return RaisedCosine(std::clamp(std::min(q, duty - q) / (0.25f * duty), 0.0f, 1.0f));
}

// The phase runs in 32-bit units from the exact phase at the stretch's start (worked
// out in double), by the stretch's step added in integers, so it does not drift. The
// phases first, then the sines: two loops of plain lane-by-lane arithmetic, which the
// compiler does in vectors.
SOMNIVEX_LOOP void AddStretch(double phase, double step, const float* __restrict amplitude, float* __restrict out) {
  uint32_t at = PhaseUnits(phase);
  const uint32_t each = PhaseUnits(step);
  uint32_t phases[kSessionControlFrames];
  for (size_t k = 0; k < kSessionControlFrames; ++k, at += each) phases[k] = at;
  for (size_t k = 0; k < kSessionControlFrames; ++k) out[k] += amplitude[k] * SineOfPhase(phases[k]);
}

SOMNIVEX_LOOP void AddSineLoop(const TStretches& stretches, const float* __restrict amplitude, float* __restrict out,
                               const bool* skip) {
  for (size_t s = 0; s < kControls; ++s) {
    if (skip && skip[s]) continue;
    const size_t at = s * kSessionControlFrames;
    AddStretch(stretches.Phase[s], stretches.Step[s], amplitude + at, out + at);
  }
}

// The same sample by sample.
void AddSineReference(const TStretches& stretches, const float* amplitude, float* out, const bool* skip) {
  for (size_t s = 0; s < kControls; ++s) {
    if (skip && skip[s]) continue;
    uint32_t phase = PhaseUnits(stretches.Phase[s]);
    const uint32_t step = PhaseUnits(stretches.Step[s]);
    for (size_t i = s * kSessionControlFrames; i < (s + 1) * kSessionControlFrames; ++i, phase += step)
      out[i] += amplitude[i] * SineOfPhase(phase);
  }
}

// The envelope a stretch at a time. Most stretches lie wholly within the off part of
// the pulse's cycle (the carrier is not made there) or within its on part (the level
// as it is); only those across an edge take the raised cosine sample by sample.
enum TStretchKind { skOff, skOn, skEdge };

SOMNIVEX_LOOP TStretchKind StretchKind(float d0, float d1, double q0, double step) {
  const double q1 = q0 + (kSessionControlFrames - 1) * step;
  const double longest = std::max(d0, d1), shortest = std::min(d0, d1);
  if (q1 < 1 && q0 >= longest) return skOff;
  if (q1 < 1 && q0 >= 0.25 * longest && q1 <= 0.75 * shortest) return skOn;
  return skEdge;
}

SOMNIVEX_LOOP bool PulseEnvelopeLoop(const TControlValues& duty, const TStretches& pulse, float* __restrict level, bool* off) {
  bool sounding = false;
  for (size_t s = 0; s < kControls; ++s) {
    const float d0 = static_cast<float>(duty[s]), d1 = static_cast<float>(duty[s + 1]);
    const double q0 = pulse.Phase[s] - std::floor(pulse.Phase[s]);
    const TStretchKind kind = StretchKind(d0, d1, q0, pulse.Step[s]);
    float* l = level + s * kSessionControlFrames;
    off[s] = kind == skOff;
    if (off[s]) continue;
    sounding = true;
    if (kind == skOn) {
      for (size_t k = 0; k < kSessionControlFrames; ++k) l[k] *= kFullyOn;
      continue;
    }
    uint32_t phase = PhaseUnits(q0);
    const uint32_t step = PhaseUnits(pulse.Step[s]);
    uint32_t phases[kSessionControlFrames];
    for (size_t k = 0; k < kSessionControlFrames; ++k, phase += step) phases[k] = phase;
    const float dd = (d1 - d0) / kSessionControlFrames;
    for (size_t k = 0; k < kSessionControlFrames; ++k)
      l[k] *= EdgeEnvelope(phases[k], d0 + dd * static_cast<float>(static_cast<int>(k)));
  }
  return sounding;
}

// The same sample by sample, each stretch's kind found anew.
bool PulseEnvelopeReference(const TControlValues& duty, const TStretches& pulse, float* level, bool* off) {
  bool sounding = false;
  for (size_t s = 0; s < kControls; ++s) {
    const float d0 = static_cast<float>(duty[s]), d1 = static_cast<float>(duty[s + 1]);
    const double q0 = pulse.Phase[s] - std::floor(pulse.Phase[s]);
    const TStretchKind kind = StretchKind(d0, d1, q0, pulse.Step[s]);
    off[s] = kind == skOff;
    sounding = sounding || !off[s];
    uint32_t phase = PhaseUnits(q0);
    const uint32_t step = PhaseUnits(pulse.Step[s]);
    for (size_t k = 0; k < kSessionControlFrames; ++k, phase += step) {
      float& l = level[s * kSessionControlFrames + k];
      if (kind == skOn) l *= kFullyOn;
      if (kind == skEdge) l *= EdgeEnvelope(phase, d0 + (d1 - d0) / kSessionControlFrames * static_cast<float>(static_cast<int>(k)));
    }
  }
  return sounding;
}

}  // namespace

SOMNIVEX_EACH_LEVEL(void, AddSine, (const TStretches& stretches, const float* amplitude, float* out, const bool* skip),
                    (stretches, amplitude, out, skip), AddSineLoop, AddSineReference)
SOMNIVEX_EACH_LEVEL(bool, PulseEnvelope, (const TControlValues& duty, const TStretches& pulse, float* level, bool* off),
                    (duty, pulse, level, off), PulseEnvelopeLoop, PulseEnvelopeReference)

namespace {

class TBeatSound final : public TLayerSound {
 public:
  TBeatSound(bool binaural, const TCurveTrack* carrier, const TCurveTrack* beat, const TCurveTrack* level,
             const TSessionSetting* wave, uint32_t rate)
      : FBinaural(binaural), FLevel(level), FRate(rate), FLow({{carrier, 1.0}, {beat, -0.5}}, rate),
        FHigh({{carrier, 1.0}, {beat, 0.5}}, rate),
        FWave(TWaveCarrier::Needed(wave) ? std::make_unique<TWaveCarrier>(*wave, rate) : nullptr) {}

  void Add(uint64_t block, float* left, float* right, float* both) override {
    TControlValues db, amplitude, hz;
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t control = block * kControls;
    Ramp(amplitude, FBinaural ? 1.0f : 0.5f, FBuffers.B);
    for (int side = 0; side < 2; ++side) {
      const TPhasePlan& plan = side == 0 ? FLow : FHigh;
      plan.Controls(block, hz);
      FillStretches(hz, plan.PhaseAt(control), FRate, FBuffers.Stretches);
      float* out = FBinaural ? (side == 0 ? left : right) : both;
      if (FWave)
        FWave->Add(block, FBuffers.Stretches, FBuffers.B, out, nullptr);
      else
        AddSine(FBuffers.Stretches, FBuffers.B, out, nullptr);
    }
  }
  double Peak() const override { return HighestAmplitude(FLevel) * (FWave ? FWave->PeakFactor() : 1.0); }

 private:
  bool FBinaural;
  const TCurveTrack* FLevel;
  double FRate;
  TPhasePlan FLow, FHigh;
  std::unique_ptr<TWaveCarrier> FWave;
  TBlockBuffers FBuffers;
};

class TPulseSound final : public TLayerSound {
 public:
  TPulseSound(const TCurveTrack* carrier, const TCurveTrack* pulse, const TCurveTrack* level, const TCurveTrack* duty,
              const TSessionSetting* wave, uint32_t rate)
      : FLevel(level), FDuty(duty), FRate(rate), FCarrier({{carrier, 1.0}}, rate), FPulse({{pulse, 1.0}}, rate),
        FWave(TWaveCarrier::Needed(wave) ? std::make_unique<TWaveCarrier>(*wave, rate) : nullptr) {}

  void Add(uint64_t block, float*, float*, float* both) override {
    TControlValues db, amplitude, values, duty;
    if (Amplitudes(db, FLevel->Fill(block, db), amplitude)) return;
    const uint64_t control = block * kControls;
    float* level = FBuffers.B;
    Ramp(amplitude, 1.0f, level);
    FDuty->Fill(block, duty);
    FPulse.Controls(block, values);
    FillStretches(values, FPulse.PhaseAt(control), FRate, FBuffers.Stretches);
    bool off[kControls];
    if (!PulseEnvelope(duty, FBuffers.Stretches, level, off)) return;
    FCarrier.Controls(block, values);
    FillStretches(values, FCarrier.PhaseAt(control), FRate, FBuffers.Stretches);
    if (FWave)
      FWave->Add(block, FBuffers.Stretches, level, both, off);
    else
      AddSine(FBuffers.Stretches, level, both, off);
  }
  double Peak() const override { return HighestAmplitude(FLevel) * (FWave ? FWave->PeakFactor() : 1.0); }

 private:
  const TCurveTrack* FLevel;
  const TCurveTrack* FDuty;
  double FRate;
  TPhasePlan FCarrier, FPulse;
  std::unique_ptr<TWaveCarrier> FWave;
  TBlockBuffers FBuffers;
};

}  // namespace

std::unique_ptr<TLayerSound> MakeBeatSound(bool binaural, const TCurveTrack* carrier, const TCurveTrack* beat,
                                           const TCurveTrack* level, const TSessionSetting* wave, uint32_t rate) {
  return std::make_unique<TBeatSound>(binaural, carrier, beat, level, wave, rate);
}

std::unique_ptr<TLayerSound> MakePulseSound(const TCurveTrack* carrier, const TCurveTrack* pulse, const TCurveTrack* level,
                                            const TCurveTrack* duty, const TSessionSetting* wave, uint32_t rate) {
  return std::make_unique<TPulseSound>(carrier, pulse, level, duty, wave, rate);
}
