// The wave image: header, size, the amplitude and frequency rules, the waveforms,
// the mixing, the noise generator's rule and state, the flags of a build, and the
// fast synthesis against the literal reference over a table of settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "LiteralWave.h"
#include "NoiseGenerator.h"
#include "RecordingOutput.h"
#include "ZTone.h"

namespace {

// While set, the next image-sized allocation without exceptions fails.
bool gRefuseImage = false;

}  // namespace

// The component obtains its image with new (std::nothrow) []; this lets a test see
// what a build does when no memory can be had.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  // An image takes 44 header bytes, its data and 32 trailing bytes, so 76 is the least it can ask
  // for. Smaller requests without exceptions pass through even while the flag is set.
  if (gRefuseImage && size >= 44 + 32) {
    // Clearing the flag limits the refusal to one allocation, so a later build in the same test
    // can succeed.
    gRefuseImage = false;
    return nullptr;
  }
  // This operator is noexcept, so a std::bad_alloc that left it would end the program. It is
  // caught here and turned into the null pointer that std::nothrow callers test for. Taking the
  // memory from the ordinary operator new[] keeps it fit for the ordinary delete[].
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

using TImage = std::vector<uint8_t>;

// Copies the whole image, header and trailing bytes included, so the result stays valid when the
// tone builds again or is destroyed. A tone without an image gives an empty vector.
TImage ImageOf(const TZTone& t) {
  if (!t.GetDataBuffer()) return {};
  return TImage(t.GetDataBuffer(), t.GetDataBuffer() + t.DataSize());
}

// Data sample i (counted in 16-bit samples from the first data byte).
int16_t Sample16(const TImage& image, size_t i) {
  // Joins two little-endian bytes and lets the cast restore the sign: 01 80 becomes 0x8001, which
  // is -32767. In a stereo image the left sample of frame f is i = 2 f and the right one 2 f + 1.
  // An index past the image makes at() throw.
  return static_cast<int16_t>(image.at(44 + 2 * i) | image.at(44 + 2 * i + 1) << 8);
}

uint32_t Le32(const TImage& image, size_t at) {
  // The top byte is made unsigned before its shift, because a byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  return image.at(at) | image.at(at + 1) << 8 | image.at(at + 2) << 16 |
         static_cast<uint32_t>(image.at(at + 3)) << 24;
}

uint16_t Le16(const TImage& image, size_t at) { return static_cast<uint16_t>(image.at(at) | image.at(at + 1) << 8); }

struct TPartial {
  int slot;
  int16_t amplitude;
  // Read as a multiple of the main tone's frequency or as hertz, depending on
  // TSettings::multiplier.
  float frequency;
  TTGWave wave;
};

// Settings of one image. The slots not listed have amplitude 0.
struct TSettings {
  int frequency = 440;
  int duration = 30;
  TTGWave wave = tgSine;
  TTGResolution resolution = tg16Bit;
  TTGQuality quality = tgHiQ;
  bool stereo = false;
  bool multiplier = true;
  std::vector<TPartial> partials;
  // Chooses PrepareMod over Prepare in Build and is handed to LiteralImage in Literal. Configure
  // leaves it alone, since it is a choice of build and not a setting of the tone.
  bool shape = false;
  int attack = 10, hold = 5, decay = 20, sustain = 50, release = 30;
};

// Build and Literal both set up their tones here, so a difference between their images can come
// only from the synthesis or the envelope and not from the settings.
void Configure(TZTone& t, const TSettings& s) {
  t.SetFrequency(s.frequency);
  t.SetDuration(s.duration);
  t.SetWaveform(s.wave);
  t.SetResolution(s.resolution);
  t.SetQuality(s.quality);
  t.SetStereo(s.stereo);
  t.SetAMUseMultiplier(s.multiplier);
  for (const TPartial& p : s.partials) t.SetAMParameter(p.slot, p.amplitude, p.frequency, p.wave);
  t.SetAttack(s.attack);
  t.SetHold(s.hold);
  t.SetDecay(s.decay);
  t.SetSustain(s.sustain);
  t.SetRelease(s.release);
}

TImage Build(const TSettings& s) {
  TZTone t;
  Configure(t, s);
  // EXPECT and not ASSERT, because the fatal form needs a function that returns void. After a
  // failed build the test goes on with whatever ImageOf finds, which is an empty image if there is
  // no buffer.
  EXPECT_TRUE(s.shape ? t.PrepareMod() : t.Prepare());
  return ImageOf(t);
}

// Works from a tone that is configured but not prepared: LiteralImage gets the settings through it
// and returns the bytes to compare with.
TImage Literal(const TSettings& s) {
  TZTone t;
  Configure(t, s);
  return LiteralImage(t, s.shape);
}

// Equal images, or where the first difference lies.
::testing::AssertionResult SameBytes(const TImage& fast, const TImage& literal) {
  // Sizes are compared first, so the loop below can index both images with one counter.
  if (fast.size() != literal.size())
    return ::testing::AssertionFailure() << "sizes " << fast.size() << " and " << literal.size();
  for (size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != literal[i])
      return ::testing::AssertionFailure() << "first difference at byte " << i << " of " << fast.size() << ": "
                                           << int(fast[i]) << " against " << int(literal[i]);
  }
  return ::testing::AssertionSuccess();
}

// Every data and trailing byte equals `byte`.
bool AllDataIs(const TImage& image, uint8_t byte) {
  // Starts behind the 44 header bytes. An image with nothing after them, an empty one included,
  // counts as matching.
  for (size_t i = 44; i < image.size(); ++i)
    if (image[i] != byte) return false;
  return true;
}

// Gives each test its own recorder, constructed before the test body runs and so before the tone
// in it. The tones are not handed the recorder, yet its calls show what they did to the output.
class TSynthesis : public ::testing::Test {
 protected:
  TRecordingOutput output;
};

}  // namespace

TEST(TWaveHeader, BuildWaveHeaderFillsEveryField) {
  struct TCase {
    bool stereo, sixteen, high;
    // Size of the data in bytes, not in frames. 2822 is no multiple of the 4-byte frame in its row
    // and must still reach the header unchanged.
    int32_t count;
    uint16_t channels;
    uint32_t rate, bytesPerSecond;
    uint16_t align, bits;
  };
  const TCase cases[] = {
      {false, true, true, 19200, 1, 96000, 192000, 2, 16},
      {true, true, false, 2822, 2, 44100, 176400, 4, 16},
      {false, false, false, 441, 1, 44100, 44100, 1, 8},
      {true, false, true, 1920, 2, 96000, 192000, 2, 8},
  };
  for (const TCase& c : cases) {
    TWaveHeader h;
    // Fills the header with a pattern that none of the expected fields contains, so a field that
    // BuildWaveHeader leaves unwritten fails its check instead of passing by luck.
    std::memset(&h, 0xEE, sizeof h);
    BuildWaveHeader(c.stereo, c.sixteen, c.high, c.count, h);
    EXPECT_EQ(std::string(h.RiffId, 4), "RIFF");
    // The RIFF size leaves out the 8 bytes of the RIFF id and of the size field itself: 44 - 8 =
    // 36 header bytes plus the data.
    EXPECT_EQ(h.RiffSize, static_cast<uint32_t>(c.count) + 36);
    EXPECT_EQ(std::string(h.WaveId, 4), "WAVE");
    EXPECT_EQ(std::string(h.FmtId, 4), "fmt ");
    EXPECT_EQ(h.FmtSize, 16u);
    EXPECT_EQ(h.FormatTag, 1);
    EXPECT_EQ(h.Channels, c.channels);
    EXPECT_EQ(h.SamplesPerSec, c.rate);
    EXPECT_EQ(h.AvgBytesPerSec, c.bytesPerSecond);
    EXPECT_EQ(h.BlockAlign, c.align);
    EXPECT_EQ(h.BitsPerSample, c.bits);
    EXPECT_EQ(std::string(h.DataId, 4), "data");
    EXPECT_EQ(h.DataSize, static_cast<uint32_t>(c.count));
  }
}

TEST_F(TSynthesis, DefaultToneIsOneTenthSecondOfFullSine) {
  TZTone t;
  ASSERT_TRUE(t.Prepare());
  const TImage image = ImageOf(t);
  // 0.1 s at 96000 samples per second is 9600 samples or 19200 bytes. With 44 header bytes and 32
  // trailing bytes that makes 19276.
  ASSERT_EQ(t.DataSize(), 19276);
  ASSERT_EQ(image.size(), 19276u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(image, 4), 19236u);
  EXPECT_EQ(Le16(image, 22), 1);
  EXPECT_EQ(Le32(image, 24), 96000u);
  EXPECT_EQ(Le32(image, 28), 192000u);
  EXPECT_EQ(Le16(image, 32), 2);
  EXPECT_EQ(Le16(image, 34), 16);
  EXPECT_EQ(Le32(image, 40), 19200u);
  // E = 218.18..., so the first period is 218 samples long.
  const double phaseStep = static_cast<double>(2 * kPi / 218);
  for (int j = 0; j < 218; ++j) {
    const auto expected = static_cast<int16_t>(std::trunc(std::sin(j * static_cast<long double>(phaseStep)) * 32767));
    ASSERT_EQ(Sample16(image, j), expected) << "sample " << j;
  }
  EXPECT_EQ(Sample16(image, 218), 0) << "the second period starts at phase 0";
  for (size_t i = 44 + 19200; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << "trailing byte " << i;
}

TEST_F(TSynthesis, NothingSoundingLeavesSilenceAndStillShapes) {
  for (TTGResolution resolution : {tg16Bit, tg8Bit}) {
    TZTone t;
    t.SetFrequency(0);
    t.SetResolution(resolution);
    ASSERT_TRUE(t.PrepareMod());
    // Silence is 0x80 at 8 bits because those samples are unsigned and centred on 128. The
    // envelope keeps it: it reads such a byte as 0, any scaling of 0 gives 0, and writing adds the
    // 128 again.
    EXPECT_TRUE(AllDataIs(ImageOf(t), resolution == tg16Bit ? 0x00 : 0x80));
    EXPECT_TRUE(t.EnvelopeApplied()) << "the envelope ran over the silent data";
    EXPECT_FALSE(t.EnvelopeChanged());
  }
}

// The main tone gets 100 less the sum of the slots, and a sum above 100 scales the slots down.
// Three slots at 50 sum to 150, so each gets 50 * 100 / 150 = 33 per cent, and 33 per cent of
// 32767 truncates to 10813. A slot at -20 lifts the main tone to 120 per cent, whose low level
// -39320 wraps to 26216 in 16 bits.
TEST_F(TSynthesis, AmplitudeRuleSharesOneHundredPerCent) {
  // Square slots in hertz at 300 Hz: every slot's first samples sit at its low level.
  struct TCase {
    const char* what;
    std::vector<TPartial> partials;
    TTGWave mainWave;
    int16_t first;   // sample 0
    // A sine starts at 0, so sample 0 alone could not tell a silent main tone from a sounding one.
    // At 300 Hz the half period is 160 samples, so the squares are still low here.
    int16_t tenth;   // sample 10, where a sine main tone would be heard
  };
  const TCase cases[] = {
      {"slots summing to 100 silence the main tone",
       {{0, 60, 300, tgSquare}, {1, 40, 300, tgSquare}}, tgSine, -19660 - 13106, -19660 - 13106},
      {"three slots at 50 sound at 33 each",
       {{0, 50, 300, tgSquare}, {4, 50, 300, tgSquare}, {8, 50, 300, tgSquare}}, tgSine, 3 * -10813, 3 * -10813},
      {"a negative slot is silent but lifts the main tone to 120, which wraps",
       {{0, -20, 300, tgSquare}}, tgSquare, 26216, 26216},
      {"nine slots at 32767 sound at 11 each, without overflow",
       {{0, 32767, 300, tgSquare}, {1, 32767, 300, tgSquare}, {2, 32767, 300, tgSquare},
        {3, 32767, 300, tgSquare}, {4, 32767, 300, tgSquare}, {5, 32767, 300, tgSquare},
        {6, 32767, 300, tgSquare}, {7, 32767, 300, tgSquare}, {8, 32767, 300, tgSquare}},
       tgSine, 9 * -3604, 9 * -3604},
  };
  for (const TCase& c : cases) {
    TSettings s;
    s.multiplier = false;
    s.wave = c.mainWave;
    s.partials = c.partials;
    const TImage image = Build(s);
    EXPECT_EQ(Sample16(image, 0), c.first) << c.what;
    EXPECT_EQ(Sample16(image, 10), c.tenth) << c.what;
    EXPECT_TRUE(SameBytes(image, Literal(s))) << c.what;
  }
}

// 15 ms at 44100 samples per second in 2 bytes each is 1323 bytes, an odd number that is not
// rounded to whole samples. Sample 661 therefore starts at data byte 1322 and ends one byte past
// the data. Its period begins at trunc(6 * 100.227) = 601, which makes it sample 60 of that
// period.
TEST_F(TSynthesis, OddDataSizeRunsTheLastSampleIntoTheTrailingBytes) {
  TSettings s;
  s.quality = tgLoQ;
  s.duration = 15;
  s.wave = tgSquare;  // E = 100.23, H = 50; frame 661 is sample 60 of period 7: high
  const TImage image = Build(s);
  ASSERT_EQ(image.size(), 1399u);
  EXPECT_EQ(Le32(image, 4), 1359u);
  EXPECT_EQ(Le32(image, 40), 1323u);
  // Reads one byte from the data and one from the trailing bytes, so it fails if the synthesis
  // stops at the last whole sample.
  EXPECT_EQ(Sample16(image, 661), 32767);
  EXPECT_EQ(image[44 + 1323], 0x7F) << "the high byte of the last sample is the first trailing byte";
  for (size_t i = 44 + 1324; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << i;
}

// 16 ms at 176400 bytes per second is 2822.4, truncated to 2822 = 705 * 4 + 2. Frame 705 starts at
// data byte 2820, so its left sample just fits and its right sample lies wholly behind the data.
// The eighth period starts at trunc(7 * 100.227) = 701, which puts frame 705 in the low half.
TEST_F(TSynthesis, StereoDataTwoAboveAFrameMultipleEndsInTheTrailingBytes) {
  TSettings s;
  s.quality = tgLoQ;
  s.duration = 16;
  s.stereo = true;
  s.wave = tgSquare;  // frame 705 is sample 4 of period 8: low
  const TImage image = Build(s);
  ASSERT_EQ(Le32(image, 40), 2822u);
  ASSERT_EQ(image.size(), 2822u + 76);
  EXPECT_EQ(Sample16(image, 1410), -32767) << "left sample of the last frame: the last data bytes";
  EXPECT_EQ(Sample16(image, 1411), -32767) << "its right sample: the first two trailing bytes";
  for (size_t i = 44 + 2824; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << i;
}

// At 8 bits the levels agree with truncating after the 128 has been added. A slot at 21 per cent
// swings by 26.67, so 101.33 gives 101 and 154.67 gives 154, which is 27 below the centre but 26
// above it. At 16 bits truncation toward zero keeps the two levels symmetric at 6881.
TEST_F(TSynthesis, SquareLevelsAtBothWidths) {
  struct TCase {
    const char* what;
    TTGResolution resolution;
    int frequency;
    std::vector<TPartial> partials;
    int low, high;  // 8-bit: bytes; 16-bit: samples
  };
  const TCase cases[] = {
      {"8-bit main tone alone", tg8Bit, 440, {}, 1, 255},
      {"8-bit single slot at 21", tg8Bit, 0, {{3, 21, 440, tgSquare}}, 101, 154},
      {"16-bit single slot at 21", tg16Bit, 0, {{3, 21, 440, tgSquare}}, -6881, 6881},
  };
  for (const TCase& c : cases) {
    TSettings s;
    s.resolution = c.resolution;
    // The rows with a slot set the main tone to 0 Hz. Otherwise it would sound with the 79 per
    // cent that the slot leaves over and shift both levels.
    s.frequency = c.frequency;
    s.wave = tgSquare;
    s.multiplier = false;
    s.partials = c.partials;
    const TImage image = Build(s);
    // 440 Hz at 96000: H = 109 and the first two periods are 218 samples long.
    auto at = [&](int i) { return c.resolution == tg8Bit ? int{image.at(44 + i)} : int{Sample16(image, i)}; };
    for (int i = 0; i < 436; ++i) ASSERT_EQ(at(i), (i % 218) < 109 ? c.low : c.high) << c.what << ", sample " << i;
    const uint8_t silence = c.resolution == tg8Bit ? 0x80 : 0x00;
    const size_t n = Le32(image, 40);
    for (size_t i = 44 + n; i < image.size(); ++i) ASSERT_EQ(image[i], silence) << c.what << ", trailing " << i;
  }
}

// The two noise slots matter here. Equal channels, and data equal to the mono image, require one
// draw per frame that goes into both samples. A draw for each channel would also push the second
// noise slot to other numbers.
TEST_F(TSynthesis, StereoDoublesTheDataWithEqualChannels) {
  for (TTGResolution resolution : {tg16Bit, tg8Bit}) {
    TSettings s;
    s.resolution = resolution;
    s.multiplier = false;
    s.partials = {{0, 30, 123, tgNoise}, {1, 20, 880, tgTriangle}, {2, 25, 70, tgNoise}};
    const TImage mono = Build(s);
    s.stereo = true;
    const TImage stereo = Build(s);
    const size_t bytes = resolution == tg16Bit ? 2 : 1;
    const size_t n = Le32(mono, 40);
    ASSERT_EQ(Le32(stereo, 40), 2 * n);
    // A mono frame is one sample of `bytes` bytes and a stereo frame is two, so mono frame f is
    // looked for at 2 f `bytes` and again one sample later. The trailing bytes are not compared.
    for (size_t frame = 0; frame < n / bytes; ++frame) {
      for (size_t b = 0; b < bytes; ++b) {
        const uint8_t m = mono[44 + frame * bytes + b];
        ASSERT_EQ(stereo[44 + frame * 2 * bytes + b], m) << "left, frame " << frame;
        ASSERT_EQ(stereo[44 + frame * 2 * bytes + bytes + b], m) << "right, frame " << frame;
      }
    }
  }
}

TEST_F(TSynthesis, NoiseIsReproducibleAndTheGeneratorIsLeftAsFound) {
  TZTone t;
  t.SetWaveform(tgNoise);
  t.SetAMParameter(2, 40, 3.0f, tgNoise);
  SetNoiseState(12345);
  ASSERT_TRUE(t.Prepare());
  EXPECT_EQ(NoiseState(), 12345u);
  const TImage first = ImageOf(t);
  SetNoiseState(99);
  ASSERT_TRUE(t.PrepareMod());
  EXPECT_EQ(NoiseState(), 99u);
  // PrepareMod has shaped its image, so an unshaped build has to come before the comparison with
  // the first one.
  ASSERT_TRUE(t.Prepare());
  EXPECT_EQ(NoiseState(), 99u);
  EXPECT_EQ(ImageOf(t), first) << "every build starts the generator at 1";
}

TEST_F(TSynthesis, SecondNoiseComponentContinuesTheFirstOnesDraws) {
  // 8-bit noise at 50 per cent: span 127, low -63.5, range 128; a draw d adds
  // trunc(128 + d - 63.5) - 128 = d - 64, so each byte is d1 + d2 modulo 256.
  TSettings s;
  s.resolution = tg8Bit;
  s.wave = tgNoise;
  s.multiplier = false;
  s.partials = {{0, 50, 100, tgNoise}};
  const TImage image = Build(s);
  const size_t frames = Le32(image, 40);
  // The draws are worked out here independently of NoiseGenerator.h, from the state 1 that a build
  // starts with. Taking the high 32 bits of state times 128 gives a number from 0 to 127.
  uint32_t state = 1;
  auto draw = [&state] {
    state = state * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state) * 128) >> 32);
  };
  std::vector<uint32_t> mainDraws(frames);
  // The draws of the main tone are taken for the whole image before the slot gets any. Drawing for
  // both components frame by frame would give other bytes, so the order of the components is part
  // of the result.
  for (uint32_t& d : mainDraws) d = draw();
  for (size_t i = 0; i < frames; ++i)
    ASSERT_EQ(image[44 + i], static_cast<uint8_t>(mainDraws[i] + draw())) << "frame " << i;
}

TEST(TNoiseGenerator, DrawsFollowTheCongruentialRule) {
  // The generator state is shared by the whole program, so it is put back at the end. The checks
  // in between are EXPECTs, which do not leave the test early, so the restoring line is reached
  // when one fails.
  const uint32_t saved = NoiseState();
  SetNoiseState(1);
  // Starting from 1 the rule gives 1 * 134775813 + 1 = 134775814, and the draw scales this new
  // state: 134775814 * 1000 / 2^32 is 31.38, so the result is 31.
  EXPECT_EQ(NoiseDraw(1000), static_cast<uint32_t>((uint64_t{134775814u} * 1000) >> 32));
  EXPECT_EQ(NoiseState(), 134775814u);
  SetNoiseState(0xFFFFFFFFu);
  // The new state must wrap in 32 bits before it is widened. From 0xFFFFFFFF it becomes
  // 4160191484, and only the scaling by the range is done in 64 bits.
  EXPECT_EQ(NoiseDraw(0xFFFFFFFFu), static_cast<uint32_t>((uint64_t{0xFFFFFFFFu * 134775813u + 1u} * 0xFFFFFFFFu) >> 32));
  for (uint64_t draws : {0ull, 1ull, 2ull, 7ull, 1000ull, 3145728ull}) {
    uint32_t s = 424242;
    for (uint64_t i = 0; i < draws; ++i) s = NextNoiseState(s);
    // NoiseStateAfter has to land where that many single steps land. With 0 draws it returns the
    // state it was given.
    EXPECT_EQ(NoiseStateAfter(424242, draws), s) << draws << " draws";
  }
  SetNoiseState(saved);
}

TEST_F(TSynthesis, SlotFrequencies) {
  // Images that must be equal: a slot at full amplitude and the main tone alone at
  // the frequency the slot should come out at.
  auto slot = [](int frequency, bool multiplier, float value, TTGWave wave = tgSine) {
    TSettings s;
    s.frequency = frequency;
    s.multiplier = multiplier;
    s.wave = wave;
    // A slot at 100 per cent leaves nothing for the main tone, so the main frequency matters only
    // as the base of the multiplier.
    s.partials = {{5, 100, value, wave}};
    return s;
  };
  auto mainTone = [](int frequency, TTGWave wave = tgSine) {
    TSettings s;
    s.frequency = frequency;
    s.wave = wave;
    return s;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct TSame {
    const char* what;
    TSettings a, b;
  };
  const TSame same[] = {
      {"multiplier 1.5 of 440 is 660 Hz", slot(440, true, 1.5f), mainTone(660)},
      {"multiplier 4.5 of 10000 is clamped to 20000 Hz", slot(10000, true, 4.5f), mainTone(20000)},
      {"a huge multiplier is clamped to 20000 Hz", slot(440, true, 1e30f), mainTone(20000)},
      {"an infinite multiplier is clamped to 20000 Hz", slot(440, true, inf), mainTone(20000)},
      {"71.9 Hz plays at 71 Hz", slot(440, false, 71.9f, tgSawtooth), mainTone(71, tgSawtooth)},
  };
  for (const TSame& c : same) EXPECT_TRUE(SameBytes(Build(c.a), Build(c.b))) << c.what;

  struct TSilent {
    const char* what;
    TSettings s;
  };
  TSettings loTriangle = slot(0, false, 30000.0f, tgTriangle);  // E = 1.47: H = 0
  loTriangle.quality = tgLoQ;
  TSettings loTooHigh = slot(0, false, 44101.0f, tgSquare);
  loTooHigh.quality = tgLoQ;
  const TSilent silent[] = {
      {"multiplier of a main tone at 0 Hz", slot(0, true, 1.5f, tgSquare)},
      {"multiplier that is not a number", slot(0, true, nan, tgSquare)},
      {"negative multiplier", slot(0, true, -2.0f, tgSquare)},
      {"0.5 Hz", slot(0, false, 0.5f, tgSquare)},
      {"negative hertz", slot(0, false, -5.0f, tgSquare)},
      {"hertz that are not a number", slot(0, false, nan, tgSquare)},
      {"infinite hertz", slot(0, false, inf, tgSquare)},
      {"1e30 Hz", slot(0, false, 1e30f, tgSquare)},
      {"above 96000 Hz at 96000 samples per second", slot(0, false, 96001.0f, tgSquare)},
      {"above 44100 Hz at 44100 samples per second", loTooHigh},
      {"a triangle shorter than 1.5 samples", loTriangle},
  };
  // Most rows use a square because a sounding square stands at its low or high level and not at 0.
  // The main tone is at 0 Hz in all of them, so a single nonzero sample means that the slot was
  // not silenced.
  for (const TSilent& c : silent) {
    const TImage image = Build(c.s);
    EXPECT_TRUE(AllDataIs(image, 0)) << c.what;
    EXPECT_TRUE(SameBytes(image, Literal(c.s))) << c.what;
  }
}

TEST_F(TSynthesis, SlotFrequenciesAbove32767HertzAreKeptWhole) {
  // 8-bit squares at full amplitude: byte 1 while j < H, 255 from j = H on.
  struct TCase {
    const char* what;
    float hertz;
    std::vector<uint8_t> first;
  };
  const TCase cases[] = {
      // E = 2.4 (as a double just below it), H = 1: periods end at trunc(k E) = 2, 4, 7,
      // 9, 11 (5 E is just below 12), 14. As 40000 - 65536 Hz it would be silent.
      {"40000 Hz", 40000.0f, {1, 255, 1, 255, 1, 255, 255, 1, 255, 1, 255, 1, 255, 255}},
      // E = 1.46: periods of 1 or 2 samples and H = 0, all high; as its low 16 bits it would be 440 Hz.
      {"65976 Hz", 65976.0f, std::vector<uint8_t>(300, 255)},
      // E = 1: one sample per period, H = 0.
      {"96000 Hz", 96000.0f, std::vector<uint8_t>(300, 255)},
  };
  for (const TCase& c : cases) {
    TSettings s;
    s.frequency = 0;
    s.resolution = tg8Bit;
    s.multiplier = false;
    s.partials = {{7, 100, c.hertz, tgSquare}};
    const TImage image = Build(s);
    // Guards the iterator range built below from running past the end of the image.
    ASSERT_GE(image.size(), 44 + c.first.size());
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 44, image.begin() + 44 + c.first.size()), c.first) << c.what;
    EXPECT_TRUE(SameBytes(image, Literal(s))) << c.what;
  }
  TSettings triangle;
  triangle.frequency = 0;
  triangle.quality = tgLoQ;
  triangle.multiplier = false;
  triangle.partials = {{0, 100, 29400.0f, tgTriangle}};  // E = 1.5: H = 1, it sounds
  const TImage image = Build(triangle);
  // This is the lower limit for a triangle: 44100 / 29400 is exactly 1.5 samples and sounds, while
  // 30000 Hz, with 1.47 samples, is silent in SlotFrequencies.
  EXPECT_FALSE(AllDataIs(image, 0));
  EXPECT_TRUE(SameBytes(image, Literal(triangle)));
}

TEST_F(TSynthesis, PeriodsFollowTheExactPeriod) {
  // 93 Hz at 96000: E = 1032.258..., periods 1032, 1032, 1032, 1033, 1032, ...
  TSettings s;
  s.frequency = 93;
  s.duration = 100;
  s.wave = tgSawtooth;
  TImage image = Build(s);
  std::vector<int> starts;  // the sawtooth is at its low level only where a period starts
  // Period k ends at trunc(k E), so the fractions add up instead of being lost: 4 * 1032.258 =
  // 4129.03 makes the fourth period 1033 samples long. 6000 samples hold five whole periods and
  // the start of the sixth.
  for (int i = 0; i < 6000; ++i)
    if (Sample16(image, i) == -32767) starts.push_back(i);
  EXPECT_EQ(starts, (std::vector<int>{0, 1032, 2064, 3096, 4129, 5161}));
  // The slope is fixed by a period of 1032 samples, so sample 1032 of a period lies exactly at the
  // peak. Only the longer period has that sample; the others end one step below it.
  EXPECT_EQ(Sample16(image, 4128), 32767) << "the longer period reaches the positive peak";

  s.wave = tgSine;
  image = Build(s);
  // Sample 3095 is number 1031 of its period, one step before phase 2 pi: -sin(2 pi / 1032) *
  // 32767 is -199.5, truncated toward zero.
  EXPECT_EQ(Sample16(image, 3095), -199) << "last sample of a 1032-sample period";
  EXPECT_EQ(Sample16(image, 4128), 0) << "last sample of the 1033-sample period: phase 2 pi";
  EXPECT_EQ(Sample16(image, 4129), 0);
}

TEST_F(TSynthesis, FlagsAfterABuild) {
  TZTone t;
  ASSERT_TRUE(t.Prepare());
  EXPECT_FALSE(t.WaveChanged());
  // A plain build leaves the envelope pending, while the shaped build further down clears this
  // flag along with the one for the wave.
  EXPECT_TRUE(t.EnvelopeChanged());
  EXPECT_FALSE(t.EnvelopeApplied());
  ASSERT_FALSE(output.calls.empty());
  EXPECT_EQ(output.calls.back().kind, TOutputCall::Stop) << "playback stops before the image is replaced";

  t.SetFrequency(500);
  ASSERT_TRUE(t.PrepareMod());
  EXPECT_FALSE(t.WaveChanged());
  EXPECT_FALSE(t.EnvelopeChanged());
  EXPECT_TRUE(t.EnvelopeApplied());
}

TEST_F(TSynthesis, NoMemoryLeavesNoImageAndTheFlagsAndGeneratorAsTheyWere) {
  TZTone t;
  t.SetWaveform(tgNoise);
  ASSERT_TRUE(t.Prepare());
  // The new duration makes the existing image out of date, so the next build has to ask for memory
  // and runs into the refusal.
  t.SetDuration(200);
  SetNoiseState(777);
  gRefuseImage = true;
  EXPECT_FALSE(t.PrepareMod());
  // Cleared here as well, in case the build did not ask for an image, so that the refusal cannot
  // hit a later allocation.
  gRefuseImage = false;
  // The image of the first build is gone too: a failed build does not fall back on the old sound.
  EXPECT_EQ(t.GetDataBuffer(), nullptr);
  EXPECT_EQ(t.DataSize(), 0);
  EXPECT_TRUE(t.WaveChanged());
  EXPECT_TRUE(t.EnvelopeChanged());
  EXPECT_FALSE(t.EnvelopeApplied());
  EXPECT_EQ(NoiseState(), 777u);
  // Repeats the build from the state the failure left, without setting anything again. 200 ms give
  // 38400 data bytes.
  ASSERT_TRUE(t.PrepareMod());
  EXPECT_EQ(t.DataSize(), 2 * 19200 + 76);
}

// The fast synthesis gives the literal reference's bytes.

TEST(TSynthesisAgainstLiteral, EveryWaveformWidthRateAndChannelCount) {
  TRecordingOutput output;
  const TTGWave waves[] = {tgSine, tgSquare, tgTriangle, tgSawtooth, tgNoise};
  const int frequencies[] = {440, 93, 1234, 20000, 1, 7919, 17};
  int next = 0;
  for (TTGWave wave : waves) {
    for (TTGResolution resolution : {tg16Bit, tg8Bit}) {
      for (TTGQuality quality : {tgHiQ, tgLoQ}) {
        for (bool stereo : {false, true}) {
          TSettings s;
          s.wave = wave;
          s.resolution = resolution;
          s.quality = quality;
          s.stereo = stereo;
          s.duration = 25;
          // There are 8 formats per waveform but 7 frequencies, so the pairing moves on by one
          // with each waveform and a format meets a different frequency every time. The counter is
          // advanced here, and the line below uses the new value to shape every third combination.
          s.frequency = frequencies[next++ % 7];
          s.shape = next % 3 == 0;
          EXPECT_TRUE(SameBytes(Build(s), Literal(s)))
              << "waveform " << int(wave) << ", " << (resolution == tg16Bit ? 16 : 8) << " bits, "
              << (quality == tgHiQ ? 96000 : 44100) << ", " << (stereo ? "stereo" : "mono") << ", "
              << s.frequency << " Hz";
        }
      }
    }
  }
}

TEST(TSynthesisAgainstLiteral, TableOfSettings) {
  TRecordingOutput output;
  struct TCase {
    const char* what;
    TSettings s;
  };
  // Starts from the default settings and lets a row state only what it changes.
  auto with = [](auto change) {
    TSettings s;
    change(s);
    return s;
  };
  const std::vector<TPartial> everyWave = {{0, 10, 0.5f, tgSine},     {1, 15, 1.5f, tgSquare},
                                           {2, 20, 2.25f, tgTriangle}, {3, 12, 3.0f, tgSawtooth},
                                           {4, 18, 4.5f, tgNoise},     {8, 5, 7.75f, tgSine}};
  // These amplitudes sum to 165, so they are scaled down: the slot at 40, for example, plays at 40
  // * 100 / 165 = 24 per cent.
  const std::vector<TPartial> loudHertz = {{0, 40, 50, tgNoise},    {1, 30, 1000.5f, tgSine},
                                           {2, 50, 333.3f, tgTriangle}, {5, 20, 77, tgNoise},
                                           {6, 25, 12000, tgSawtooth}};
  const TCase cases[] = {
      {"multiplier partials of every waveform, sum 80",
       with([&](TSettings& s) { s.frequency = 300; s.partials = everyWave; })},
      {"the same at 8 bits, 44100, stereo",
       with([&](TSettings& s) {
         s.frequency = 300; s.partials = everyWave; s.resolution = tg8Bit; s.quality = tgLoQ; s.stereo = true;
       })},
      {"hertz partials summing above 100, noise in three components",
       with([&](TSettings& s) { s.wave = tgNoise; s.multiplier = false; s.partials = loudHertz; })},
      {"the same at 8 bits", with([&](TSettings& s) {
         s.wave = tgNoise; s.multiplier = false; s.partials = loudHertz; s.resolution = tg8Bit;
       })},
      {"odd data size, every waveform", with([&](TSettings& s) {
         s.quality = tgLoQ; s.duration = 25; s.frequency = 555; s.partials = everyWave;
       })},
      {"stereo data two above a frame multiple, shaped", with([&](TSettings& s) {
         // Frame 705 is the incomplete last one here, and it is also the position one past the
         // last whole frame that the envelope's last segment reaches. Its right sample, in the
         // trailing bytes, is therefore shaped too.
         s.quality = tgLoQ; s.duration = 16; s.stereo = true; s.partials = everyWave; s.shape = true;
       })},
      {"amplitudes far outside 0..100 wrap", with([](TSettings& s) {
         s.multiplier = false; s.wave = tgSquare;
         s.partials = {{0, 32767, 1000, tgSine}, {1, -32700, 50, tgSquare}, {2, -32768, 3, tgNoise}};
       })},
      {"8-bit noise at 150 per cent reaches below -128", with([](TSettings& s) {
         // The slot at -50 is silent but raises the main tone to 150 per cent, where the noise
         // spans 381 from a low of -190.5.
         s.resolution = tg8Bit; s.wave = tgNoise; s.partials = {{0, -50, 1.0f, tgSine}};
       })},
      {"16-bit triangle and sawtooth at 300 per cent", with([](TSettings& s) {
         s.multiplier = false; s.wave = tgTriangle;
         s.partials = {{0, -200, 1, tgSine}, {1, 200, 211, tgSawtooth}, {2, -100, 5, tgSine}};
       })},
      {"hertz near and past the sample rate", with([](TSettings& s) {
         s.quality = tgLoQ; s.multiplier = false; s.frequency = 19999;
         // The periods here run from 3 samples at 14700 Hz through 2 at 22050 Hz to 1 at 44100 Hz.
         // The two triangles lie on either side of the 1.5-sample limit, and 50000 Hz is above the
         // sample rate and so silent.
         s.partials = {{0, 10, 29400, tgTriangle}, {1, 10, 30000, tgTriangle}, {2, 10, 40000, tgSquare},
                       {3, 10, 44099, tgSawtooth}, {4, 10, 44100, tgSquare}, {5, 10, 50000, tgSine},
                       {6, 10, 22050, tgTriangle}, {7, 10, 14700, tgNoise}};
       })},
      {"a period longer than the image", with([](TSettings& s) { s.frequency = 1; s.duration = 50; s.wave = tgTriangle; })},
      {"waveform values above noise act as noise", with([](TSettings& s) {
         s.wave = static_cast<TTGWave>(9); s.partials = {{1, 30, 2.0f, static_cast<TTGWave>(200)}};
       })},
  };
  for (const TCase& c : cases) {
    EXPECT_TRUE(SameBytes(Build(c.s), Literal(c.s))) << c.what;
    // Runs each row a second time with the envelope choice reversed, so every row is checked both
    // shaped and unshaped.
    TSettings shaped = c.s;
    shaped.shape = !c.s.shape;
    EXPECT_TRUE(SameBytes(Build(shaped), Literal(shaped))) << c.what << (shaped.shape ? ", shaped" : ", unshaped");
  }
}

TEST(TSynthesisAgainstLiteral, EnvelopeShareCases) {
  TRecordingOutput output;
  struct TShares {
    int attack, hold, decay, sustain, release;
  };
  // The rows cover the ways the shares can fall. 50/50/50/50 sums to 200 and becomes 25 each with
  // no sustain. 40/40/40/0 sums to 120: three shares of 33 leave 1 per cent to a release that was
  // set to 0. 10/10/10/0 has no release, so the sustain runs to the end, and 100/0/0/0 is attack
  // alone.
  const TShares shares[] = {{0, 0, 0, 50, 0},    {25, 25, 25, 70, 25}, {50, 50, 50, 30, 50},
                            {40, 40, 40, 60, 0}, {10, 10, 10, 50, 0},  {100, 0, 0, 50, 0},
                            {10, 0, 30, 20, 40}, {34, 33, 33, 50, 0},  {0, 0, 0, 0, 100},
                            {7, 3, 11, 100, 13}};
  int next = 0;
  for (const TShares& e : shares) {
    for (TTGResolution resolution : {tg16Bit, tg8Bit}) {
      TSettings s;
      s.shape = true;
      s.resolution = resolution;
      s.quality = next % 2 ? tgLoQ : tgHiQ;
      s.stereo = next % 3 == 0;
      // Every case has its own length, from 15 to 34 ms, so the truncation of the segment lengths
      // is met at different data sizes.
      s.duration = 15 + next;
      s.wave = next % 4 == 0 ? tgNoise : tgSine;
      s.partials = {{0, 30, 2.5f, tgSquare}};
      s.attack = e.attack, s.hold = e.hold, s.decay = e.decay, s.sustain = e.sustain, s.release = e.release;
      ++next;
      EXPECT_TRUE(SameBytes(Build(s), Literal(s)))
          << e.attack << "/" << e.hold << "/" << e.decay << "/" << e.sustain << "/" << e.release << ", "
          << (resolution == tg16Bit ? 16 : 8) << " bits, " << s.duration << " ms";
    }
  }
}

TEST(TSynthesisAgainstLiteral, MainWindowPresetOverFourSeconds) {
  TRecordingOutput output;
  TSettings s;
  s.frequency = 93;
  s.duration = 4000;
  // The shares sum to 180 and become attack 12, hold 11, decay 48 and release 29, without a
  // sustain. The decay is then 184320 frames long, so near its end the product of position and
  // sample passes 2^31 for samples beyond about 11651. Shorter images do not reach that range.
  s.attack = 23, s.hold = 20, s.decay = 88, s.sustain = 84, s.release = 49;
  s.multiplier = false;
  s.partials = {{0, 26, 149, tgSine}, {1, 20, 183, tgSine}, {2, 24, 145, tgSine}, {3, 21, 71, tgSine}};
  s.shape = true;
  const TImage image = Build(s);
  ASSERT_EQ(image.size(), 768076u);
  EXPECT_TRUE(SameBytes(image, Literal(s)));
}
