// Sound files other than WAVE: every format read back by an independent decoder
// (ffmpeg) with its rate, channels, length and tags; FLAC bit for bit the WAVE render;
// the binaural beat kept apart in the two ears of the lossy files; and bad formats and
// qualities refused before anything is written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";
const std::string kFfprobe = "/usr/bin/ffprobe";

// Eight seconds at 48 kHz of a beat over noise and a pulse, faded in and out.
const char kShort[] =
    "title Evening: \"calm\"\nlength 8\nfade-in 1\nfade-out 1.5\n"
    "layer tone binaural carrier 200 beat 10 level -14\n"
    "layer bed noise colour pink level -30\n"
    "layer pulse isochronic carrier 150 pulse 10 level -24\n"
    "at 4 tone.beat 6 bed.level -24\n";

// A binaural beat alone: 195 Hz in one ear and 205 Hz in the other, held for 6 s.
const char kBeat[] = "title Beat\nlength 6\nfade-in 0\nfade-out 0\nlayer tone binaural carrier 200 beat 10 level -10\n";

// What ffprobe says of a file's one stream: "codec,rate,channels".
std::string StreamOf(const std::string& file) {
  const TProcessResult r = RunProcess(kFfprobe, {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                                 "-of", "csv=p=0", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
  return s;
}

// Every tag of the file and its stream, as ffprobe prints them ("TAG:title=...").
std::string TagsOf(const std::string& file) {
  return RunProcess(kFfprobe, {"-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "flat", file}).out;
}

// The file decoded by ffmpeg as raw samples of `format` (s16le, s24le, f32le).
std::string Decoded(const std::string& file, const std::string& format) {
  const TProcessResult r = RunProcess(kFfmpeg, {"-v", "error", "-i", file, "-f", format, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The amplitude of `hertz` in one channel of interleaved stereo floats at `rate`,
// over whole seconds from `from`.
double Amplitude(const std::vector<float>& samples, size_t channel, double hertz, uint32_t rate, size_t from, size_t count) {
  double re = 0, im = 0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2 * M_PI * hertz * static_cast<double>(i) / rate;
    const double v = samples[2 * (from + i) + channel];
    re += v * std::cos(phase);
    im += v * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(count);
}

std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

class EncodedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(FDir.File("short.zsession"), kShort);
    WriteWholeFile(FDir.File("beat.zsession"), kBeat);
  }
  TProcessResult Render(const std::string& session, std::vector<std::string> args) {
    args.insert(args.begin(), {"session", "render", FDir.File(session)});
    return RunZtone(args);
  }
  TTempDir FDir;
};

TEST_F(EncodedOutput, EachFormatIsReadBackWithItsRateChannelsLengthAndTags) {
  struct TCase {
    const char* name;
    const char* stream;
  };
  const TCase cases[] = {
      {"s.flac", "flac,48000,2"},
      {"s.ogg", "vorbis,48000,2"},
      {"s.opus", "opus,48000,2"},
      {"s.mp3", "mp3,48000,2"},
      {"s.FLAC", "flac,48000,2"},   // the extension in any case
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = FDir.File(c.name);
    const TProcessResult r = Render("short.zsession", {"-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StreamOf(out), c.stream);
    // The session's 8 s to the frame: ffmpeg trims Opus's pre-skip by its header, MP3's
    // encoder delay and padding by the LAME tag, Vorbis and Opus's ends by the last
    // page's position.
    EXPECT_EQ(Decoded(out, "s16le").size(), 8u * 48000 * 4);
    const std::string tags = TagsOf(out);
    EXPECT_NE(tags.find("Evening: \\\"calm\\\""), std::string::npos) << tags;
    if (std::string(c.name) != "s.mp3") {
      // (libsndfile writes only the title into MP3's ID3 tag; LAME names itself.)
      EXPECT_NE(tags.find("Somnivex"), std::string::npos) << tags;
    }
  }
}

TEST_F(EncodedOutput, FlacHoldsExactlyTheSamplesOfTheWaveRenderAndItsSpans) {
  struct TCase {
    std::vector<std::string> options;
    const char* raw;
    size_t header;
  };
  const TCase cases[] = {
      {{}, "s16le", 44},
      {{"--bits", "24"}, "s24le", 44},
      {{"--from", "2", "--to", "5.5"}, "s16le", 44},
      {{"--no-dither", "--gain", "3"}, "s16le", 44},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
    std::vector<std::string> wave = {"-o", FDir.File("w.wav")}, flac = {"-o", FDir.File("f.flac")};
    wave.insert(wave.end(), c.options.begin(), c.options.end());
    flac.insert(flac.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Render("short.zsession", wave).status, 0);
    ASSERT_EQ(Render("short.zsession", flac).status, 0);
    const std::string samples = ReadWholeFile(FDir.File("w.wav")).substr(c.header);
    const std::string decoded = Decoded(FDir.File("f.flac"), c.raw);
    EXPECT_EQ(decoded.size(), samples.size());
    EXPECT_TRUE(decoded == samples);
  }
  // Written to standard output, the same file.
  const TProcessResult piped = Render("short.zsession", {"-o", "-", "--format", "flac"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("f.flac")}).status, 0);
  EXPECT_TRUE(piped.out == ReadWholeFile(FDir.File("f.flac")));
}

TEST_F(EncodedOutput, TheLossyFormatsKeepEachEarsToneApart) {
  // The WAVE render says which tone each ear has; each lossy file must keep the tone
  // at its level in its ear with the other ear's tone at least 30 dB below it (the
  // defaults measure 44 dB and more for Opus at 96 kbit/s, 80 dB for Vorbis, 100 dB
  // for MP3, whose joint stereo libsndfile leaves to LAME).
  ASSERT_EQ(Render("beat.zsession", {"-o", FDir.File("b.wav")}).status, 0);
  const std::vector<float> wave = Floats(Decoded(FDir.File("b.wav"), "f32le"));
  const size_t from = 48000, count = 4 * 48000;
  double ears[2];
  for (size_t ch = 0; ch < 2; ++ch) {
    const double low = Amplitude(wave, ch, 195, 48000, from, count), high = Amplitude(wave, ch, 205, 48000, from, count);
    ears[ch] = low > high ? 195 : 205;
  }
  ASSERT_NE(ears[0], ears[1]);
  const double level = Amplitude(wave, 0, ears[0], 48000, from, count);
  for (const char* name : {"b.ogg", "b.opus", "b.mp3", "b64.opus", "b128.mp3"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-o", FDir.File(name)};
    if (std::string(name) == "b64.opus") args.insert(args.end(), {"--quality", "64"});
    if (std::string(name) == "b128.mp3") args.insert(args.end(), {"--quality", "128"});
    ASSERT_EQ(Render("beat.zsession", args).status, 0);
    const std::vector<float> lossy = Floats(Decoded(FDir.File(name), "f32le"));
    ASSERT_EQ(lossy.size(), wave.size());
    for (size_t ch = 0; ch < 2; ++ch) {
      const double own = Amplitude(lossy, ch, ears[ch], 48000, from, count);
      const double other = Amplitude(lossy, ch, ears[1 - ch], 48000, from, count);
      EXPECT_NEAR(20 * std::log10(own / level), 0, 1.0) << "channel " << ch;
      EXPECT_LT(20 * std::log10(other / own), -30) << "channel " << ch;
    }
  }
}

TEST_F(EncodedOutput, QualitiesSetTheEncoders) {
  // MP3's bit rate is constant at the rate asked for.
  for (const char* rate : {"96", "192", "320"}) {
    ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("q.mp3"), "--quality", rate}).status, 0);
    const TProcessResult r = RunProcess(kFfprobe, {"-v", "error", "-show_entries", "stream=bit_rate", "-of", "csv=p=0",
                                                   FDir.File("q.mp3")});
    EXPECT_EQ(r.out, std::string(rate) + "000\n");
  }
  // Opus's average comes near the rate asked for; FLAC's levels all hold the same
  // samples, the higher in fewer bytes.
  for (int rate : {48, 160}) {
    ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("q.opus"), "--quality", std::to_string(rate)}).status, 0);
    const double kbits = std::filesystem::file_size(FDir.File("q.opus")) * 8.0 / 8 / 1000;
    EXPECT_NEAR(kbits, rate, rate * 0.25);
  }
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("0.flac"), "--quality", "0"}).status, 0);
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("8.flac"), "--quality", "8"}).status, 0);
  EXPECT_LT(std::filesystem::file_size(FDir.File("8.flac")), std::filesystem::file_size(FDir.File("0.flac")));
  EXPECT_TRUE(Decoded(FDir.File("0.flac"), "s16le") == Decoded(FDir.File("8.flac"), "s16le"));
}

TEST_F(EncodedOutput, FormatOverridesTheNameAndOtherNamesStayWave) {
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("x.wav"), "--format", "ogg"}).status, 0);
  EXPECT_EQ(StreamOf(FDir.File("x.wav")), "vorbis,48000,2");
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("plain"), "--format", "opus"}).status, 0);
  EXPECT_EQ(StreamOf(FDir.File("plain")), "opus,48000,2");
  ASSERT_EQ(Render("short.zsession", {"-o", FDir.File("named.out")}).status, 0);
  EXPECT_EQ(ReadWholeFile(FDir.File("named.out")).substr(0, 4), "RIFF");
  const TProcessResult piped = Render("short.zsession", {"-o", "-", "--format", "opus"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.substr(0, 4), "OggS");
  // A session at 44.1 kHz is made at 48 kHz for Opus: still its 8 s.
  std::string at44 = kShort;
  at44.insert(at44.find("length"), "rate 44100\n");
  WriteWholeFile(FDir.File("44.zsession"), at44);
  ASSERT_EQ(Render("44.zsession", {"-o", FDir.File("44.opus")}).status, 0);
  EXPECT_EQ(Decoded(FDir.File("44.opus"), "s16le").size(), 8u * 48000 * 4);
}

TEST_F(EncodedOutput, BadFormatsAndQualitiesAreRefusedAndNothingIsWritten) {
  struct TCase {
    std::vector<std::string> args;
    const char* message;
  };
  const TCase cases[] = {
      {{"-o", "OUT.ogg", "--format", "aac"}, "--format must be wav, flac, ogg, opus or mp3, not 'aac'"},
      {{"-o", "OUT.m4a"}, "cannot write .m4a files"},
      {{"-o", "OUT.aiff"}, "cannot write .aiff files"},
      {{"-o", "OUT.flac", "--quality", "9"}, "--quality for FLAC is its compression level, a whole number from 0 to 8, not '9'"},
      {{"-o", "OUT.flac", "--quality", "2.5"}, "not '2.5'"},
      {{"-o", "OUT.ogg", "--quality", "-1"}, "--quality for Ogg Vorbis is its quality, from 0 to 10, not '-1'"},
      {{"-o", "OUT.opus", "--quality", "600"}, "--quality for Opus is a bit rate in kbit/s from 12 to 510, not '600'"},
      {{"-o", "OUT.opus", "--quality", "fast"}, "not 'fast'"},
      {{"-o", "OUT.mp3", "--quality", "100"}, "--quality for MP3 is a bit rate in kbit/s: 32,"},
      {{"-o", "OUT.wav", "--quality", "5"}, "WAVE takes none"},
      {{"-o", "OUT.flac", "--bits", "32f"}, "FLAC holds 16- or 24-bit samples"},
      {{"-o", "OUT.opus", "--bits", "24"}, "--bits is for WAVE and FLAC"},
      {{"-o", "OUT.opus", "--rate", "44100"}, "Opus is always 48000 Hz"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.args;
    const std::string out = FDir.File(args[1]);
    args[1] = out;
    SCOPED_TRACE(args[1]);
    WriteWholeFile(out, "old");
    const TProcessResult r = Render("short.zsession", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(out), "old");
    std::filesystem::remove(out);
    EXPECT_EQ(Render("short.zsession", args).status, 2);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(EncodedOutput, ATargetThatRefusesTheFileIsLeftAsItWas) {
  // The file is encoded whole first; a target that cannot take it (a folder) refuses
  // it then, and stays as it was.
  const std::string folder = FDir.File("x.flac");
  std::filesystem::create_directory(folder);
  WriteWholeFile(folder + "/inside", "old");
  const TProcessResult r = Render("short.zsession", {"-o", folder});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWholeFile(folder + "/inside"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(EncodedOutput, TonesAreWrittenByTheirExtensionToo) {
  struct TCase {
    std::vector<std::string> args;
  };
  const TCase cases[] = {
      {{"--stereo", "--beat", "10"}},                          // the plain image
      {{"--stereo", "--beat", "10", "--gain", "-3"}},           // the image through the gain
      {{"--stereo", "--beat", "10", "--seconds", "3"}},         // a long file
      {{"--quality", "lo", "--frequency", "300", "--seconds", "2"}},
      {{"--resolution", "8", "--seconds", "1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> wave = {"render", "-o", FDir.File("t.wav")};
    wave.insert(wave.end(), c.args.begin(), c.args.end());
    const TProcessResult w = RunZtone(wave);
    if (w.status != 0) {
      ADD_FAILURE() << w.err;
      continue;
    }
    const std::string wav = ReadWholeFile(FDir.File("t.wav"));
    const std::string stream = StreamOf(FDir.File("t.wav"));
    const size_t rateAt = stream.find(',') + 1;
    const std::string rate = stream.substr(rateAt, stream.rfind(',') - rateAt);
    const size_t channels = std::stoul(stream.substr(stream.rfind(',') + 1));
    const size_t bits = wav[34];
    const size_t frames = Decoded(FDir.File("t.wav"), "s16le").size() / 2 / channels;
    for (const char* ext : {"flac", "ogg", "opus", "mp3"}) {
      SCOPED_TRACE(ext);
      std::vector<std::string> args = wave;
      args[2] = FDir.File(std::string("t.") + ext);
      ASSERT_EQ(RunZtone(args).status, 0);
      const std::string s = StreamOf(args[2]);
      const bool at48 = std::string(ext) == "opus" || (std::string(ext) == "mp3" && rate == "96000");
      EXPECT_EQ(s.substr(s.find(',') + 1), (at48 ? std::string("48000") : rate) + "," + std::to_string(channels));
      const size_t decoded = Decoded(args[2], "s16le").size() / 2 / channels;
      const size_t expected = at48 ? static_cast<size_t>(std::llround(frames * 48000.0 / std::stod(rate))) : frames;
      if (std::string(ext) == "ogg") {
        // The last page's position says the length to the frame (libsndfile and sox
        // decode exactly that many); ffmpeg 5.1's Vorbis decoder may drop the last
        // short block, 128 frames, of a mono file.
        const TProcessResult ts = RunProcess(kFfprobe, {"-v", "error", "-show_entries", "stream=duration_ts", "-of",
                                                        "csv=p=0", args[2]});
        EXPECT_EQ(ts.out, std::to_string(expected) + "\n");
        EXPECT_LE(decoded, expected);
        EXPECT_GE(decoded + 128, expected);
      } else {
        EXPECT_EQ(decoded, expected);
      }
      if (std::string(ext) == "flac" && bits == 16) {
        EXPECT_TRUE(Decoded(args[2], "s16le") == wav.substr(44, frames * channels * 2));
      }
    }
  }
}

TEST_F(EncodedOutput, ToneRendersTakeTheEncodersQualityByItsOwnName) {
  // --quality is the tone's own hi or lo; the encoder's is --encode-quality.
  ASSERT_EQ(RunZtone({"render", "--quality", "lo", "--encode-quality", "128", "-o", FDir.File("q.mp3")}).status, 0);
  const TProcessResult r =
      RunProcess(kFfprobe, {"-v", "error", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", FDir.File("q.mp3")});
  EXPECT_EQ(r.out, "128000\n");
  const TProcessResult bad = RunZtone({"render", "--encode-quality", "9", "-o", FDir.File("q.flac")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("render: --encode-quality for FLAC is its compression level"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(FDir.File("q.flac")));
}

}  // namespace

// The lossy files hold the session's length: to the frame where the decoder honours the
// stored trims (ffmpeg), and within the codec's padding, as the manual states it, where
// it ignores them (ffmpeg's skip_manual). Lengths that end inside a codec's frame too.
TEST_F(EncodedOutput, TheLossyFormatsKeepTheLengthWithinTheCodecsPadding) {
  struct TCase {
    const char* extension;
    size_t padding;  // at most this many frames more, start and end together
  };
  const TCase cases[] = {{"ogg", 2048}, {"opus", 312 + 960}, {"mp3", 1105 + 1152}};
  for (const char* length : {"8", "7.3", "5.0107"}) {
    WriteWholeFile(FDir.File("len.zsession"),
                   std::string("length ") + length + "\nlayer tone binaural carrier 200 beat 10 level -14\n");
    const size_t frames = static_cast<size_t>(std::llround(std::stod(length) * 48000));
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(length) + " s as " + c.extension);
      const std::string out = FDir.File(std::string("len.") + c.extension);
      const TProcessResult r = Render("len.zsession", {"-o", out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Decoded(out, "s16le").size() / 4, frames);
      const TProcessResult raw = RunProcess(kFfmpeg, {"-v", "error", "-flags2", "+skip_manual", "-i", out, "-f", "s16le", "-"});
      ASSERT_EQ(raw.status, 0) << raw.err;
      const size_t untrimmed = raw.out.size() / 4;
      EXPECT_GE(untrimmed, frames);
      EXPECT_LE(untrimmed - frames, c.padding);
    }
  }
}
