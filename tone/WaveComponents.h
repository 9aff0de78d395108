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
// (1 .. sampleRate) at the given sample width and rate.
TComponentLevels ComponentLevels(int64_t amplitude, int64_t frequency, bool sixteenBit,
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
