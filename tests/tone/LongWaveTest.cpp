// Long files and output shaping: the streamed plain image against the built one,
// the long file's header, length, seams and pad byte, its limit, the fades and the
// gain with its clipping count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "LongWave.h"
#include "OutputShaping.h"
#include "RecordingOutput.h"
#include "ZTone.h"

namespace {

std::vector<uint8_t> Collect(const std::function<bool(const TWaveSink&)>& write, bool* ok = nullptr) {
  std::vector<uint8_t> bytes;
  const bool result = write([&](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  });
  if (ok) *ok = result;
  return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

int16_t Le16s(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

}  // namespace

TEST(TStreamPlainImage, GivesTheBytesOfTheBuiltImage) {
  TRecordingOutput output;
  struct TCase {
    const char* what;
    void (*set)(TZTone&);
  };
  const TCase cases[] = {
      {"defaults", [](TZTone&) {}},
      {"largest stereo image, ten sines",
       [](TZTone& t) {
         t.SetDuration(32767);
         t.SetStereo(true);
         for (int i = 0; i < kPartialSlots; ++i) t.SetAMParameter(i, 10, (i + 1) / 2.0f, tgSine);
       }},
      {"odd data size, 44100, noise partial",
       [](TZTone& t) {
         t.SetQuality(tgLoQ);
         t.SetDuration(15);
         t.SetAMParameter(0, 40, 2.5f, tgNoise);
       }},
      {"stereo two above a frame multiple, 8-bit pink",
       [](TZTone& t) {
         t.SetQuality(tgLoQ);
         t.SetDuration(16);
         t.SetStereo(true);
         t.SetResolution(tg8Bit);
         t.SetWaveform(tgPinkNoise);
       }},
      {"binaural beat with a brown partial",
       [](TZTone& t) {
         t.SetStereo(true);
         t.SetBeatFrequency(9);
         t.SetAMParameter(3, 25, 3.0f, tgBrownNoise);
       }},
  };
  for (const TCase& c : cases) {
    TZTone t;
    c.set(t);
    bool ok = false;
    const std::vector<uint8_t> streamed = Collect([&](const TWaveSink& s) { return StreamPlainImage(t, s); }, &ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(t.GetDataBuffer(), nullptr) << c.what << ": the component builds nothing";
    EXPECT_EQ(streamed.size(), PlainImageSize(t)) << c.what;
    ASSERT_TRUE(t.Prepare());
    EXPECT_EQ(streamed, std::vector<uint8_t>(t.GetDataBuffer(), t.GetDataBuffer() + t.DataSize())) << c.what;
  }
}

TEST(TLongWave, TheImageRepeatedAndCutUnderOneHeader) {
  TRecordingOutput output;
  struct TCase {
    TTGResolution resolution;
    TTGQuality quality;
    bool stereo;
    int duration;
    uint64_t frames;
  };
  // The 44100 mono 16-bit image of 15 ms has a half frame at its end, which the
  // loop leaves out; the 8-bit mono file of an odd length gets a pad byte. The
  // longest image (32767 ms, 2.9 MB) goes out in runs no longer than the short ones.
  const TCase cases[] = {{tg16Bit, tgHiQ, true, 100, 96000 * 3 + 17},
                         {tg16Bit, tgLoQ, false, 15, 5000},
                         {tg8Bit, tgLoQ, false, 20, 2001},
                         {tg16Bit, tgHiQ, false, 50, 0},
                         {tg16Bit, tgLoQ, false, 32767, 2 * 1445024 + 99999}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration) + " ms, " + std::to_string(c.frames) + " frames");
    TZTone t;
    t.SetResolution(c.resolution);
    t.SetQuality(c.quality);
    t.SetStereo(c.stereo);
    t.SetDuration(c.duration);
    t.SetFrequency(333);
    ASSERT_TRUE(t.PrepareMod());
    TPcmLayout layout;
    ASSERT_TRUE(LongWaveLayout(t, c.frames, layout));
    size_t longestWrite = 0;
    bool ok = false;
    const std::vector<uint8_t> file = Collect(
        [&](const TWaveSink& s) {
          return WriteLongWave(t, layout, nullptr, [&](const uint8_t* data, size_t size) {
            longestWrite = std::max(longestWrite, size);
            return s(data, size);
          });
        },
        &ok);
    ASSERT_TRUE(ok);
    EXPECT_LE(longestWrite, kPcmWriteBytes);
    const uint32_t frameBytes = (c.resolution == tg16Bit ? 2 : 1) * (c.stereo ? 2 : 1);
    const uint64_t data = c.frames * frameBytes;
    ASSERT_EQ(file.size(), 44 + data + (data & 1));
    EXPECT_EQ(file.size(), PcmFileBytes(layout));
    // The image's header but for the two sizes.
    const uint8_t* image = t.GetDataBuffer();
    EXPECT_EQ(std::memcmp(file.data(), image, 4), 0);
    EXPECT_EQ(Le32(file, 4), 36 + data + (data & 1));
    EXPECT_EQ(std::memcmp(file.data() + 8, image + 8, 32), 0);
    EXPECT_EQ(Le32(file, 40), data);
    if (data & 1) {
      EXPECT_EQ(file.back(), 0);
    }
    // Frame k is frame k mod T of the image, T its whole frames.
    const uint64_t loop = (t.DataSize() - 76) / frameBytes;
    for (uint64_t k = 0; k < c.frames; ++k)
      ASSERT_EQ(std::memcmp(file.data() + 44 + k * frameBytes, image + 44 + (k % loop) * frameBytes, frameBytes), 0)
          << "frame " << k;
  }
}

// Where the 32-bit sizes run out, the file turns to RF64 as sessions' files do: the
// longest plain file of each format has the image's own 44-byte header (sizes apart),
// one frame more has a ds64 chunk. The writer is stopped after the header and the
// first run: the file itself would be 4 GiB.
TEST(TLongWave, TurnsToRf64WhereRiffSizesRunOut) {
  TRecordingOutput output;
  struct TBoundaryCase {
    const char* name;
    bool stereo;
    TTGResolution resolution;
    TTGQuality quality;
    uint64_t plainFrames;   // the most frames of a plain file
  };
  // The data may be at most 0xFFFFFFFF - 37 bytes (even, so without a pad byte); in
  // 8-bit mono the pad byte of one more frame takes the RIFF size to 0xFFFFFFFF.
  const TBoundaryCase cases[] = {
      {"16-bit stereo", true, tg16Bit, tgHiQ, (UINT64_C(0xFFFFFFFF) - 37) / 4},
      {"16-bit mono", false, tg16Bit, tgLoQ, (UINT64_C(0xFFFFFFFF) - 37) / 2},
      {"8-bit stereo", true, tg8Bit, tgHiQ, (UINT64_C(0xFFFFFFFF) - 37) / 2},
      {"8-bit mono", false, tg8Bit, tgLoQ, UINT64_C(0xFFFFFFFF) - 37},
  };
  for (const TBoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TZTone t;
    t.SetStereo(c.stereo);
    t.SetResolution(c.resolution);
    t.SetQuality(c.quality);
    t.SetDuration(10);
    ASSERT_TRUE(t.Prepare());
    const uint8_t* image = t.GetDataBuffer();
    const size_t frameBytes = (c.stereo ? 2 : 1) * (c.resolution == tg16Bit ? 2 : 1);
    for (uint64_t frames : {c.plainFrames, c.plainFrames + 1}) {
      const bool rf64 = frames > c.plainFrames;
      SCOPED_TRACE(frames);
      TPcmLayout layout;
      ASSERT_TRUE(LongWaveLayout(t, frames, layout));
      EXPECT_EQ(PcmIsRf64(layout), rf64);
      std::vector<uint8_t> start;
      EXPECT_FALSE(WriteLongWave(t, layout, nullptr, [&](const uint8_t* data, size_t size) {
        if (!start.empty() && start.size() > 100) return false;
        start.insert(start.end(), data, data + size);
        return true;
      }));
      const uint64_t data = frames * frameBytes;
      const size_t header = rf64 ? 80 : 44;
      ASSERT_GT(start.size(), header + frameBytes);
      EXPECT_EQ(std::vector<uint8_t>(start.begin(), start.begin() + header), PcmFileHeader(layout));
      if (!rf64) {
        TWaveHeader expected;
        BuildWaveHeader(c.stereo, c.resolution == tg16Bit, c.quality == tgHiQ, static_cast<uint32_t>(data), expected);
        expected.RiffSize += static_cast<uint32_t>(data & 1);
        EXPECT_EQ(std::memcmp(start.data(), &expected, 44), 0);
        EXPECT_EQ(std::memcmp(start.data(), image, 4), 0);
        EXPECT_EQ(std::memcmp(start.data() + 8, image + 8, 32), 0) << "the image's format";
      } else {
        EXPECT_EQ(std::string(start.begin(), start.begin() + 4), "RF64");
        EXPECT_EQ(Le32(start, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::string(start.begin() + 12, start.begin() + 16), "ds64");
        EXPECT_EQ(Le32(start, 20) | uint64_t{Le32(start, 24)} << 32, 72 + data + (data & 1)) << "RIFF size";
        EXPECT_EQ(Le32(start, 28) | uint64_t{Le32(start, 32)} << 32, data);
        EXPECT_EQ(Le32(start, 36) | uint64_t{Le32(start, 40)} << 32, frames);
        EXPECT_EQ(std::memcmp(start.data() + 48, image + 12, 24), 0) << "the image's format chunk";
        EXPECT_EQ(Le32(start, 76), 0xFFFFFFFFu);
      }
      // The first run: repeats of the image's whole frames.
      const size_t loop = (t.DataSize() - 76) / frameBytes * frameBytes;
      for (size_t k = header; k < start.size(); ++k)
        ASSERT_EQ(start[k], image[44 + (k - header) % loop]) << "byte " << k << " of the first run";
      EXPECT_EQ(PcmFileBytes(layout), header + data + (data & 1));
    }
  }
}

TEST(TLongWave, PastWhatAFileCanHoldIsRefusedWithTheLimit) {
  TZTone t;
  t.SetStereo(true);
  TPcmLayout layout;
  std::string error;
  // 2^63 bytes less the header's room, in 4-byte frames.
  const uint64_t longest = (kLongestWaveFile - 128) / 4;
  EXPECT_TRUE(LongWaveLayout(t, longest, layout, &error));
  EXPECT_LE(PcmFileBytes(layout), kLongestWaveFile);
  EXPECT_TRUE(PcmIsRf64(layout));
  EXPECT_FALSE(LongWaveLayout(t, longest + 1, layout, &error));
  EXPECT_EQ(layout.Frames, longest) << "a refused layout leaves the last one alone";
  EXPECT_EQ(error, "a WAVE file holds at most 8 EiB (2^63 bytes): 24019198012642 s at 96000 samples per second, "
                   "16-bit, stereo");
  EXPECT_FALSE(LongWaveLayout(t, UINT64_MAX, layout));
  uint64_t frames = 0;
  EXPECT_FALSE(SecondsToFrames(1e300, 96000, UINT64_MAX, frames));
  EXPECT_TRUE(SecondsToFrames(2.5, 96000, UINT64_MAX, frames));
  EXPECT_EQ(frames, 240000u);
  EXPECT_TRUE(SecondsToFrames(1.0 / 88200, 44100, UINT64_MAX, frames));  // half a frame rounds up
  EXPECT_EQ(frames, 1u);
}

TEST(TOutputShaper, RaisedCosineFadesEndOnSilence) {
  // A constant 16-bit mono signal of 10000 over 1000 frames, faded in over 100 and
  // out over 200.
  std::vector<uint8_t> samples(2000);
  for (size_t i = 0; i < 1000; ++i) samples[2 * i] = 0x10, samples[2 * i + 1] = 0x27;
  TOutputShaper shaper(0, 100);
  shaper.SetFadeOut(1000, 200);
  EXPECT_FALSE(shaper.Identity());
  // In two runs, as a stream would come.
  shaper.Apply(samples.data(), 600, 0, true, 1);
  shaper.Apply(samples.data() + 1200, 400, 600, true, 1);
  auto at = [&](size_t i) { return Le16s(&samples[2 * i]); };
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(50), 5000);
  EXPECT_NEAR(at(25), 10000 * (0.5 - 0.5 * std::cos(M_PI / 4)), 1);
  EXPECT_EQ(at(100), 10000);
  EXPECT_EQ(at(799), 10000);
  EXPECT_EQ(at(899), 5000);
  EXPECT_EQ(at(999), 0);
  for (size_t i = 1; i < 100; ++i) EXPECT_GT(at(i), at(i - 1)) << i;
  for (size_t i = 801; i < 1000; ++i) EXPECT_LT(at(i), at(i - 1)) << i;
  EXPECT_EQ(shaper.Clipped(), 0u);
}

TEST(TOutputShaper, GainClipsAndCounts) {
  struct TCase {
    double db;
    int16_t in;
    int16_t out;
    bool clipped;
  };
  const TCase cases[] = {{6.0206, 1000, 2000, false}, {-6.0206, 1000, 500, false}, {6.0206, 20000, 32767, true},
                         {6.0206, -20000, -32768, true}, {-200, 32767, 0, false}, {20, -3276, -32760, false}};
  for (const TCase& c : cases) {
    TOutputShaper shaper(c.db, 0);
    EXPECT_FALSE(shaper.Identity());
    int16_t s[2] = {c.in, c.in};
    shaper.ApplyS16(s, 1, 0, 2);
    EXPECT_EQ(s[0], c.out) << c.db << " dB on " << c.in;
    EXPECT_EQ(shaper.Clipped(), c.clipped ? 2u : 0u) << c.db << " dB on " << c.in;
  }
  // 8-bit samples clip at 0 and 255.
  TOutputShaper loud(12, 0);
  uint8_t bytes[] = {128, 130, 250, 5};
  loud.Apply(bytes, 4, 0, false, 1);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1], 136);
  EXPECT_EQ(bytes[2], 255);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(loud.Clipped(), 2u);
  EXPECT_TRUE(TOutputShaper(0, 0).Identity());
}

TEST(TOutputShaper, AFadeFromTheNextFrameLeavesASoonerOneAlone) {
  int16_t s[8];
  std::fill_n(s, 8, int16_t{1000});
  TOutputShaper shaper(0, 0);
  shaper.FadeOutFromNext(4);
  EXPECT_FALSE(shaper.Identity());
  shaper.ApplyS16(s, 8, 100, 1);
  EXPECT_EQ(shaper.FadeEnd(), 104u);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[7], 0);
  EXPECT_GT(s[0], s[1]);
  shaper.FadeOutFromNext(50);  // ends later than the fade under way: ignored
  shaper.ApplyS16(s, 1, 108, 1);
  EXPECT_EQ(shaper.FadeEnd(), 104u);
}

TEST(TLongWave, ShapedFileFadesAndClipsAcrossSeams) {
  TRecordingOutput output;
  TZTone t;
  t.SetFrequency(1000);
  t.SetDuration(10);  // 960 frames, a loop of whole periods
  ASSERT_TRUE(t.Prepare());
  TPcmLayout layout;
  const uint64_t frames = 48000;
  ASSERT_TRUE(LongWaveLayout(t, frames, layout));
  TOutputShaper shaper(6, 4800);
  shaper.SetFadeOut(frames, 9600);
  const std::vector<uint8_t> file = Collect([&](const TWaveSink& s) { return WriteLongWave(t, layout, &shaper, s); });
  ASSERT_EQ(file.size(), 44 + 2 * frames);
  const uint8_t* image = t.GetDataBuffer() + 44;
  int64_t clipped = 0;
  for (uint64_t k = 0; k < frames; ++k) {
    const double in = Le16s(image + 2 * (k % 960));
    double factor = std::pow(10.0, 6.0 / 20);
    if (k < 4800) factor *= 0.5 - 0.5 * std::cos(M_PI * k / 4800);
    if (frames - 1 - k < 9600) factor *= 0.5 - 0.5 * std::cos(M_PI * (frames - 1 - k) / 9600);
    double want = std::round(in * factor);
    if (want > 32767 || want < -32768) ++clipped, want = std::clamp(want, -32768.0, 32767.0);
    ASSERT_EQ(Le16s(&file[44 + 2 * k]), want) << "frame " << k;
  }
  EXPECT_EQ(Le16s(&file[file.size() - 2]), 0);
  EXPECT_GT(clipped, 0);
  EXPECT_EQ(shaper.Clipped(), static_cast<uint64_t>(clipped));
}

namespace {

// A tone with the settings a case gives.
struct TJoinCase {
  const char* name;
  int frequency;
  int duration;
  bool stereo;
  float beat;
  TTGWave waveform;
  TTGQuality quality;
  int joining;     // JoiningDuration
  bool smooth;     // JoinStep(...).Smooth() at `duration`
};

void Configure(TZTone& tone, const TJoinCase& c) {
  tone.SetFrequency(c.frequency);
  tone.SetDuration(c.duration);
  tone.SetStereo(c.stereo);
  tone.SetBeatFrequency(c.beat);
  tone.SetWaveform(c.waveform);
  tone.SetQuality(c.quality);
}

}  // namespace

// Whether an image meets its own start smoothly, measured on its samples, and the
// shortest length at which it would; at that length it does.
TEST(TJoin, ImagesOfWholeCyclesJoinSmoothly) {
  const TJoinCase cases[] = {
      // 197 and 203 Hz complete 19.7 and 20.3 cycles in 100 ms: a large step.
      {"beat 6 in 100 ms", 200, 100, true, 6, tgSine, tgHiQ, 1000, false},
      {"beat 6 in 1 s", 200, 1000, true, 6, tgSine, tgHiQ, 1000, true},
      {"beat 5: 197.5 and 202.5 Hz", 200, 100, true, 5, tgSine, tgHiQ, 400, false},
      {"440 Hz in 100 ms", 440, 100, false, 0, tgSine, tgHiQ, 25, true},
      // 127 ms are 5600 frames (the image's length is cut to whole frames): 56 cycles.
      {"441 Hz at 44100 a second", 441, 100, false, 0, tgSine, tgLoQ, 127, false},
      // A square's or a sawtooth's own jump is as large as any step at its join.
      {"a square cut mid-cycle", 441, 100, false, 0, tgSquare, tgLoQ, 127, true},
      {"a sawtooth of 250 Hz, every 4 ms", 250, 100, false, 0, tgSawtooth, tgHiQ, 12, true},
      {"a triangle of 333 Hz", 333, 100, false, 0, tgTriangle, tgHiQ, 1000, false},
      {"white noise", 440, 100, false, 0, tgNoise, tgHiQ, 10, true},
      {"brown noise", 440, 100, false, 0, tgBrownNoise, tgHiQ, 10, true},
      // 199.815 and 200.185 Hz come within a twentieth of a sample of whole cycles.
      {"beat 0.37", 200, 100, true, 0.37f, tgSine, tgHiQ, 5405, false},
      // 0.005 Hz off whole hertz: 10 ms are 2 cycles but for 0.024 samples.
      {"beat 0.01", 200, 100, true, 0.01f, tgSine, tgHiQ, 10, true},
  };
  for (const TJoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TZTone tone;
    Configure(tone, c);
    EXPECT_EQ(JoiningDuration(tone), c.joining);
    ASSERT_TRUE(tone.Prepare());
    const TJoinStep step = JoinStep(tone);
    EXPECT_EQ(step.Smooth(), c.smooth) << step.Join << " against " << step.Largest;
    if (c.joining == 0) continue;
    tone.SetDuration(c.joining);
    ASSERT_TRUE(tone.Prepare());
    const TJoinStep joined = JoinStep(tone);
    EXPECT_TRUE(joined.Smooth()) << joined.Join << " against " << joined.Largest;
  }
}

TEST(TJoin, TheStepIsMeasuredInEitherChannelAsAShareOfFullScale) {
  TZTone tone;
  EXPECT_EQ(JoinStep(tone).Join, 0) << "no image";
  tone.SetFrequency(200);
  tone.SetStereo(true);
  tone.SetBeatFrequency(6);
  ASSERT_TRUE(tone.Prepare());
  const TJoinStep step = JoinStep(tone);
  // The left channel ends 0.7 of a cycle in, near its trough; the first sample is 0.
  EXPECT_GT(step.Join, 0.8);
  EXPECT_LT(step.Join, 1.0);
  EXPECT_NEAR(step.Largest, 2 * M_PI * 203 / 96000, 0.001);
  // Partials that do not complete whole cycles count too.
  TZTone withPartials;
  withPartials.SetFrequency(1000);
  withPartials.SetResolution(tg8Bit);
  EXPECT_EQ(JoiningDuration(withPartials), 10);
  withPartials.SetAMParameter(0, 30, 1.25f, tgSine);   // 1250 Hz: every 4 ms
  EXPECT_EQ(JoiningDuration(withPartials), 12);
  withPartials.SetAMParameter(1, 30, 1.001f, tgSine);   // 1001 Hz: every second
  EXPECT_EQ(JoiningDuration(withPartials), 1000);
  ASSERT_TRUE(withPartials.Prepare());
  EXPECT_FALSE(JoinStep(withPartials).Smooth());
  withPartials.SetDuration(1000);
  ASSERT_TRUE(withPartials.Prepare());
  EXPECT_TRUE(JoinStep(withPartials).Smooth());
  // With a beat, partials follow each side without being cut to whole hertz: 61.7
  // times 199.815 and 200.185 Hz complete together at no length.
  TZTone never;
  never.SetFrequency(200);
  never.SetStereo(true);
  never.SetBeatFrequency(0.37f);
  never.SetAMParameter(0, 20, 61.7f, tgSine);
  EXPECT_EQ(JoiningDuration(never), 0);
  ASSERT_TRUE(never.Prepare());
  EXPECT_FALSE(JoinStep(never).Smooth());
}
