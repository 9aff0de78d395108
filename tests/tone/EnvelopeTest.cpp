// The envelope pass: shares, segment lengths and end points, the per-frame
// arithmetic in extended precision, both widths, stereo, how far past the data it
// reaches, the flags it leaves, and the pass against the literal reference.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "LiteralWave.h"
#include "RecordingOutput.h"
#include "ZTone.h"

namespace {

// Each test gets a fresh tone, whose settings carry over from one case to the next within that
// test. The tests run the pass on buffers of their own, so no image has to be built first.
class TEnvelope : public ::testing::Test {
 protected:
  TRecordingOutput output;
  TZTone tone;

  // Attack, hold, decay and release are percentages of the sound's length, while sustain is a
  // level in percent. The sustain's length is what the other four leave of 100, or nothing when
  // they add up to 100 or more.
  void Shares(int attack, int hold, int decay, int sustain, int release) {
    tone.SetAttack(attack);
    tone.SetHold(hold);
    tone.SetDecay(decay);
    tone.SetSustain(sustain);
    tone.SetRelease(release);
  }

  // `frames` 16-bit mono samples of `value`, then 32 trailing bytes of silence.
  static std::vector<uint8_t> Mono16(size_t frames, int16_t value) {
    // The tail is needed because the pass also visits frames past the data, up to three of them.
    // Zero is silence at 16 bits, so shaping leaves it zero.
    std::vector<uint8_t> data(2 * frames + 32, 0);
    for (size_t i = 0; i < frames; ++i) Put16(data, i, value);
    return data;
  }
  static void Put16(std::vector<uint8_t>& data, size_t sample, int16_t value) {
    data.at(2 * sample) = static_cast<uint8_t>(value);
    data.at(2 * sample + 1) = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  }
  static int16_t Get16(const std::vector<uint8_t>& data, size_t sample) {
    return static_cast<int16_t>(data.at(2 * sample) | data.at(2 * sample + 1) << 8);
  }
};

}  // namespace

TEST_F(TEnvelope, SustainAloneScalesEverySample) {
  struct TCase {
    TTGResolution resolution;
    int sustain;
    int in, out;  // 16-bit: samples; 8-bit: bytes
  };
  // Products are cut towards zero: 1001 * 0.5 = 500.5 gives 500 and -1001 gives -500, where
  // rounding down would give -501. At 8 bits the distance from 128 is scaled: 255 lies 127 above,
  // 63.5 is cut to 63, and 128 + 63 = 191.
  const TCase cases[] = {
      {tg16Bit, 50, 1001, 500},     {tg16Bit, 50, -1001, -500},    {tg16Bit, 100, 1001, 1001},
      {tg16Bit, 0, 1001, 0},        {tg16Bit, 100, -32768, -32768}, {tg16Bit, 33, 32767, 10813},
      {tg8Bit, 50, 129, 128},       {tg8Bit, 50, 127, 128},         {tg8Bit, 50, 0, 64},
      {tg8Bit, 50, 255, 191},       {tg8Bit, 100, 3, 3},            {tg8Bit, 0, 255, 128},
  };
  for (const TCase& c : cases) {
    tone.SetResolution(c.resolution);
    Shares(0, 0, 0, c.sustain, 0);
    const bool sixteen = c.resolution == tg16Bit;
    const size_t frames = 20;
    std::vector<uint8_t> data = sixteen ? Mono16(frames, static_cast<int16_t>(c.in))
                                        : std::vector<uint8_t>(frames + 32, 0x80);
    if (!sixteen) std::fill_n(data.begin(), frames, static_cast<uint8_t>(c.in));
    tone.ApplyEnvelope(data.data(), static_cast<int32_t>(sixteen ? 2 * frames : frames), false);
    for (size_t i = 0; i < frames; ++i) {
      const int got = sixteen ? Get16(data, i) : data[i];
      ASSERT_EQ(got, c.out) << "Sustain " << c.sustain << ", " << c.in << ", frame " << i;
    }
  }
}

TEST_F(TEnvelope, SegmentsMeetAtTheirEndPoints) {
  // 25 each over 400 frames: attack 0..100, hold 101..201, decay 202..302, no
  // sustain, release 303..400, where 400 lies in the trailing bytes.
  Shares(25, 25, 25, 50, 25);
  // A share of 25 makes 25 * 800 / (2 * 100) = 100 steps and so 101 frames, both ends included.
  // The release does not get 100 steps but what is left up to position 400: 400 - 303 = 97.
  std::vector<uint8_t> data = Mono16(400, 1000);
  tone.ApplyEnvelope(data.data(), 800, false);
  EXPECT_EQ(Get16(data, 0), 0);
  EXPECT_EQ(Get16(data, 50), 500);
  EXPECT_EQ(Get16(data, 100), 1000) << "the attack ends at full level";
  for (int i = 101; i <= 202; ++i) ASSERT_EQ(Get16(data, i), 1000) << "hold and the decay's first frame, " << i;
  EXPECT_EQ(Get16(data, 252), 750);
  EXPECT_EQ(Get16(data, 302), 500) << "the decay ends at the sustain level";
  EXPECT_EQ(Get16(data, 351), 252) << "release, 49 of 97 steps left";
  EXPECT_EQ(Get16(data, 399), 5) << "the last whole frame gets the smallest gain above 0";
  for (size_t i = 800; i < data.size(); ++i) EXPECT_EQ(data[i], 0) << "trailing byte " << i;
}

TEST_F(TEnvelope, SharesAbove100AreRescaled) {
  struct TCase {
    int given[4];
    int same[4];  // shares that must shape alike
  };
  // Each share becomes share * 100 / sum, cut to a whole number, and the release gets the rest.
  // For 100/7/0/0 the sum is 107, which gives 93, 6 and 0 and leaves 1, so a release appears
  // although none was asked for.
  const TCase cases[] = {
      {{50, 50, 50, 50}, {25, 25, 25, 25}},
      {{40, 40, 40, 0}, {33, 33, 33, 1}},  // the release takes what the truncations leave
      {{100, 100, 100, 100}, {25, 25, 25, 25}},
      {{100, 7, 0, 0}, {93, 6, 0, 1}},
  };
  std::mt19937 random(7);
  for (const TCase& c : cases) {
    std::vector<uint8_t> data(2 * 997 + 32, 0);
    for (size_t i = 0; i < 2 * 997; ++i) data[i] = static_cast<uint8_t>(random());
    std::vector<uint8_t> expected = data;
    // The sustain is a level, not a share, so it is not rescaled and stays 40 on both sides.
    Shares(c.given[0], c.given[1], c.given[2], 40, c.given[3]);
    tone.ApplyEnvelope(data.data(), 2 * 997, false);
    Shares(c.same[0], c.same[1], c.same[2], 40, c.same[3]);
    tone.ApplyEnvelope(expected.data(), 2 * 997, false);
    EXPECT_EQ(data, expected) << c.given[0] << "/" << c.given[1] << "/" << c.given[2] << "/" << c.given[3];
  }
}

TEST_F(TEnvelope, WithoutReleaseTheSustainRunsToTheEnd) {
  Shares(10, 10, 10, 50, 0);  // sustain share 70
  std::vector<uint8_t> data = Mono16(400, 1000);
  // By its share of 70 the sustain would have 280 steps. As the last segment it runs to position
  // 400 instead, 277 steps from 123, which makes up for the extra frame each earlier segment took.
  tone.ApplyEnvelope(data.data(), 800, false);
  // attack 0..40, hold 41..81, decay 82..122, sustain 123..400
  EXPECT_EQ(Get16(data, 122), 500);
  for (int i = 123; i < 400; ++i) ASSERT_EQ(Get16(data, i), 500) << "no fade, frame " << i;
}

TEST_F(TEnvelope, AttackAloneRisesOverTheWholeSound) {
  Shares(100, 0, 0, 50, 0);
  std::vector<uint8_t> data = Mono16(400, 1000);
  tone.ApplyEnvelope(data.data(), 800, false);
  EXPECT_EQ(Get16(data, 0), 0);
  for (int i = 1; i < 400; ++i) ASSERT_GE(Get16(data, i), Get16(data, i - 1)) << i;
  // 399 of 400 steps give 997.5, cut to 997; full level comes only at position 400.
  EXPECT_EQ(Get16(data, 399), 997);
  EXPECT_EQ(Get16(data, 400), 0) << "position T, in the trailing bytes, holds silence";
}

TEST_F(TEnvelope, WithoutHoldTheDecayFollowsTheAttackAtFullLevel) {
  Shares(10, 0, 10, 50, 0);
  std::vector<uint8_t> data = Mono16(400, 1000);
  tone.ApplyEnvelope(data.data(), 800, false);
  EXPECT_EQ(Get16(data, 40), 1000) << "the attack's last frame";
  // A segment without a share takes no frame, so the decay starts right after the attack, and its
  // first frame has not stepped down yet.
  EXPECT_EQ(Get16(data, 41), 1000) << "the decay's first frame";
  EXPECT_EQ(Get16(data, 81), 500) << "the decay's last frame";
  EXPECT_EQ(Get16(data, 82), 500) << "the sustain's first frame";
}

TEST_F(TEnvelope, ProductsAreFormedInExtendedPrecision) {
  // Attack 11 over 768000 bytes: L = 42240, and the stored step lies just below
  // 1 / 42240. Formed in double, 42240000 x step would round up to 1000.
  Shares(11, 0, 0, 50, 0);
  // The two assertions check the example itself: the stored step must lie below the true quotient,
  // and the product in double must round up to 1000. Where long double is no wider than double the
  // first one fails, as the case could then show nothing.
  const double step = static_cast<double>(1.0L / 42240);
  ASSERT_LT(static_cast<long double>(step), 1.0L / 42240);
  ASSERT_EQ(42240000.0 * step, 1000.0);
  std::vector<uint8_t> data = Mono16(384000, 1000);
  tone.ApplyEnvelope(data.data(), 768000, false);
  EXPECT_EQ(Get16(data, 42240), 999) << "the attack's last frame";
  EXPECT_EQ(Get16(data, 42241), 500) << "the sustain follows";
}

TEST_F(TEnvelope, EightBitSilenceStaysSilence) {
  tone.SetResolution(tg8Bit);
  for (bool stereo : {false, true}) {
    Shares(10, 5, 20, 50, 30);
    std::vector<uint8_t> data(1000 + 32, 0x80);
    tone.ApplyEnvelope(data.data(), 1000, stereo);
    // 8-bit samples are shaped as their distance from 128, which is 0 for silence, so every gain
    // gives 0x80 back.
    EXPECT_EQ(data, std::vector<uint8_t>(1000 + 32, 0x80));
  }
}

TEST_F(TEnvelope, StereoRightSamplesTakeTheShapedLeftOnes) {
  // 2822 bytes of 16-bit stereo: 705 whole frames, and position 705 has its left
  // sample in the last two data bytes and its right one in the trailing bytes.
  tone.SetQuality(tgLoQ);
  // 2822 is the data size of 16 ms at 44100: 2 * 16 * 441 / 10 is cut to 1411, then doubled for
  // stereo.
  Shares(0, 0, 0, 50, 0);
  std::vector<uint8_t> data(2822 + 32, 0);
  for (size_t frame = 0; frame <= 705; ++frame) {
    Put16(data, 2 * frame, 1000);
    // The right samples start as 7, and the one at position 705 stays 0. That they all end as 500
    // shows they are written from the left one and not scaled themselves.
    if (frame < 705) Put16(data, 2 * frame + 1, 7);
  }
  tone.ApplyEnvelope(data.data(), 2822, true);
  for (size_t frame = 0; frame <= 705; ++frame) {
    ASSERT_EQ(Get16(data, 2 * frame), 500) << "left, frame " << frame;
    ASSERT_EQ(Get16(data, 2 * frame + 1), 500) << "right, frame " << frame;
  }
  for (size_t i = 2824; i < data.size(); ++i) EXPECT_EQ(data[i], 0) << i;
}

TEST_F(TEnvelope, ReachesAtMostThreeFramesPastTheData) {
  // Attack, hold and decay shares adding up to 100 end at position T + 2.
  Shares(34, 33, 33, 50, 0);
  struct TCase {
    TTGResolution resolution;
    bool stereo;
    int32_t n;
    size_t frameBytes;
  };
  // Each case has 400 frames. The segments get 136, 132 and 132 steps and each covers one frame
  // more than its steps: 0..136, 137..269 and 270..402, which is T + 2.
  const TCase cases[] = {{tg16Bit, false, 800, 2}, {tg16Bit, true, 1600, 4}, {tg8Bit, false, 400, 1}};
  for (const TCase& c : cases) {
    tone.SetResolution(c.resolution);
    const uint8_t silence = c.resolution == tg16Bit ? 0x00 : 0x80;
    // Exactly 3 frames of trailing silence, then bytes the pass must not touch.
    std::vector<uint8_t> data(c.n + 3 * c.frameBytes + 8, 0xAA);
    std::fill_n(data.begin(), c.n, uint8_t{0x41});
    std::fill_n(data.begin() + c.n, 3 * c.frameBytes, silence);
    tone.ApplyEnvelope(data.data(), c.n, c.stereo);
    for (size_t i = c.n; i < c.n + 3 * c.frameBytes; ++i) EXPECT_EQ(data[i], silence) << i;
    for (size_t i = c.n + 3 * c.frameBytes; i < data.size(); ++i) EXPECT_EQ(data[i], 0xAA) << i;
  }
}

TEST_F(TEnvelope, EmptyOrNegativeCountWritesNothing) {
  std::vector<uint8_t> data(64, 0x33);
  tone.ApplyEnvelope(data.data(), 0, false);
  tone.ApplyEnvelope(data.data(), -40, true);
  // With no bytes to shape, the pointer is not used, so null is allowed.
  tone.ApplyEnvelope(nullptr, 0, false);
  EXPECT_EQ(data, std::vector<uint8_t>(64, 0x33));
}

TEST_F(TEnvelope, LeavesTheImageMarkedAsShaped) {
  std::vector<uint8_t> data = Mono16(10, 100);
  ASSERT_TRUE(tone.WaveChanged());
  ASSERT_TRUE(tone.EnvelopeChanged());
  tone.ApplyEnvelope(data.data(), 20, false);
  EXPECT_FALSE(tone.WaveChanged());
  EXPECT_FALSE(tone.EnvelopeChanged());
  EXPECT_TRUE(tone.EnvelopeApplied());
}

TEST_F(TEnvelope, SameBytesAsTheLiteralReading) {
  struct TShares {
    int attack, hold, decay, sustain, release;
  };
  const TShares shares[] = {{0, 0, 0, 50, 0},     {25, 25, 25, 70, 25}, {50, 50, 50, 30, 50},
                            {40, 40, 40, 60, 0},  {10, 10, 10, 50, 0},  {100, 0, 0, 50, 0},
                            {10, 0, 30, 20, 40},  {34, 33, 33, 50, 0},  {0, 0, 0, 0, 100},
                            {7, 3, 11, 100, 13},  {1, 1, 1, 99, 1},     {100, 100, 100, 100, 100},
                            {0, 100, 0, 10, 0},   {0, 0, 100, 0, 0},    {10, 5, 20, 50, 30}};
  // The small counts hold no whole frame or only a few, so segments that do have a share come out
  // with no steps and are skipped. The odd counts also cut a 16-bit sample in half at the end.
  const int32_t counts[] = {1, 2, 3, 7, 801, 2822, 9999, 40002};
  std::mt19937 random(2024);
  for (const TShares& e : shares) {
    Shares(e.attack, e.hold, e.decay, e.sustain, e.release);
    for (TTGResolution resolution : {tg16Bit, tg8Bit}) {
      tone.SetResolution(resolution);
      for (bool stereo : {false, true}) {
        for (int32_t n : counts) {
          std::vector<uint8_t> data(n + 32);
          // The 32 trailing bytes are random too, not silence, so both passes must also agree on
          // what they read and write past the data.
          for (uint8_t& b : data) b = static_cast<uint8_t>(random());
          std::vector<uint8_t> literal = data;
          tone.ApplyEnvelope(data.data(), n, stereo);
          LiteralEnvelope(tone, literal.data(), n, stereo);
          ASSERT_EQ(data, literal) << e.attack << "/" << e.hold << "/" << e.decay << "/" << e.sustain << "/"
                                   << e.release << ", " << (resolution == tg16Bit ? 16 : 8) << " bits, "
                                   << (stereo ? "stereo" : "mono") << ", " << n << " bytes";
        }
      }
    }
  }
}
