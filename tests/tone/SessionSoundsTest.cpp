// Sessions as the file promises them: steps that fill their 20 ms and never overshoot,
// glides to and from off in amplitude, noise bounded at its segments' joins, a worst
// case that bounds every render; and the sounds SBaGen users expect: either ear
// higher, band-limited carrier waves, spinning noise and bells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "SessionBells.h"
#include "SessionCurve.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "SessionFrames.h"
#include "SessionWaveforms.h"
#include "VectorLevel.h"

namespace {

constexpr double kPi = std::numbers::pi;

TSession Parse(const std::string& text) {
  TSession session;
  const TSessionProblems problems = ParseSession(text, "t.zsession", session);
  EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages[0]) << "\n" << text;
  return session;
}

std::vector<float> RenderAll(const TSession& session, uint64_t first = 0, uint64_t count = UINT64_MAX) {
  TSessionEngine engine(session);
  std::string error;
  EXPECT_TRUE(engine.Prepare(error)) << error;
  count = std::min(count, engine.Frames() - first);
  return Render(engine, first, static_cast<size_t>(count), 3000);
}

double Peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  double peak = 0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, static_cast<double>(std::abs(x[i])));
  return peak;
}

double LargestStep(const std::vector<float>& x, size_t from, size_t to) {
  double step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
    step = std::max(step, std::abs(static_cast<double>(x[i]) - x[i - 1]));
  return step;
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double Amplitude(double db) { return std::pow(10.0, db / 20); }

// The magnitude spectrum of `x` (a power of two long) under a four-term
// Blackman-Harris window, whose side lobes lie 92 dB down.
std::vector<double> Spectrum(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    a[i] = w * x[i];
  }
  Fft(a);
  std::vector<double> magnitude(n / 2);
  for (size_t i = 0; i < n / 2; ++i) magnitude[i] = std::abs(a[i]);
  return magnitude;
}

// --- Steps, glides to off, and the refusal of a keyframe inside a step.

struct TCurveCase {
  const char* what;
  const char* layers;  // after "length 10\n"
  const char* setting;
  double low, high;                 // the range the curve must keep
  std::vector<std::pair<double, double>> points;  // (time, value) it passes
};

TEST(SessionSoundsTest, AStepFillsItsTwentyMillisecondsAndTheNextGlideStartsAtItsEnd) {
  const double off = kSessionOffDb;
  const TCurveCase cases[] = {
      {"a level stepped off, then back within 21 ms",
       "layer a binaural carrier 1000 beat 0 level -1\nat 1 a.level off step\nat 1.021 a.level -1\n", "level", off, -1,
       {{1, -1}, {1.02, off}, {1.021, -1}, {5, -1}}},
      {"a carrier from 20 to 20000 Hz and back within 21 ms",
       "layer a binaural carrier 20 beat 0 level -1\nat 1 a.carrier 20000 step\nat 1.021 a.carrier 20 step\n", "carrier", 20,
       20000, {{1, 20}, {1.01, 10010}, {1.02, 20000}, {1.021, 20000}, {1.041, 20}}},
      {"a step, then a glide from its end",
       "layer a binaural carrier 200 beat 4 level -10\nat 2 a.beat 8 step\nat 6.02 a.beat 4\n", "beat", 4, 8,
       {{2, 4}, {2.02, 8}, {4.02, 6}, {6.02, 4}}},
  };
  for (const TCurveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TSession session = Parse(std::string("length 10\n") + c.layers);
    const TSessionCurve curve(*session.Find(0, c.setting));
    for (const auto& [t, v] : c.points) EXPECT_NEAR(curve.Value(t), v, 1e-6) << "at " << t;
    for (double t = 0.99; t < 1.1; t += 0.0001) {
      EXPECT_GE(curve.Value(t), c.low - 1e-9) << t;
      EXPECT_LE(curve.Value(t), c.high + 1e-9) << t;
    }
    // And the sound stays within the worst case check gives.
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error));
    const std::vector<float> frames = RenderAll(session, 0, 2 * 48000);
    EXPECT_LE(Peak(frames), engine.PeakBound() * (1 + 1e-6));
  }
}

TEST(SessionSoundsTest, AKeyframeInsideAStepIsRefusedNamingBothLines) {
  struct TCase {
    const char* text;
    const char* message;  // "" when accepted
  } const cases[] = {
      {"length 10\nlayer a binaural carrier 200 beat 4 level -1\nat 1 a.level off step\nat 1.019 a.level -1\n",
       "t.zsession:4: a.level at 0:01.019 falls inside the 20 ms step at 0:01 (line 3)"},
      {"length 10\nlayer a binaural carrier 200 beat 4 level -1\nat 1.01 a.carrier 300\nat 1 a.carrier 250 step\n",
       "t.zsession:3: a.carrier at 0:01.01 falls inside the 20 ms step at 0:01 (line 4)"},
      {"length 10\nlayer a noise colour pink level -20\nat 3 a.colour white\nat 3.005 a.colour brown\n",
       "t.zsession:4: a.colour at 0:03.005 falls inside the 20 ms step at 0:03 (line 3)"},
      {"length 10\nlayer a binaural carrier 200 beat 4 level -1\nat 1 a.level off step\nat 1.02 a.level -1\n", ""},
      {"length 10\nlayer a binaural carrier 200 beat 4 level -1\nat 1 a.level off step\nat 1.01 a.beat 3\n", ""},
  };
  for (const TCase& c : cases) {
    TSession session;
    const TSessionProblems problems = ParseSession(c.text, "t.zsession", session);
    if (!*c.message) {
      EXPECT_TRUE(problems.Ok()) << c.text << (problems.Ok() ? "" : problems.Messages[0]);
      continue;
    }
    ASSERT_EQ(problems.Messages.size(), 1u) << c.text;
    EXPECT_EQ(problems.Messages[0].find(c.message), 0u) << problems.Messages[0];
  }
}

TEST(SessionSoundsTest, GlidesToAndFromOffGoInAmplitudeAndBetweenLevelsInDb) {
  struct TCase {
    const char* keys;  // the level's keyframes after the layer line
    double start;      // the layer's level
    double at, expected;
  } const cases[] = {
      {"at 10:00 a.level off\n", -14, 300, 20 * std::log10(0.5 * Amplitude(-14))},
      {"at 10:00 a.level off\n", -14, 450, 20 * std::log10(0.25 * Amplitude(-14))},
      {"at 1:00 a.level off\nat 2:00 a.level -20\n", -6, 90, 20 * std::log10(0.5 * Amplitude(-20))},
      {"at 10:00 a.level -10\n", -30, 300, -20},  // between sounding levels: in dB
      {"at 1:00 a.level off step\n", -6, 60.01, 20 * std::log10(0.5 * Amplitude(-6))},  // a step too
  };
  for (const TCase& c : cases) {
    const TSession session =
        Parse("length 20:00\nlayer a binaural carrier 200 beat 0 level " + std::to_string(c.start) + "\n" + c.keys);
    EXPECT_NEAR(TSessionCurve(*session.Find(0, "level")).Value(c.at), c.expected, 1e-9) << c.keys;
  }
  // The sound follows: halfway through a 10-minute fade from -14 dB the sine's peak is
  // half -14 dB's.
  const TSession fade = Parse("length 10:00\nlayer a binaural carrier 200 beat 0 level -14\nat 10:00 a.level off\n");
  const std::vector<float> left = Channel(RenderAll(fade, 300 * 48000, 4800), 0);
  EXPECT_NEAR(Peak(left), 0.5 * Amplitude(-14), 1e-4);
}

TEST(SessionSoundsTest, FadeTimesTakeEveryTimeFormAndPaceNeedsNoHeaderLine) {
  const TSession fades = Parse("length 2:00:00\nfade-in 0:05\nfade-out 1:00:00.5\nlayer a noise colour pink level -20\n");
  EXPECT_EQ(fades.FadeIn, 5);
  EXPECT_EQ(fades.FadeOut, 3600.5);
  TSession bad;
  const TSessionProblems problems = ParseSession("length 60\nfade-in 1:75\n", "t.zsession", bad);
  ASSERT_FALSE(problems.Ok());
  EXPECT_NE(problems.Messages[0].find("t.zsession:2: fade-in: not a time"), std::string::npos) << problems.Messages[0];

  struct TCase {
    const char* keys;
    double at0, at30;
  } const cases[] = {
      {"at 10 pace 3\n", 3, 3},
      {"at 40 pace 8\nat 20 pace 4\n", 4, 6},  // the earliest, whatever its line
      {"at 0:00 pace 6\nat 60 pace 12\n", 6, 9},
  };
  for (const TCase& c : cases) {
    const TSession session = Parse(std::string("length 60\nlayer a noise colour pink level -20\n") + c.keys);
    ASSERT_TRUE(session.HasPace) << c.keys;
    const TSessionCurve pace(*session.Find(-1, "pace"));
    EXPECT_EQ(pace.Value(0), c.at0) << c.keys;
    EXPECT_NEAR(pace.Value(30), c.at30, 1e-9) << c.keys;
  }
}

// Random sessions of every kind, glides, steps, waves, bells: no sample of any goes
// past the worst case `check` gives.
TEST(SessionSoundsTest, TheWorstCasePeakBoundsEveryRandomSession) {
  std::mt19937 random(26);
  auto pick = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  auto level = [&] { return random() % 5 == 0 ? std::string("off") : std::to_string(static_cast<int>(pick(-30, 0))); };
  const char* kinds[] = {"binaural", "monaural", "isochronic", "noise", "spin"};
  const char* waves[] = {"sine", "square", "triangle", "sawtooth"};
  const char* colours[] = {"white", "pink", "brown"};
  for (int n = 0; n < 40; ++n) {
    std::string text = "length 3\nrate 44100\n";
    const int layers = 1 + static_cast<int>(random() % 4);
    std::string keys;
    for (int l = 0; l < layers; ++l) {
      const std::string kind = kinds[random() % 5];
      std::string name = "l";
      name += std::to_string(l);
      text += "layer " + name + " " + kind;
      if (kind == "noise" || kind == "spin") text += std::string(" colour ") + colours[random() % 3];
      if (kind == "spin") text += " width " + std::to_string(static_cast<int>(pick(0, 2000))) + " rate " + std::to_string(pick(0, 20));
      if (kind != "noise" && kind != "spin") {
        text += " carrier " + std::to_string(pick(20, 20000));
        text += kind == "isochronic" ? " pulse " + std::to_string(pick(0.1, 50)) : " beat " + std::to_string(pick(-100, 100));
        text += std::string(" wave ") + waves[random() % 4];
      }
      text += " level " + level() + "\n";
      // Keyframes 0.05 s apart at the least, steps or glides.
      for (double t = pick(0.01, 0.5); t < 3; t += pick(0.05, 0.8)) {
        const bool step = random() % 2 == 0;
        keys += "at " + std::to_string(t) + " " + name + ".level " + level() + (step ? " step" : "") + "\n";
        if (kind != "noise" && kind != "spin" && random() % 3 == 0)
          keys += "at " + std::to_string(t) + " " + name + ".wave " + waves[random() % 4] + "\n";
      }
    }
    for (int b = static_cast<int>(random() % 3); b > 0; --b)
      keys += "bell " + std::to_string(pick(0, 3)) + " " + std::to_string(pick(100, 3000)) + " level " + level() + "\n";
    text += keys;
    SCOPED_TRACE(text);
    const TSession session = Parse(text);
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error));
    const std::vector<float> frames = RenderAll(session);
    EXPECT_LE(Peak(frames), engine.PeakBound() * (1 + 1e-6) + 1e-7);
  }
}

// --- Noise at its segments' joins (every 16 s; each segment's last half second is
// its tail) keeps the promises of the steady noise.

TEST(SessionSoundsTest, NoiseKeepsItsPeakAndStepsAtTheSegmentJoins) {
  struct TCase {
    const char* colour;
    double peakFactor;  // times the RMS
    double rmsSpread;   // how far the RMS of 1.6 s strays (brown's is mostly below 20 Hz)
  } const cases[] = {{"white", std::sqrt(3.0), 0.03}, {"pink", 4, 0.08}, {"brown", 4, 0.3}};
  for (uint32_t rate : {44100u, 48000u})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.colour) + " at " + std::to_string(rate));
      const TSession session = Parse("length 50\nrate " + std::to_string(rate) + "\nlayer a noise colour " + c.colour +
                                     " level -20\n");
      const std::vector<float> left = Channel(RenderAll(session), 0);
      const double limit = c.peakFactor * Amplitude(-20) * (1 + 1e-6);
      // The steady noise: the largest step over 13 s inside the first segment.
      const double steady = LargestStep(left, rate, 14 * rate);
      EXPECT_NEAR(Rms(left, rate, 14 * rate), Amplitude(-20), 0.03 * Amplitude(-20));
      for (uint32_t join : {16u, 32u}) {
        SCOPED_TRACE(join);
        // From the tail's start to a second past the join.
        const size_t from = static_cast<size_t>((join - 0.6) * rate), to = static_cast<size_t>((join + 1.0) * rate);
        EXPECT_LE(Peak(left, from, to), limit);
        EXPECT_NEAR(Rms(left, from, to), Amplitude(-20), c.rmsSpread * Amplitude(-20));
        // Where the tail starts and where the segments meet: no step past the steady
        // noise's largest.
        const size_t tail = join * rate - rate / 2 / 8 * 8, meet = join * rate;
        for (size_t at : {tail, meet}) EXPECT_LE(LargestStep(left, at - 16, at + 16), steady) << at;
        EXPECT_LE(LargestStep(left, from, to), 1.05 * steady);
      }
      EXPECT_LE(Peak(left), limit);
    }
}

TEST(SessionSoundsTest, AColourCrossfadeStepsNoFurtherThanTheSteadyNoise) {
  const TSession session = Parse(
      "length 14\nlayer a noise colour white level -20\nat 4 a.colour pink\nat 8 a.colour brown\nat 12 a.colour white\n");
  const std::vector<float> left = Channel(RenderAll(session), 0);
  const size_t rate = 48000;
  const double white = LargestStep(left, rate / 2, 4 * rate - 10), pink = LargestStep(left, 5 * rate, 8 * rate - 10),
               brown = LargestStep(left, 9 * rate, 12 * rate - 10);
  struct TCase {
    double at, before, after;
  } const cases[] = {{4, white, pink}, {8, pink, brown}, {12, brown, white}};
  for (const TCase& c : cases) {
    const size_t from = static_cast<size_t>(c.at * rate) - 2, to = static_cast<size_t>((c.at + 0.021) * rate);
    EXPECT_LE(LargestStep(left, from, to), std::max(c.before, c.after)) << c.at;
    EXPECT_LE(Peak(left, from, to), 4 * Amplitude(-20)) << c.at;
  }
}

// --- Either ear higher.

TEST(SessionSoundsTest, ANegativeBeatPutsTheHigherToneInTheLeftEar) {
  for (double beat : {8.0, -8.0}) {
    const TSession session = Parse("length 2\nlayer a binaural carrier 200 beat " + std::to_string(beat) + " level -6\n");
    const std::vector<float> frames = RenderAll(session, 0, 65536);
    std::vector<double> spectrum[2] = {Spectrum(Channel(frames, 0)), Spectrum(Channel(frames, 1))};
    // The strongest line of each ear, in Hz.
    double hz[2];
    for (int c = 0; c < 2; ++c)
      hz[c] = static_cast<double>(std::max_element(spectrum[c].begin(), spectrum[c].end()) - spectrum[c].begin()) * 48000 / 65536;
    EXPECT_NEAR(hz[0], 200 - beat / 2, 1.0) << beat;
    EXPECT_NEAR(hz[1], 200 + beat / 2, 1.0) << beat;
  }
}

// --- Carrier waves.

struct TWaveCase {
  const char* wave;
  double hz;
  uint32_t rate;
};
const TWaveCase kWaves[] = {
    {"square", 1234.5, 44100}, {"sawtooth", 1234.5, 44100}, {"triangle", 1234.5, 44100},
    {"square", 97.3, 48000},   {"sawtooth", 3001.7, 48000}, {"sawtooth", 9001.3, 96000},
};

// The strongest component of `spectrum` farther than `guard` bins from any harmonic
// of `hz`, relative to the strongest of all, in dB.
double StrongestOther(const std::vector<double>& spectrum, double hz, double rate, size_t n, double guard) {
  const double strongest = *std::max_element(spectrum.begin(), spectrum.end());
  double other = 0;
  for (size_t i = 0; i < spectrum.size(); ++i) {
    const double f = static_cast<double>(i) * rate / static_cast<double>(n);
    const double k = std::round(f / hz);
    if (k >= 1 && std::abs(f - k * hz) * static_cast<double>(n) / rate <= guard) continue;
    other = std::max(other, spectrum[i]);
  }
  return 20 * std::log10(other / strongest);
}

TEST(SessionSoundsTest, BandLimitedWavesHoldNothingButTheirHarmonicsBelowTheNyquistFrequency) {
  constexpr size_t n = 65536;
  for (const TWaveCase& c : kWaves) {
    SCOPED_TRACE(std::string(c.wave) + " " + std::to_string(c.hz) + " Hz at " + std::to_string(c.rate));
    const TSession session = Parse("length 3\nrate " + std::to_string(c.rate) + "\nlayer a binaural carrier " +
                                   std::to_string(c.hz) + " beat 0 level -6 wave " + c.wave + "\n");
    const std::vector<double> spectrum = Spectrum(Channel(RenderAll(session, c.rate / 2, n), 0));
    EXPECT_LT(StrongestOther(spectrum, c.hz, c.rate, n, 8), -70.0);
    // Nothing at or above the top of the band, nor at Nyquist.
    const double top = WaveBandTop(c.rate) * c.rate;
    const double strongest = *std::max_element(spectrum.begin(), spectrum.end());
    for (size_t i = static_cast<size_t>((top + 8 * c.rate / static_cast<double>(n)) * n / c.rate); i < spectrum.size(); ++i)
      ASSERT_LT(20 * std::log10(spectrum[i] / strongest), -70.0) << "at " << i * c.rate / static_cast<double>(n) << " Hz";
  }
  // The harmonics are those of each wave: the third of a square 1/3 of its
  // fundamental, of a triangle 1/9, the second of a sawtooth 1/2.
  struct TShape {
    const char* wave;
    int harmonic;
    double share;
  } const shapes[] = {{"square", 3, 1.0 / 3}, {"triangle", 3, 1.0 / 9}, {"sawtooth", 2, 0.5}, {"square", 2, 0}};
  for (const TShape& s : shapes) {
    const TSession session = Parse(std::string("length 3\nlayer a binaural carrier 375 beat 0 level -6 wave ") + s.wave + "\n");
    const std::vector<double> spectrum = Spectrum(Channel(RenderAll(session, 24000, n), 0));
    // 375 Hz falls on bin 512 exactly at 48 kHz.
    EXPECT_NEAR(spectrum[512 * s.harmonic] / spectrum[512], s.share, 1e-3) << s.wave << " " << s.harmonic;
  }
}

TEST(SessionSoundsTest, EachWaveReachesItsLevelAndRingsNoFurtherThanItsStatedFactor) {
  struct TCase {
    const char* wave;
    double hz;
    double low, high;  // the peak, in units of the level
  } const cases[] = {
      {"sine", 440, 0.999, 1.0 + 1e-4},    {"triangle", 440, 0.98, 1.0 + 1e-4}, {"square", 110, 1.0, 4 / kPi},
      {"square", 15000, 1.2, 4 / kPi},     {"sawtooth", 110, 1.0, 1.179},       {"sawtooth", 5000, 0.9, 1.179},
      {"triangle", 12000, 0.7, 1.0 + 1e-4},
  };
  for (const TCase& c : cases) {
    const TSession session = Parse("length 1\nlayer a binaural carrier " + std::to_string(c.hz) + " beat 0 level -6 wave " +
                                   c.wave + "\n");
    const double peak = Peak(Channel(RenderAll(session), 0)) / Amplitude(-6);
    EXPECT_GE(peak, c.low) << c.wave << " " << c.hz;
    EXPECT_LE(peak, c.high) << c.wave << " " << c.hz;
  }
}

TEST(SessionSoundsTest, AWaveChangeCrossfadesOverTwentyMillisecondsAndASineIsTheSineAsBefore) {
  const std::string layer = "length 4\nlayer a binaural carrier 220 beat 4 level -6";
  const std::vector<float> plain = RenderAll(Parse(layer + "\n"));
  // `wave sine` sounds exactly as no wave at all, and so does a square before its change.
  EXPECT_EQ(RenderAll(Parse(layer + " wave sine\n")), plain);
  const std::vector<float> changed = RenderAll(Parse(layer + "\nat 2 a.wave square\n"));
  const size_t at = 2 * 48000;
  const std::vector<float> square = RenderAll(Parse(layer + " wave square\n"));
  const std::vector<float> left = Channel(changed, 0), squareLeft = Channel(square, 0), sineLeft = Channel(plain, 0);
  EXPECT_LE(LargestStep(left, at - 10, at + 48000 / 50 + 10), LargestStep(squareLeft, 0, at));
  // Past the 20 ms: the square alone.
  for (size_t i = at + 1000; i < at + 2000; ++i) ASSERT_NEAR(left[i], squareLeft[i], 1e-5) << i;
  for (size_t i = at - 2000; i < at; ++i) ASSERT_NEAR(left[i], sineLeft[i], 1e-6) << i;
}

TEST(SessionSoundsTest, EveryVectorLevelMakesTheSameWavesSpinsAndBells) {
  const TSession session = Parse(
      "length 6\nrate 44100\n"
      "layer a binaural carrier 220 beat -6 level -12 wave sawtooth\n"
      "layer b isochronic carrier 330 pulse 5 level -18 wave triangle\n"
      "layer s spin colour brown width 900 rate 3 level -24\n"
      "at 3 a.wave square b.carrier 500 s.width 1800\nat 5 a.carrier 2000\nbell 1.3 600 level -10\n");
  if (VectorLevel() == vlScalar) GTEST_SKIP() << "only the reference builds here";
  std::vector<float> first;
  for (int level = VectorLevel(); level >= vlScalar; --level) {
    const TVectorLevel before = LimitVectorLevel(static_cast<TVectorLevel>(level));
    const std::vector<float> frames = RenderAll(session);
    LimitVectorLevel(before);
    if (first.empty()) {
      first = frames;
      continue;
    }
    EXPECT_EQ(std::memcmp(frames.data(), first.data(), frames.size() * sizeof(float)), 0) << "vector level " << level;
  }
  // Any span is the same frames of the whole.
  for (uint64_t start : {0ull, 4095ull, 57331ull, 130000ull}) {
    const std::vector<float> span = RenderAll(session, start, 9000);
    EXPECT_EQ(std::memcmp(span.data(), first.data() + 2 * start, span.size() * sizeof(float)), 0) << start;
  }
}

// --- Spinning noise.

// The delay of `b` behind `a` in frames around `at`, by cross-correlation over a
// window and a parabola through the best lag and its neighbours.
double Lag(const std::vector<float>& a, const std::vector<float>& b, size_t at, int most) {
  constexpr size_t window = 2400;
  std::vector<double> c(2 * most + 1);
  for (int lag = -most; lag <= most; ++lag) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(a[i]) * b[i + lag];
    c[lag + most] = sum;
  }
  const int best = static_cast<int>(std::max_element(c.begin() + 1, c.end() - 1) - c.begin());
  const double l = c[best - 1], m = c[best], r = c[best + 1];
  return best - most + 0.5 * (l - r) / (l - 2 * m + r);
}

TEST(SessionSoundsTest, SpinningNoiseSwingsItsDelayBetweenTheEarsAtItsRateAndWidth) {
  const TSession session = Parse("length 6\nlayer s spin colour white width 1500 rate 0.25 level -20\n");
  const std::vector<float> frames = RenderAll(session);
  const std::vector<float> left = Channel(frames, 0), right = Channel(frames, 1);
  // Left delayed by half the swing, right advanced by it: the left lags by
  // 1500 µs x sin(2 pi 0.25 t) = 72 frames x sin.
  for (double t : {0.5, 1.0, 2.0, 3.0, 4.5}) {
    const size_t at = static_cast<size_t>(t * 48000);
    const double expected = 72 * std::sin(2 * kPi * 0.25 * (t + 0.025));
    EXPECT_NEAR(Lag(right, left, at, 90), expected, 1.5) << t;
  }
  // White noise loses up to 1.5 dB of its RMS to the interpolation (its top octaves);
  // pink and brown keep theirs.
  EXPECT_NEAR(20 * std::log10(Rms(left, 48000, 5 * 48000) / Amplitude(-20)), -0.75, 0.75);
  const std::vector<float> pink = Channel(RenderAll(Parse("length 6\nlayer s spin colour pink width 1500 rate 0.25 level -20\n")), 0);
  EXPECT_NEAR(20 * std::log10(Rms(pink, 48000, 5 * 48000) / Amplitude(-20)), 0, 0.3);
  // Without a swing both ears hear the same.
  const std::vector<float> still = RenderAll(Parse("length 1\nlayer s spin colour pink width 0 rate 4 level -20\n"));
  for (size_t i = 0; i < still.size(); i += 2) ASSERT_EQ(still[i], still[i + 1]) << i;
}

// --- Bells.

TEST(SessionSoundsTest, ABellRingsItsPartialsAndDiesAwayWithinItsLevel) {
  const TSession session = Parse("length 30\nbell 1 440 level -6\nlayer quiet binaural carrier 200 beat 0 level off\n");
  const std::vector<float> left = Channel(RenderAll(session), 0);
  const size_t rate = 48000;
  EXPECT_EQ(Peak(left, 0, rate), 0.0);
  EXPECT_LE(Peak(left), Amplitude(-6));
  EXPECT_GT(Peak(left), 0.5 * Amplitude(-6));
  // Its attack takes 3 ms: no click.
  EXPECT_LT(LargestStep(left, rate, rate + 48), 0.05 * Amplitude(-6));
  // Dying away, and silent once its 20 s are over.
  const double early = Rms(left, rate + rate / 10, rate + rate / 2), later = Rms(left, 5 * rate, 6 * rate),
               late = Rms(left, 15 * rate, 16 * rate);
  EXPECT_GT(early, 3 * later);
  EXPECT_GT(later, 4 * late);
  EXPECT_EQ(Peak(left, 21 * rate), 0.0);
  // Inharmonic partials: the fundamental and one 2.32 times it.
  std::vector<float> part(left.begin() + static_cast<ptrdiff_t>(rate + rate / 10), left.begin() + static_cast<ptrdiff_t>(rate + rate / 10 + 32768));
  const std::vector<double> spectrum = Spectrum(part);
  auto at = [&](double hz) { return spectrum[static_cast<size_t>(std::lround(hz * 32768 / 48000))]; };
  EXPECT_GT(at(440), 30 * at(880));
  EXPECT_GT(at(440 * 2.32), 30 * at(880));
}

TEST(SessionSoundsTest, TheBellsPeakCountsTheBellsThatRingTogether) {
  const TSession session = Parse("length 60\nbell 0 440 level -6\nbell 10 440 level -6\nbell 30 440 level -12\nbell 45 300 level -12\n");
  EXPECT_NEAR(BellsPeak(session.Bells), 2 * Amplitude(-6), 1e-6);
  ASSERT_EQ(session.Bells.size(), 4u);
  TSession bad;
  const TSessionProblems problems =
      ParseSession("length 60\nbell 70 440 level -6\nbell 1 440 -6\nbell 1 5 level -6\n", "t.zsession", bad);
  ASSERT_EQ(problems.Messages.size(), 3u);
  EXPECT_NE(problems.Messages[0].find(":2: bell at 1:10 is past the length"), std::string::npos) << problems.Messages[0];
  EXPECT_NE(problems.Messages[1].find(":3: a bell is: bell TIME HZ level DB"), std::string::npos) << problems.Messages[1];
  EXPECT_NE(problems.Messages[2].find(":4: a bell's frequency must be 20 to 20000 Hz"), std::string::npos) << problems.Messages[2];
}

}  // namespace
