// Pink and brown noise: the slope of their spectrum (a Welch estimate), their peaks,
// repeatability, the join of the looped image, and what they leave of the
// generator's state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "NoiseGenerator.h"
#include "RecordingOutput.h"
#include "SessionFrames.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// Gives the data samples of a 16-bit image as doubles. The 76 bytes taken off are the 44 of the
// header and the 32 that trail the data. Each sample is read as two bytes, so an 8-bit image must
// not be passed in.
std::vector<double> Samples(const TZTone& t) {
  std::vector<double> samples((t.DataSize() - 76) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    int16_t s;
    std::memcpy(&s, t.GetDataBuffer() + 44 + 2 * i, 2);
    samples[i] = s;
  }
  return samples;
}

// Welch's estimate of the power spectrum: Hann-windowed segments of `segment`
// samples, half overlapping, their squared magnitudes averaged.
std::vector<double> Welch(const std::vector<double>& x, size_t segment) {
  // The input is real, so the upper half of each transform mirrors the lower, and segment / 2 + 1
  // bins hold it all. `segment` must be a power of two for Fft, and x at least that long, since
  // `count` is the divisor below.
  std::vector<double> power(segment / 2 + 1, 0.0), window(segment);
  for (size_t i = 0; i < segment; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / segment);
  int count = 0;
  for (size_t start = 0; start + segment <= x.size(); start += segment / 2, ++count) {
    std::vector<std::complex<double>> a(segment);
    for (size_t i = 0; i < segment; ++i) a[i] = x[start + i] * window[i];
    Fft(a);
    for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(a[k]);
  }
  for (double& p : power) p /= count;
  return power;
}

// The spectrum's level in decibels, averaged over the bins of each third of an
// octave from 50 Hz to 10 kHz, against the octave's number above 50 Hz; returns the
// largest distance from a line of `slope` dB per octave through their mean.
double LargestDeviation(const std::vector<double>& x, double rate, double slope) {
  // At 96000 a bin is 96000 / 16384 = 5.86 Hz wide, so the lowest band, 44.5 to 56.1 Hz, holds
  // just two bins (46.9 and 52.7 Hz). A much shorter segment would leave that band without a bin
  // to divide by.
  const size_t segment = 16384;
  const std::vector<double> power = Welch(x, segment);
  std::vector<double> deviations;
  for (double octave = 0; 50 * std::pow(2.0, octave) <= 10000; octave += 1.0 / 3) {
    const double centre = 50 * std::pow(2.0, octave);
    const double low = centre / std::pow(2.0, 1.0 / 6), high = centre * std::pow(2.0, 1.0 / 6);
    double sum = 0;
    int bins = 0;
    for (size_t k = 1; k < power.size(); ++k) {
      const double f = k * rate / segment;
      if (f >= low && f < high) sum += power[k], ++bins;
    }
    // Taking slope * octave off turns a spectrum of the expected slope into a constant, and the
    // mean taken off below removes that constant. So neither the window's gain nor the sound's
    // level affects the result.
    deviations.push_back(10 * std::log10(sum / bins) - slope * octave);
  }
  const double mean = std::accumulate(deviations.begin(), deviations.end(), 0.0) / deviations.size();
  double largest = 0;
  for (double d : deviations) largest = std::max(largest, std::abs(d - mean));
  return largest;
}

}  // namespace

TEST(TColouredNoise, SpectrumFallsThreeOrSixDecibelsPerOctave) {
  TRecordingOutput output;
  for (TTGWave wave : {tgPinkNoise, tgBrownNoise}) {
    for (TTGQuality quality : {tgHiQ, tgLoQ}) {
      SCOPED_TRACE(std::string(wave == tgPinkNoise ? "pink" : "brown") + (quality == tgHiQ ? ", 96000" : ", 44100"));
      TZTone t;
      t.SetWaveform(wave);
      t.SetQuality(quality);
      t.SetDuration(30000);
      ASSERT_TRUE(t.Prepare());
      // Power halves per octave for pink noise, 10 log10(1/2) = -3.0103 dB, and quarters for
      // brown.
      const double slope = wave == tgPinkNoise ? -3.0103 : -6.0206;
      EXPECT_LE(LargestDeviation(Samples(t), quality == tgHiQ ? 96000 : 44100, slope), 1.0);
    }
  }
}

TEST(TColouredNoise, PeaksReachButNeverPassTheAmplitude) {
  TRecordingOutput output;
  for (TTGWave wave : {tgPinkNoise, tgBrownNoise}) {
    for (int amplitude : {100, 37}) {
      TZTone t;
      // At 0 Hz the main component is silent, so the peak measured is that of slot 2 alone. With
      // the multiplier off, the slot's 100 is a frequency in hertz; multiplied by 0 Hz it would be
      // silent too.
      t.SetFrequency(0);
      t.SetAMParameter(2, static_cast<int16_t>(amplitude), 100, wave);
      t.SetAMUseMultiplier(false);
      t.SetDuration(2000);
      ASSERT_TRUE(t.Prepare());
      const std::vector<double> s = Samples(t);
      double peak = 0;
      for (double x : s) peak = std::max(peak, std::abs(x));
      const double limit = amplitude * 32767.0 / 100;
      EXPECT_LE(peak, limit) << int(wave) << " at " << amplitude;
      // Samples are whole numbers while the limit may not be: 37 percent gives 12123.79, which a
      // sample can only reach as 12123, hence the 1 allowed.
      EXPECT_GE(peak, limit - 1) << int(wave) << " at " << amplitude;
    }
    // 8-bit: within 1..255 around 128.
    TZTone t;
    t.SetWaveform(wave);
    t.SetResolution(tg8Bit);
    ASSERT_TRUE(t.Prepare());
    const uint8_t* data = t.GetDataBuffer() + 44;
    // A byte cannot exceed 255, so only the lower end is checked: 128 - 127 = 1, and a 0 would lie
    // past the amplitude.
    EXPECT_GE(*std::min_element(data, data + t.DataSize() - 76), 1);
  }
}

TEST(TColouredNoise, RepeatableAndLeavesTheGeneratorAsFound) {
  TRecordingOutput output;
  for (TTGWave wave : {tgPinkNoise, tgBrownNoise}) {
    TZTone a, b;
    a.SetWaveform(wave);
    b.SetWaveform(wave);
    SetNoiseState(4242);
    ASSERT_TRUE(a.Prepare());
    EXPECT_EQ(NoiseState(), 4242u);
    ASSERT_TRUE(b.Prepare());
    ASSERT_EQ(a.DataSize(), b.DataSize());
    EXPECT_EQ(std::memcmp(a.GetDataBuffer(), b.GetDataBuffer(), a.DataSize()), 0);
    // Not white noise, and not each other.
    TZTone white;
    white.SetWaveform(tgNoise);
    ASSERT_TRUE(white.Prepare());
    EXPECT_NE(std::memcmp(a.GetDataBuffer(), white.GetDataBuffer(), a.DataSize()), 0);
  }
}

TEST(TColouredNoise, TheLoopedImageJoinsWithoutALargerStepThanItsOwn) {
  TRecordingOutput output;
  for (TTGWave wave : {tgPinkNoise, tgBrownNoise}) {
    for (int duration : {100, 2000, 10}) {
      TZTone t;
      t.SetWaveform(wave);
      t.SetDuration(duration);
      ASSERT_TRUE(t.Prepare());
      const std::vector<double> s = Samples(t);
      std::vector<double> steps;
      for (size_t i = 1; i < s.size(); ++i) steps.push_back(std::abs(s[i] - s[i - 1]));
      // Sorted so that an index picks a percentile: 10 ms at 96000 have 959 steps and the index is
      // 949, so the nine steps above it do not loosen the bound.
      std::sort(steps.begin(), steps.end());
      // The 99th percentile of the image's own steps.
      const double typical = steps[steps.size() * 99 / 100];
      EXPECT_LE(std::abs(s.front() - s.back()), typical) << int(wave) << ", " << duration << " ms";
    }
  }
}

TEST(TColouredNoise, NamesInTheStoredFormAndValuesAboveStayWhite) {
  TZTone t;
  t.SetWaveform(tgBrownNoise);
  // The level chosen here decides which slot SetAMWaveform writes: tgAMLevel2 is index 1 of
  // AMWaveforms().
  t.SetAMLevel(tgAMLevel2);
  t.SetAMWaveform(tgPinkNoise);
  const std::string form = WriteStoredForm(t, "tz1");
  EXPECT_NE(form.find("  Waveform = tgBrownNoise\n"), std::string::npos) << form;
  EXPECT_NE(form.find("  AMWaveform = tgPinkNoise\n"), std::string::npos) << form;
  TZTone read;
  ASSERT_TRUE(ReadStoredForm(form, read).Ok);
  EXPECT_EQ(read.Waveform(), tgBrownNoise);
  EXPECT_EQ(read.AMWaveforms()[1], tgPinkNoise);

  // A waveform value past the named ones is white noise, as it was.
  TRecordingOutput output;
  TZTone white, past;
  white.SetWaveform(tgNoise);
  past.SetWaveform(static_cast<TTGWave>(7));
  ASSERT_TRUE(white.Prepare());
  ASSERT_TRUE(past.Prepare());
  EXPECT_EQ(std::memcmp(white.GetDataBuffer(), past.GetDataBuffer(), white.DataSize()), 0);
}
