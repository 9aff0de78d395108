// ztone session: check, render (spans, formats, dither, RF64), curve and play, and
// bad files refused with their lines before anything is written or played.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "RunProcess.h"

namespace {

using namespace std::chrono_literals;

// The shipped wind-down session, the format's own example.
const std::string kWindDownFile = SOMNIVEX_SOURCE_DIR "/sessions/wind-down.zsession";

// Eight seconds of everything: glides, a step, a colour change, fades.
const char kShort[] =
    "title Short\nlength 8\nfade-in 1\nfade-out 1.5\n"
    "layer tone binaural carrier 200 beat 10 level -14\n"
    "layer bed noise colour pink level -30\n"
    "layer pulse isochronic carrier 150 pulse 10 level -24\n"
    "at 4 tone.beat 6 pulse.pulse 6 bed.level -24\n"
    "at 5.5 bed.colour white\n"
    "at 6 tone.carrier 300 step\n";

// The chunks of a RIFF/WAVE (or RF64) file: where "fmt " and "data" begin.
struct TWave {
  // Once read, Format is 1 for integer samples and 3 for float, also when the file uses the
  // extensible header.
  uint16_t Format = 0, Channels = 0, Bits = 0, BlockAlign = 0;
  uint32_t Rate = 0;
  size_t DataOffset = 0;
  // Comes from the chunk's own 32-bit size field; a ds64 chunk is not consulted. The test of data
  // beyond 4 GiB therefore reads its header by itself.
  uint64_t DataBytes = 0;
};

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down. The cast keeps a byte of 0x80 or more from being
  // sign-extended: 80 BB 00 00 must give 48000.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint16_t Le16(const std::string& b, size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); }

TWave ReadWave(const std::string& bytes) {
  TWave wave;
  EXPECT_TRUE(bytes.compare(0, 4, "RIFF") == 0 || bytes.compare(0, 4, "RF64") == 0);
  EXPECT_EQ(bytes.compare(8, 4, "WAVE"), 0);
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE". The condition makes sure that a
  // whole 8-byte chunk header is there before it is read.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = Le32(bytes, at + 4);
    if (id == "fmt ") {
      wave.Format = Le16(bytes, at + 8);
      wave.Channels = Le16(bytes, at + 10);
      wave.Rate = Le32(bytes, at + 12);
      wave.BlockAlign = Le16(bytes, at + 20);
      wave.Bits = Le16(bytes, at + 22);
      // An extensible header keeps the real code in the first two bytes of its sub-format, 24
      // bytes into the chunk's body, which is 32 from the chunk's start.
      if (wave.Format == 0xFFFE) wave.Format = Le16(bytes, at + 32);  // the sub-format's code
    }
    if (id == "data") {
      wave.DataOffset = at + 8;
      wave.DataBytes = size;
      break;
    }
    // Chunks are padded to an even length, with the pad byte not counted in the size: a body of 5
    // bytes takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return wave;
}

class SessionCommand : public ::testing::Test {
 protected:
  // Returns the full path, ready to be passed to the tool.
  std::string Write(const std::string& name, const std::string& text) {
    WriteWholeFile(FDir.File(name), text);
    return FDir.File(name);
  }
  // Only the sample bytes, so that files can be compared without their headers.
  std::string Data(const std::string& file) {
    const std::string bytes = ReadWholeFile(file);
    const TWave wave = ReadWave(bytes);
    return bytes.substr(wave.DataOffset, wave.DataBytes);
  }
  // Made anew for each test, since the fixture is, and removed with it.
  TTempDir FDir;
};

TEST_F(SessionCommand, CheckPrintsTheSessionItsKeyframesAndWorstCasePeak) {
  const std::string& file = kWindDownFile;
  const TProcessResult r = RunZtone({"session", "check", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Most pieces end in their newline, so a line with something more after the expected value does
  // not match. The worst case further down adds the layers' peaks as if they met: 0.200 + 4 x
  // 0.063 + 0.016 = 0.468, which is -6.6 dB.
  for (const char* line : {"title: Wind down\n", "length: 20:00\n", "rate: 48000 Hz\n", "pace: 12\n", "  tone: binaural\n",
                           "  tone.beat: 0:00 10 Hz, 5:00 10 Hz, 15:00 6 Hz, 20:00 4 Hz\n",
                           "  bed.colour: 0:00 pink, 10:00 brown (step)\n", "  pulse.level: 0:00 -36 dB, 18:00 off\n",
                           "  pace: 0:00 12, 15:00 16\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing " << line << " in\n" << r.out;
  // -14 dB sine, pink noise at -24 dB held within 4 times its RMS (its crossfade to
  // brown too), -36 dB pulse.
  EXPECT_NE(r.out.find("worst-case peak: -6.6 dBFS"), std::string::npos) << r.out;
}

TEST_F(SessionCommand, BadFilesAreReportedByLineAndNothingIsWritten) {
  // Two faults on different lines: a carrier below 20 Hz, and 1:10, which is 70 s in a session of
  // 60. Both must be reported, so reading goes on after the first.
  const std::string file = Write("bad.zsession", "length 60\nlayer a binaural carrier 5 beat 4 level -2\nat 1:10 a.beat 3\n");
  const std::string out = FDir.File("out.wav");
  // Stands in the way of the render, to show that a refused session leaves an existing file as it
  // was.
  WriteWholeFile(out, "old");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"session", "check", file},
                                               {"session", "render", file, "-o", out},
                                               {"session", "curve", file},
                                               {"session", "play", file}}) {
    const TProcessResult r = RunZtone(args, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, file + ":2: carrier must be 20 to 20000 Hz, not '5'\n" + file + ":3: time 1:10 is past the length 1:00\n")
        << args[1];
  }
  EXPECT_EQ(ReadWholeFile(out), "old");

  // With no file to read there is no line to name, so the path is followed directly by the reason.
  const TProcessResult missing = RunZtone({"session", "check", FDir.File("none.zsession")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind(FDir.File("none.zsession") + ": cannot read the session: ", 0), 0u) << missing.err;
}

TEST_F(SessionCommand, RenderWritesAWaveFileAndSpansAreTheWholesFrames) {
  const std::string file = Write("short.zsession", kShort);
  ASSERT_EQ(RunZtone({"session", "render", file, "-o", FDir.File("whole.wav")}).status, 0);
  const std::string whole = ReadWholeFile(FDir.File("whole.wav"));
  const TWave wave = ReadWave(whole);
  EXPECT_EQ(wave.Format, 1);
  EXPECT_EQ(wave.Channels, 2);
  EXPECT_EQ(wave.Rate, 48000u);
  EXPECT_EQ(wave.Bits, 16);
  // 8 s of 48000 frames, each two channels of two bytes.
  ASSERT_EQ(wave.DataBytes, 8u * 48000 * 4);
  const std::string data = whole.substr(wave.DataOffset, wave.DataBytes);

  struct TSpan {
    const char* from;
    const char* to;
    double fromSeconds, toSeconds;
  };
  // The spans cover the middle, a start between two frames, the end of the fade-out and the whole.
  // 0.0213 s is 1022.4 frames, so that span starts at frame 1022 and holds 48000 - 1022 = 46978.
  for (const TSpan& span : {TSpan{"3", "5.5", 3, 5.5}, TSpan{"0:00.0213", "0:01", 0.0213, 1}, TSpan{"7.9", "8", 7.9, 8},
                            TSpan{"0", "0:08", 0, 8}}) {
    const TProcessResult r = RunZtone({"session", "render", file, "--from", span.from, "--to", span.to, "-o", FDir.File("span.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t first = static_cast<size_t>(std::llround(span.fromSeconds * 48000));
    const size_t last = static_cast<size_t>(std::llround(span.toSeconds * 48000));
    const std::string got = Data(FDir.File("span.wav"));
    ASSERT_EQ(got.size(), (last - first) * 4) << span.from;
    // Fades, noise and dither must depend on the position in the session and not on where the
    // render began. Comparing inside EXPECT_TRUE keeps a failure from printing the samples.
    EXPECT_TRUE(got == data.substr(first * 4, (last - first) * 4)) << "span " << span.from << " to " << span.to;
  }
  // Again: the same bytes.
  ASSERT_EQ(RunZtone({"session", "render", file, "-o", FDir.File("again.wav")}).status, 0);
  EXPECT_TRUE(ReadWholeFile(FDir.File("again.wav")) == whole);
  // To standard output: the same bytes.
  const TProcessResult piped = RunZtone({"session", "render", file, "-o", "-"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_TRUE(piped.out == whole);
}

TEST_F(SessionCommand, SixteenBitsAreDitheredUnlessAskedNot) {
  // With its only layer off the session is silent, so whatever is not zero in the output is
  // dither.
  const std::string file = Write("quiet.zsession", "length 1\nlayer a binaural carrier 200 beat 4 level off\n");
  ASSERT_EQ(RunZtone({"session", "render", file, "-o", FDir.File("d.wav")}).status, 0);
  ASSERT_EQ(RunZtone({"session", "render", file, "--no-dither", "-o", FDir.File("p.wav")}).status, 0);
  const std::string dithered = Data(FDir.File("d.wav")), plain = Data(FDir.File("p.wav"));
  ASSERT_EQ(dithered.size(), 48000u * 4);
  ASSERT_EQ(plain.size(), dithered.size());
  EXPECT_EQ(plain, std::string(plain.size(), '\0'));
  size_t nonzero = 0;
  for (size_t i = 0; i < dithered.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(Le16(dithered, i));
    ASSERT_LE(std::abs(s), 1) << "dither of more than 1 LSB";
    nonzero += s != 0;
  }
  // Half the byte count is the number of samples, 96000, so more than 9600 of them must have been
  // moved off zero.
  EXPECT_GT(nonzero, dithered.size() / 2 / 10);
}

TEST_F(SessionCommand, SamplesPushedPastFullScaleAreClippedAndCounted) {
  // Peaks at 0.89 of full scale as it is; 6 dB of gain brings it to +5 dB, or 1.78 times full
  // scale.
  const std::string file = Write("loud.zsession", "length 1\nlayer a binaural carrier 1000 beat 0 level -1\n");
  const TProcessResult quiet = RunZtone({"session", "render", file, "-o", FDir.File("q.wav")});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  const TProcessResult loud = RunZtone({"session", "render", file, "--gain", "6", "-o", FDir.File("l.wav")});
  ASSERT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find("ztone: warning: "), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find(" samples clipped; lower --gain\n"), std::string::npos) << loud.err;
  const std::string data = Data(FDir.File("l.wav"));
  int16_t highest = 0;
  for (size_t i = 0; i < data.size(); i += 2) highest = std::max(highest, static_cast<int16_t>(Le16(data, i)));
  EXPECT_EQ(highest, 32767);
}

TEST_F(SessionCommand, TwentyFourBitAndFloatFilesHaveTheirHeaders) {
  const std::string file = Write("short.zsession", kShort);
  struct TFormatCase {
    const char* bits;
    uint16_t format, sampleBits;
  };
  // The expected format codes are 1 for integer and 3 for float samples.
  for (const TFormatCase& c : {TFormatCase{"24", 1, 24}, TFormatCase{"32f", 3, 32}}) {
    // The session names no rate, so the 96000 comes from the option alone.
    const TProcessResult r = RunZtone({"session", "render", file, "--bits", c.bits, "--rate", "96000", "--to", "2", "-o", FDir.File("f.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const TWave wave = ReadWave(ReadWholeFile(FDir.File("f.wav")));
    EXPECT_EQ(wave.Format, c.format) << c.bits;
    EXPECT_EQ(wave.Bits, c.sampleBits) << c.bits;
    EXPECT_EQ(wave.Rate, 96000u);
    EXPECT_EQ(wave.BlockAlign, 2 * c.sampleBits / 8);
    // Two seconds of stereo: 1152000 bytes at 24 bits and 1536000 at 32.
    EXPECT_EQ(wave.DataBytes, 2u * 96000 * 2 * c.sampleBits / 8);
  }
  const TProcessResult bad = RunZtone({"session", "render", file, "--bits", "8", "-o", FDir.File("x.wav")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "ztone: session render: --bits must be 16, 24 or 32f, not '8'\n");
}

TEST_F(SessionCommand, DataBeyondFourGibibytesIsWrittenAsRf64) {
  // 24 hours of 96 kHz float stereo: 66 GB. Its header is read from a pipe, which is
  // then closed.
  const std::string file = Write("day.zsession", "length 24:00:00\nrate 96000\nlayer a noise colour white level -40\n");
  // The quotes let the path hold spaces. Standard error is dropped because the tool's output is
  // cut off on purpose.
  const std::string command = std::string(ZTONE_PATH) + " session render '" + file + "' --bits 32f -o - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string header(128, '\0');
  const size_t got = std::fread(header.data(), 1, header.size(), pipe);
  ::pclose(pipe);
  ASSERT_EQ(got, header.size());
  EXPECT_EQ(header.substr(0, 4), "RF64");
  // In RF64 this value says that the true size is in the ds64 chunk.
  EXPECT_EQ(Le32(header, 4), 0xFFFFFFFFu);
  EXPECT_EQ(header.substr(8, 8), "WAVEds64");
  // The ds64 chunk's data size: frames x 8 bytes.
  uint64_t data = 0;
  // The chunk's name and size take bytes 12 to 19 and the file size 20 to 27, so the data size is
  // the eight bytes from 28, lowest first.
  for (int i = 7; i >= 0; --i) data = data << 8 | static_cast<uint8_t>(header[28 + i]);
  // 66355200000 bytes, far more than a 32-bit size can hold.
  EXPECT_EQ(data, uint64_t{24} * 3600 * 96000 * 8);
}

TEST_F(SessionCommand, CurvePrintsEveryNumericSettingOneRowPerStep) {
  const std::string& file = kWindDownFile;
  const TProcessResult r = RunZtone({"session", "curve", file, "--step", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  // A heading and 21 rows, as both 0 and 1200 s are included. Row k is therefore at (k - 1) x 60
  // s, and row 11 at 10:00.
  ASSERT_EQ(rows.size(), 22u);
  // The bed's colour has no column, since it is not a number.
  EXPECT_EQ(rows[0], "time,tone.carrier,tone.beat,tone.level,bed.level,pulse.carrier,pulse.pulse,pulse.level,pulse.duty,pace");
  EXPECT_EQ(rows[1], "0,200,10,-14,-30,150,10,-36,0.5,12");
  // The pulse's fade to off goes in a straight line in amplitude: 0.444 of -36 dB at 10:00.
  EXPECT_EQ(rows[11], "600,190,8,-14,-26,150,8,-43.04365036,0.5,14.66666667");
  // A level of off is printed as -100.
  EXPECT_EQ(rows[21], "1200,180,4,-14,-24,150,6,-100,0.5,16");

  // The last row falls at the length even when the step does not.
  const std::string odd = Write("odd.zsession", "length 10\nlayer a binaural carrier 200 beat 4 level -6\n");
  const TProcessResult r2 = RunZtone({"session", "curve", odd, "--step", "3"});
  ASSERT_EQ(r2.status, 0);
  EXPECT_EQ(r2.out, "time,a.carrier,a.beat,a.level\n0,200,4,-6\n3,200,4,-6\n6,200,4,-6\n9,200,4,-6\n10,200,4,-6\n");
  // A step of zero would never reach the end, so it is refused as a usage error.
  EXPECT_EQ(RunZtone({"session", "curve", odd, "--step", "0"}).status, 2);
}

TEST_F(SessionCommand, PlayPlaysTheSameSamplesAsARender) {
  const std::string file = Write("play.zsession", "length 1.5\nfade-in 0.2\nlayer a binaural carrier 300 beat 8 level -12\nlayer b noise colour pink level -30\n");
  ASSERT_EQ(RunZtone({"session", "render", file, "-o", FDir.File("r.wav")}).status, 0);
  const std::string rendered = Data(FDir.File("r.wav"));
  // The disk driver writes what the device is given to a file, which makes the played samples
  // comparable with the rendered ones.
  const TProcessResult r = RunZtone({"session", "play", file}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + FDir.File("cap.raw")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Off a terminal it says nothing (the disk driver may name its file).
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("played"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  const std::string captured = ReadWholeFile(FDir.File("cap.raw"));
  // The device may have taken silence before the session began.
  const size_t start = captured.find(rendered.substr(0, 400));
  // The search uses the first 100 frames, 4 bytes each. It has to succeed before the next check,
  // because adding to npos would wrap round.
  ASSERT_NE(start, std::string::npos) << "the session's start was not heard";
  ASSERT_GE(captured.size(), start + rendered.size());
  EXPECT_TRUE(captured.compare(start, rendered.size(), rendered) == 0);
}

TEST_F(SessionCommand, PlayFadesOutAndEndsWhenInterrupted) {
  const std::string file = Write("long.zsession", "length 60\nlayer a binaural carrier 300 beat 8 level -6\n");
  const std::string capture = FDir.File("cap.raw");
  // Started by hand, as the test needs the process id to interrupt it while it plays. If the tool
  // cannot be run, the child leaves through _exit and so never returns into the test program.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ::execl(ZTONE_PATH, ZTONE_PATH, "session", "play", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Time for the device to open and for at least the half second of sound that is required below.
  std::this_thread::sleep_for(800ms);
  ::kill(pid, SIGINT);
  int status = 0;
  // Polls instead of blocking, so a player that ignores the interrupt does not hang the test. The
  // status expected after it is 128 plus SIGINT's number, 2.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(WIFEXITED(status)) << "still playing after the interrupt";
  // As a shell expects of a program ended by Ctrl-C.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // The last sound heard falls to silence over about 50 ms, without a cut.
  const std::string captured = ReadWholeFile(capture);
  // The left channel is enough: the first two bytes of each 4-byte frame.
  std::vector<int16_t> left;
  for (size_t i = 0; i + 4 <= captured.size(); i += 4) left.push_back(static_cast<int16_t>(Le16(captured, i)));
  // Silence written after the sound is dropped, so that end is just past the last sample heard.
  size_t end = left.size();
  while (end > 0 && left[end - 1] == 0) --end;
  // Also keeps end - 24000 below from going under zero.
  ASSERT_GT(end, 48000u / 2) << "too little was heard";
  int steady = 0, tail = 0;
  // From 500 to 100 ms before the end, which stays clear of the 50 ms fade.
  for (size_t i = end - 24000; i < end - 4800; ++i) steady = std::max(steady, std::abs(static_cast<int>(left[i])));
  // The last 10 ms. A straight fade of 50 ms would be at a fifth or less here, under the quarter
  // allowed.
  for (size_t i = end - 480; i < end; ++i) tail = std::max(tail, std::abs(static_cast<int>(left[i])));
  EXPECT_LT(tail, steady / 4) << "the sound was cut rather than faded";
}

TEST(SessionShipped, EverySessionShippedPassesCheck) {
  const std::filesystem::path folder = std::filesystem::path(SOMNIVEX_SOURCE_DIR) / "sessions";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no sessions folder in this tree";
  size_t sessions = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Other files in the folder, such as the .sbg programme, are passed over.
    if (entry.path().extension() != ".zsession") continue;
    ++sessions;
    const TProcessResult r = RunZtone({"session", "check", entry.path().string()});
    EXPECT_EQ(r.status, 0) << entry.path() << "\n" << r.err;
    // A status of 0 does not rule this remark out, so the printed report is searched for it.
    EXPECT_EQ(r.out.find("(samples past full scale"), std::string::npos) << entry.path() << " may clip";
    // Their patterns slow as their beats fall.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << entry.path() << "\n" << r.err;
  }
  // Without a least number, a folder with no sessions in it would pass with nothing checked.
  EXPECT_GE(sessions, 3u);
}

}  // namespace
