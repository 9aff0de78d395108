#pragma once

// The control points of the session engine (SessionEngine.h): a setting's values at
// the control points of a block, the exact phase of an oscillator at any control
// point, the straight lines between control values sample by sample, and what every
// kind of layer is to the engine.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "SessionCurve.h"
#include "SessionEngine.h"
#include "SessionFile.h"

// Control points in a block, and the values of a block at them, the block's end
// included.
inline constexpr size_t kControls = kSessionBlockFrames / kSessionControlFrames;
using TControlValues = std::array<double, kControls + 1>;
static_assert((kControls & (kControls - 1)) == 0, "a block holds a power of two of control points");

// A frequency moves in a straight line from one control point to the next, sample by
// sample, so the cycles it adds over a stretch are
//   (kSessionControlFrames c(s) + kStretchMidpoint (c(s+1) - c(s))) / rate,
// the sum of the frequencies it passes, from c(s) by equal steps towards c(s+1).
inline constexpr double kStretchFrames = kSessionControlFrames;
inline constexpr double kStretchMidpoint = (kSessionControlFrames - 1) / 2.0;

// A phase held as a fraction of a cycle in 32 bits: it wraps by itself, and as a
// signed number it is the phase in -0.5 .. 0.5 cycles.
inline constexpr double kPhaseUnits = 4294967296.0;
// `cycles` in phase units, rounded half away from zero.
inline uint32_t PhaseUnits(double cycles) {
  const double units = cycles * kPhaseUnits;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(units + (units < 0 ? -0.5 : 0.5))));
}

// The amplitude of a level in decibels; 0 at kSessionOffDb and below.
float LevelAmplitude(double db);
// A block of dB control values as amplitudes (`constant`: all the same); true when
// all are 0.
bool Amplitudes(const TControlValues& db, bool constant, TControlValues& amplitude);

// A curve's values at the control points of a block.
class TCurveTrack {
 public:
  TCurveTrack(const TSessionSetting& setting, uint32_t rate);
  const TSessionCurve& Curve() const { return FCurve; }
  double At(uint64_t frame) const { return FCurve.Value(static_cast<double>(frame) / FRate); }
  // The values at the block's control points; true when they are all the same.
  bool Fill(uint64_t block, TControlValues& values) const;

 private:
  TSessionCurve FCurve;
  std::vector<double> FBreaks;  // sorted
  uint32_t FRate;
};

// The highest amplitude a level curve reaches.
inline double HighestAmplitude(const TCurveTrack* level) { return LevelAmplitude(level->Curve().Highest()); }

// The phase of an oscillator whose frequency is a weighted sum of curves, worked out
// exactly at any control point: the phase after control point I is
//   (kStretchFrames S(I) + kStretchMidpoint (c(I) - c(0))) / rate   cycles,
// S(I) = c(0) + ... + c(I - 1), and S sums in closed form wherever the curves are
// straight.
class TPhasePlan {
 public:
  TPhasePlan(std::vector<std::pair<const TCurveTrack*, double>> terms, uint32_t rate);
  // The frequency at control point i.
  double Control(uint64_t i) const;
  // The frequencies at the control points of a block.
  void Controls(uint64_t block, TControlValues& hz) const;
  // The phase at control point i, in cycles, 0..1.
  double PhaseAt(uint64_t i) const;

 private:
  struct TInterval {
    uint64_t First;
    bool Curved;
    long double SumBefore;
  };
  double Seconds(uint64_t control) const;
  // c(First) + ... + c(end - 1) within one interval.
  long double Partial(const TInterval& interval, uint64_t end) const;
  long double Sum(uint64_t i) const;

  std::vector<std::pair<const TCurveTrack*, double>> FTerms;
  uint32_t FRate;
  std::vector<TInterval> FIntervals;
};

// An oscillator's course through a block: its phase at each control point, worked
// out in double precision, and its even step over the stretch that follows, the one
// that brings it to the next control point's phase. The phases are not brought back
// into 0..1 from one stretch to the next (a block adds at most a few thousand cycles,
// far within double precision), so that each waits on the one before by a sum alone.
struct TStretches {
  double Phase[kControls];  // cycles, from the block's start phase in 0..1
  double Step[kControls];   // cycles a sample
};

// The stretches of a block from its frequencies at the control points and its phase
// at the first.
void FillStretches(const TControlValues& hz, double phase, double rate, TStretches& out);

// The per-sample straight lines between control values, times `scale`, at `out`.
void Ramp(const TControlValues& values, float scale, float* out);
void Ramp_Scalar(const TControlValues& values, float scale, float* out);
void Ramp_Sse2(const TControlValues& values, float scale, float* out);
void Ramp_Avx2(const TControlValues& values, float scale, float* out);
void Ramp_Avx512(const TControlValues& values, float scale, float* out);

// Adds `left` and `right` times the straight lines between `weights` (as Ramp makes
// them) to `outLeft` and `outRight`, in one pass.
void AddRamped(const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight);
void AddRamped_Scalar(const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight);
void AddRamped_Sse2(const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight);
void AddRamped_Avx2(const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight);
void AddRamped_Avx512(const TControlValues& weights, const float* left, const float* right, float* outLeft, float* outRight);

// The block's channels, each with what is added to both, times `gain`, interleaved
// at `out`: the mix's last step.
void Interleave(const float* left, const float* right, const float* both, float gain, float* out);
void Interleave_Scalar(const float* left, const float* right, const float* both, float gain, float* out);
void Interleave_Sse2(const float* left, const float* right, const float* both, float gain, float* out);
void Interleave_Avx2(const float* left, const float* right, const float* both, float gain, float* out);
void Interleave_Avx512(const float* left, const float* right, const float* both, float gain, float* out);

// What every layer does for a block: add its sound to the two channels, or what sounds
// the same in both to `both`, which is added to each channel once all have played.
struct TSessionEngine::TLayerSound {
  virtual ~TLayerSound() = default;
  virtual void Add(uint64_t block, float* left, float* right, float* both) = 0;
  // The largest magnitude it reaches (1.0 is full scale).
  virtual double Peak() const = 0;
  // Builds what it plays from (a tone layer's loop); false with `error` when it cannot.
  virtual bool Prepare(std::string&) { return true; }
  // Reads what it plays from once for its own peak (a recording); false with `error`.
  virtual bool MeasurePeak(std::string&) { return true; }
  // Why it failed while playing (a recording that could not be decoded), empty if it did not.
  virtual std::string Fault() const { return {}; }
};
using TLayerSound = TSessionEngine::TLayerSound;

// Scratch space of a block.
struct TBlockBuffers {
  TStretches Stretches;
  float A[kSessionBlockFrames], B[kSessionBlockFrames], C[kSessionBlockFrames];
};
