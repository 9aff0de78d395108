// ztone's settings and its save command.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "RunProcess.h"

// A round trip: the form printed from options is saved to a file, loaded with --preset and printed
// again. Any setting lost or rounded on the way in or out shows up as a difference between the two
// texts.
TEST(ZtoneSave, FormReadsBackByteForByte) {
  TTempDir dir;
  TProcessResult first =
      RunZtone({"save", "--frequency", "93", "--absolute", "--partial", "0:26:sine:149", "-o", "-"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("  Frequency = 93\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  AMUseMultiplier = False\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("08000000 1A000000 00000000 00001543"), std::string::npos) << first.out;

  WriteWholeFile(dir.File("tone.txt"), first.out);
  TProcessResult second = RunZtone({"save", "--preset", dir.File("tone.txt"), "-o", "-"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST(ZtoneSave, SettingsApplyInCommandLineOrder) {
  struct TCase {
    std::vector<std::string> args;
    const char* expected;  // a line the form must hold
  };
  // A later option overrides an earlier one, so 100 followed by 200 gives 200, whether the value
  // stands apart or after an equals sign. Numbers out of range are clamped rather than refused:
  // 70000 becomes 20000, -3 becomes 10 and 150 becomes 100. An expected text may span several
  // lines, which then must follow each other directly.
  const TCase cases[] = {
      {{"--frequency", "100", "--frequency=200"}, "  Frequency = 200\n"},
      {{"--frequency", "70000"}, "  Frequency = 20000\n"},
      {{"--duration", "-3"}, "  Duration = 10\n"},
      {{"--level", "3", "--amplitude", "150"}, "  AMAmplitude = 100\n"},
      {{"--level", "2", "--am-frequency", "1.25", "--am-waveform", "noise"}, "  AMWaveform = tgNoise\n"},
      {{"--level", "2", "--am-frequency", "1.25"}, "  AMFrequency = 1.25\n"},
      {{"--waveform", "sawtooth"}, "  Waveform = tgSawtooth\n"},
      {{"--stereo", "--mono", "--stereo"}, "  Stereo = True\n"},
      {{"--resolution", "8", "--quality", "lo"}, "  Resolution = tg8Bit\n  Quality = tgLoQ\n"},
      {{"--sync", "--loop"}, "  Async = False\n  Loop = True\n"},
      {{"--left-volume", "20", "--right-volume", "101"}, "  LeftVolume = 20\n"},
      {{"--attack", "1", "--hold", "2", "--decay", "3", "--sustain", "4", "--release", "5"},
       "  Attack = 1\n  Hold = 2\n  Decay = 3\n  Sustain = 4\n  Release = 5\n"},
      {{"--partial", "8:40:square:2", "--reset-partials"}, "00008040 00000000 00000000 00009040"},
  };
  // Each case runs in its own process, so no setting carries over to the next.
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"save"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "-"});
    TProcessResult r = RunZtone(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args[0] << "...\n" << r.out;
  }
}

// Here -o comes before a setting, which must still take effect, and standard output stays empty
// because the form goes to the file.
TEST(ZtoneSave, OutputOptionMayStandAnywhereAndWritesTheFile) {
  TTempDir dir;
  std::string file = dir.File("t.txt");
  TProcessResult r = RunZtone({"save", "-o", file, "--frequency", "93"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string text = ReadWholeFile(file);
  // rfind from position 0 can match only at the start, so this also fixes Frequency as the first
  // property.
  EXPECT_EQ(text.rfind("object tz1: TZTone\n  Frequency = 93\n", 0), 0u) << text;
}

// Each case must exit with 2, name the offending part after the "ztone: " prefix and leave the
// target uncreated.
TEST(ZtoneSave, UsageErrorsExitTwoAndWriteNothing) {
  TTempDir dir;
  const std::string out = dir.File("out.txt");
  WriteWholeFile(dir.File("bad.txt"), "object a: TZTone\n  Pitch = 3\nend\n");
  struct TCase {
    std::vector<std::string> args;
    const char* mentions;
  };
  // The text to be mentioned is the bad value where there is one, and otherwise the option or the
  // field at fault. 1e999 is well formed but too large for a double.
  const TCase cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--frequency"}, "--frequency"},
      {{"--frequency", "fast"}, "fast"},
      {{"--waveform", "pulse"}, "pulse"},
      {{"--resolution", "24"}, "24"},
      {{"--quality", "best"}, "best"},
      {{"--level", "9"}, "--level"},
      {{"--partial", "9:10:sine:2"}, "slot"},
      {{"--partial", "1:10:sine"}, "--partial"},
      {{"--partial", "1:x:sine:2"}, "amplitude"},
      {{"--am-frequency", "1e999"}, "1e999"},
      {{"--preset", dir.File("missing.txt")}, "missing.txt"},
      {{"--preset", dir.File("bad.txt")}, "line 2"},
      {{"--preset", dir.Path()}, "cannot read"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"save"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", out});
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    struct stat st;
    // stat succeeds once the path exists. All cases share this target, so a file left by one would
    // fail the later ones too.
    EXPECT_NE(stat(out.c_str(), &st), 0) << c.args[0] << ": no file may be written";
  }
}

TEST(ZtoneSave, MissingOutputAndUnknownCommandAreUsageErrors) {
  EXPECT_EQ(RunZtone({"save", "--frequency", "93"}).status, 2);
  EXPECT_EQ(RunZtone({"frobnicate"}).status, 2);
  EXPECT_EQ(RunZtone({}).status, 2);
}

// Failing to write exits with 1, which keeps it apart from the 2 of a usage error.
TEST(ZtoneSave, UnwritableTargetFailsAndKeepsTheOldFile) {
  TTempDir dir;
  TProcessResult missingFolder = RunZtone({"save", "-o", dir.File("no/such/folder.txt")});
  EXPECT_EQ(missingFolder.status, 1);
  EXPECT_NE(missingFolder.err.find("cannot write"), std::string::npos) << missingFolder.err;

  // The target is an existing folder, which must still be a folder afterwards and not have been
  // replaced by a file.
  TProcessResult folder = RunZtone({"save", "-o", dir.Path()});
  EXPECT_EQ(folder.status, 1);
  struct stat st;
  ASSERT_EQ(stat(dir.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ZtoneHelp, HelpGoesToStandardOutput) {
  // --help wins even after valid settings, and save then needs no -o.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"save", "--help"}, {"save", "--frequency", "3", "--help"}}) {
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: ztone"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}
