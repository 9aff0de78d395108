#include "WaveComponents.h"

#include <algorithm>
#include <cmath>

#include "NoiseGenerator.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// sums[i] += add[i] modulo 2^16; the two runs never overlap.
void AddRun(uint16_t* __restrict sums, const uint16_t* __restrict add, size_t count) {
  for (size_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + add[i]);
}

}  // namespace

TComponentLevels ComponentLevels(int64_t amplitude, long double frequency, bool sixteenBit,
                                 int32_t sampleRate) {
  TComponentLevels levels;
  const long double a = static_cast<long double>(amplitude);
  if (sixteenBit) {
    levels.Span = static_cast<double>(a * 65534 / 100);
    levels.Low = static_cast<double>(-(a * 32767) / 100);
    levels.Offset = 0.0;
  } else {
    levels.Span = static_cast<double>(a * 254 / 100);
    levels.Low = static_cast<double>(-(a * 127) / 100);
    levels.Offset = 128.0;
  }
  levels.ExactPeriod = static_cast<double>(static_cast<long double>(sampleRate) / frequency);
  levels.FirstPeriod = static_cast<int64_t>(levels.ExactPeriod);
  levels.HalfPeriod = static_cast<int64_t>(static_cast<long double>(levels.ExactPeriod) + 0.5L) / 2;
  return levels;
}

int64_t PeriodEnd(int64_t k, double exactPeriod) {
  // The definition takes period k as trunc(k E - trunc((k - 1) E)). Both products
  // are below 2^22 here, so the subtraction of the whole number is exact in long
  // double and the periods add up to trunc(k E).
  return static_cast<int64_t>(static_cast<long double>(k) * exactPeriod);
}

TPeriodicComponent::TPeriodicComponent(const TComponentLevels& levels, TTGWave waveform,
                                       bool sixteenBit)
    : FLevels(levels), FWaveform(waveform), FOffset(sixteenBit ? 0 : 128) {
  switch (FWaveform) {
    case tgSine:
      FPhaseStep = static_cast<double>(2.0L * kPi / FLevels.FirstPeriod);
      break;
    case tgSquare:
      FHigh = static_cast<double>(static_cast<long double>(FLevels.Span) / 2);
      break;
    case tgTriangle:
      FLevel = FLevels.Low;
      FStep = static_cast<double>(static_cast<long double>(FLevels.Span) / FLevels.HalfPeriod);
      break;
    default:  // tgSawtooth; noise has a class of its own
      FLevel = FLevels.Low;
      FStep = static_cast<double>(static_cast<long double>(FLevels.Span) / FLevels.FirstPeriod);
      break;
  }
  // A period is trunc(E) or trunc(E) + 1 samples long.
  Extend(static_cast<size_t>(FLevels.FirstPeriod) + 1);
  FPeriodEnd = PeriodEnd(1, FLevels.ExactPeriod);
}

void TPeriodicComponent::Extend(size_t length) {
  const long double span = FLevels.Span;
  const int64_t half = FLevels.HalfPeriod;
  FTable.reserve(length);
  for (size_t j = FTable.size(); j < length; ++j) {
    double value;
    switch (FWaveform) {
      case tgSine:
        value = static_cast<double>(
            std::trunc(std::sin(static_cast<long double>(j) * FPhaseStep) / 2 * span));
        break;
      case tgSquare:
        value = static_cast<int64_t>(j) < half ? FLevels.Low : FHigh;
        break;
      case tgTriangle:
        value = static_cast<double>(std::trunc(static_cast<long double>(FLevel)));
        if (static_cast<int64_t>(j) < half) {
          FLevel = static_cast<double>(static_cast<long double>(FLevel) + FStep);
        } else {
          FLevel = static_cast<double>(static_cast<long double>(FLevel) - FStep);
          if (FLevel < FLevels.Low) FLevel = FLevels.Low;
        }
        break;
      default:  // tgSawtooth
        value = static_cast<double>(std::trunc(static_cast<long double>(FLevel)));
        FLevel = static_cast<double>(static_cast<long double>(FLevel) + FStep);
        break;
    }
    const int64_t t = static_cast<int64_t>(static_cast<long double>(FLevels.Offset) + value);
    FTable.push_back(static_cast<uint16_t>(t - FOffset));
  }
}

void TPeriodicComponent::AddTo(uint16_t* sums, size_t count) {
  while (count > 0) {
    if (FFrame == FPeriodEnd) {
      ++FPeriod;
      FPeriodStart = FPeriodEnd;
      FPeriodEnd = PeriodEnd(FPeriod, FLevels.ExactPeriod);
      const size_t length = static_cast<size_t>(FPeriodEnd - FPeriodStart);
      if (length > FTable.size()) Extend(length);
    }
    const size_t j = static_cast<size_t>(FFrame - FPeriodStart);
    const size_t run = std::min(count, static_cast<size_t>(FPeriodEnd - FFrame));
    AddRun(sums, FTable.data() + j, run);
    sums += run;
    count -= run;
    FFrame += static_cast<int64_t>(run);
  }
}

TNoiseComponent::TNoiseComponent(const TComponentLevels& levels, bool sixteenBit, uint32_t firstState)
    : FLow(levels.Low),
      FSixteenBit(sixteenBit),
      FRange(static_cast<uint32_t>(static_cast<int64_t>(static_cast<long double>(levels.Span) + 1))),
      FState(firstState) {}

void TNoiseComponent::AddTo(uint16_t* sums, size_t count) {
  // The definition forms value = draw + low in long double and stores it as a
  // double, then takes t = trunc(offset + value) in long double. The draw is below
  // span + 1 = 2 |low| + 1 and |low| is at least 1.27, so draw + low needs at most
  // 55 significant bits: the long double sum is exact, and rounding it to a double
  // is what the double addition below does. offset + value needs at most 61 bits,
  // also exact, and its truncation is the floor of value (or its truncation below
  // -128) shifted by the offset, which is worked out without forming the sum.
  for (size_t i = 0; i < count; ++i) {
    FState = NextNoiseState(FState);
    const double value = static_cast<double>(NoiseInRange(FState, FRange)) + FLow;
    int64_t added = static_cast<int64_t>(value);
    if (!FSixteenBit && value >= -128.0 && value < static_cast<double>(added)) --added;
    sums[i] = static_cast<uint16_t>(sums[i] + static_cast<uint16_t>(added));
  }
}

namespace {

// Frames over which a coloured noise's loop is joined: about 43 ms at 96000.
constexpr int64_t kNoiseOverlap = 4096;

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

uint64_t TColouredNoiseComponent::Draws(int64_t frames) {
  return static_cast<uint64_t>(frames + std::min(frames, kNoiseOverlap));
}

TColouredNoiseComponent::TColouredNoiseComponent(const TComponentLevels& levels, bool sixteenBit, bool brown,
                                                 int32_t sampleRate, uint32_t firstState, int64_t frames)
    : FFirstState(firstState),
      FFrames(frames),
      FOverlap(std::min(frames, kNoiseOverlap)),
      FOffset(sixteenBit ? 0.0 : 128.0) {
  const double rate = sampleRate;
  if (brown) {
    // A leaky integrator, its corner at 5 Hz, with a small zero at -0.1 that keeps
    // the slope straight up to a few kilohertz below half the sample rate.
    FSections.push_back({std::exp(-kTwoPi * 5.0 / rate), -0.1});
  } else {
    // Pole and zero pairs every two octaves from 5 Hz, each zero an octave above
    // its pole: the slope alternates between 0 and -6 dB per octave and averages
    // -3 dB, within a few tenths of a decibel from 10 Hz to 10 kHz.
    for (double pole = 5.0; pole < rate / 2; pole *= 4)
      FSections.push_back({std::exp(-kTwoPi * pole / rate), std::exp(-kTwoPi * pole * 2 / rate)});
  }

  // First run: the start that the continuation fades into, the continuation, and
  // the peak of the joined whole.
  Restart();
  std::vector<double> head(static_cast<size_t>(FOverlap));
  double peak = 0;
  for (int64_t i = 0; i < FFrames; ++i) {
    const double x = Filter();
    if (i < FOverlap) head[static_cast<size_t>(i)] = x;
    else peak = std::max(peak, std::abs(x));
  }
  FTail.resize(static_cast<size_t>(FOverlap));
  for (int64_t i = 0; i < FOverlap; ++i) FTail[static_cast<size_t>(i)] = Filter();
  for (int64_t i = 0; i < FOverlap; ++i) {
    const double w = kTwoPi / 4 * static_cast<double>(i) / static_cast<double>(FOverlap);
    peak = std::max(peak, std::abs(head[static_cast<size_t>(i)] * std::sin(w) +
                                   FTail[static_cast<size_t>(i)] * std::cos(w)));
  }
  FScale = peak > 0 ? -levels.Low / peak : 0;
  Restart();
}

void TColouredNoiseComponent::Restart() {
  FState = FFirstState;
  for (TSection& s : FSections) s.LastIn = s.LastOut = 0;
  FFrame = 0;
}

double TColouredNoiseComponent::Filter() {
  FState = NextNoiseState(FState);
  double x = static_cast<double>(static_cast<int32_t>(FState)) / 2147483648.0;
  for (TSection& s : FSections) {
    const double y = x - s.Zero * s.LastIn + s.Pole * s.LastOut;
    s.LastIn = x;
    s.LastOut = y;
    x = y;
  }
  return x;
}

void TColouredNoiseComponent::AddTo(uint16_t* sums, size_t count) {
  for (size_t i = 0; i < count; ++i, ++FFrame) {
    double x = Filter();
    if (FFrame < FOverlap) {
      const double w = kTwoPi / 4 * static_cast<double>(FFrame) / static_cast<double>(FOverlap);
      x = x * std::sin(w) + FTail[static_cast<size_t>(FFrame)] * std::cos(w);
    }
    const double value = x * FScale;
    // As every component adds: t = trunc(offset + value), less the offset.
    const int64_t added = static_cast<int64_t>(FOffset + value) - static_cast<int64_t>(FOffset);
    sums[i] = static_cast<uint16_t>(sums[i] + static_cast<uint16_t>(added));
  }
}
