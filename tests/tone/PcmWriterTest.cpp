#include "PcmWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VectorLevel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header written out by hand: tags as text, numbers as little-endian bytes.
struct TLiteral {
  Bytes B;
  TLiteral& Tag(const char* t) {
    B.insert(B.end(), t, t + 4);
    return *this;
  }
  TLiteral& N(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) B.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
int32_t Le24(const uint8_t* p) {
  const int32_t v = p[0] | p[1] << 8 | p[2] << 16;
  return v >= 0x800000 ? v - 0x1000000 : v;
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

Bytes EncodeAll(TPcmEncoder& encoder, const std::vector<float>& samples, uint16_t channels, uint64_t first = 0) {
  const size_t frames = samples.size() / channels;
  Bytes out(samples.size() * BytesPerSample(encoder.Format()));
  encoder.Encode(samples.data(), frames, first, out.data());
  return out;
}

struct THeaderCase {
  const char* name;
  TPcmLayout layout;
  Bytes expected;
};

std::vector<THeaderCase> HeaderCases() {
  std::vector<THeaderCase> cases;
  // 16-bit stereo, 48000 per second, 10 frames: 40 bytes of data.
  cases.push_back({"pcm16", {2, 48000, TSampleFormat::Pcm16, 10},
                   TLiteral()
                       .Tag("RIFF").N(36 + 40, 4).Tag("WAVE")
                       .Tag("fmt ").N(16, 4).N(1, 2).N(2, 2).N(48000, 4).N(192000, 4).N(4, 2).N(16, 2)
                       .Tag("data").N(40, 4)
                       .B});
  // 24-bit mono, 44100 per second, 3 frames: 9 bytes of data and a pad byte, which
  // the RIFF size counts and the data size does not.
  cases.push_back({"pcm24", {1, 44100, TSampleFormat::Pcm24, 3},
                   TLiteral()
                       .Tag("RIFF").N(36 + 9 + 1, 4).Tag("WAVE")
                       .Tag("fmt ").N(16, 4).N(1, 2).N(1, 2).N(44100, 4).N(132300, 4).N(3, 2).N(24, 2)
                       .Tag("data").N(9, 4)
                       .B});
  // Float stereo, 96000 per second, 5 frames: an 18-byte format chunk and a fact
  // chunk with the length in frames.
  cases.push_back({"float", {2, 96000, TSampleFormat::Float32, 5},
                   TLiteral()
                       .Tag("RIFF").N(50 + 40, 4).Tag("WAVE")
                       .Tag("fmt ").N(18, 4).N(3, 2).N(2, 2).N(96000, 4).N(768000, 4).N(8, 2).N(32, 2).N(0, 2)
                       .Tag("fact").N(4, 4).N(5, 4)
                       .Tag("data").N(40, 4)
                       .B});
  // 8-bit mono, 44100 per second, 7 frames: unsigned PCM of one byte a sample, an odd
  // data size and its pad byte.
  cases.push_back({"pcm8", {1, 44100, TSampleFormat::Pcm8, 7},
                   TLiteral()
                       .Tag("RIFF").N(36 + 7 + 1, 4).Tag("WAVE")
                       .Tag("fmt ").N(16, 4).N(1, 2).N(1, 2).N(44100, 4).N(44100, 4).N(1, 2).N(8, 2)
                       .Tag("data").N(7, 4)
                       .B});
  // 2^30 stereo 16-bit frames: 4 GiB of data, past what RIFF's sizes can hold.
  const uint64_t fourGiB = UINT64_C(1) << 32;
  cases.push_back({"rf64 pcm16", {2, 48000, TSampleFormat::Pcm16, UINT64_C(1) << 30},
                   TLiteral()
                       .Tag("RF64").N(0xFFFFFFFF, 4).Tag("WAVE")
                       .Tag("ds64").N(28, 4).N(80 - 8 + fourGiB, 8).N(fourGiB, 8).N(UINT64_C(1) << 30, 8).N(0, 4)
                       .Tag("fmt ").N(16, 4).N(1, 2).N(2, 2).N(48000, 4).N(192000, 4).N(4, 2).N(16, 2)
                       .Tag("data").N(0xFFFFFFFF, 4)
                       .B});
  cases.push_back({"rf64 float", {2, 48000, TSampleFormat::Float32, UINT64_C(1) << 29},
                   TLiteral()
                       .Tag("RF64").N(0xFFFFFFFF, 4).Tag("WAVE")
                       .Tag("ds64").N(28, 4).N(94 - 8 + fourGiB, 8).N(fourGiB, 8).N(UINT64_C(1) << 29, 8).N(0, 4)
                       .Tag("fmt ").N(18, 4).N(3, 2).N(2, 2).N(48000, 4).N(384000, 4).N(8, 2).N(32, 2).N(0, 2)
                       .Tag("fact").N(4, 4).N(0xFFFFFFFF, 4)
                       .Tag("data").N(0xFFFFFFFF, 4)
                       .B});
  // 24-bit mono with an odd number of frames past 4 GiB: the pad byte is in ds64's
  // RIFF size.
  const uint64_t frames24 = (fourGiB + 2) / 3 | 1;
  cases.push_back({"rf64 pcm24 odd", {1, 96000, TSampleFormat::Pcm24, frames24},
                   TLiteral()
                       .Tag("RF64").N(0xFFFFFFFF, 4).Tag("WAVE")
                       .Tag("ds64").N(28, 4).N(80 - 8 + 3 * frames24 + 1, 8).N(3 * frames24, 8).N(frames24, 8).N(0, 4)
                       .Tag("fmt ").N(16, 4).N(1, 2).N(1, 2).N(96000, 4).N(288000, 4).N(3, 2).N(24, 2)
                       .Tag("data").N(0xFFFFFFFF, 4)
                       .B});
  // 8-bit stereo past 4 GiB.
  const uint64_t frames8 = fourGiB / 2;
  cases.push_back({"rf64 pcm8", {2, 96000, TSampleFormat::Pcm8, frames8},
                   TLiteral()
                       .Tag("RF64").N(0xFFFFFFFF, 4).Tag("WAVE")
                       .Tag("ds64").N(28, 4).N(80 - 8 + fourGiB, 8).N(fourGiB, 8).N(frames8, 8).N(0, 4)
                       .Tag("fmt ").N(16, 4).N(1, 2).N(2, 2).N(96000, 4).N(192000, 4).N(2, 2).N(8, 2)
                       .Tag("data").N(0xFFFFFFFF, 4)
                       .B});
  return cases;
}

TEST(PcmHeader, MatchesTheLiteralHeaderOfEachFormat) {
  for (const THeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PcmFileHeader(c.layout), c.expected);
    EXPECT_EQ(PcmHeaderBytes(c.layout), c.expected.size());
    const uint64_t data = PcmDataBytes(c.layout);
    EXPECT_EQ(data, c.layout.Frames * c.layout.Channels * BytesPerSample(c.layout.Format));
    EXPECT_EQ(PcmFileBytes(c.layout), c.expected.size() + data + (data & 1));
  }
}

// The largest plain WAVE and the smallest RF64 file of each format: RIFF's size
// field, counting everything after itself, must stay below 0xFFFFFFFF.
TEST(PcmHeader, TurnsToRf64ExactlyWhereRiffSizesRunOut) {
  struct TBoundaryCase {
    const char* name;
    uint16_t channels;
    TSampleFormat format;
  };
  const TBoundaryCase cases[] = {
      {"pcm16 stereo", 2, TSampleFormat::Pcm16},
      {"pcm24 mono", 1, TSampleFormat::Pcm24},
      {"pcm24 stereo", 2, TSampleFormat::Pcm24},
      {"float stereo", 2, TSampleFormat::Float32},
      {"pcm8 mono", 1, TSampleFormat::Pcm8},
      {"pcm8 stereo", 2, TSampleFormat::Pcm8},
  };
  for (const TBoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPcmLayout layout{c.channels, 48000, c.format, 0};
    const uint64_t frameBytes = c.channels * BytesPerSample(c.format);
    // Find the largest plain layout by the definition, frame by frame near the end.
    const uint32_t plainHeader = PcmHeaderBytes(layout);
    uint64_t last = UINT64_C(0xFFFFFFFF) / frameBytes + 1;
    auto riffSize = [&](uint64_t frames) {
      const uint64_t data = frames * frameBytes;
      return plainHeader - 8 + data + (data & 1);
    };
    while (riffSize(last) >= 0xFFFFFFFF) --last;

    layout.Frames = last;
    EXPECT_FALSE(PcmIsRf64(layout));
    const Bytes plain = PcmFileHeader(layout);
    ASSERT_EQ(plain.size(), plainHeader);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(&plain[4]), riffSize(last));
    EXPECT_EQ(Le32(&plain[plain.size() - 4]), last * frameBytes);
    EXPECT_EQ(PcmFileBytes(layout), riffSize(last) + 8);

    layout.Frames = last + 1;
    EXPECT_TRUE(PcmIsRf64(layout));
    const Bytes rf64 = PcmFileHeader(layout);
    ASSERT_EQ(rf64.size(), plainHeader + 36u);
    EXPECT_EQ(std::string(rf64.begin(), rf64.begin() + 4), "RF64");
    EXPECT_EQ(Le64(&rf64[20]), PcmFileBytes(layout) - 8);
    EXPECT_EQ(Le64(&rf64[28]), (last + 1) * frameBytes);
    EXPECT_EQ(Le64(&rf64[36]), last + 1);
  }
}

TEST(PcmHeader, ParsesTheSampleFormatWords) {
  struct TWordCase {
    const char* text;
    bool ok;
    TSampleFormat format;
  };
  const TWordCase cases[] = {
      {"16", true, TSampleFormat::Pcm16},   {"24", true, TSampleFormat::Pcm24},
      {"32f", true, TSampleFormat::Float32}, {"32", false, {}},
      {"8", false, {}},                      {"16 ", false, {}},
      {"", false, {}},                       {"32F", false, {}},
  };
  for (const TWordCase& c : cases) {
    SCOPED_TRACE(c.text);
    TSampleFormat format = TSampleFormat::Pcm24;
    EXPECT_EQ(ParseSampleFormat(c.text, format), c.ok);
    EXPECT_EQ(format, c.ok ? c.format : TSampleFormat::Pcm24);
  }
  EXPECT_EQ(BytesPerSample(TSampleFormat::Pcm16), 2);
  EXPECT_EQ(BytesPerSample(TSampleFormat::Pcm24), 3);
  EXPECT_EQ(BytesPerSample(TSampleFormat::Float32), 4);
  EXPECT_EQ(BytesPerSample(TSampleFormat::Pcm8), 1);
}

// Without dither a sample is its value times 32767 rounded to the nearest integer,
// held to the 16-bit range; values past full scale are counted.
TEST(PcmEncoder, RoundsSixteenBitSamplesWithoutDither) {
  struct TRoundCase {
    float sample;
    int16_t expected;
    bool over;
  };
  const float lsb = 1.0f / 32767;
  const TRoundCase cases[] = {
      {0.0f, 0, false},
      {-0.0f, 0, false},
      {0.4f * lsb, 0, false},
      {0.6f * lsb, 1, false},
      {-0.6f * lsb, -1, false},
      {1.4f * lsb, 1, false},
      {-1.4f * lsb, -1, false},
      {100.7f * lsb, 101, false},
      {0.5f, 16384, false},      // 16383.5 exactly: to even
      {-0.5f, -16384, false},
      {1.0f, 32767, false},
      {-1.0f, -32767, false},
      {1.0000001f, 32767, true},
      {-1.0000001f, -32767, true},
      {1.5f, 32767, true},
      {-1.5f, -32768, true},
      {1e30f, 32767, true},
      {-std::numeric_limits<float>::infinity(), -32768, true},
  };
  for (const TRoundCase& c : cases) {
    SCOPED_TRACE(c.sample);
    TPcmEncoder encoder(TSampleFormat::Pcm16, 1, false);
    uint8_t out[2];
    encoder.Encode(&c.sample, 1, 12345, out);
    EXPECT_EQ(Le16(out), c.expected);
    EXPECT_EQ(encoder.Clipped(), c.over ? 1u : 0u);
  }
}

// 8-bit samples are unsigned: 128 plus the value times 127, rounded, halves to even,
// held to 0..255, never dithered.
TEST(PcmEncoder, RoundsEightBitSamplesAboutTheirMiddle) {
  struct TRoundCase {
    float sample;
    uint8_t expected;
  };
  const float lsb = 1.0f / 127;
  const TRoundCase cases[] = {
      {0.0f, 128},       {0.4f * lsb, 128}, {0.6f * lsb, 129}, {-0.6f * lsb, 127},
      {2.5f * lsb, 130}, {1.0f, 255},       {-1.0f, 1},        {-1.5f, 0},
      {1.5f, 255},       {std::nanf(""), 0},
  };
  for (const TRoundCase& c : cases) {
    SCOPED_TRACE(c.sample);
    TPcmEncoder encoder(TSampleFormat::Pcm8, 1, true);
    uint8_t out = 0x55;
    encoder.Encode(&c.sample, 1, 777, &out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(encoder.Dither(777, 0), 0.0f);
  }
}

TEST(PcmEncoder, CountsSamplesPastFullScaleInEveryFormat) {
  const std::vector<float> samples = {0.5f, 1.0f, -1.0f, 1.25f, -3.0f, 0.0f, std::nanf(""), 0.999f};
  const TSampleFormat formats[] = {TSampleFormat::Pcm16, TSampleFormat::Pcm24, TSampleFormat::Float32,
                                   TSampleFormat::Pcm8};
  for (TSampleFormat format : formats) {
    for (bool dither : {false, true}) {
      SCOPED_TRACE(static_cast<int>(format) * 2 + dither);
      TPcmEncoder encoder(format, 2, dither);
      EncodeAll(encoder, samples, 2);
      EXPECT_EQ(encoder.Clipped(), 3u);
      EncodeAll(encoder, samples, 2, 4);
      EXPECT_EQ(encoder.Clipped(), 6u);   // counted over the encoder's life
    }
  }
  // Clipped 16-bit samples stay at the rails even with dither on top.
  TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
  const std::vector<float> loud(2000, 1.5f), quiet(2000, -1.5f);
  for (const auto* s : {&loud, &quiet}) {
    const Bytes out = EncodeAll(encoder, *s, 2);
    for (size_t i = 0; i < s->size(); ++i) ASSERT_EQ(Le16(&out[2 * i]), (*s)[0] > 0 ? 32767 : -32768);
  }
}

// A 16-bit sample straight from the definition: the value times 32767 plus the
// encoder's noise for its frame and channel (in LSB), rounded to the nearest integer,
// halves to even, and held to the 16-bit range; a NaN goes to the bottom.
int16_t Reference16(float sample, float dither) {
  const float v = sample * 32767.0f + dither;
  if (std::isnan(v) || v <= -32768.0f) return -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(std::nearbyint(v));
}

// Quiet and loud stretches, samples past full scale alone and in runs, NaNs,
// infinities, full scale exactly and values that fall on half a step.
std::vector<float> MixedSamples(size_t count) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    float v = 0.9f * std::sin(0.0123f * static_cast<float>(i)) + 0.05f * std::sin(1.7f * static_cast<float>(i));
    if (i % 3000 >= 1500 && i % 3000 < 2100) v *= 1.25f;   // a loud stretch, peaks past full scale
    samples[i] = v;
  }
  const std::pair<size_t, float> odd[] = {
      {3, std::nanf("")},  {17, 1.0f},           {18, -1.0f},         {19, 1.0000001f},
      {20, -1.0000001f},   {40, 0.5f},           {41, -0.5f},         {42, -0.0f},
      {43, 1.5f / 32767},  {44, 2.5f / 32767},   {45, -2.5f / 32767}, {700, std::numeric_limits<float>::infinity()},
      {701, -std::numeric_limits<float>::infinity()}, {702, 1e30f}, {703, -1e30f}, {704, 2.0f},
      {705, -2.0f},        {706, -std::nanf("")}, {4999, std::nanf("")},
  };
  for (auto [at, v] : odd)
    if (at < count) samples[at] = v;
  // Full scale in a quiet stretch: with the noise on top some round past the top.
  for (size_t i = 2900; i < std::min<size_t>(count, 2964); ++i) samples[i] = i % 2 ? 1.0f : -1.0f;
  return samples;
}

// Each 16-bit sample is the reference's for the value and the encoder's noise for its
// frame and channel, and the count of samples past full scale is the reference's,
// whatever the channels, the span's first frame (inside a dither block or not), the
// sizes of the calls and the vector level.
TEST(PcmEncoder, EncodesEachSampleLikeTheReference) {
  struct TEncodeCase {
    uint16_t channels;
    uint64_t first;
    bool dither;
  };
  const TEncodeCase cases[] = {
      {2, 0, true},         {2, 12345, true},   {1, 0, true},    {1, 4097, true},
      {3, 777, true},       {7, 1, true},       {2, UINT64_C(3) << 33, true},   // past 24 hours at 96000 per second
      {1000, 3, true},      {2, 0, false},      {1, 5, false},   {3, 11, false},
  };
  const size_t frames = 6000;
  // Calls of uneven sizes, which leave the noise's groups and blocks anywhere.
  const size_t calls[] = {1, 7, 15, 16, 17, 100, 513, 4096, 5000};
  for (const TEncodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels from " << c.first << (c.dither ? " dithered" : ""));
    const size_t count = (c.channels > 100 ? 20 : frames) * c.channels;
    const std::vector<float> samples = MixedSamples(count);
    const size_t n = count / c.channels;
    TPcmEncoder noise(TSampleFormat::Pcm16, c.channels, c.dither);
    Bytes expected(2 * count);
    uint64_t over = 0;
    for (size_t i = 0; i < count; ++i) {
      const float d = noise.Dither(c.first + i / c.channels, static_cast<uint16_t>(i % c.channels));
      const int16_t v = Reference16(samples[i], d);
      expected[2 * i] = static_cast<uint8_t>(v);
      expected[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      over += !(std::fabs(samples[i]) <= 1.0f);
    }
    ASSERT_GT(over, 0u);
    for (int level = VectorLevel(); level >= vlPlain; --level) {
      SCOPED_TRACE(testing::Message() << "vector level " << level);
      const TVectorLevel before = LimitVectorLevel(static_cast<TVectorLevel>(level));
      TPcmEncoder whole(TSampleFormat::Pcm16, c.channels, c.dither);
      const Bytes all = EncodeAll(whole, samples, c.channels, c.first);
      // One encoder over the same frames in calls of every size, in turn.
      TPcmEncoder pieces(TSampleFormat::Pcm16, c.channels, c.dither);
      Bytes parts(2 * count);
      for (size_t f = 0, k = 0; f < n; ++k) {
        const size_t m = std::min(calls[k % std::size(calls)], n - f);
        pieces.Encode(samples.data() + f * c.channels, m, c.first + f, parts.data() + 2 * f * c.channels);
        f += m;
      }
      LimitVectorLevel(before);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(Le16(&all[2 * i]), Le16(&expected[2 * i])) << "sample " << i << " of " << samples[i];
        ASSERT_EQ(Le16(&parts[2 * i]), Le16(&expected[2 * i])) << "in pieces, sample " << i << " of " << samples[i];
      }
      EXPECT_EQ(whole.Clipped(), over);
      EXPECT_EQ(pieces.Clipped(), over);
    }
  }
  TPcmEncoder plain(TSampleFormat::Pcm16, 2, false), deep(TSampleFormat::Pcm24, 2, true);
  EXPECT_EQ(plain.Dither(7, 1), 0.0f);
  EXPECT_EQ(deep.Dither(7, 1), 0.0f);
}

// The noise is triangular within +-1 LSB (mean 0, variance 1/6, three quarters of it
// within half an LSB), independent between channels, and centres the output on the
// value: the mean error is zero even for values between two steps.
TEST(PcmEncoder, DitherIsTriangularAndUnbiased) {
  const uint16_t channels = 2;
  TPcmEncoder encoder(TSampleFormat::Pcm16, channels, true);
  const uint64_t n = 200000;
  double sum[2] = {}, squares[2] = {}, product = 0;
  uint64_t inner[2] = {};
  for (uint64_t f = 0; f < n; ++f) {
    double d[2];
    for (uint16_t c = 0; c < channels; ++c) {
      d[c] = encoder.Dither(f, c);
      ASSERT_GT(d[c], -1.0);
      ASSERT_LT(d[c], 1.0);
      sum[c] += d[c];
      squares[c] += d[c] * d[c];
      inner[c] += std::fabs(d[c]) < 0.5;
    }
    product += d[0] * d[1];
  }
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(sum[c] / n, 0.0, 0.005);
    EXPECT_NEAR(squares[c] / n, 1.0 / 6, 0.005);
    EXPECT_NEAR(static_cast<double>(inner[c]) / n, 0.75, 0.01);
  }
  EXPECT_NEAR(product / n, 0.0, 0.005);

  const double values[] = {0.0, 0.25, 0.5, -0.7, 100.3, -2000.5};
  for (double v : values) {
    SCOPED_TRACE(v);
    const std::vector<float> samples(2 * n, static_cast<float>(v / 32767));
    TPcmEncoder e(TSampleFormat::Pcm16, channels, true);
    const Bytes out = EncodeAll(e, samples, channels);
    double total = 0;
    int lowest = 1 << 20, highest = -(1 << 20);
    for (size_t i = 0; i < samples.size(); ++i) {
      const int s = Le16(&out[2 * i]);
      total += s;
      lowest = std::min(lowest, s);
      highest = std::max(highest, s);
    }
    EXPECT_NEAR(total / samples.size(), v, 0.01);
    // Within one LSB of the value either way.
    EXPECT_GE(lowest, std::floor(v) - 1);
    EXPECT_LE(highest, std::ceil(v) + 1);
    EXPECT_GT(highest, lowest);
  }
}

// Any span, encoded on its own, gives the bytes of the same frames of the whole, and
// encoding the same frames again gives the same bytes.
TEST(PcmEncoder, SpansEncodeToTheBytesOfTheWhole) {
  struct TSpanCase {
    TSampleFormat format;
    uint16_t channels;
    bool dither;
  };
  const TSpanCase cases[] = {
      {TSampleFormat::Pcm16, 2, true}, {TSampleFormat::Pcm16, 1, true}, {TSampleFormat::Pcm16, 3, true},
      {TSampleFormat::Pcm16, 2, false}, {TSampleFormat::Pcm24, 2, false}, {TSampleFormat::Float32, 2, false},
  };
  for (const TSpanCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format) * 10 + c.channels);
    const size_t frames = 10000;
    std::vector<float> samples(frames * c.channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.003f * static_cast<float>(i));
    TPcmEncoder whole(c.format, c.channels, c.dither);
    const Bytes all = EncodeAll(whole, samples, c.channels);
    TPcmEncoder again(c.format, c.channels, c.dither);
    EXPECT_EQ(EncodeAll(again, samples, c.channels), all);

    const size_t frameBytes = c.channels * BytesPerSample(c.format);
    const std::pair<size_t, size_t> spans[] = {{0, 1}, {1, 2}, {777, 4096 + 777}, {9999, 10000}, {1234, 5679}};
    for (auto [from, to] : spans) {
      TPcmEncoder part(c.format, c.channels, c.dither);
      const std::vector<float> piece(samples.begin() + from * c.channels, samples.begin() + to * c.channels);
      const Bytes bytes = EncodeAll(part, piece, c.channels, from);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + from * frameBytes)) << from << ".." << to;
    }
    // One encoder taking the spans in turn, back and forth, as a player seeking does.
    TPcmEncoder reused(c.format, c.channels, c.dither);
    for (auto [from, to] : spans) {
      const std::vector<float> piece(samples.begin() + from * c.channels, samples.begin() + to * c.channels);
      const Bytes bytes = EncodeAll(reused, piece, c.channels, from);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + from * frameBytes)) << "reused, " << from << ".." << to;
    }
  }
  // A different starting frame gives different noise.
  TPcmEncoder a(TSampleFormat::Pcm16, 2, true), b(TSampleFormat::Pcm16, 2, true);
  const std::vector<float> quiet(2000, 0.0f);
  EXPECT_NE(EncodeAll(a, quiet, 2, 0), EncodeAll(b, quiet, 2, 1));
}

TEST(PcmEncoder, TwentyFourBitAndFloatSamplesComeBackExactly) {
  const int32_t values[] = {0, 1, -1, 2, 0x123456, -0x123456, 4194304, 8388606, 8388607, -8388607, -4242424};
  std::vector<float> samples;
  for (int32_t v : values) samples.push_back(static_cast<float>(v / 8388607.0));
  TPcmEncoder deep(TSampleFormat::Pcm24, 1, true);
  const Bytes out = EncodeAll(deep, samples, 1);
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(Le24(&out[3 * i]), values[i]) << values[i];
  EXPECT_EQ(out[12], 0x56);   // little-endian, low byte first
  EXPECT_EQ(out[13], 0x34);
  EXPECT_EQ(out[14], 0x12);
  EXPECT_EQ(deep.Clipped(), 0u);

  const std::vector<float> loud = {1.5f, -2.0f};
  const Bytes held = EncodeAll(deep, loud, 1);
  EXPECT_EQ(Le24(&held[0]), 8388607);
  EXPECT_EQ(Le24(&held[3]), -8388608);
  EXPECT_EQ(deep.Clipped(), 2u);

  // Float samples go out bit for bit, those past full scale too.
  const std::vector<float> floats = {0.0f, -0.0f, 1e-30f, 0.123456789f, -1.0f, 1.5f, -7.25f, 3.4e38f};
  TPcmEncoder wide(TSampleFormat::Float32, 2, true);
  const Bytes bits = EncodeAll(wide, floats, 2);
  for (size_t i = 0; i < floats.size(); ++i) {
    uint32_t expected;
    std::memcpy(&expected, &floats[i], 4);
    EXPECT_EQ(Le32(&bits[4 * i]), expected) << i;
  }
  EXPECT_EQ(wide.Clipped(), 3u);
}

// A source whose samples say which frame and channel they belong to.
struct TRampSource {
  uint16_t Channels;
  std::vector<uint64_t> Firsts;
  bool operator()(float* samples, size_t frames, uint64_t first) {
    Firsts.push_back(first);
    for (size_t f = 0; f < frames; ++f)
      for (uint16_t c = 0; c < Channels; ++c)
        samples[f * Channels + c] = static_cast<float>(((first + f) % 1000) * 0.001 - 0.5 + 0.0001 * c);
    return true;
  }
};

TEST(PcmFile, StreamsTheHeaderAndTheEncodedFramesOfTheSpan) {
  struct TFileCase {
    TPcmLayout layout;
    uint64_t first;
    std::vector<size_t> writes;   // the sizes the sink is given, header first
  };
  const size_t block16 = kPcmBlockFrames * 4;
  const TFileCase cases[] = {
      {{2, 48000, TSampleFormat::Pcm16, 3 * kPcmBlockFrames + 17}, 0, {44, 3 * block16 + 17 * 4}},
      {{2, 48000, TSampleFormat::Pcm16, 10000}, 123457, {44, 40000}},
      // Sixteen blocks to a write, the last one short; progress every 64 blocks.
      {{2, 48000, TSampleFormat::Pcm16, 130 * kPcmBlockFrames + 5},
       3,
       {44, kPcmWriteBytes, kPcmWriteBytes, kPcmWriteBytes, kPcmWriteBytes, kPcmWriteBytes, kPcmWriteBytes,
        kPcmWriteBytes, kPcmWriteBytes, 2 * block16 + 5 * 4}},
      // 12-KiB blocks: sixteen of them to a write, too.
      {{1, 44100, TSampleFormat::Pcm24, 33 * kPcmBlockFrames + 1},
       5,
       {44, 16 * 3 * kPcmBlockFrames, 16 * 3 * kPcmBlockFrames, 3 * kPcmBlockFrames + 3, 1}},   // odd data: a pad byte
      // 32-KiB blocks: eight to a write.
      {{2, 96000, TSampleFormat::Float32, 20 * kPcmBlockFrames}, 0,
       {58, kPcmWriteBytes, kPcmWriteBytes, 4 * 8 * kPcmBlockFrames}},
      {{2, 48000, TSampleFormat::Pcm16, 0}, 0, {44}},
  };
  for (const TFileCase& c : cases) {
    const TPcmLayout& l = c.layout;
    SCOPED_TRACE(l.Frames);
    const size_t frameBytes = l.Channels * BytesPerSample(l.Format);
    TRampSource source{l.Channels, {}};
    TPcmEncoder encoder(l.Format, l.Channels, true);
    Bytes file;
    std::vector<size_t> writes;
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    ASSERT_TRUE(WritePcmFile(
        l, c.first, std::ref(source), encoder,
        [&](const uint8_t* data, size_t size) {
          writes.push_back(size);
          file.insert(file.end(), data, data + size);
          return true;
        },
        [&](uint64_t done, uint64_t total) {
          reports.emplace_back(done, total);
          // Reported frames are written frames.
          if (done < total) {
            EXPECT_EQ(file.size(), PcmHeaderBytes(l) + done * frameBytes) << done;
          }
        }));

    EXPECT_EQ(writes, c.writes);
    ASSERT_EQ(file.size(), PcmFileBytes(l));
    const Bytes header = PcmFileHeader(l);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    // The same frames made and encoded in one go.
    TRampSource whole{l.Channels, {}};
    std::vector<float> samples(l.Frames * l.Channels);
    whole(samples.data(), l.Frames, c.first);
    TPcmEncoder reference(l.Format, l.Channels, true);
    const Bytes data = EncodeAll(reference, samples, l.Channels, c.first);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + header.size()));
    if (data.size() & 1) {
      EXPECT_EQ(file.back(), 0);
    }
    // The source is asked for one block at a time, in order.
    ASSERT_EQ(source.Firsts.size(), (l.Frames + kPcmBlockFrames - 1) / kPcmBlockFrames);
    for (size_t i = 0; i < source.Firsts.size(); ++i) EXPECT_EQ(source.Firsts[i], c.first + i * kPcmBlockFrames);

    // At the start, after every 64 blocks, and at the end.
    std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, l.Frames}};
    for (uint64_t done = 64 * kPcmBlockFrames; done < l.Frames; done += 64 * kPcmBlockFrames)
      expected.emplace_back(done, l.Frames);
    expected.emplace_back(l.Frames, l.Frames);
    EXPECT_EQ(reports, expected);
  }
}

// A file past 4 GiB goes out as RF64: its header first, then the frames from the
// span's first frame; the sink here takes the first megabytes only.
TEST(PcmFile, WritesTheRf64HeaderOfALongFile) {
  const TPcmLayout layout{2, 48000, TSampleFormat::Pcm16, UINT64_C(9) * 3600 * 48000};   // 9 hours
  ASSERT_TRUE(PcmIsRf64(layout));
  TRampSource source{2, {}};
  TPcmEncoder encoder(layout.Format, 2, true);
  Bytes start;
  size_t writes = 0;
  EXPECT_FALSE(WritePcmFile(layout, 1000, std::ref(source), encoder, [&](const uint8_t* data, size_t size) {
    if (++writes > 9) return false;
    start.insert(start.end(), data, data + size);
    return true;
  }));
  const Bytes header = PcmFileHeader(layout);
  ASSERT_EQ(start.size(), header.size() + 8 * kPcmWriteBytes);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), start.begin()));
  EXPECT_EQ(Le64(&start[28]), layout.Frames * 4);
  // Nothing more is asked of the source once the sink has failed.
  const size_t blocks = 9 * kPcmWriteBytes / (kPcmBlockFrames * 4);
  ASSERT_EQ(source.Firsts.size(), blocks);
  EXPECT_EQ(source.Firsts.back(), 1000 + (blocks - 1) * kPcmBlockFrames);
}

TEST(PcmFile, StopsWhenTheSourceOrTheSinkFailsOrTheEncoderDoesNotFit) {
  const TPcmLayout layout{2, 48000, TSampleFormat::Pcm16, 5 * kPcmBlockFrames};
  size_t written = 0;
  const TPcmSink counting = [&](const uint8_t*, size_t size) {
    written += size;
    return true;
  };
  int calls = 0;
  const TPcmSource failing = [&](float* samples, size_t frames, uint64_t) {
    std::fill(samples, samples + 2 * frames, 0.0f);
    return ++calls < 3;
  };
  TPcmEncoder encoder(TSampleFormat::Pcm16, 2, false);
  EXPECT_FALSE(WritePcmFile(layout, 0, failing, encoder, counting));
  EXPECT_EQ(written, 44 + 2 * kPcmBlockFrames * 4);   // nothing of the failed block

  TRampSource source{2, {}};
  EXPECT_FALSE(WritePcmFile(layout, 0, std::ref(source), encoder, [](const uint8_t*, size_t) { return false; }));
  EXPECT_TRUE(source.Firsts.empty());

  written = 0;
  TPcmEncoder mono(TSampleFormat::Pcm16, 1, false), deep(TSampleFormat::Pcm24, 2, false);
  EXPECT_FALSE(WritePcmFile(layout, 0, std::ref(source), mono, counting));
  EXPECT_FALSE(WritePcmFile(layout, 0, std::ref(source), deep, counting));
  EXPECT_EQ(written, 0u);
}

}  // namespace

// Ready sample bytes go out as the source gives them, each run one call of the sink
// and no run longer than kPcmWriteBytes, under the header of the layout.
TEST(PcmBytes, WritesTheSourcesRunsUnderTheHeader) {
  struct TBytesCase {
    const char* name;
    TPcmLayout layout;
    size_t run;   // frames the source gives at most at a time; 0: as many as asked
  };
  const TBytesCase cases[] = {
      {"16-bit stereo, whole runs", {2, 96000, TSampleFormat::Pcm16, 3 * 65536 + 5}, 0},
      {"16-bit stereo, short runs", {2, 96000, TSampleFormat::Pcm16, 100000}, 7777},
      {"8-bit mono, odd: pad byte", {1, 44100, TSampleFormat::Pcm8, 2 * 262144 + 3}, 0},
      {"8-bit stereo, one frame at a time", {2, 44100, TSampleFormat::Pcm8, 9}, 1},
      {"no frames", {1, 44100, TSampleFormat::Pcm16, 0}, 0},
  };
  for (const TBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frameBytes = c.layout.Channels * BytesPerSample(c.layout.Format);
    // Byte k of the data is k's low byte and frame f's bytes are its own.
    std::vector<uint8_t> run;
    std::vector<uint64_t> firsts;
    const TPcmBytesSource source = [&](uint64_t first, size_t frames, const uint8_t*& data) {
      EXPECT_LE(frames * frameBytes, kPcmWriteBytes);
      firsts.push_back(first);
      const size_t n = c.run ? std::min(frames, c.run) : frames;
      run.resize(n * frameBytes);
      for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(first * frameBytes + i);
      data = run.data();
      return n;
    };
    Bytes file;
    std::vector<size_t> writes;
    ASSERT_TRUE(WritePcmBytes(c.layout, source, [&](const uint8_t* data, size_t size) {
      writes.push_back(size);
      file.insert(file.end(), data, data + size);
      return true;
    }));
    const Bytes header = PcmFileHeader(c.layout);
    ASSERT_EQ(file.size(), PcmFileBytes(c.layout));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    const uint64_t data = PcmDataBytes(c.layout);
    for (uint64_t k = 0; k < data; ++k) ASSERT_EQ(file[header.size() + k], static_cast<uint8_t>(k)) << k;
    if (data & 1) {
      EXPECT_EQ(file.back(), 0);
    }
    EXPECT_EQ(writes.front(), header.size());
    EXPECT_EQ(writes.size(), 1 + firsts.size() + (data & 1));
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_LE(writes[i], kPcmWriteBytes);
  }
}

TEST(PcmBytes, StopsWhenTheSourceOrTheSinkFails) {
  const TPcmLayout layout{2, 48000, TSampleFormat::Pcm16, 200000};
  std::vector<uint8_t> zeros(kPcmWriteBytes);
  size_t written = 0;
  const TPcmSink counting = [&](const uint8_t*, size_t size) {
    written += size;
    return true;
  };
  struct TFailCase {
    const char* name;
    TPcmBytesSource source;
  };
  int calls = 0;
  const TFailCase cases[] = {
      {"gives nothing", [&](uint64_t, size_t frames, const uint8_t*& data) -> size_t {
         data = zeros.data();
         return ++calls < 3 ? frames : 0;
       }},
      {"gives more than asked", [&](uint64_t, size_t frames, const uint8_t*& data) -> size_t {
         data = zeros.data();
         return ++calls < 3 ? frames : frames + 1;
       }},
  };
  for (const TFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    written = 0;
    EXPECT_FALSE(WritePcmBytes(layout, c.source, counting));
    EXPECT_EQ(written, 44 + 2 * kPcmWriteBytes);   // nothing after the failed run
  }
  calls = 0;
  EXPECT_FALSE(WritePcmBytes(layout, cases[0].source, [](const uint8_t*, size_t) { return false; }));
  EXPECT_EQ(calls, 0) << "the header was refused: nothing asked of the source";
  EXPECT_FALSE(WritePcmBytes({0, 48000, TSampleFormat::Pcm16, 10}, cases[0].source, counting));
}
