// The sound of sessions: frequencies per channel, glides, pulses, noise, tone layers,
// the largest step anywhere, and spans that equal the same frames of the whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "SessionEngine.h"
#include "SessionFile.h"
#include "PcmWriter.h"
#include "SessionFrames.h"
#include "StoredForm.h"
#include "VectorLevel.h"
#include "ZTone.h"

namespace {

constexpr double kPi = std::numbers::pi;

TSession Parse(const std::string& text, const std::string& file = "test.zsession") {
  TSession session;
  const TSessionProblems problems = ParseSession(text, file, session);
  EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages[0]);
  return session;
}

struct TToneEstimate {
  double Hz;
  double Amplitude;
};

// The frequency of the sine near `nominal` in `x`, from the phase its Hann-windowed
// spectrum line turns through between the first and second halves, and its amplitude.
// Good to a small fraction of 1/(half the length) Hz around `nominal`.
TToneEstimate EstimateTone(const std::vector<float>& x, double rate, double nominal) {
  const size_t half = x.size() / 2;
  std::complex<double> line[2];
  double windowSum = 0;
  for (int h = 0; h < 2; ++h) {
    std::complex<double> sum = 0;
    // The window and the turning line, each stepped by a rotation.
    const std::complex<double> turn = std::polar(1.0, -2 * kPi * nominal / rate);
    const std::complex<double> windowTurn = std::polar(1.0, 2 * kPi / static_cast<double>(half));
    std::complex<double> z = 1, wz = std::polar(1.0, kPi / static_cast<double>(half));
    for (size_t n = 0; n < half; ++n) {
      const double w = 0.5 - 0.5 * wz.real();
      if (h == 0) windowSum += w;
      sum += w * static_cast<double>(x[h * half + n]) * z;
      z *= turn;
      wz *= windowTurn;
    }
    line[h] = sum;
  }
  const double seconds = static_cast<double>(half) / rate;
  double turned = std::arg(line[1]) - std::arg(line[0]) - 2 * kPi * nominal * seconds;
  turned = std::remainder(turned, 2 * kPi);
  return {nominal + turned / (2 * kPi * seconds), (std::abs(line[0]) + std::abs(line[1])) / windowSum};
}

double LargestStep(const std::vector<float>& x, size_t from, size_t to) {
  double step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
    step = std::max(step, std::abs(static_cast<double>(x[i]) - x[i - 1]));
  return step;
}

double Rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

double Amplitude(double db) { return std::pow(10.0, db / 20); }

// Each kind's frequencies per channel at a steady point, measured over 10 s.
struct TKindCase {
  const char* layer;
  double left[2], right[2];  // the sines in each channel (0: none)
  double amplitude;          // of each sine
};

TEST(SessionEngineTest, EachKindSoundsItsFrequenciesInEachChannel) {
  const TKindCase cases[] = {
      {"layer a binaural carrier 200 beat 10 level -6", {195, 0}, {205, 0}, Amplitude(-6)},
      {"layer a binaural carrier 1000 beat 2.5 level -12", {998.75, 0}, {1001.25, 0}, Amplitude(-12)},
      {"layer a monaural carrier 300 beat 6 level -6", {297, 303}, {297, 303}, Amplitude(-6) / 2},
      {"layer a isochronic carrier 440 pulse 7 level -6", {440, 0}, {440, 0}, 0},
  };
  for (const TKindCase& c : cases) {
    const TSession session = Parse(std::string("length 12\n") + c.layer + "\n");
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error)) << error;
    const std::vector<float> frames = Render(engine, 48000, 480000);
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> x = Channel(frames, channel);
      for (double hz : channel == 0 ? c.left : c.right) {
        if (hz == 0) continue;
        const TToneEstimate tone = EstimateTone(x, 48000, hz);
        EXPECT_NEAR(tone.Hz, hz, 0.01) << c.layer << ", channel " << channel;
        if (c.amplitude > 0) {
          EXPECT_NEAR(tone.Amplitude, c.amplitude, c.amplitude * 0.01) << c.layer;
        }
      }
    }
  }
}

// A steady sine is the exact sine of its frequency sample by sample, at the start and
// an hour on, wherever a sample falls in the cycle (every quarter, both signs).
TEST(SessionEngineTest, ASteadySineIsTheExactSineSampleBySample) {
  const TSession session = Parse("length 1:00:10\nlayer a binaural carrier 200 beat 10 level -6\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error)) << error;
  const double amplitude = Amplitude(-6);
  for (const uint64_t first : {uint64_t{0}, uint64_t{3600} * 48000 + 1000}) {
    const std::vector<float> frames = Render(engine, first, 9600);
    for (int channel = 0; channel < 2; ++channel) {
      const long double hz = channel == 0 ? 195 : 205;
      double worst = 0;
      for (size_t i = 0; i < frames.size() / 2; ++i) {
        // The phase from frame 0, whole cycles taken away in integers (both
        // frequencies make whole cycles every 48000 frames).
        const uint64_t n = (first + i) % 48000;
        const long double cycles = hz * static_cast<long double>(n) / 48000;
        const double expected = amplitude * static_cast<double>(std::sin(2 * std::numbers::pi_v<long double> * cycles));
        worst = std::max(worst, std::abs(frames[2 * i + channel] - expected));
      }
      EXPECT_LT(worst, 1e-6) << "channel " << channel << " from frame " << first;
    }
  }
}

TEST(SessionEngineTest, AGlideFollowsTheIntegralOfItsFrequency) {
  // 200 Hz to 300 Hz over 20 s: at 10 s, 250 Hz, and the phase is the sum of every
  // frequency before it.
  const TSession session = Parse("length 30\nrate 48000\nlayer a binaural carrier 200 beat 0 level -6\nat 20 a.carrier 300\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error));
  const std::vector<float> middle = Channel(Render(engine, 10 * 48000 - 24000, 48000), 0);
  EXPECT_NEAR(EstimateTone(middle, 48000, 250).Hz, 250, 0.05);

  const double a = Amplitude(-6);
  for (double seconds : {0.5, 7.25, 13.0, 19.99, 20.5, 27.0}) {
    const uint64_t frame = static_cast<uint64_t>(seconds * 48000);
    // Frequency at frame m: 200 + 5 m / 48000 Hz until 20 s, then 300 Hz; the phase
    // at frame F is the sum over m < F of f(m) / rate.
    const double t = static_cast<double>(frame) / 48000;
    const double glideEnd = 20.0 * 48000;
    long double cycles;
    const long double f = static_cast<long double>(frame);
    if (frame <= glideEnd)
      cycles = (200.0L * f + 5.0L / 48000 * f * (f - 1) / 2) / 48000;
    else
      cycles = (200.0L * glideEnd + 5.0L / 48000 * glideEnd * (glideEnd - 1) / 2 + 300.0L * (f - glideEnd)) / 48000;
    const double want = a * std::sin(2 * kPi * static_cast<double>(cycles - std::floor(cycles)));
    float got[2];
    engine.Render(got, frame, 1);
    EXPECT_NEAR(got[0], want, 2e-4) << "at " << t << " s";
  }
}

// A session with an event at 5 s: no step around it larger than the steady sound's
// largest step in the second before or after.
struct TStepCase {
  const char* what;
  const char* text;
};

TEST(SessionEngineTest, NoStepAroundAnEventIsLargerThanTheSteadySoundsAround) {
  const TStepCase cases[] = {
      {"level step", "layer a binaural carrier 300 beat 4 level -20\nat 5 a.level -6 step\n"},
      {"level step down", "layer a binaural carrier 300 beat 4 level -6\nat 5 a.level -30 step\n"},
      {"frequency step", "layer a binaural carrier 200 beat 4 level -6\nat 5 a.carrier 2000 step\n"},
      {"beat step", "layer a monaural carrier 200 beat 4 level -6\nat 5 a.beat 60 step\n"},
      {"glide's keyframe", "layer a binaural carrier 200 beat 4 level -6\nat 5 a.carrier 3000\n"},
      {"layer start", "layer a binaural carrier 400 beat 4 level off\nat 5 a.level -6 step\n"},
      {"pulse start", "layer a isochronic carrier 400 pulse 4 level off\nat 5 a.level -6 step\n"},
      {"pulse rate step", "layer a isochronic carrier 400 pulse 4 level -6\nat 5 a.pulse 20 step\n"},
      {"colour change", "layer a noise colour white level -20\nat 5 a.colour brown\n"},
      {"colour change up", "layer a noise colour brown level -20\nat 5 a.colour pink\n"},
      {"fades", "fade-in 4.5\nfade-out 4.5\nlayer a binaural carrier 500 beat 4 level -6\n"},
  };
  for (const TStepCase& c : cases) {
    const TSession session = Parse(std::string("length 10\n") + c.text);
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error));
    const std::vector<float> frames = Render(engine, 0, 480000);
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> x = Channel(frames, channel);
      // The event's 30 ms against the two seconds either side.
      const double steady = std::max(LargestStep(x, 3 * 48000, 5 * 48000 - 4800), LargestStep(x, 5 * 48000 + 4800, 7 * 48000));
      if (std::string(c.what) == "fades") {
        // In the fades, against the steady middle.
        const double middle = LargestStep(x, 4 * 48000 + 24000, 5 * 48000 + 24000);
        EXPECT_LE(LargestStep(x, 0, 4 * 48000 + 24000), middle * 1.0001) << c.what;
        EXPECT_LE(LargestStep(x, 5 * 48000 + 24000, 480000), middle * 1.0001) << c.what;
        EXPECT_EQ(x[0], 0.0f);
        EXPECT_EQ(x.back(), 0.0f);
        continue;
      }
      ASSERT_GT(steady, 0) << c.what;
      EXPECT_LE(LargestStep(x, 5 * 48000 - 240, 5 * 48000 + 1200), steady * 1.0001) << c.what << ", channel " << channel;
    }
  }
}

TEST(SessionEngineTest, AnIsochronicPulseHasItsRateDutyAndRaisedCosineEdges) {
  // Constant carrier and pulse: every sample follows from the definition.
  const TSession session = Parse("length 10\nlayer a isochronic carrier 1000 pulse 4 level -6 duty 0.4\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error));
  const std::vector<float> frames = Render(engine, 0, 480000);
  const double a = Amplitude(-6), duty = 0.4, edge = duty / 4;
  double worst = 0;
  size_t silent = 0;
  for (size_t n = 0; n < 480000; ++n) {
    const double q = std::fmod(4.0 * static_cast<double>(n) / 48000, 1.0);
    const double x = std::clamp(std::min(q, duty - q) / edge, 0.0, 1.0);
    const double envelope = std::pow(std::sin(kPi / 2 * x), 2);
    const double want = a * envelope * std::sin(2 * kPi * std::fmod(1000.0 * static_cast<double>(n) / 48000, 1.0));
    worst = std::max(worst, std::abs(frames[2 * n] - want));
    EXPECT_EQ(frames[2 * n], frames[2 * n + 1]);
    if (frames[2 * n] == 0) ++silent;
  }
  EXPECT_LT(worst, 1e-4);
  // Off for 60% of the time (and at the carrier's zero crossings).
  EXPECT_NEAR(static_cast<double>(silent) / 480000, 0.6, 0.02);
}

double BandPower(const std::vector<float>& x, double rate, double hz) {
  // Welch: the mean power of the Hann-windowed line at `hz` over 4096-sample windows.
  constexpr size_t kWindow = 4096;
  std::vector<std::complex<double>> weights(kWindow);
  for (size_t n = 0; n < kWindow; ++n)
    weights[n] = (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kWindow)) *
                 std::polar(1.0, -2 * kPi * hz * static_cast<double>(n) / rate);
  double sum = 0;
  size_t windows = 0;
  for (size_t start = 0; start + kWindow <= x.size(); start += kWindow / 2, ++windows) {
    std::complex<double> line = 0;
    for (size_t n = 0; n < kWindow; ++n) line += static_cast<double>(x[start + n]) * weights[n];
    sum += std::norm(line);
  }
  return sum / static_cast<double>(windows);
}

TEST(SessionEngineTest, NoiseHasItsLevelAsRmsItsSlopeAndUncorrelatedChannels) {
  struct TNoiseCase {
    const char* colour;
    double slopePerOctave;  // dB
  };
  for (const TNoiseCase& c : {TNoiseCase{"white", 0}, TNoiseCase{"pink", -3}, TNoiseCase{"brown", -6}}) {
    const TSession session = Parse(std::string("length 12\nlayer a noise colour ") + c.colour + " level -20\n");
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error));
    const std::vector<float> frames = Render(engine, 48000, 480000);
    const std::vector<float> left = Channel(frames, 0), right = Channel(frames, 1);
    EXPECT_NEAR(20 * std::log10(Rms(left)), -20, 0.5) << c.colour;
    EXPECT_NEAR(20 * std::log10(Rms(right)), -20, 0.5) << c.colour;
    // Uncorrelated: judged on the changes from sample to sample, which are close to
    // white for every colour (brown noise itself has too few independent values).
    double product = 0, leftPower = 0, rightPower = 0;
    for (size_t i = 1; i < left.size(); ++i) {
      const double l = left[i] - left[i - 1], r = right[i] - right[i - 1];
      product += l * r;
      leftPower += l * l;
      rightPower += r * r;
    }
    EXPECT_LT(std::abs(product) / std::sqrt(leftPower * rightPower), 0.02) << c.colour;
    // Four octaves from 250 Hz to 4 kHz, a few lines averaged at each end.
    double low = 0, high = 0;
    for (int k = -2; k <= 2; ++k) {
      low += BandPower(left, 48000, 250 + 12 * k);
      high += BandPower(left, 48000, 4000 + 12 * k);
    }
    EXPECT_NEAR(10 * std::log10(high / low), 4 * c.slopePerOctave, 1.5) << c.colour;
    EXPECT_LE(engine.PeakBound(), Amplitude(-20) * 4.0001);
  }
}

// Pink noise keeps its level and slope at the other rates, whose filters are worked out
// afresh from the same poles.
TEST(SessionEngineTest, PinkNoiseKeepsItsLevelAndSlopeAtEveryRate) {
  for (const uint32_t rate : {44100u, 96000u}) {
    const TSession session = Parse("length 12\nrate " + std::to_string(rate) + "\nlayer a noise colour pink level -20\n");
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error));
    const std::vector<float> frames = Render(engine, rate, 10 * rate);
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> x = Channel(frames, channel);
      EXPECT_NEAR(20 * std::log10(Rms(x)), -20, 0.5) << rate << " Hz, channel " << channel;
      // Five octaves from 125 Hz to 4 kHz, a few lines averaged at each end.
      double low = 0, high = 0;
      for (int k = -2; k <= 2; ++k) {
        low += BandPower(x, rate, 125 + 6 * k);
        high += BandPower(x, rate, 4000 + 12 * k);
      }
      EXPECT_NEAR(10 * std::log10(high / low), -15, 1.5) << rate << " Hz, channel " << channel;
    }
  }
}

class SessionToneLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("session-engine-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(SessionToneLayer, ToneLayersAtAnotherRateAreResampledAndLoopWithoutASeam) {
  struct TRateCase {
    TTGQuality quality;
    uint32_t sessionRate;
  };
  for (const TRateCase& c : {TRateCase{tgLoQ, 48000}, TRateCase{tgHiQ, 48000}, TRateCase{tgLoQ, 96000}, TRateCase{tgHiQ, 96000}}) {
    TZTone tone;
    // A period of a whole number of frames at both of the image's rates: the image is
    // then a plain sine.
    tone.SetFrequency(300);
    tone.SetDuration(100);
    tone.SetQuality(c.quality);
    std::ofstream(FDir / "t.dfm") << WriteStoredForm(tone, "tz1");
    ASSERT_TRUE(tone.Prepare());
    // The image's peak and its largest step, the seam of its loop included.
    double imagePeak = 0, imageStep = 0;
    const int16_t* data = reinterpret_cast<const int16_t*>(tone.GetDataBuffer() + 44);
    const int32_t samples = (tone.DataSize() - 44 - 32) / 2;
    for (int32_t i = 0; i < samples; ++i) {
      imagePeak = std::max(imagePeak, std::abs(data[i]) / 32768.0);
      imageStep = std::max(imageStep, std::abs(data[i] - data[(i + samples - 1) % samples]) / 32768.0);
    }
    const double imageRate = c.quality == tgHiQ ? 96000 : 44100;

    const std::string file = (FDir / "s.zsession").string();
    const TSession session =
        Parse("length 12\nrate " + std::to_string(c.sessionRate) + "\nlayer t tone file t.dfm level -6\n", file);
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error)) << error;
    const std::vector<float> x = Channel(Render(engine, c.sessionRate, 10 * c.sessionRate), 0);
    const TToneEstimate estimate = EstimateTone(x, c.sessionRate, 300);
    EXPECT_NEAR(estimate.Hz, 300, 0.01) << c.quality << " at " << c.sessionRate;
    EXPECT_NEAR(estimate.Amplitude, imagePeak * Amplitude(-6), imagePeak * 0.02);
    // The loop's seam is as smooth as the rest: no step beyond the image's own at the
    // session's rate.
    EXPECT_LE(LargestStep(x, 0, x.size()), imageStep * Amplitude(-6) * imageRate / c.sessionRate * 1.05);
  }
}

TEST(SessionEngineTest, AnySpanEqualsTheSameFramesOfTheWholeAndRunsRepeat) {
  // At 44100 the noise's joins and warm-ups fall on no round number of frames.
  for (uint64_t rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    const TSession session = Parse(
        "length 40\nrate " + std::to_string(rate) + "\nfade-in 3\nfade-out 5\n"
        "layer tone binaural carrier 200 beat 10 level -14\n"
        "layer mono monaural carrier 330 beat 3 level -20\n"
        "layer bed noise colour pink level -30\n"
        "layer pulse isochronic carrier 150 pulse 10 level -24\n"
        "at 15 tone.beat 6 pulse.pulse 6 bed.level -24\n"
        "at 17.3 bed.colour brown\n"
        "at 30 tone.carrier 180 step pulse.level off\n");
    TSessionEngine whole(session);
    std::string error;
    ASSERT_TRUE(whole.Prepare(error));
    const uint64_t frames = whole.Frames();
    ASSERT_EQ(frames, 40u * rate);
    const std::vector<float> all = Render(whole, 0, frames, 1000);

    TSessionEngine spans(session);
    ASSERT_TRUE(spans.Prepare(error));
    // Across block and noise-segment boundaries, forward and back.
    const uint64_t starts[] = {0, 1, 4095, 4096, 16 * rate - 3, 16 * rate + 100, 32 * rate + 2000, 5 * rate + 7, 39 * rate, 12345};
    for (uint64_t start : starts) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(5000, frames - start));
      const std::vector<float> span = Render(spans, start, n, 777);
      ASSERT_EQ(std::memcmp(span.data(), all.data() + 2 * start, n * 2 * sizeof(float)), 0) << "span from frame " << start;
    }
    // A second run of the whole is the same.
    TSessionEngine again(session);
    ASSERT_TRUE(again.Prepare(error));
    const std::vector<float> repeat = Render(again, 0, frames, 4096);
    EXPECT_EQ(std::memcmp(repeat.data(), all.data(), all.size() * sizeof(float)), 0);
    // Past the end: silence.
    float past[4] = {1, 1, 1, 1};
    whole.Render(past, frames, 2);
    for (float v : past) EXPECT_EQ(v, 0.0f);
  }
}

TEST(SessionEngineTest, TheWorstCasePeakIsTheSumOfTheLayersPeaks) {
  const TSession session = Parse(
      "length 20\nlayer a binaural carrier 200 beat 4 level -12\nlayer b isochronic carrier 300 pulse 4 level off\n"
      "at 10 b.level -6\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error));
  EXPECT_NEAR(engine.PeakBound(), Amplitude(-12) + Amplitude(-6), 1e-6);
  // No sample of the render goes beyond it.
  const std::vector<float> frames = Render(engine, 0, engine.Frames());
  for (float v : frames) ASSERT_LE(std::abs(v), engine.PeakBound() + 1e-6);
}

// The loops built for each vector level the processor has give the same samples and
// the same dithered 16-bit bytes, every kind of layer, glide, step, edge and fade
// included: a multiply fused with an add, or any other difference between the builds,
// would change them.
TEST(SessionEngineTest, EveryVectorLevelGivesTheSameBytes) {
  const TSession session = Parse(
      "length 20\nrate 44100\nfade-in 2\nfade-out 3\n"
      "layer tone binaural carrier 200 beat 10 level -14\n"
      "layer mono monaural carrier 330 beat 3 level -20\n"
      "layer bed noise colour pink level -30\n"
      "layer hiss noise colour white level -40\n"
      "layer pulse isochronic carrier 150 pulse 10 level -24 duty 0.4\n"
      "at 8 tone.beat 6 pulse.pulse 6 pulse.duty 0.6 bed.level -24\n"
      "at 9.3 bed.colour brown\n"
      "at 15 tone.carrier 180 step pulse.level off\n");
  const TVectorLevel widest = VectorLevel();
  if (widest == vlScalar) GTEST_SKIP() << "only the reference builds here: nothing to compare it with";
  std::vector<float> first;
  std::vector<uint8_t> firstBytes;
  for (int level = widest; level >= vlScalar; --level) {
    SCOPED_TRACE(level);
    const TVectorLevel before = LimitVectorLevel(static_cast<TVectorLevel>(level));
    ASSERT_EQ(VectorLevel(), level);
    TSessionEngine engine(session);
    std::string error;
    ASSERT_TRUE(engine.Prepare(error)) << error;
    std::vector<float> frames = Render(engine, 0, engine.Frames(), 1000);
    // Louder than full scale in places, so that the encoder's clipping path runs too.
    for (size_t i = 0; i < frames.size(); i += 997) frames[i] *= 40;
    TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
    std::vector<uint8_t> bytes(frames.size() * 2);
    encoder.Encode(frames.data(), engine.Frames(), 0, bytes.data());
    LimitVectorLevel(before);
    if (first.empty()) {
      first = std::move(frames);
      firstBytes = std::move(bytes);
      continue;
    }
    ASSERT_EQ(frames.size(), first.size());
    EXPECT_EQ(std::memcmp(frames.data(), first.data(), frames.size() * sizeof(float)), 0);
    EXPECT_EQ(bytes, firstBytes);
  }
}

}  // namespace
