#pragma once

// The session engine's noise: white, pink and brown noise on both channels, any frame
// of it a function of its index, and noise layers that crossfade from one colour to
// the next.
//
// Noise is made in segments of kNoiseSegmentSeconds, each from its own seed, so that
// any frame is reached from the start of its segment. The last half second of each
// segment is white noise of a seed of its own, the tail, and the next segment's
// filter starts from silence and runs over that tail before its first frame: the
// filter's memory at the join is then the one it had (less what it held from before
// the tail, which has died away by a factor of 1e-7 or more), and white noise, having
// no memory, joins without a seam. So the joins keep every promise of the steady
// noise: white noise within sqrt(3) times its RMS (uniform), pink and brown within 4
// times (held), and no step from one sample to the next that the noise would not
// take. (The half second is rounded down to a whole number of the white noise's
// groups of frames, so that every piece made is whole groups: segments and blocks are
// whole groups at every rate.)

#include <cstdint>
#include <memory>
#include <vector>

#include "SessionControls.h"

inline constexpr uint32_t kNoiseSegmentSeconds = 16;

// The white noise's lanes (xoshiro128+ in sixteen lanes, each with its own state: a
// group of eight frames at a time, lanes 0..7 the left channel's frames, 8..15 the
// right's) and a filter's memory.
inline constexpr size_t kNoiseLanes = 16;
inline constexpr size_t kNoiseGroupFrames = kNoiseLanes / 2;
struct TNoiseState {
  uint32_t Noise[4][kNoiseLanes];
  float Low[2][8];
};

// What turns white noise into a colour, fixed at a rate.
struct TNoiseFilter {
  static constexpr int kPinkPoles = 3;
  TNoiseColour Colour = ncWhite;
  float Scale = 1;  // to an RMS of 1
  // The pink filter's one-pole sections, or the brown one's pole in Pole[0].
  float Pole[kPinkPoles] = {}, Gain[kPinkPoles] = {};
  // The pink filter over four frames, each row the same for both channels' halves of
  // eight lanes: the outputs (scaled) are the sum of PinkDecay[k] x section k's value
  // before them and PinkInput[i] x input i; the sections after them (lanes 0..2),
  // PinkKeep x their values before plus the sum of PinkCarry[i] x input i.
  float PinkDecay[kPinkPoles][8] = {}, PinkInput[4][8] = {}, PinkCarry[4][8] = {}, PinkKeep[8] = {};
};

// `n` frames (a whole number of groups) of the filter's colour from `state` at `left`
// and `right`, n at most kSessionBlockFrames.
void GenerateNoise(const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right);
void GenerateNoise_Scalar(const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right);
void GenerateNoise_Sse2(const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right);
void GenerateNoise_Avx2(const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right);
void GenerateNoise_Avx512(const TNoiseFilter& filter, TNoiseState& state, size_t n, float* left, float* right);

// One colour of a noise layer's noise, both channels, any frame a function of its index.
class TNoiseStream {
 public:
  TNoiseStream(TNoiseColour colour, uint32_t rate, uint64_t seed);
  // The noise of frames first .. first + n - 1 at `left` and `right` (n at most
  // kSessionBlockFrames). Consecutive spans are fastest.
  void Render(uint64_t first, size_t n, float* left, float* right);
  // The largest magnitude it reaches, in units of its RMS.
  double Peak() const;

 private:
  double PowerGain(uint32_t rate) const;
  void PinkBlocks();
  void Skip(TNoiseState& s, uint64_t frames) const;
  // The white noise's lanes for a segment's body or its tail; the filter's memory kept.
  void Seed(TNoiseState& s, uint64_t segment, bool tail) const;
  // The state at the start of a segment.
  void Start(TNoiseState& s, uint64_t segment) const;
  void Seek(uint64_t frame);

  TNoiseFilter FFilter;
  uint64_t FSeed;
  uint64_t FSegmentFrames, FWarmUp;
  uint64_t FTailAt;  // where in a segment its tail starts
  TNoiseState FCurrent{};
  uint64_t FSegment = 0;
  uint64_t FNext = UINT64_MAX;
};

// Noise of one or more colours (the layer's `colour` setting), crossfaded at colour
// changes, seeded from the layer's `seed`.
std::unique_ptr<TLayerSound> MakeNoiseSound(const TSessionSetting& colour, const TCurveTrack* level, uint32_t rate,
                                            uint64_t seed);
