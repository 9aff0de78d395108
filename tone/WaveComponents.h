#pragma once

// The sounding components of a wave image (the main tone and the partial slots) and
// what each of them adds to a run of frames.
//
// The image's mixing wraps without clipping: a 16-bit sample becomes (old + t) mod
// 2^16, an 8-bit byte (old - 128 + t) mod 256. Only the low 16 bits of what a
// component adds can therefore reach the image, and the components can be added in
// any order. A component's addition per frame is kept as such a 16-bit remainder:
// t for 16-bit samples, t - 128 for 8-bit ones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZTone.h"

// The quantities of a component fixed at its set-up.
//
// Every value kept between steps is a double while every product, quotient, sum and
// sine is formed in long double (the x87 extended format on x86-64) and every
// conversion to an integer truncates: period boundaries then fall exactly where the
// frequency puts them and the image is the same byte for byte on every build.
struct TComponentLevels {
  double Span = 0;            // distance from the negative to the positive peak
  double Low = 0;             // the negative peak
  double Offset = 0;          // silence: 0.0 for 16-bit samples, 128.0 for 8-bit
  double ExactPeriod = 0;     // E, samples per period (sample rate / frequency)
  int64_t FirstPeriod = 0;    // trunc(E), the length of the first period
  int64_t HalfPeriod = 0;     // H = trunc(E + 0.5) div 2
};

// The levels of a component of `amplitude` per cent (> 0) and `frequency` hertz
// (above 0, at most sampleRate) at the given sample width and rate. A whole number
// of hertz gives the period the definition gives; a fractional one (a channel of a
// binaural beat) a period to match.
TComponentLevels ComponentLevels(int64_t amplitude, long double frequency, bool sixteenBit,
                                 int32_t sampleRate);

// Frame index where period k (counted from 1) ends: trunc(k x E).
int64_t PeriodEnd(int64_t k, double exactPeriod);

// A sounding component, adding itself to consecutive runs of frames.
class TSoundingComponent {
 public:
  virtual ~TSoundingComponent() = default;
  // Adds the component's next `count` frames to `sums` (modulo 2^16).
  virtual void AddTo(uint16_t* sums, size_t count) = 0;
};

// A sine, square, triangle or sawtooth component. Within one component a sample's
// value depends only on its index j within its period: the sine's phase step and
// the level's step never change, and the level starts again at every period. So
// one period's additions are computed once, as the definition computes each of
// them, and laid down period after period.
class TPeriodicComponent final : public TSoundingComponent {
 public:
  TPeriodicComponent(const TComponentLevels& levels, TTGWave waveform, bool sixteenBit);
  void AddTo(uint16_t* sums, size_t count) override;

 private:
  // Computes the additions for indices up to length - 1.
  void Extend(size_t length);

  TComponentLevels FLevels;
  TTGWave FWaveform;
  int64_t FOffset;            // 0 or 128, subtracted from each t
  double FPhaseStep = 0;      // sine
  double FStep = 0;           // triangle, sawtooth
  double FHigh = 0;           // square
  double FLevel = 0;          // triangle, sawtooth: the level at index FTable.size()
  std::vector<uint16_t> FTable;
  int64_t FPeriod = 1;        // k of the current period
  int64_t FPeriodStart = 0;   // its first frame
  int64_t FPeriodEnd = 0;     // the frame after its last
  int64_t FFrame = 0;         // the next frame to add
};

// A noise component: one draw of the noise generator per frame, in frame order,
// from a generator state of its own (the state where its first draw starts).
class TNoiseComponent final : public TSoundingComponent {
 public:
  TNoiseComponent(const TComponentLevels& levels, bool sixteenBit, uint32_t firstState);
  void AddTo(uint16_t* sums, size_t count) override;

 private:
  double FLow;
  bool FSixteenBit;
  uint32_t FRange;   // trunc(span + 1)
  uint32_t FState;
};

// Pink or brown noise: the noise generator's draws, taken as white noise in -1..1,
// through a filter whose power falls 3 dB (pink) or 6 dB (brown) per octave.
//
// A filtered noise carries its past with it, so the image's last frame would not
// lead into its first when the image loops. The component therefore runs on for
// `Overlap` frames past the end and fades that continuation out over the first
// frames while the start fades in (at equal power): frame 0 is then the frame that
// follows the last one. The whole run is scaled so that its largest magnitude
// reaches the amplitude's negative peak: the noise never clips. That takes two
// runs of the filter from the same draws, one to find the peak and one to add.
class TColouredNoiseComponent final : public TSoundingComponent {
 public:
  // `frames` frames from the generator state `firstState`; `brown` for brown noise.
  TColouredNoiseComponent(const TComponentLevels& levels, bool sixteenBit, bool brown, int32_t sampleRate,
                          uint32_t firstState, int64_t frames);
  void AddTo(uint16_t* sums, size_t count) override;
  // Draws the component takes from the generator for `frames` frames.
  static uint64_t Draws(int64_t frames);

 private:
  struct TSection {
    double Pole, Zero;
    double LastIn = 0, LastOut = 0;
  };
  void Restart();
  double Filter();  // the next filtered value

  std::vector<TSection> FSections;
  uint32_t FFirstState;
  uint32_t FState = 0;
  int64_t FFrames;
  int64_t FOverlap;
  std::vector<double> FTail;  // the run's continuation past its end
  double FScale = 0;
  double FOffset;  // 0 or 128
  int64_t FFrame = 0;
};

// Frames mixed at a time: the sums stay in the first-level cache.
inline constexpr size_t kMixChunkFrames = 4096;

// The frames of a tone's data, mixed a run at a time from its sounding components:
// every frame that starts inside the `n` data bytes, each written whole (the last one
// may reach past them). The noise generator's state must be where the first noise
// draw starts; the mixer takes its draws at construction. Throws std::bad_alloc.
class TFrameMixer {
 public:
  TFrameMixer(const TZTone& tone, int32_t n);
  ~TFrameMixer();
  TFrameMixer(const TFrameMixer&) = delete;
  TFrameMixer& operator=(const TFrameMixer&) = delete;

  // Writes the next frames, at most kMixChunkFrames of them, at `out`; returns how
  // many, 0 once every frame is written.
  size_t Next(uint8_t* out);
  int32_t FrameBytes() const { return FFrameBytes; }
  int64_t Frames() const { return FFrames; }

 private:
  bool FSixteenBit, FStereo;
  int32_t FFrameBytes;
  int64_t FFrames;
  int64_t FFrame = 0;
  bool FSplit = false;  // channels built apart (a binaural beat)
  std::vector<std::unique_ptr<TSoundingComponent>> FLeft, FRight;
  uint16_t FLeftSums[kMixChunkFrames];
  uint16_t FRightSums[kMixChunkFrames];
};
