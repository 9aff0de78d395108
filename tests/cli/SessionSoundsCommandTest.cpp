// ztone session with the newer sounds: check lists waves, spinning noise and bells,
// curve marks the bells, and a float file keeps what is past full scale and says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

// One session holding a negative beat, a wave that changes, a spin layer and two bells feeds both
// check and curve, whose printed text is compared with literals. The second test renders a
// deliberately too loud session at three sample formats, then reads the float samples back from
// the file's bytes. Each test works in its own temporary folder and runs ztone as a separate
// process.
const char kSounds[] =
    "title Sounds\nlength 30\n"
    "layer a binaural carrier 200 beat -8 level -20 wave square\n"
    "layer s spin colour pink width 300 rate 4 level -24\n"
    "at 20 a.wave sawtooth\n"
    "bell 0:12 528 level -12\nbell 25 440 level -10\n";

TEST(SessionSoundsCommand, CheckListsWavesSpinsAndBellsAndCurveMarksTheBells) {
  TTempDir dir;
  WriteWholeFile(dir.File("s.zsession"), kSounds);
  const TProcessResult check = RunZtone({"session", "check", dir.File("s.zsession")});
  ASSERT_EQ(check.status, 0) << check.err;
  // Each piece is searched for separately, so their order in the output is left open; the bells
  // are one string, which fixes their order and that they follow the heading directly.
  for (const char* line : {"  a.beat: 0:00 -8 Hz\n", "  a.wave: 0:00 square, 0:20 sawtooth (step)\n", "  s: spin\n",
                           "  s.width: 0:00 300 µs\n", "  s.rate: 0:00 4 Hz\n", "bells:\n  0:12 528 Hz -12 dB\n  0:25 440 Hz -10 dB\n"})
    EXPECT_NE(check.out.find(line), std::string::npos) << "missing " << line << " in\n" << check.out;

  const TProcessResult curve = RunZtone({"session", "curve", dir.File("s.zsession"), "--step", "10"});
  ASSERT_EQ(curve.status, 0) << curve.err;
  std::istringstream lines(curve.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // A step of 10 over 30 seconds gives rows at 0, 10, 20 and 30; the bells add rows of their own
  // at 12 and 25. The last column holds a bell's level, not its frequency, and stays empty
  // elsewhere.
  const std::vector<std::string> expected = {
      "time,a.carrier,a.beat,a.level,s.width,s.rate,s.level,bell",
      "0,200,-8,-20,300,4,-24,", "10,200,-8,-20,300,4,-24,", "12,200,-8,-20,300,4,-24,-12",
      "20,200,-8,-20,300,4,-24,", "25,200,-8,-20,300,4,-24,-10", "30,200,-8,-20,300,4,-24,"};
  EXPECT_EQ(rows, expected);
}

TEST(SessionSoundsCommand, AFloatFileKeepsWhatIsPastFullScaleAndSaysSo) {
  TTempDir dir;
  WriteWholeFile(dir.File("loud.zsession"), "length 1\nlayer a binaural carrier 1000 beat 0 level -1\n");
  struct TCase {
    const char* bits;
    const char* warning;
  } const cases[] = {
      {"32f", "samples past full scale, kept as they are in the float file"},
      {"16", "samples clipped; lower --gain"},
      {"24", "samples clipped; lower --gain"},
  };
  for (const TCase& c : cases) {
    const TProcessResult r =
        RunZtone({"session", "render", dir.File("loud.zsession"), "-o", dir.File("loud.wav"), "--bits", c.bits, "--gain", "6"});
    // Going past full scale is a warning, not a failure, so the status stays 0 in all three
    // formats.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.bits << ": " << r.err;
    if (std::string(c.bits) == "32f") {
      EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
    }
  }
  // The float file holds the peak of 1.778 (-1 dB + 6 dB).
  const TProcessResult again =
      RunZtone({"session", "render", dir.File("loud.zsession"), "-o", dir.File("f.wav"), "--bits", "32f", "--gain", "6"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string file = ReadWholeFile(dir.File("f.wav"));
  const size_t data = file.find("data");
  ASSERT_NE(data, std::string::npos);
  float peak = 0;
  // The chunk's name and its size take four bytes each, so samples start 8 bytes after the match.
  // Both channels are read as one run, since only the largest magnitude matters.
  for (size_t at = data + 8; at + 4 <= file.size(); at += 4) {
    float v;
    // Copying the bytes avoids reading a float through a char pointer that may not be aligned for
    // it.
    std::memcpy(&v, file.data() + at, 4);
    peak = std::max(peak, std::abs(v));
  }
  // Samples held at full scale would peak at 1.0, so reaching 10^(5/20) shows that the gain was
  // applied and nothing was cut off.
  EXPECT_NEAR(peak, std::pow(10.0, 5.0 / 20), 1e-3);
}

}  // namespace
