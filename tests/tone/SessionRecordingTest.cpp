// Audio layers: recordings written by libsndfile itself and by sox and ffmpeg, in
// every format the layer reads, mono and stereo, at the session's rate and others;
// their start, loop and seam, a glide to off, spans equal to the same frames of the
// whole, and the files refused.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "SessionEngine.h"
#include "SessionFile.h"
#include "SessionRecording.h"
#include "SessionFrames.h"

namespace {

constexpr double kPi = std::numbers::pi;

class SessionRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the process, so runs side by side do not share files. Within one process the
    // tests take turns with the same folder, and TearDown empties it between them.
    FDir = std::filesystem::temp_directory_path() / ("session-recording-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  // Writes `frames` frames of a sine of `hz` Hz at `amplitude` (the right channel of a
  // stereo file at 1.5 times `hz`) through libsndfile. The samples written, as floats.
  std::vector<float> Write(const std::string& name, int format, int channels, int rate, size_t frames, double hz,
                           double amplitude = 0.5) {
    // Writing needs the rate, channels and format filled in beforehand. libsndfile returns null
    // for a combination it cannot write, which the check after sf_open reports.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    // The factor 1 + 0.5 * c gives each channel its own pitch: at 400 Hz the left holds 400 and
    // the right 600. A swap or mix of channels can then be heard as the wrong frequency.
    std::vector<float> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
            static_cast<float>(amplitude * std::sin(2 * kPi * hz * (1 + 0.5 * c) * static_cast<double>(i) / rate));
    // EXPECT_NE does not end the function, so a failed open has to be stepped over here. sf_close
    // completes the file, and it must happen before a session reads it.
    if (file) {
      sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
      sf_close(file);
    }
    return samples;
  }

  // Reads the file back as libsndfile decodes it (the layer's own samples).
  std::vector<float> Decoded(const std::string& name, int& channels) {
    // Zeroed because libsndfile wants the format field to be 0 when it opens an ordinary file for
    // reading; it fills in the rest itself.
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    // `channels` keeps the caller's value in this case, and the empty result tells that nothing
    // was read.
    if (!file) return {};
    channels = info.channels;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    // The count is in frames, not samples, so a stereo file delivers twice this many floats into
    // the buffer.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  }

  TSessionProblems Parse(const std::string& text, TSession& session) {
    // Stored beside the recordings, so a bare name such as r.flac in the text finds its file. The
    // temporary stream closes before the next line reads the session back.
    std::ofstream(FDir / "s.zsession") << text;
    return ReadSessionFile(Path("s.zsession"), session);
  }

  TSession Session(const std::string& text) {
    TSession session;
    const TSessionProblems problems = Parse(text, session);
    EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages[0]);
    return session;
  }

  std::filesystem::path FDir;
};

// The result is interleaved stereo: frame i has its left sample at 2 * i and its right at 2 * i +
// 1, even for a mono recording. With the default rate of 0 the tests below count 48000 frames to
// the second.
std::vector<float> Whole(const TSession& session, uint32_t rate = 0) {
  TSessionEngine engine(session, rate);
  std::string error;
  EXPECT_TRUE(engine.Prepare(error)) << error;
  std::vector<float> out = Render(engine, 0, static_cast<size_t>(engine.Frames()));
  // Asked after rendering, because a recording that fails to decode shows it only while it plays,
  // not in Prepare.
  EXPECT_EQ(engine.Fault(), "");
  return out;
}

// The amplitude of the sine of `hz` in channel `channel` of [first, first + count).
double ToneAmplitude(const std::vector<float>& frames, int channel, size_t first, size_t count, double hz, double rate) {
  double re = 0, im = 0;
  for (size_t i = 0; i < count; ++i) {
    // A Hann window, which tapers the span to nothing at its ends so that a tone not fitting a
    // whole number of cycles leaks little into other frequencies. Its mean is one half.
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(count));
    const double x = frames[2 * (first + i) + static_cast<size_t>(channel)] * w;
    re += x * std::cos(2 * kPi * hz * static_cast<double>(i) / rate);
    im += x * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
  }
  // The window and the correlation each halve the sum, so a sine of amplitude A gives A * count /
  // 4. With A = 0.5 over 48000 frames the sum is 6000, and 4 * 6000 / 48000 returns 0.5.
  return 4 * std::hypot(re, im) / static_cast<double>(count);
}

// The largest change between neighbouring frames, used to find clicks. A sine moves by at most
// about 2 * pi * amplitude * hz / rate a frame: 0.5 at 500 Hz and 48000 gives 0.0327. A jump at a
// seam goes over that, and the tests allow 2 percent more. Fewer than two frames give 0.
double LargestStep(const std::vector<float>& frames, int channel) {
  double step = 0;
  for (size_t i = 1; i < frames.size() / 2; ++i)
    step = std::max(step, static_cast<double>(std::abs(frames[2 * i + channel] - frames[2 * i - 2 + channel])));
  return step;
}

// The shell's own lookup returns 0 when the tool is on the path. Its output is thrown away, so
// only the exit status counts.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST_F(SessionRecording, EveryFormatPlaysMonoInBothEarsAndStereoInItsOwn) {
  struct TFormatCase {
    const char* name;
    int format;
    const char* formatName;
    bool exact;  // lossless: the render is the decoded samples times the level
  };
  const TFormatCase kFormats[] = {
      {"r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV, 16-bit", true},
      {"r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC, 16-bit", true},
      {"r24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC, 24-bit", true},
      {"r.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "AIFF, 24-bit", true},
      {"r.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", false},
      {"r.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Opus", false},
      {"r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3", false},
  };
  for (const TFormatCase& c : kFormats)
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + (channels == 1 ? " mono" : " stereo"));
      // 96000 frames are two seconds in a session of three, which leaves the last second to show
      // that the recording is not repeated.
      Write(c.name, c.format, channels, 48000, 96000, 400);
      const TSession session = Session("length 3\nlayer r audio file " + std::string(c.name) + " level -6\n");
      const TSessionLayer& layer = session.Layers[0];
      EXPECT_EQ(layer.AudioFormat, c.formatName);
      EXPECT_EQ(layer.AudioChannels, static_cast<uint32_t>(channels));
      EXPECT_EQ(layer.AudioRate, 48000u);
      // A lossy codec may add padding, so the exact length is asked only of the lossless files.
      if (c.exact) {
        EXPECT_EQ(layer.AudioFrames, 96000u);
      }
      const std::vector<float> out = Whole(session);
      // The file's 0.5 times -6 dB, which is a factor of 0.501, so about 0.2506. The second
      // measured starts at 24000 and ends at 72000, well inside the recording.
      const double a = 0.5 * std::pow(10.0, -6 / 20.0);
      EXPECT_NEAR(ToneAmplitude(out, 0, 24000, 48000, 400, 48000), a, a * 0.02);
      // Mono must give 400 Hz on the right as well; stereo must give the right channel's own 600.
      // The next check looks for the other frequency and allows 1 percent, so a mix of both
      // channels fails even if the wanted tone is strong enough.
      EXPECT_NEAR(ToneAmplitude(out, 1, 24000, 48000, channels == 1 ? 400 : 600, 48000), a, a * 0.02);
      EXPECT_LT(ToneAmplitude(out, 1, 24000, 48000, channels == 1 ? 600 : 400, 48000), a * 0.01);
      if (c.exact) {
        int fileChannels = 0;
        const std::vector<float> samples = Decoded(c.name, fileChannels);
        // Rounded to float before multiplying, because the comparison below is exact. A product
        // worked out in double could differ in the last bit.
        const float level = static_cast<float>(std::pow(10.0, -6 / 20.0));
        // Mismatches are counted and reported once, as a fault in the level could otherwise print
        // up to 188000 failures. A mono file is compared with both ears through the min on the
        // channel index.
        size_t wrong = 0;
        // The first and last 1000 frames are left out, so the exact comparison covers only the
        // body of the recording and not its two ends.
        for (size_t i = 1000; i < 95000; ++i)
          for (int ch = 0; ch < 2; ++ch)
            wrong += out[2 * i + static_cast<size_t>(ch)] !=
                     level * samples[i * static_cast<size_t>(fileChannels) + static_cast<size_t>(std::min(ch, fileChannels - 1))];
        EXPECT_EQ(wrong, 0u) << "at the session's rate the samples are the file's times the level";
      }
      // Played once: silence after its end.
      for (size_t i = 96000; i < 144000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    }
}

TEST_F(SessionRecording, RecordingsFromSoxAndFfmpegPlayToo) {
  struct TToolCase {
    const char* tool;
    const char* command;  // %s: the output file
    const char* name;
    double rightHz;  // the left channel holds 400 Hz
  };
  // ffmpeg's sine source is at 1/8 of full scale.
  const TToolCase kTools[] = {
      {"sox", "sox -n -r 44100 -c 2 %s synth 2 sine 400 sine 600 vol 0.5", "sox.flac", 600},
      {"sox", "sox -n -r 22050 -c 1 %s synth 2 sine 400 vol 0.5", "sox.aiff", 400},
      {"ffmpeg", "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=400:r=44100:d=2' -ac 2 -c:a libvorbis %s", "ff.ogg", 400},
      {"ffmpeg", "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=400:r=48000:d=2' -c:a libopus -b:a 128k %s", "ff.opus", 400},
      {"ffmpeg", "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=400:r=44100:d=2' -c:a libmp3lame -b:a 192k %s", "ff.mp3", 400},
      {"ffmpeg", "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=400:r=96000:d=2' -c:a pcm_s24le %s", "ff.wav", 400},
  };
  for (const TToolCase& c : kTools) {
    SCOPED_TRACE(c.name);
    if (!Have(c.tool)) {
      // A missing tool fails the test instead of skipping it, so a machine without it cannot pass
      // unnoticed. The loop then goes on to the other recordings.
      ADD_FAILURE() << c.tool << " is needed to make this recording (scripts/setup.sh installs it)";
      continue;
    }
    char command[512];
    std::snprintf(command, sizeof command, c.command, Path(c.name).c_str());
    // If the tool itself fails the test stops here, since there would be no recording for the
    // session to open.
    ASSERT_EQ(std::system(command), 0) << command;
    const TSession session = Session("length 3\nlayer r audio file " + std::string(c.name) + " level 0\n");
    const std::vector<float> out = Whole(session);
    // At the session's rate (resampled where the file's is another) the tone keeps its
    // pitch and level in both ears.
    for (int ch = 0; ch < 2; ++ch) {
      const double hz = ch == 0 ? 400 : c.rightHz;
      const double a = ToneAmplitude(out, ch, 24000, 48000, hz, 48000);
      // ffmpeg's source peaks at 0.125, so 0.08 leaves room for what channel conversion and lossy
      // coding take away. The sox files, made at half volume, lie far above it.
      EXPECT_GT(a, 0.08) << ch;
      // Measured 30 Hz higher, far outside the width of the window, so hardly any of a tone at the
      // right pitch should appear there.
      EXPECT_LT(ToneAmplitude(out, ch, 24000, 48000, hz + 30, 48000), a * 0.05);
    }
  }
}

TEST_F(SessionRecording, AnotherRateIsResampledToItsPitchAndLength) {
  // The three rates cover an uneven ratio, 160 to 147 for 44100, one that goes up from 22050, and
  // one that halves 96000.
  for (int fileRate : {44100, 22050, 96000}) {
    SCOPED_TRACE(fileRate);
    // The frame count grows with the rate, so each file lasts two seconds and must come out as
    // 96000 frames at 48000. A layer that ignored the file's rate would change both pitch and
    // length.
    Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, fileRate, static_cast<size_t>(fileRate) * 2, 500);
    const TSession session = Session("length 4\nlayer r audio file r.flac level 0\n");
    const std::vector<float> out = Whole(session);
    EXPECT_NEAR(ToneAmplitude(out, 0, 24000, 48000, 500, 48000), 0.5, 0.005);
    EXPECT_LT(ToneAmplitude(out, 0, 24000, 48000, 510, 48000), 0.01);
    // Two seconds at 48 kHz, then silence.
    EXPECT_GT(std::abs(out[2 * 95900]) + std::abs(out[2 * 95910]) + std::abs(out[2 * 95920]), 0.0f);
    // Silence is checked from 96100 and not 96000, which leaves 100 frames for the resampler's
    // tail.
    for (size_t i = 96100; i < 192000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    // No seam where the resampler's segments meet.
    EXPECT_LE(LargestStep(out, 0), 0.5 * 2 * kPi * 500 / 48000 * 1.02);
  }
}

TEST_F(SessionRecording, AnySpanIsTheSameFramesOfTheWhole) {
  struct TSpanCase {
    int fileRate;
    bool loop;
  };
  for (const TSpanCase& c : {TSpanCase{48000, false}, TSpanCase{48000, true}, TSpanCase{44100, false}, TSpanCase{44100, true}}) {
    SCOPED_TRACE(std::to_string(c.fileRate) + (c.loop ? " looped" : ""));
    // Not a whole number of cycles: the loop's seam is crossfaded.
    Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, c.fileRate, static_cast<size_t>(c.fileRate * 1.3), 437);
    // The recording starts at frame 33600 and lasts 1.3 seconds, so unlooped it ends near frame
    // 96000. The level glides until second 6, which puts a changing gain into the comparison as
    // well.
    const TSession session = Session(std::string("length 8\nlayer r audio file r.flac level -3 start 0:00.7") +
                                     (c.loop ? " loop" : "") + "\nat 6 r.level -20\n");
    const std::vector<float> whole = Whole(session);
    // Frame 1 lies in the silence before the start and 33600 is the start itself. 70001 falls
    // inside the recording. Without the loop, 131071 and 300000 are after its end; with it they
    // are several passes in.
    for (uint64_t first : {uint64_t{1}, uint64_t{33600}, uint64_t{70001}, uint64_t{131071}, uint64_t{300000}}) {
      // A new engine for every span, so it has to reach the position by seeking and cannot profit
      // from frames decoded for an earlier one.
      TSessionEngine engine(session);
      std::string error;
      ASSERT_TRUE(engine.Prepare(error)) << error;
      // The whole is 384000 frames, so all five spans get their full 50000. The limit keeps the
      // comparison inside `whole` if the session is made shorter or a later start is added.
      const size_t count = std::min<size_t>(50000, whole.size() / 2 - first);
      const std::vector<float> span = Render(engine, first, count, 1000);
      EXPECT_EQ(0, std::memcmp(span.data(), whole.data() + 2 * first, span.size() * sizeof(float))) << "from " << first;
    }
  }
}

TEST_F(SessionRecording, StartLoopAndSeamMakeNoClick) {
  struct TLoopCase {
    double hz;     // 480 Hz is a whole number of cycles in the file: it joins smoothly
    int fileRate;
  };
  // Half a second of 437 Hz is 218.5 cycles, so a bare jump back to the beginning would meet the
  // wave in the opposite phase. At 480 Hz it is exactly 240 cycles. The third case adds resampling
  // to the uneven one.
  for (const TLoopCase& c : {TLoopCase{437, 48000}, TLoopCase{480, 48000}, TLoopCase{437, 44100}}) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.fileRate));
    Write("r.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, c.fileRate, static_cast<size_t>(c.fileRate / 2), c.hz, 0.8);
    const TSession session = Session("length 4\nlayer r audio file r.wav level 0 start 0:01 loop\n");
    const std::vector<float> out = Whole(session);
    // Silent, exactly, before its start; sounding to the session's end.
    for (size_t i = 0; i < 48000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    // The last second of the session is measured, after several passes. A steady sine of 0.8 has a
    // root mean square of 0.566, and 95 percent of that allows for dips at the crossfades but not
    // for a loop that stopped.
    double power = 0;
    for (size_t i = 3 * 48000; i < 4 * 48000; ++i) power += out[2 * i] * out[2 * i];
    EXPECT_GT(std::sqrt(power / 48000), 0.8 / std::sqrt(2.0) * 0.95);
    // No step anywhere larger than the sine's own, the start and every seam included.
    EXPECT_LE(LargestStep(out, 0), 0.8 * 2 * kPi * c.hz / 48000 * 1.02);
    // A pass is 24000 frames here, so the loop compares the second pass with the fourth, bit for
    // bit. The first pass, which holds the start, takes no part, nor do the first 1000 frames
    // after a seam.
    if (c.hz == 480 && c.fileRate == 48000) {
      // A file that joins smoothly loops as it is: every pass the same samples.
      for (size_t i = 1000; i < 24000; ++i) ASSERT_EQ(out[2 * (48000 + 24000 + i)], out[2 * (48000 + 48000 + 24000 + i)]) << i;
    }
  }
}

TEST_F(SessionRecording, AGlideToOffEndsInSilenceAndTheSessionCutsTheRecording) {
  // Ten seconds of sound for a session of five, so the session ends while the recording still has
  // samples to give.
  Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 48000 * 10, 300);
  const TSession session = Session("length 5\nfade-out 1\nlayer r audio file r.flac level 0\nat 1 r.level 0\nat 3 r.level off\n");
  const std::vector<float> out = Whole(session);
  ASSERT_EQ(out.size(), size_t{5 * 48000 * 2});
  // Above anything the file's amplitude of 0.5 can reach, so the first window passes and each
  // later one must be lower than the one before.
  double before = 1;
  for (double t = 1.2; t < 2.9; t += 0.2) {
    // Each window is 4800 frames, a tenth of a second, or 30 cycles of 300 Hz. The last one ends
    // before second 3, so all of them lie within the glide.
    const double a = ToneAmplitude(out, 0, static_cast<size_t>(t * 48000), 4800, 300, 48000);
    EXPECT_LT(a, before) << t;
    before = a;
  }
  // Exactly zero is asked for: 'off' has to end in true silence and not in a very low level. The
  // fade-out lies in this silent stretch and cannot be what brings it about.
  for (size_t i = 3 * 48000; i < 5 * 48000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
}

TEST_F(SessionRecording, ThePeakIsTheRecordingsOwnOnceMeasured) {
  Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, 48000, 300, 0.25);
  const TSession session = Session("length 2\nlayer r audio file r.flac level -6\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error)) << error;
  // Until it is measured the recording is taken to reach 1.0, so the bound is the level alone,
  // about 0.501. That bound holds for any file that stays within full scale.
  EXPECT_NEAR(engine.PeakBound(), std::pow(10.0, -6 / 20.0), 1e-6) << "unmeasured: full scale";
  ASSERT_TRUE(engine.MeasureRecordings(error)) << error;
  // At 300 Hz and 48000 a cycle is 160 samples, so sample 40 falls on the crest and the measured
  // peak is 0.25. The bound drops to about 0.1253.
  EXPECT_NEAR(engine.PeakBound(), 0.25 * std::pow(10.0, -6 / 20.0), 1e-4);
}

TEST_F(SessionRecording, FilesThatCannotPlayAreRefusedWithTheirLine) {
  // A file that plays, for the cases where the fault is in the session's text. The other files
  // each carry one fault of their own.
  Write("ok.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 4800, 300);
  Write("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, 4800, 300);
  std::ofstream(FDir / "text.wav") << "this is not a recording\n";
  // A folder with the name of a recording, which exists and so needs a message different from that
  // of a missing file.
  std::filesystem::create_directories(FDir / "folder.wav");
  struct TErrorCase {
    const char* layer;
    const char* message;
  };
  const TErrorCase kErrors[] = {
      {"layer r audio file gone.flac level 0", "s.zsession:3: recording 'gone.flac': No such file or directory"},
      {"layer r audio file text.wav level 0", "s.zsession:3: recording 'text.wav': not audio that can be decoded"},
      {"layer r audio file folder.wav level 0", "s.zsession:3: recording 'folder.wav': a folder, not a file"},
      {"layer r audio file three.wav level 0", "s.zsession:3: recording 'three.wav': has 3 channels; a recording must be mono or stereo"},
      {"layer r audio file ok.flac", "s.zsession:3: missing 'level' for a audio layer"},
      {"layer r audio level 0", "s.zsession:3: missing 'file' for a audio layer"},
      {"layer r audio file ok.flac level 0 start 1:0", "s.zsession:3: start: malformed time '1:0'"},
      {"layer r audio file ok.flac level 0 start 0:10", "s.zsession:3: start 0:10 is not before the length 0:10"},
      {"layer r audio file ok.flac level 0 loop 1", "s.zsession:3: unknown setting '1' for a audio layer"},
      {"layer r audio file ok.flac level 0 loop loop", "s.zsession:3: duplicate setting 'loop'"},
      {"layer r audio file ok.flac level 0\nat 5 r.start 0:02", "s.zsession:4: an audio layer's start cannot change"},
  };
  for (const TErrorCase& c : kErrors) {
    SCOPED_TRACE(c.layer);
    TSession session;
    // The text sets the title to 't' before the faulty line, so a parser that filled in the
    // session as it read would overwrite this.
    session.Title = "kept";
    const TSessionProblems problems = Parse(std::string("title t\nlength 10\n") + c.layer + "\n", session);
    ASSERT_FALSE(problems.Ok());
    // The message begins with the path of the temporary folder, which differs from run to run.
    // Cutting after the last slash works as long as no expected message contains one.
    const std::string message = problems.Messages[0].substr(problems.Messages[0].rfind('/') + 1);
    // Only the beginning is compared, so a message may go on with further detail after the words
    // listed.
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << problems.Messages[0];
    EXPECT_EQ(session.Title, "kept") << "nothing is changed";
  }
}

TEST_F(SessionRecording, ATruncatedRecordingFaultsWhileItPlays) {
  Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 48000 * 20, 300);
  // Half the bytes are gone but the beginning is whole, so the session is accepted and Prepare
  // succeeds. The damage is met only when decoding gets that far.
  std::filesystem::resize_file(FDir / "r.flac", std::filesystem::file_size(FDir / "r.flac") / 2);
  const TSession session = Session("length 30\nlayer r audio file r.flac level 0\n");
  TSessionEngine engine(session);
  std::string error;
  ASSERT_TRUE(engine.Prepare(error)) << error;
  Render(engine, 0, 48000);
  EXPECT_EQ(engine.Fault(), "") << "the first second decodes";
  // Starts over from frame 0 and runs through all twenty seconds the file was written with, so it
  // must cross the cut. The fault is text kept by the engine, not a failure returned by Render.
  Render(engine, 0, 48000 * 20);
  EXPECT_NE(engine.Fault().find("recording 'r.flac' cannot be decoded at"), std::string::npos) << engine.Fault();
  // Finding the peak means decoding to the end, so measuring meets the same cut and reports it
  // through `error`.
  EXPECT_FALSE(engine.MeasureRecordings(error));
  EXPECT_NE(error.find("truncated or damaged"), std::string::npos) << error;
}

TEST_F(SessionRecording, TheCurveShowsWhereARecordingPlays) {
  Write("r.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 48000 * 10, 300);
  const TSession session = Session("length 1:00\nlayer r audio file r.flac level -6 start 0:20\n");
  const std::vector<TSessionColumn> columns = SessionColumns(session);
  ASSERT_EQ(columns.size(), 1u);
  std::vector<double> values;
  // The recording lasts ten seconds from 0:20. The start belongs to it and the end does not: 20
  // gives -6 already, while 30 is off again. Outside that span the layer reads as kSessionOffDb,
  // whatever level its line gives.
  for (const auto& [t, level] : std::vector<std::pair<double, double>>{{0, kSessionOffDb}, {19.99, kSessionOffDb}, {20, -6},
                                                                       {29.9, -6}, {30, kSessionOffDb}, {60, kSessionOffDb}}) {
    SessionValuesAt(session, columns, t, values);
    // Compared exactly, because the level is constant here and nothing should be worked out
    // between two values.
    EXPECT_EQ(values[0], level) << t;
  }
  // The start at 20 and the end at 20 + 10 = 30 must both be present as exact values. Other edges
  // may be in the list as well, as only these two are looked for.
  const std::vector<double> edges = RecordingEdges(session);
  EXPECT_NE(std::find(edges.begin(), edges.end(), 20.0), edges.end());
  EXPECT_NE(std::find(edges.begin(), edges.end(), 30.0), edges.end());
}

}  // namespace
