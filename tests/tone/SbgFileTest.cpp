// SBaGen programmes read as sessions: each construct in a small programme, with what
// the manual says it must sound like, measured from renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cctype>
#include <tuple>
#include <numbers>
#include <string>
#include <vector>

#include "SbgFile.h"
#include "SessionEngine.h"
#include "SessionFile.h"

namespace {

// Small programmes are parsed into sessions, rendered by the engine to interleaved stereo floats,
// and measured for pitch, amplitude or RMS one ear at a time. Where sound is not the point, the
// tests read the translated text, the parsed lengths and bells, or the first problem message. The
// helpers report a failed parse without stopping, so the failure appears beside the measurements
// that follow it. The last part builds very large programmes in code and expects each to be
// refused with a message that names a line.
constexpr double kPi = std::numbers::pi;

// EXPECT rather than ASSERT, because an ASSERT can't return from a function that yields a value.
// Messages is indexed only when there is a problem, since it may hold nothing otherwise.
TSession Read(const std::string& programme, const TSbgOptions& options = {}) {
  TSession session;
  const TSessionProblems problems = ParseSbg(programme, "t.sbg", options, session);
  EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages[0]) << "\n" << programme;
  return session;
}

// Stops at the text form, which ParseSession can read back, so a test can look for exact layer and
// bell lines without rendering.
std::string Text(const std::string& programme) {
  TSbgTranslation t;
  const TSessionProblems problems = TranslateSbg(programme, "t.sbg", {}, t);
  EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages[0]);
  return t.Text;
}

// The stereo frames from `from` seconds for `seconds`.
std::vector<float> Render(const TSession& session, double from, double seconds) {
  TSessionEngine engine(session);
  std::string error;
  EXPECT_TRUE(engine.Prepare(error)) << error;
  const uint64_t first = static_cast<uint64_t>(from * session.Rate);
  // Cuts the span at the session's end, so the result may be shorter than asked. `from` has to lie
  // within the session, because the subtraction is unsigned and would wrap.
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(seconds * session.Rate), engine.Frames() - first);
  std::vector<float> out(static_cast<size_t>(count) * 2);
  // `done` counts frames, while the buffer holds two floats a frame, hence 2 * done. At 48000 Hz,
  // 2 s are 96000 frames: 23 blocks of 4096 and a last one of 1792.
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4096, count - done));
    engine.Render(out.data() + 2 * done, first + done, n);
    done += n;
  }
  return out;
}

// Picks one channel out of the interleaved frames: 0 is left, 1 is right.
std::vector<double> Ear(const std::vector<float>& frames, int ear) {
  std::vector<double> x(frames.size() / 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = frames[2 * i + ear];
  return x;
}

// The amplitude of the component at `hz` (Goertzel over the whole of x, Hann-free:
// the spans below hold whole numbers of cycles).
double Amplitude(const std::vector<double>& x, double hz, double rate) {
  // A sine of amplitude A over N samples sums to a magnitude of A·N/2, so 2/N brings back A. In a
  // span without whole cycles, other tones would leak into the result.
  std::complex<double> sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += x[i] * std::polar(1.0, -2 * kPi * hz * static_cast<double>(i) / rate);
  return 2 * std::abs(sum) / static_cast<double>(x.size());
}

// The frequency by upward zero crossings.
double Frequency(const std::vector<double>& x, double rate) {
  double firstCross = -1, lastCross = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      // A straight line between the two samples places the crossing between them. With -0.01 at i
      // - 1 and 0.03 at i it falls at i - 0.75. Without this the result would be only as fine as
      // one sample at each end.
      const double t = (static_cast<double>(i) - x[i] / (x[i] - x[i - 1])) / rate;
      if (firstCross < 0) firstCross = t;
      lastCross = t;
      ++crossings;
    }
  // n crossings enclose n - 1 cycles. Fewer than two give no period to measure, and the result is
  // 0.
  return crossings > 1 ? (crossings - 1) / (lastCross - firstCross) : 0;
}

double Rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(SbgFile, PlusPutsTheHigherToneInTheLeftEar) {
  struct TCase {
    const char* tone;
    double left, right;
  };
  // The number after the sign is the whole difference between the ears, half to each side: 180+10
  // is 180 + 5 on the left and 180 - 5 on the right.
  const TCase cases[] = {{"180+10/20", 185, 175}, {"180-10/20", 175, 185}, {"300/20", 300, 300}};
  for (const TCase& c : cases) {
    // The second time line is needed: a programme with NOW alone is refused, as the session ends
    // at its last line. Here that gives one minute of the same tone-set.
    const TSession s = Read(std::string("a: ") + c.tone + "\nNOW a\n+0:01:00 a\n");
    const std::vector<float> f = Render(s, 10, 2);
    EXPECT_NEAR(Frequency(Ear(f, 0), s.Rate), c.left, 0.05) << c.tone;
    EXPECT_NEAR(Frequency(Ear(f, 1), s.Rate), c.right, 0.05) << c.tone;
    // /20 is a peak of 20 % of full scale in each ear.
    EXPECT_NEAR(Amplitude(Ear(f, 0), c.left, s.Rate), 0.20, 0.002) << c.tone;
  }
}

TEST(SbgFile, MonauralAndIsochronicTonesAreTheSameInBothEars) {
  const TSession s = Read("m: 200M10/40\ni: 300@10/30\nNOW m\n+0:01:00 i\n+0:02:00 i\n");
  const std::vector<float> mono = Render(s, 5, 1);
  // Both tones in both ears, their peaks adding up to 40 %.
  for (int ear : {0, 1}) {
    EXPECT_NEAR(Amplitude(Ear(mono, ear), 195, s.Rate), 0.20, 0.002);
    EXPECT_NEAR(Amplitude(Ear(mono, ear), 205, s.Rate), 0.20, 0.002);
  }
  // The change-over at 1:00 is over by 1:30, when half of its sixty seconds has passed, so from 90
  // s only the isochronic tone sounds.
  const std::vector<float> iso = Render(s, 90, 1);
  EXPECT_EQ(Ear(iso, 0), Ear(iso, 1));
  // The largest sample is taken here instead of Amplitude, because pulsing spreads part of the
  // tone into sidebands and the line at 300 Hz alone would read below 0.30.
  double peak = 0;
  for (double v : Ear(iso, 0)) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.30, 0.003);
}

TEST(SbgFile, AFadeToSilenceIsAStraightLineInAmplitudeOverSixtySeconds) {
  // The change-over at 5:00 fades over the minute about it, 4:30 to 5:30.
  const TSession s = Read("a: 200/20\nNOW a\n+0:05 off\n+0:10 off\n");
  // `at` is in seconds from the start of the fade at 4:30 (270 s), and the amplitude is 0.2 · (1 -
  // at / 60): 15 s in, 0.2 · 0.75 = 0.15. A window centred on the moment averages the straight
  // line to its middle value.
  const struct {
    double at, amplitude;
  } cases[] = {{1, 0.2 * 59 / 60}, {15, 0.15}, {30, 0.10}, {45, 0.05}, {59.5, 0.2 * 0.5 / 60}};
  for (const auto& c : cases) {
    // One cycle of the 200 Hz tone about the moment.
    const std::vector<float> f = Render(s, 270 + c.at - 0.0025, 0.005);
    EXPECT_NEAR(Amplitude(Ear(f, 0), 200, s.Rate), c.amplitude, 0.002) << c.at;
  }
  EXPECT_NEAR(Amplitude(Ear(Render(s, 200, 1), 0), 200, s.Rate), 0.20, 0.001);
  // One second after the fade ends at 5:30. The line at +0:10 keeps the session going this far, so
  // there are frames to measure.
  EXPECT_LT(Amplitude(Ear(Render(s, 331, 1), 0), 200, s.Rate), 1e-6);
}

TEST(SbgFile, TonesThatCannotSlideCrossfadeAndCommonOnesKeepPlaying) {
  // 200 Hz gives way to 300 Hz over 4:30..5:30; the noise goes on, rising from 20 to 40.
  const TSession s = Read("a: pink/20 200/20\nb: pink/40 300/20\nNOW a\n+0:05 b\n+0:10 b\n");
  // 285 s is 15 s into the fade, a quarter of the way: the old tone is at 0.15 and the new one at
  // 0.05. The 0.1 s window holds 20 cycles of 200 Hz and 30 of 300 Hz, so neither tone disturbs
  // the other's reading; the wider tolerance leaves room for the noise.
  for (const auto& [at, old, young] : {std::tuple{285.0, 0.15, 0.05}, {300.0, 0.10, 0.10}, {315.0, 0.05, 0.15}}) {
    const std::vector<double> x = Ear(Render(s, at - 0.05, 0.1), 0);
    EXPECT_NEAR(Amplitude(x, 200, s.Rate), old, 0.01) << at;
    EXPECT_NEAR(Amplitude(x, 300, s.Rate), young, 0.01) << at;
  }
  // One noise layer throughout: its level glides, it does not fade out and in.
  int noises = 0;
  for (const TSessionLayer& layer : s.Layers) noises += layer.Kind == skNoise;
  EXPECT_EQ(noises, 1);
}

TEST(SbgFile, BothMarksEqualSlideTheFrequenciesInAStraightLine) {
  // 200+4 slides to 300+10 over the whole period with ->.
  const TSession s = Read("a: 200+4/20\nb: 300+10/20\nNOW == a ->\n+0:10 == b\n+0:11 b\n");
  // At 150 s of 600 a quarter of the slide is done: carrier 200 + 25, beat 4 + 1.5, so the left
  // ear has 225 + 2.75 Hz. Over a second centred on the moment, a straight slide averages to the
  // frequency at its middle.
  for (const auto& [at, carrier, beat] : {std::tuple{150.0, 225.0, 5.5}, {300.0, 250.0, 7.0}, {450.0, 275.0, 8.5}}) {
    const std::vector<float> f = Render(s, at - 0.5, 1);
    EXPECT_NEAR(Frequency(Ear(f, 0), s.Rate), carrier + beat / 2, 0.1) << at;
    EXPECT_NEAR(Frequency(Ear(f, 1), s.Rate), carrier - beat / 2, 0.1) << at;
  }
  // A slide stays a single layer whose settings glide; a crossfade would need one layer for each
  // tone.
  int beats = 0;
  for (const TSessionLayer& layer : s.Layers) beats += layer.Kind == skBinaural;
  EXPECT_EQ(beats, 1);
  // One mark not a slide: the tones crossfade instead.
  const TSession fade = Read("a: 200+4/20\nb: 300+10/20\nNOW =- a ->\n+0:10 == b\n+0:11 b\n");
  // With -> the crossfade also spans the whole ten minutes, so at 300 s both tones stand at half
  // of 0.20. In the left ear they are 200 + 2 and 300 + 5 Hz.
  const std::vector<double> mid = Ear(Render(fade, 299.5, 1), 0);
  EXPECT_NEAR(Amplitude(mid, 202, fade.Rate), 0.10, 0.005);
  EXPECT_NEAR(Amplitude(mid, 305, fade.Rate), 0.10, 0.005);
}

TEST(SbgFile, AmplitudesPastOneHundredAreScaledDownUnlessMinusN) {
  const TSession scaled = Read("a: 200/60 300/60\nNOW a\n+0:01:00 a\n");
  // 60 + 60 makes 120, so both are scaled by 100/120 and 0.6 becomes 0.5.
  const std::vector<double> x = Ear(Render(scaled, 10, 1), 0);
  EXPECT_NEAR(Amplitude(x, 200, scaled.Rate), 0.5, 0.002);
  EXPECT_NEAR(Amplitude(x, 300, scaled.Rate), 0.5, 0.002);
  const TSession kept = Read("-N\na: 200/60 300/30\nNOW a\n+0:01:00 a\n");
  EXPECT_NEAR(Amplitude(Ear(Render(kept, 10, 1), 0), 200, kept.Rate), 0.6, 0.002);
  // -V 50 halves the level: 0.6 becomes 0.3.
  const TSession volume = Read("-V 50\na: 200/60\nNOW a\n+0:01:00 a\n");
  EXPECT_NEAR(Amplitude(Ear(Render(volume, 10, 1), 0), 200, volume.Rate), 0.3, 0.002);
}

TEST(SbgFile, NoiseAtSixteenIsAboutMinusThirtyTwoDbfsInEveryColour) {
  for (const char* colour : {"pink", "white", "brown"}) {
    const TSession s = Read(std::string("a: ") + colour + "/16\nNOW a\n+0:01:00 a\n");
    // The level is the plain RMS against full scale, so -32 dB is an RMS of about 0.025. Twenty
    // seconds are taken because the RMS of random noise settles slowly, brown noise most of all.
    const double db = 20 * std::log10(Rms(Ear(Render(s, 10, 20), 0)));
    EXPECT_NEAR(db, -32.0, 0.5) << colour;
  }
}

TEST(SbgFile, SpinsWavesBellsAndTheMix) {
  const std::string text =
      Text("-w triangle\na: spin:300+4/20 bspin:200+2/10 wspin:100+1/10 bell+440/10 200+4/10 sawtooth:300@8/10\n"
           "NOW a\n+0:01:00 a\n");
  // /10 is 10 % of full scale, 20·log10(0.1) = -20 dB. The beat turns negative because a positive
  // beat in a session raises the right ear, while + here raises the left. -w sets the wave of the
  // tone without a prefix; sawtooth: overrides it for its own.
  for (const char* expected : {"spin colour pink width 300 rate 4", "spin colour brown width 200 rate 2",
                               "spin colour white width 100 rate 1", "bell 0:00 440 level -20",
                               "binaural carrier 200 beat -4 level -20 wave triangle",
                               "isochronic carrier 300 pulse 8 level -20 duty 0.403 wave sawtooth"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The bell sounds at the start of each period its tone-set is used in.
  const TSession bells = Read("b: bell+440/20\nNOW b\n+0:01 off\n+0:02 b\n+0:03 off\n");
  // ASSERT, because the second bell is indexed below. b is used from 0 s and again from 120 s,
  // with a minute off between.
  ASSERT_EQ(bells.Bells.size(), 2u);
  EXPECT_EQ(bells.Bells[1].Time, 120);
  EXPECT_NEAR(bells.Bells[1].Level, 20 * std::log10(0.2), 1e-3);
  // mix/A is the recording, looped, at 20·log10(A/100) dB; --mix wins over -m.
  TSbgTranslation t;
  ASSERT_TRUE(TranslateSbg("-m river.ogg\na: mix/50 200/10\nNOW a\n+0:01 a\n", "/x/t.sbg", {"/y/rain.flac", ""}, t).Ok());
  EXPECT_NE(t.Text.find("audio file /y/rain.flac level -6.0206 loop"), std::string::npos) << t.Text;
}

TEST(SbgFile, TimesOnTheClockAndFromNow) {
  struct TCase {
    const char* programme;
    double length;
  };
  // Lengths run from the first time line to the last. A clock time earlier than the one before it
  // is on the next day: 22:45 to 07:15 is 8.5 h. After NOW+00:10 the +00:30 still counts from NOW,
  // giving 30 minutes and not 40. -L sets the length itself, and -T starts partway in: 23:30 to
  // 07:00 is 7.5 h.
  const TCase cases[] = {
      {"a: 200/10\n22:45 a\n07:15 off\n", 8.5 * 3600},
      {"a: 200/10\n23:00 a\n+02:00 a\n01:30 off\n", 2.5 * 3600},
      {"a: 200/10\nNOW a\nNOW+00:10 a\n+00:30 off\n", 30 * 60},
      {"a: 200/10\nNOW+01:00 a\nNOW+01:00+00:10:30 off\n", 630},
      {"-L 0:20\na: 200/10\nNOW a\n+0:05 off\n", 20 * 60},
      {"-T 23:30\na: 200/10\n22:00 a\n07:00 off\n", 7.5 * 3600},
  };
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(Read(c.programme).Length, c.length) << c.programme;
}

TEST(SbgFile, BlocksExpandAtTheirCallersTimes) {
  // theta-bursts: on at +0, off at +5, on at +10, off at +15 minutes; called twice.
  const TSession s = Read(
      "t: bell+500/10\nbursts: {\n  +00:00 t\n  +00:05 off\n  +00:10 t\n  +00:15 off\n}\n"
      "two: {\n  +0:00 bursts\n  +1:00 bursts\n}\nNOW two\n");
  // The bell in t rings once at each start of t, so the bell times show where each call put its
  // lines: 0 and 600 s, then the same an hour later.
  std::vector<double> times;
  for (const TSessionBell& bell : s.Bells) times.push_back(bell.Time);
  EXPECT_EQ(times, (std::vector<double>{0, 600, 3600, 4200}));
  // The end is the last line of the second call, 3600 + 900 s, although that line only turns the
  // sound off.
  EXPECT_DOUBLE_EQ(s.Length, 3600 + 900);
}

TEST(SbgFile, ConvertedTextRendersTheSameBytes) {
  const std::string programme =
      "## Two steps\n-SE\na: pink/30 200+8/15\nb: brown/20 150+4/15 bell+300/5\nNOW a\n+0:02 == b ->\n+0:04 == a\n+0:05 off\n";
  const TSession direct = Read(programme);
  TSession converted;
  ASSERT_TRUE(ParseSession(Text(programme), "t.zsession", converted).Ok());
  EXPECT_EQ(converted.Title, "Two steps");
  // Exact equality over the whole session: the numbers written into the text have to read back
  // precisely enough that no sample changes.
  EXPECT_EQ(Render(direct, 0, direct.Length), Render(converted, 0, converted.Length));
}

TEST(SbgFile, RefusalsAndProblemsNameTheLine) {
  struct TCase {
    const char* programme;
    const char* message;
  };
  const TCase cases[] = {
      {"a: 200/10\nb: mixspin:500+8/50\nNOW a\n+0:01 a\n", "t.sbg:2: not supported: mixspin"},
      {"a: noise10/20\n", "t.sbg:1: not supported: noise10"},
      {"wave00: 0 5 10 5\n", "t.sbg:1: not supported: wave00"},
      {"a: wave00:200+4/50\n", "t.sbg:1: not supported: wave00"},
      {"a: custom01:400@2/20\n", "t.sbg:1: not supported: custom01"},
      {"a: triangle:mixpulse:8/50\n", "t.sbg:1: not supported: mixpulse"},
      {"-p drop 00ds+\n", "t.sbg:1: not supported: -p"},
      {"-I s=0.05\n", "t.sbg:1: not supported: -I s=0.05"},
      {"a: 200/10\nNOW b\n", "t.sbg:2: no tone-set or block named 'b'"},
      {"a: 200/10\nNOW a\n+0:10 a\n+0:05 a\n", "t.sbg:4: time lines come in order: this one is not after line 3's"},
      {"a: 200/10\nNOW a\n12:00 a\n", "t.sbg:3: a programme runs from NOW or on the clock, not both"},
      {"a: 200/10\nNOW a\n", "t.sbg:2: the session ends at the last time line"},
      {"a: 200+4\n", "t.sbg:1: a tone ends in /AMPLITUDE"},
      {"a: 10+4/10\n", "t.sbg:1: a carrier is 20..20000 Hz"},
      {"a: mix/50\n", "t.sbg:1: mix/A plays the recording of -m FILE"},
      {"-r 8000\n", "t.sbg:1: -r must be 44100, 48000 or 96000"},
      {"-N\na: 200/150\n", "t.sbg:2: an amplitude past 100"},
      {"a: 200/10\nNOW <x a\n", "t.sbg:2: a fade mark is two characters"},
      {"b: {\n  12:00 a\n}\n", "t.sbg:2: the times in a block are relative"},
      {"b: {\n  +0:00 a\n", "t.sbg:1: the block 'b' has no closing }"},
      {"-m nowhere.flac\na: mix/50\nNOW a\n+0:01 a\n", "t.sbg:1: "},
  };
  for (const TCase& c : cases) {
    TSession session;
    const TSessionProblems problems = ParseSbg(c.programme, "t.sbg", {}, session);
    ASSERT_FALSE(problems.Ok()) << c.programme;
    // rfind from position 0 can match only at the start, so each expected text is a prefix. The
    // last case uses this to fix the file and line while leaving the rest of the message open.
    EXPECT_EQ(problems.Messages[0].rfind(c.message, 0), 0u) << problems.Messages[0];
  }
}

// `count` time lines a second apart from NOW, alternating the tone-sets a and b.
std::string Seconds(int count) {
  // NOW counts as the first line, so the loop adds count - 1 more. For k = 3661 it writes +1:01:01
  // with b, as k is odd.
  std::string text = "NOW a\n";
  for (int k = 1; k < count; ++k) {
    char line[40];
    std::snprintf(line, sizeof line, "+%d:%02d:%02d %s\n", k / 3600, k / 60 % 60, k % 60, k % 2 ? "b" : "a");
    text += line;
  }
  return text;
}

// Blocks nested `levels` deep, each calling the one below `calls` times (the lowest
// holding `inner`), called once at NOW.
std::string Nested(int levels, int calls, const std::string& inner) {
  std::string text = "a: 200+4/10\nb0: {\n";
  text.append(inner).append("}\n");
  long span = 1;  // the seconds a call of the level below takes
  // The step grows with the level so that the calls don't overlap: with four calls, b1 calls b0 at
  // 0, 1, 2 and 3 s, and b2 calls b1 at 0, 4, 8 and 12 s. Blocks with nothing in them keep a step
  // of 1 s, or ten levels of ten calls would reach times far past a day and could be refused for
  // that instead.
  for (int level = 1; level < levels; ++level, span *= inner.empty() ? 1 : calls) {
    text.append("b").append(std::to_string(level)).append(": {\n");
    for (int k = 0; k < calls; ++k) {
      char line[40];
      const long at = k * span;
      std::snprintf(line, sizeof line, "  +%ld:%02ld:%02ld b%d\n", at / 3600, at / 60 % 60, at % 60, level - 1);
      text += line;
    }
    text += "}\n";
  }
  return text.append("NOW b").append(std::to_string(levels - 1)).append("\n");
}

TEST(SbgFile, WhatAProgrammeMayAskForIsBounded) {
  std::string sets, tones16 = "a:", quieter = "b:", crowd;
  for (int k = 0; k <= 2000; ++k) sets.append("s").append(std::to_string(k)).append(": 200/1\n");
  for (int k = 0; k < 16; ++k) {
    tones16.append(" ").append(std::to_string(200 + k)).append("/5");
    quieter.append(" ").append(std::to_string(200 + k)).append("/1");
  }
  // Five kinds of sixteen tones, each fading in while the last fades out.
  const char* const kinds[][2] = {{" ", "/5"}, {" square:", "/5"}, {" triangle:", "/5"}, {" sawtooth:", "/5"}, {" ", "M4/5"}};
  // The sets share the frequencies 300 to 315, so it is the differing kind that keeps a tone from
  // simply playing on into the next set.
  for (int set = 0; set < 5; ++set) {
    crowd.append("c").append(std::to_string(set)).append(":");
    for (int k = 0; k < 16; ++k) crowd.append(kinds[set][0]).append(std::to_string(300 + k)).append(kinds[set][1]);
    crowd.append("\n");
  }
  crowd += "NOW c0\n+0:01 c1\n+0:02 c2\n+0:03 c3\n+0:04 c4\n+0:05 c0\n";
  std::string farAhead = "a: 200/10\n12:00";
  for (int k = 0; k < 10000; ++k) farAhead += "+9999:00";
  farAhead += " a\n";
  for (int k = 0; k < 5000; ++k) farAhead += k % 2 ? "13:00 a\n" : "14:00 a\n";
  struct TCase {
    std::string programme;
    std::string message;
  };
  const TCase cases[] = {
      {"a: 200/10\nloop: {\n  +0:00 a\n  +0:01 loop\n}\nNOW loop\n", "t.sbg:4: a block may not call itself: 'loop' calls 'loop'"},
      {"a: 200/10\np: {\n  +0:00 q\n}\nq: {\n  +0:01 p\n}\nNOW p\n", "t.sbg:6: a block may not call itself: 'p' calls 'q' calls 'p'"},
      {Nested(17, 1, "  +0:00 a\n"), "t.sbg:6: blocks are nested at most 16 deep"},
      // 4^8 lines, and 10^10 calls of an empty block.
      {Nested(9, 4, "  +0:00 a\n"), "more than 10000 time lines"},
      {Nested(11, 10, ""), "more than 10000 time lines"},
      {"a: 200/10\nb: 300/10\n" + Seconds(10001), "t.sbg:10003: more than 10000 time lines"},
      {sets, "t.sbg:2001: more than 2000 tone-sets and blocks"},
      {farAhead, "t.sbg:4: the programme lasts past 24:00:00"},
      {crowd, "more than 64 tones sounding at once"},
      // Sixteen tones of two levels, changing every second: 320,000 changes of level.
      {tones16 + "\n" + quieter + "\n" + Seconds(10000), "more than 100000 changes of settings"},
  };
  for (const TCase& c : cases) {
    TSession session;
    const TSessionProblems problems = ParseSbg(c.programme, "t.sbg", {}, session);
    // Only the start of the programme is printed, as some of these run to thousands of lines.
    ASSERT_FALSE(problems.Ok()) << c.programme.substr(0, 200);
    EXPECT_NE(problems.Messages[0].find(c.message), std::string::npos) << problems.Messages[0];
    EXPECT_EQ(problems.Messages[0].rfind("t.sbg:", 0), 0u) << problems.Messages[0];
    // Index 6 is the character just after "t.sbg:". The check makes sure a line number is given
    // even in the cases whose expected text leaves it out. The cast is needed because isdigit is
    // undefined for negative char values.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(problems.Messages[0][6]))) << problems.Messages[0];
  }
}

TEST(SbgFile, AGlideFromANearlySilentLevelIsCutIntoAHundredPiecesAtMost) {
  // 20·log10(1e-300) is -6000 dB: counted from -100 dB, the glide is a hundred pieces.
  const std::string text = Text("a: 200/100\nb: 200/0." + std::string(298, '0') + "1\nNOW a\n+0:01 b\n+0:02 b\n");
  // Each piece of the glide adds to the text, so counting line ends bounds the pieces: a hundred,
  // with some room for the other lines.
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 120) << text.substr(0, 400);
}

}  // namespace
