// ztone render --seconds: the long file's length, header and seams, fades, gain and
// its warning, standard output, the new settings (--beat, pink and brown), and the
// errors; ztone --version and the manual page.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProcess.h"
#include "ZTone.h"

namespace {

// Reads four bytes, lowest first, as WAVE header sizes are stored. Each char goes through uint8_t
// because a plain char may be signed, and a byte such as 0xF0 would otherwise smear ones over the
// higher bits. The top byte is widened to uint32_t before its shift, as 0x80 << 24 does not fit an
// int. at() throws on a short file, so the test fails instead of reading past the end.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8 |
         static_cast<uint8_t>(s.at(at + 2)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 3))) << 24;
}

// Joins the low and the high byte, then narrows to 16 bits so that the sign comes back: FF FF
// gives 65535 and then -1.
int16_t Sample(const std::string& s, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8);
}

// Takes args by value, so the caller's list stays as it was and one settings list can serve
// several runs.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

TEST(ZtoneLongRender, TheImageRepeatedToTheFrameUnderOneHeader) {
  TTempDir dir;
  // 70 ms at 44100 Hz is exactly 3087 frames and 300 Hz completes 21 cycles in it, so the image
  // joins smoothly and the run must leave standard error empty.
  const std::vector<std::string> settings = {"--frequency", "300", "--duration", "70", "--stereo", "--quality", "lo"};
  TProcessResult r = RunZtone(With({"render", "--envelope", "--seconds", "2.00001", "-o", dir.File("l.wav")}, settings));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string file = ReadWholeFile(dir.File("l.wav"));
  const uint64_t frames = 88200;  // 2.00001 x 44100 rounded
  ASSERT_EQ(file.size(), 44 + 4 * frames);
  // The RIFF size leaves out its own field and the tag before it, 8 bytes in all: 44 + 4 x frames
  // - 8.
  EXPECT_EQ(Le32(file, 4), 36 + 4 * frames);
  EXPECT_EQ(Le32(file, 40), 4 * frames);

  // The reference image is made in this process with the same settings. PrepareMod() is the
  // counterpart of --envelope here; the tests that render without that option compare with
  // Prepare() or with a plain render.
  TZTone t;
  t.SetFrequency(300);
  t.SetDuration(70);
  t.SetStereo(true);
  t.SetQuality(tgLoQ);
  ASSERT_TRUE(t.PrepareMod());
  const std::string image(reinterpret_cast<const char*>(t.GetDataBuffer()), static_cast<size_t>(t.DataSize()));
  // Bytes 8 to 39 only: the RIFF size at 4 and the data size at 40 differ between a long file and
  // its image.
  EXPECT_EQ(file.substr(8, 32), image.substr(8, 32)) << "the image's format";
  // The repeated audio starts at byte 44, so 32 of the 76 bytes taken off lie after it in the
  // image and must not turn up at the seams.
  const size_t loop = image.size() - 76;  // 3087 whole frames
  // Steps one image at a time. 88200 frames are 28 whole images and 1764 frames of another, so the
  // min() cuts the last comparison to what the file still holds.
  for (size_t at = 0; at < 4 * frames; at += loop)
    ASSERT_EQ(file.substr(44 + at, std::min(loop, 4 * frames - at)), image.substr(44, std::min(loop, 4 * frames - at)))
        << "repetition from byte " << at;

  // The same bytes on standard output.
  TProcessResult out = RunZtone(With({"render", "--envelope", "--seconds", "2.00001", "-o", "-"}, settings));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, file);
}

// A plain long file, byte for byte: the 44-byte header of the image's format with the
// file's sizes, the image's whole frames over and over, and the pad byte of odd data.
TEST(ZtoneLongRender, APlainFileIsTheImageRepeatedByteForByte) {
  // The settings shape the image; seconds is passed as text, and frames is the length that text
  // must round to.
  struct TCase {
    std::vector<std::string> settings;
    const char* seconds;
    uint64_t frames;
  };
  // 0.500023 s x 44100 is 22051.01, which rounds to 22051 frames. The 40 s row outlasts even an
  // image of 32767 ms, so it too has a seam, and the last row runs at 96000 frames a second.
  const TCase cases[] = {
      {{"--resolution", "8", "--quality", "lo", "--duration", "15"}, "0.5", 22050},
      {{"--resolution", "8", "--quality", "lo", "--duration", "15"}, "0.500023", 22051},   // odd: a pad byte
      {{"--mono", "--quality", "lo", "--duration", "32767", "--frequency", "301"}, "40", 40 * 44100},
      {{"--stereo", "--resolution", "8", "--duration", "25"}, "3", 3 * 96000},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.settings.back() + " ms, " + c.seconds + " s");
    TProcessResult r = RunZtone(With({"render", "--seconds", c.seconds, "-o", dir.File("p.wav")}, c.settings));
    ASSERT_EQ(r.status, 0) << r.err;
    // The same settings without --seconds give the single image, from which the expected file is
    // built below.
    r = RunZtone(With({"render", "-o", dir.File("image.wav")}, c.settings));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = ReadWholeFile(dir.File("image.wav"));
    TWaveHeader header;
    std::memcpy(&header, image.data(), sizeof header);
    // Counted in 64 bits, and in bytes: frames times the size of one frame over all its channels.
    const uint64_t data = c.frames * header.BlockAlign;
    TWaveHeader expected;
    // The expected header takes its format from the image and only its sizes from the long file.
    BuildWaveHeader(header.Channels == 2, header.BitsPerSample == 16, header.SamplesPerSec == 96000,
                    static_cast<uint32_t>(data), expected);
    // A RIFF chunk of odd length is followed by a pad byte, which counts in the RIFF size but not
    // in the chunk's own size. For 22051 data bytes the RIFF size grows by one and DataSize stays
    // 22051.
    expected.RiffSize += static_cast<uint32_t>(data & 1);
    std::string want(reinterpret_cast<const char*>(&expected), sizeof expected);
    // Dividing and multiplying again rounds down to whole frames, so a part of a frame at the
    // image's end is not repeated, which would shift the channels or bytes after it.
    const size_t loop = header.DataSize / header.BlockAlign * header.BlockAlign;
    while (want.size() < 44 + data) want += image.substr(44, std::min<size_t>(loop, 44 + data - want.size()));
    if (data & 1) want += '\0';
    // Compared inside ASSERT_TRUE, so a mismatch does not print two strings of megabytes.
    ASSERT_TRUE(ReadWholeFile(dir.File("p.wav")) == want);
  }
}

TEST(ZtoneLongRender, FadesAndGain) {
  TTempDir dir;
  // At 96000 frames a second the fade-in covers frames 0 to 24000 and the fade-out 48000 to 96000,
  // with full level between them. The windows below rest on these numbers.
  TProcessResult r = RunZtone({"render", "--frequency", "500", "--seconds", "1", "--fade-in", "0.25", "--fade-out",
                               "0.5", "--gain", "-6", "-o", dir.File("f.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "nothing clipped";
  const std::string file = ReadWholeFile(dir.File("f.wav"));
  ASSERT_EQ(file.size(), 44u + 2 * 96000);
  // Largest absolute value of samples from up to but not including to, counted in samples and not
  // bytes. A cycle of 500 Hz is 192 samples, so each window used here holds several peaks.
  // Widening to int lets abs() take -32768.
  auto peak = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t k = from; k < to; ++k) peak = std::max(peak, std::abs(int{Sample(file, 44 + 2 * k)}));
    return peak;
  };
  EXPECT_EQ(Sample(file, 44), 0);
  EXPECT_EQ(Sample(file, file.size() - 2), 0) << "the last sample of a faded-out file";
  const int full = peak(30000, 40000);
  // -6 dB is a factor of about 0.501, a peak near 16422, so the tolerance has to cover the
  // distance from exactly half.
  EXPECT_NEAR(full, 32767 / 2, 200) << "-6 dB";
  // A straight ramp would reach 2000/24000, a twelfth of full level, within this window. The limit
  // of a twentieth therefore asks for a fade that starts more gently than a straight line.
  EXPECT_LT(peak(0, 2000), full / 20);                 // the start of the fade-in
  EXPECT_NEAR(peak(11000, 13000), full / 2, full / 10); // its middle
  EXPECT_NEAR(peak(71000, 73000), full / 2, full / 10); // the middle of the fade-out
  EXPECT_LT(peak(94000, 96000), full / 20);

  // Louder than full scale: clipped, and said so.
  r = RunZtone({"render", "--seconds", "0.5", "--gain", "6", "-o", dir.File("g.wav")});
  // Clipping is a warning and not an error: the file is still written and the status stays 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ztone: warning: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
  // The gain on the single image too.
  r = RunZtone({"render", "--gain", "-20", "-o", dir.File("h.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string quiet = ReadWholeFile(dir.File("h.wav"));
  // 100 ms at 96000 Hz is 9600 samples or 19200 bytes; with the 44-byte header, 32 bytes are left
  // after the audio. The loop below stops before them, since they are not samples.
  ASSERT_EQ(quiet.size(), 19276u);
  int loudest = 0;
  for (size_t at = 44; at < 44 + 19200; at += 2) loudest = std::max(loudest, std::abs(int{Sample(quiet, at)}));
  // -20 dB is a tenth: 32767 / 10 rounds to 3277.
  EXPECT_NEAR(loudest, 3277, 1);
}

TEST(ZtoneLongRender, BeatAndColouredNoiseSettings) {
  TTempDir dir;
  TProcessResult r = RunZtone({"render", "--stereo", "--beat", "4", "--waveform", "pink", "--am-waveform", "brown",
                               "--amplitude", "30", "-o", dir.File("b.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The program and this object each make their own noise, so the whole files can only be equal if
  // pink and brown noise come out the same on every run.
  TZTone t;
  t.SetStereo(true);
  t.SetBeatFrequency(4);
  t.SetWaveform(tgPinkNoise);
  t.SetAMWaveform(tgBrownNoise);
  t.SetAMAmplitude(30);
  ASSERT_TRUE(t.Prepare());
  EXPECT_EQ(ReadWholeFile(dir.File("b.wav")),
            std::string(reinterpret_cast<const char*>(t.GetDataBuffer()), static_cast<size_t>(t.DataSize())));
  r = RunZtone({"save", "--stereo", "--beat", "2.5", "--waveform", "brown", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line feed is part of the search, so a longer value that merely starts with the expected
  // one does not match.
  EXPECT_NE(r.out.find("  Waveform = tgBrownNoise\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  BeatFrequency = 2.5\n"), std::string::npos) << r.out;
}

TEST(ZtoneLongRender, ErrorsSayWhatIsWrongAndWriteNothing) {
  TTempDir dir;
  const std::string out = dir.File("out.wav");
  struct TCase {
    std::vector<std::string> args;
    // Pieces that must each occur somewhere in the message; the wording between them is left free.
    std::vector<const char*> mentions;
  };
  // The stereo limit is 2^63 bytes over 96000 x 4 bytes a second, which gives the 24019198012642 s
  // of the message. Fades need --seconds and a beat needs --stereo, so those messages must name
  // both options.
  const TCase cases[] = {
      {{"--seconds", "-1"}, {"--seconds", "0 or more"}},
      {{"--seconds", "inf"}, {"--seconds"}},
      {{"--seconds", "1e14", "--stereo"}, {"--seconds '1e14' is too long", "8 EiB", "24019198012642 s", "stereo"}},
      {{"--seconds", "1e300"}, {"8 EiB"}},
      {{"--fade-in", "1"}, {"--fade-in", "--seconds"}},
      {{"--seconds", "1", "--fade-out", "x"}, {"--fade-out", "'x'"}},
      {{"--gain", "loud"}, {"--gain", "'loud'"}},
      {{"--gain", "nan"}, {"--gain"}},
      {{"--beat", "3"}, {"--beat", "--stereo"}},
      {{"--stereo", "--beat", "101"}, {"--beat", "0 to 100"}},
      {{"--waveform", "purple"}, {"purple"}},
  };
  for (const TCase& c : cases) {
    TProcessResult r = RunZtone(With(With({"render"}, c.args), {"-o", out}));
    EXPECT_EQ(r.status, 2) << c.args[0];
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
    for (const char* word : c.mentions) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
    // All the cases share one path, so a file left by any of them would show up here.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args[0];
  }
  // play refuses the same values before it looks for a sound output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--fade-in", "-2"}, {"--gain", "x"},
                                                {"--beat", "5"}}) {
    // SDL has no driver of this name, so opening the sound output would fail. An error that names
    // the option shows that the arguments were checked first.
    TProcessResult r = RunZtone(With({"play"}, args), {"SDL_AUDIODRIVER=no-such-driver"});
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(args[0]), std::string::npos) << r.err;
  }
}

TEST(ZtoneVersion, VersionAndManualPage) {
  TProcessResult r = RunZtone({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ztone (Somnivex) ") + ZTONE_VERSION + "\n");
  const std::string page = ReadWholeFile(ZTONE_MAN_PAGE);
  EXPECT_EQ(page.find(".TH ZTONE \"1\""), page.find(".TH")) << page.substr(0, 300);
  // The page is searched as roff source, where a hyphen of an option is written \-, so the names
  // carry the backslashes.
  for (const char* option : {"\\-\\-seconds", "\\-\\-fade\\-out", "\\-\\-gain", "\\-\\-beat", "brown", "\\-\\-frequency"})
    EXPECT_NE(page.find(option), std::string::npos) << option;
}

// A long render of an image that does not meet its own start smoothly warns, naming a
// --duration that does; one that joins, noise, and a file that never repeats the image
// say nothing.
TEST(ZtoneLongRender, AnImageThatDoesNotJoinSmoothlyIsWarnedOf) {
  struct TCase {
    std::vector<std::string> settings;
    std::string warning;   // empty: none
  };
  // Ends before the size of the step, which is thereby left open.
  const std::string beat = "ztone: warning: the 100 ms image does not join smoothly (a step of ";
  // An image joins when its tones complete whole cycles in it. A 6 Hz beat completes 0.6 of a
  // cycle in 100 ms but 6 in 1000 ms; 440 Hz completes 44 and 441 Hz 44.1; 333 Hz completes 999 in
  // 3000 ms but 1015.65 in 3050 ms. A file of 0.05 s ends before its 100 ms image does, so it has
  // no seam.
  const TCase cases[] = {
      {{"--frequency", "200", "--stereo", "--beat", "6", "--seconds", "2", "--fade-in", "1"}, beat},
      {{"--frequency", "200", "--stereo", "--beat", "6", "--duration", "1000", "--seconds", "2"}, ""},
      {{"--frequency", "440", "--seconds", "2"}, ""},
      {{"--frequency", "441", "--quality", "lo", "--seconds", "2"},
       "ztone: warning: the 100 ms image does not join smoothly"},
      {{"--frequency", "200", "--stereo", "--beat", "6", "--seconds", "0.05"}, ""},
      {{"--waveform", "pink", "--seconds", "2"}, ""},
      {{"--frequency", "333", "--duration", "3000", "--waveform", "triangle", "--seconds", "7"}, ""},
      {{"--frequency", "333", "--duration", "3050", "--waveform", "triangle", "--seconds", "7"},
       "ztone: warning: the 3050 ms image does not join smoothly"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = With({"render"}, c.settings);
    args.insert(args.end(), {"-o", "/dev/null"});
    SCOPED_TRACE(args[2] + " " + args.back());
    TProcessResult r = RunZtone(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
      // The first line feed is also the last character, so there is exactly one line and no second
      // warning.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  // The README's example, in full.
  TProcessResult r = RunZtone({"render", "--frequency", "200", "--stereo", "--beat", "6", "--seconds", "1", "-o",
                               "/dev/null"});
  EXPECT_NE(r.err.find("% of full scale at each repeat, 10 a second); --duration 1000 makes one that does\n"),
            std::string::npos)
      << r.err;
  // With more than a second between seams the message gives the interval, 3.05 s, instead of a
  // rate. 1000 ms is suggested because 333 Hz completes 333 cycles in it.
  r = RunZtone({"render", "--frequency", "333", "--duration", "3050", "--waveform", "triangle", "--seconds", "7",
                "-o", "/dev/null"});
  EXPECT_NE(r.err.find("one every 3.05 s); --duration 1000 makes one that does\n"), std::string::npos) << r.err;
  // 0.37 Hz completes whole cycles only in multiples of 100 s, far beyond the longest duration of
  // 32767 ms, so no duration can be suggested.
  r = RunZtone({"render", "--frequency", "200", "--stereo", "--beat", "0.37", "--partial", "0:20:sine:61.7",
                "--seconds", "1", "-o", "/dev/null"});
  EXPECT_NE(r.err.find("; no --duration from 10 to 32767 ms makes one whose tones complete whole cycles\n"),
            std::string::npos)
      << r.err;
}
