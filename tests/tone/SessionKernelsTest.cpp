// The session engine held to fixed bytes: each vector build of its sample loops
// against the plain reference beside it, renders at every vector level against
// hashes of the bytes the engine has always made, and a tone layer's samples against
// the image Prepare builds.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "NoiseGenerator.h"
#include "PcmWriter.h"
#include "RecordingOutput.h"
#include "SessionControls.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "SessionNoise.h"
#include "SessionOscillators.h"
#include "VectorLevel.h"
#include "ZTone.h"

namespace {

// The vector levels this processor runs, the reference below them included.
std::vector<TVectorLevel> Levels() {
  // The list climbs from vlScalar without gaps, so the reference is its first entry. Two tests
  // lean on that order: one stores the scalar result on its first pass, the other uses a position
  // in the list as a build number.
  std::vector<TVectorLevel> levels;
  for (int level = vlScalar; level <= VectorLevel(); ++level) levels.push_back(static_cast<TVectorLevel>(level));
  return levels;
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  // Each byte is xored in before the multiply, the order that makes this the 1a form. The product
  // wraps modulo 2^64, which is defined for unsigned arithmetic. No bytes at all gives the
  // starting constant back.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first, since memcmp reads a's length from both buffers. Comparing bytes is
  // stricter than comparing floats: 0.0 and -0.0 differ here, while two NaNs with the same bits
  // match.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// --- Each build of a loop against its reference.

// A loop's builds over one block of inputs: what it writes, and what it returns.
struct TKernelRun {
  std::vector<float> Out;
  // Stays empty for a loop that yields only samples. Two empty vectors are equal, so the one
  // comparison at the end of the test serves every loop.
  std::vector<uint8_t> Flags;
};
using TKernel = std::function<TKernelRun(int build)>;  // build: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512

// One set is shared by every build and never written. A loop that adds to its output gets a copy
// of A, B or C in its own TKernelRun, so each build starts from identical contents.
struct TKernelInputs {
  TControlValues Values, Duty;
  TStretches Stretches;
  std::vector<float> A, B, C;
  bool Skip[kControls];
};

// Frequencies that glide and jump, a pulse across its edges, levels and noise-like
// samples; a few stretches skipped.
TKernelInputs Inputs(uint32_t seed) {
  // The fixed seed feeds every array from one sequence, so adding or moving a draw changes all the
  // values after it. The comparison still holds, because the reference is run on the same inputs.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  TKernelInputs in;
  TControlValues hz;
  for (size_t i = 0; i <= kControls; ++i) {
    // The first half takes unrelated values between 40 and 940 Hz, so neighbouring controls jump.
    // The second half climbs by 0.01 Hz a control, a slow glide. Index kControls is filled too:
    // there is one more value than there are stretches.
    hz[i] = i < kControls / 2 ? 40 + 900 * unit(random) : 7.5 + 0.01 * static_cast<double>(i);
    // Runs from -0.5 to 1.5, so the ramps also pass through negative levels and levels above 1.
    in.Values[i] = unit(random) * 2 - 0.5;
    in.Duty[i] = 0.1 + 0.8 * unit(random);
  }
  // Reads the whole of hz, so it must follow the loop that fills it.
  FillStretches(hz, unit(random), 44100, in.Stretches);
  for (std::vector<float>* v : {&in.A, &in.B, &in.C}) {
    v->resize(kSessionBlockFrames);
    for (float& x : *v) x = static_cast<float>(unit(random) * 2 - 1);
  }
  // Skips stretches 3, 10, 17 and so on. Each skipped one stands alone between played ones, so a
  // build that carries state from stretch to stretch has to get past the gap correctly.
  for (size_t s = 0; s < kControls; ++s) in.Skip[s] = s % 7 == 3;
  return in;
}

// F is deduced from all four arguments, so the builds of a loop must share one exact signature or
// this does not compile. Only the chosen pointer is called, which matters because the processor
// may not run the others. `build` is an index from 0 to 3 and is not checked.
template <class F>
F Build(int build, F scalar, F sse2, F avx2, F avx512) {
  const F builds[] = {scalar, sse2, avx2, avx512};
  return builds[build];
}

TEST(SessionKernelsTest, EveryVectorBuildMatchesThePlainReferenceBitForBit) {
  const std::vector<TVectorLevel> levels = Levels();
  // With one level the comparison loop, which starts at 1, would run no pass and the test would
  // succeed having compared nothing. The skip makes that visible.
  if (levels.size() < 2) GTEST_SKIP() << "only the reference builds here: nothing to compare it with";
  const TKernelInputs in = Inputs(7);
  struct TCase {
    const char* name;
    TKernel run;
  };
  const TCase cases[] = {
      {"AddSine",
       [&](int b) {
         // The output starts as a copy of C, so a build that overwrites instead of adding is
         // caught. The second call adds B on top with some stretches skipped, which covers both
         // the null and the given skip list.
         TKernelRun r{in.C, {}};
         Build(b, AddSine_Scalar, AddSine_Sse2, AddSine_Avx2, AddSine_Avx512)(in.Stretches, in.A.data(), r.Out.data(), nullptr);
         Build(b, AddSine_Scalar, AddSine_Sse2, AddSine_Avx2, AddSine_Avx512)(in.Stretches, in.B.data(), r.Out.data(), in.Skip);
         return r;
       }},
      {"PulseEnvelope",
       [&](int b) {
         TKernelRun r{in.A, std::vector<uint8_t>(kControls + 1)};
         bool off[kControls];
         // The loop's return value goes in the extra last place, after the kControls flags copied
         // from `off`, so one vector comparison covers both.
         r.Flags[kControls] = Build(b, PulseEnvelope_Scalar, PulseEnvelope_Sse2, PulseEnvelope_Avx2, PulseEnvelope_Avx512)(
             in.Duty, in.Stretches, r.Out.data(), off);
         for (size_t s = 0; s < kControls; ++s) r.Flags[s] = off[s];
         return r;
       }},
      {"Ramp",
       [&](int b) {
         TKernelRun r{std::vector<float>(kSessionBlockFrames), {}};
         Build(b, Ramp_Scalar, Ramp_Sse2, Ramp_Avx2, Ramp_Avx512)(in.Values, 0.7f, r.Out.data());
         return r;
       }},
      {"AddRamped",
       [&](int b) {
         TKernelRun r{in.C, {}};
         // Both destinations live in one vector, C first and then B. Their pointers are taken only
         // after this insert, which may move the storage.
         r.Out.insert(r.Out.end(), in.B.begin(), in.B.end());
         Build(b, AddRamped_Scalar, AddRamped_Sse2, AddRamped_Avx2, AddRamped_Avx512)(in.Values, in.A.data(), in.B.data(),
                                                                                      r.Out.data(), r.Out.data() + kSessionBlockFrames);
         return r;
       }},
      {"Interleave",
       [&](int b) {
         TKernelRun r{std::vector<float>(2 * kSessionBlockFrames), {}};
         Build(b, Interleave_Scalar, Interleave_Sse2, Interleave_Avx2, Interleave_Avx512)(in.A.data(), in.B.data(), in.C.data(),
                                                                                          0.8f, r.Out.data());
         return r;
       }},
  };
  for (const TCase& c : cases) {
    const TKernelRun reference = c.run(0);
    // b names the build and also indexes `levels`, so Build must list its functions in the order
    // of the levels.
    for (size_t b = 1; b < levels.size(); ++b) {
      const TKernelRun run = c.run(static_cast<int>(b));
      EXPECT_TRUE(SameBits(run.Out, reference.Out)) << c.name << " at vector level " << levels[b];
      EXPECT_EQ(run.Flags, reference.Flags) << c.name << " at vector level " << levels[b];
    }
  }
}

// Each colour's noise, a segment's join and a seek included, at every level against
// the reference's plain arrays.
TEST(SessionKernelsTest, NoiseOfEveryColourIsTheSameAtEveryLevel) {
  const std::vector<TVectorLevel> levels = Levels();
  if (levels.size() < 2) GTEST_SKIP() << "only the reference builds here: nothing to compare it with";
  const uint32_t rate = 44100;
  const uint64_t starts[] = {0, 16 * rate + 40, 5 * rate};  // the last a seek back
  for (TNoiseColour colour : {ncWhite, ncPink, ncBrown}) {
    std::vector<float> reference;
    for (TVectorLevel level : levels) {
      // The limit is set before the stream is constructed, so setup and rendering both run at this
      // level. The call returns the previous limit, which is put back before the results are
      // compared.
      const TVectorLevel before = LimitVectorLevel(level);
      TNoiseStream stream(colour, rate, 99);
      std::vector<float> out;
      // One stream serves all three starts, so whatever it keeps from one block is still there for
      // the next. The second start is frame 705640, far past the first block, and the third goes
      // back to frame 220500.
      for (uint64_t start : starts) {
        std::vector<float> left(kSessionBlockFrames), right(kSessionBlockFrames);
        stream.Render(start, kSessionBlockFrames, left.data(), right.data());
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
      }
      LimitVectorLevel(before);
      if (level == vlScalar) {
        reference = out;
      } else {
        EXPECT_TRUE(SameBits(out, reference)) << NoiseColourName(colour) << " at vector level " << level;
      }
    }
  }
}

// --- Whole renders against the bytes the engine has always made.

// Beats, a pulse, pink noise, glides, a step and both fades.
const char kGoldenSession[] =
    "length 12\n"
    "rate 44100\n"
    "fade-in 1.5\n"
    "fade-out 2\n"
    "layer beat binaural carrier 210 beat 8 level -14\n"
    "layer pulse isochronic carrier 160 pulse 9 level -22 duty 0.45\n"
    "layer bed noise colour pink level -28\n"
    "at 5 beat.beat 4 pulse.pulse 6 bed.level -22\n"
    "at 8.5 beat.carrier 190 step pulse.duty 0.6\n";

// The whole WAVE file `ztone session render` writes of the session in `format`.
std::vector<uint8_t> RenderFile(const TSession& session, TSampleFormat format) {
  TSessionEngine engine(session);
  std::string error;
  // Prepare comes before the rate and the length are read into the layout and before the first
  // Render. A failure is reported but does not stop the function.
  EXPECT_TRUE(engine.Prepare(error)) << error;
  TPcmLayout layout;
  layout.Rate = engine.Rate();
  layout.Format = format;
  layout.Frames = engine.Frames();
  // Every file gets a new encoder, so nothing left from an earlier render can reach the bytes
  // being hashed.
  TPcmEncoder encoder(format, 2, true);
  std::vector<uint8_t> file;
  // The engine takes the position before the frame count, the reverse of the order in which the
  // writer passes them.
  const TPcmSource source = [&engine](float* samples, size_t frames, uint64_t at) {
    engine.Render(samples, at, frames);
    return true;
  };
  const TPcmSink sink = [&file](const uint8_t* data, size_t size) {
    file.insert(file.end(), data, data + size);
    return true;
  };
  EXPECT_TRUE(WritePcmFile(layout, 0, source, encoder, sink));
  return file;
}

TEST(SessionGoldenTest, RendersAreTheSameBytesAtEveryVectorLevel) {
  TSession session;
  const TSessionProblems problems = ParseSession(kGoldenSession, "golden.zsession", session);
  ASSERT_TRUE(problems.Ok()) << problems.Messages[0];
  struct TCase {
    TSampleFormat format;
    uint64_t hash;  // FNV-1a 64 of the file
  };
  // One hash per format serves all levels, header included. At 12 seconds and 44100 Hz there are
  // 529200 frames, so the samples alone are 2116800 bytes as Pcm16 and 4233600 as Float32.
  const TCase cases[] = {
      {TSampleFormat::Pcm16, 0x12DC20F60C01EA64ull},    // dithered
      {TSampleFormat::Float32, 0x2D0E50E2FE72B1EAull},
  };
  for (TVectorLevel level : Levels()) {
    const TVectorLevel before = LimitVectorLevel(level);
    for (const TCase& c : cases) {
      const std::vector<uint8_t> file = RenderFile(session, c.format);
      EXPECT_EQ(Fnv1a64(file), c.hash) << "vector level " << level << ", " << BytesPerSample(c.format) << " bytes a sample";
    }
    LimitVectorLevel(before);
  }
}

// --- A tone layer's samples.

// The samples of the image Prepare builds, read from the image: the reference.
std::vector<float> ImageSamples(TZTone& tone) {
  EXPECT_TRUE(tone.Prepare());
  const uint8_t* data = tone.GetDataBuffer() + sizeof(TWaveHeader);
  const bool sixteen = tone.Resolution() == tg16Bit;
  const size_t channels = tone.Stereo() ? 2 : 1, bytes = sixteen ? 2 : 1;
  // What remains after the header and the 32 trailing bytes is divided down, so a frame that is
  // not whole is left out.
  const size_t frames = (static_cast<size_t>(tone.DataSize()) - sizeof(TWaveHeader) - 32) / (bytes * channels);
  std::vector<float> samples(2 * frames);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < 2; ++c) {
      // A mono image gives the same sample to both output channels. For 16-bit stereo, frame 3 on
      // the right is at byte (3 * 2 + 1) * 2 = 14; for 16-bit mono, frame 3 is at byte 6 for both.
      const uint8_t* p = data + (f * channels + (channels == 2 ? c : 0)) * bytes;
      // The low byte comes first, and the cast to int16_t restores the sign: bytes 00 80 become
      // -32768, hence -1.0. Eight-bit samples are unsigned around 128, so 0 gives -1.0 and 255
      // gives 0.9921875.
      samples[2 * f + c] = sixteen ? static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) / 32768.0f
                                   : (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    }
  return samples;
}

TEST(SessionKernelsTest, ToneSamplesAreThoseOfTheImagePrepareBuilds) {
  struct TCase {
    const char* what;
    std::function<void(TZTone&)> set;
  };
  const TCase cases[] = {
      {"the defaults", [](TZTone&) {}},
      {"8-bit stereo at 44100 with partials",
       [](TZTone& t) {
         t.SetResolution(tg8Bit);
         t.SetStereo(true);
         t.SetQuality(tgLoQ);
         t.SetAMParameter(2, 30, 1.5f, tgTriangle);
       }},
      {"a binaural beat", [](TZTone& t) { t.SetStereo(true); t.SetBeatFrequency(7.5f); }},
      // 1323 data bytes: the last frame lies half in the image's trailing bytes.
      {"an odd number of data bytes",
       [](TZTone& t) {
         t.SetQuality(tgLoQ);
         t.SetDuration(15);
       }},
      {"noise, pink noise and a square",
       [](TZTone& t) {
         t.SetWaveform(tgSquare);
         t.SetAMParameter(0, 20, 1.0f, tgNoise);
         t.SetAMParameter(1, 20, 2.0f, tgPinkNoise);
         t.SetDuration(300);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TZTone tone;
    c.set(tone);
    // Fixes the generator before the noise cases draw from it. ToneSamples must leave it at this
    // value, so the image built afterwards starts from the same state and its noise can match.
    SetNoiseState(12345);
    TRecordingOutput output;
    std::vector<float> samples;
    ASSERT_TRUE(ToneSamples(tone, samples));
    // Checked before ImageSamples runs, so calls made by that function's Prepare are not counted
    // here.
    EXPECT_TRUE(output.calls.empty()) << "the output is not asked anything";
    EXPECT_EQ(NoiseState(), 12345u) << "the process's generator is left where it was";
    EXPECT_TRUE(SameBits(samples, ImageSamples(tone)));
  }
}

}  // namespace
