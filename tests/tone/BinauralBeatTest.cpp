// The binaural beat: each channel at its own frequency, partials following in
// multiplier mode, the envelope per channel, no effect in mono or at 0, the
// property's range and its stored form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LiteralWave.h"
#include "RecordingOutput.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

// One channel of a built 16-bit stereo image.
std::vector<double> Channel(const TZTone& t, int channel) {
  const int32_t n = t.DataSize() - 76;
  std::vector<double> samples;
  for (int32_t at = 0; at + 4 <= n; at += 4) {
    int16_t s;
    std::memcpy(&s, t.GetDataBuffer() + 44 + at + 2 * channel, 2);
    samples.push_back(s);
  }
  return samples;
}

// Power of `samples` at `hertz` (Goertzel), normalised by the length.
double PowerAt(const std::vector<double>& samples, double hertz, double rate) {
  const double w = 2 * M_PI * hertz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double x : samples) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(samples.size());
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

std::vector<uint8_t> ImageOf(const TZTone& t) {
  return std::vector<uint8_t>(t.GetDataBuffer(), t.GetDataBuffer() + t.DataSize());
}

}  // namespace

TEST(TBinauralBeat, EachChannelSoundsAtItsOwnFrequencyPartialsFollowing) {
  TRecordingOutput output;
  struct TCase {
    TTGQuality quality;
    int frequency;
    float beat;
  };
  const TCase cases[] = {{tgHiQ, 440, 10}, {tgLoQ, 200, 7.5f}, {tgHiQ, 100, 0.5f}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " Hz, beat " + std::to_string(c.beat));
    const double rate = c.quality == tgHiQ ? 96000 : 44100;
    TZTone t;
    t.SetQuality(c.quality);
    t.SetStereo(true);
    t.SetFrequency(c.frequency);
    t.SetDuration(4000);
    t.SetBeatFrequency(c.beat);
    t.SetAMParameter(0, 30, 2.0f, tgSine);  // a partial at twice the main tone
    ASSERT_TRUE(t.Prepare());
    const double low = c.frequency - c.beat / 2.0, high = c.frequency + c.beat / 2.0;
    const std::vector<double> left = Channel(t, 0), right = Channel(t, 1);
    // A 4-second window tells frequencies a quarter hertz apart.
    for (double multiple : {1.0, 2.0}) {
      EXPECT_GT(PowerAt(left, low * multiple, rate), 100 * PowerAt(left, high * multiple, rate)) << multiple;
      EXPECT_GT(PowerAt(right, high * multiple, rate), 100 * PowerAt(right, low * multiple, rate)) << multiple;
    }
  }
}

TEST(TBinauralBeat, AtZeroOrInMonoTheImageIsTheOneWithout) {
  TRecordingOutput output;
  for (bool stereo : {true, false}) {
    for (bool shape : {false, true}) {
      TZTone t;
      t.SetStereo(stereo);
      t.SetFrequency(93);
      t.SetAMParameter(1, 20, 1.5f, tgSquare);
      t.SetBeatFrequency(stereo ? 0.0f : 8.0f);
      ASSERT_TRUE(shape ? t.PrepareMod() : t.Prepare());
      EXPECT_EQ(ImageOf(t), LiteralImage(t, shape)) << (stereo ? "stereo, beat 0" : "mono, beat 8");
    }
  }
}

TEST(TBinauralBeat, TheEnvelopeShapesEachChannelFromItsOwnSamples) {
  TRecordingOutput output;
  TZTone t;
  t.SetStereo(true);
  t.SetBeatFrequency(20);
  t.SetDuration(500);
  ASSERT_TRUE(t.Prepare());
  const std::vector<double> left = Channel(t, 0), right = Channel(t, 1);
  ASSERT_TRUE(t.PrepareMod());
  const std::vector<double> leftShaped = Channel(t, 0), rightShaped = Channel(t, 1);
  // Each channel alone as a mono image of its own samples, shaped by the reference.
  for (const auto& [plain, shaped] : {std::pair{left, leftShaped}, std::pair{right, rightShaped}}) {
    std::vector<uint8_t> mono(plain.size() * 2 + 32, 0);
    for (size_t i = 0; i < plain.size(); ++i) {
      const int16_t s = static_cast<int16_t>(plain[i]);
      std::memcpy(&mono[2 * i], &s, 2);
    }
    TZTone settings;
    LiteralEnvelope(settings, mono.data(), static_cast<int32_t>(plain.size() * 2), false);
    for (size_t i = 0; i < plain.size(); ++i) {
      int16_t want;
      std::memcpy(&want, &mono[2 * i], 2);
      ASSERT_EQ(shaped[i], want) << "frame " << i;
    }
  }
  EXPECT_NE(leftShaped, rightShaped);
}

TEST(TBinauralBeat, RangeFlagAndStoredForm) {
  TZTone t;
  const std::pair<float, float> values[] = {{4.5f, 4.5f}, {-3, 0}, {250, 100}, {NAN, 0}, {100, 100}};
  for (auto [written, stored] : values) {
    t.Prepare();
    t.SetBeatFrequency(written);
    EXPECT_EQ(t.BeatFrequency(), stored) << written;
    EXPECT_TRUE(t.WaveChanged());
  }

  // Stored only when set; read back through the setter.
  TZTone plain;
  EXPECT_EQ(WriteStoredForm(plain, "tz1").find("BeatFrequency"), std::string::npos);
  TZTone beat;
  beat.SetStereo(true);
  beat.SetBeatFrequency(7.83f);
  const std::string form = WriteStoredForm(beat, "tz1");
  EXPECT_NE(form.find("  Stereo = True\n  BeatFrequency = 7.83\n"), std::string::npos) << form;
  TZTone read;
  ASSERT_TRUE(ReadStoredForm(form, read).Ok);
  EXPECT_EQ(read.BeatFrequency(), 7.83f);
  EXPECT_EQ(WriteStoredForm(read, "tz1"), form);
}
