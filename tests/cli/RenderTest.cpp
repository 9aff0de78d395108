// ztone render: the WAVE file it writes, its options, and its errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProcess.h"
#include "ZTone.h"

namespace {

// Each byte goes through uint8_t so that a char above 127 is not sign-extended over the others,
// and the top byte is widened to uint32_t before its shift so that it cannot run into the sign bit
// of an int. Bytes 24 4B 00 00 (hex) give 19236. at() throws on a file that is too short, which
// fails the test instead of reading past the end.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8 |
         static_cast<uint8_t>(s.at(at + 2)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 3))) << 24;
}

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8);
}

// Copies by length, so zero bytes inside the image are kept.
std::string ImageOf(const TZTone& t) {
  return std::string(reinterpret_cast<const char*>(t.GetDataBuffer()), static_cast<size_t>(t.DataSize()));
}

// The files in `dir`, by name.
std::vector<std::string> FilesIn(const std::string& dir) {
  // Directory order is unspecified and the names are not sorted, so comparing the result directly
  // suits folders expected to hold at most one entry.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace

// 100 ms at 96000 per second is 9600 samples, or 19200 data bytes. The 44-byte header and 32
// trailing bytes bring the file to 19276, but the RIFF size is 19236 = 19200 + 36, so it leaves
// the trailing bytes out.
TEST(ZtoneRender, DefaultsGiveOneTenthSecondAt96000Mono16Bit) {
  TTempDir dir;
  TProcessResult r = RunZtone({"render", "-o", dir.File("x.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string file = ReadWholeFile(dir.File("x.wav"));
  ASSERT_EQ(file.size(), 19276u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(file, 4), 19236u);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le16(file, 22), 1);
  EXPECT_EQ(Le32(file, 24), 96000u);
  EXPECT_EQ(Le16(file, 34), 16);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(Le32(file, 40), 19200u);
  TZTone t;
  ASSERT_TRUE(t.Prepare());
  EXPECT_EQ(file, ImageOf(t)) << "the whole image, trailing bytes included, unshaped";
}

TEST(ZtoneRender, WritesThePlainOrShapedImageOfTheSettings) {
  TTempDir dir;
  const std::vector<std::string> settings = {"--frequency", "93",         "--duration", "300",
                                             "--absolute",  "--partial",  "0:26:sine:149",
                                             "--partial",   "1:20:noise:183", "--attack", "23",
                                             "--stereo",    "--quality",  "lo"};
  // These calls must mirror the options above one for one. The order differs for partials: the
  // option puts the waveform third, as in 0:26:sine:149, while SetAMParameter takes it last.
  TZTone t;
  t.SetFrequency(93);
  t.SetDuration(300);
  t.SetAMUseMultiplier(false);
  t.SetAMParameter(0, 26, 149, tgSine);
  t.SetAMParameter(1, 20, 183, tgNoise);
  t.SetAttack(23);
  t.SetStereo(true);
  t.SetQuality(tgLoQ);
  for (bool envelope : {false, true}) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), settings.begin(), settings.end());
    if (envelope) args.push_back("--envelope");
    // Both passes write the same name, so the second also has to replace the file left by the
    // first.
    args.insert(args.end(), {"-o", dir.File("t.wav")});
    TProcessResult r = RunZtone(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(envelope ? t.PrepareMod() : t.Prepare());
    EXPECT_EQ(ReadWholeFile(dir.File("t.wav")), ImageOf(t)) << (envelope ? "shaped" : "plain");
  }
}

TEST(ZtoneRender, OutputOptionFormsAndPlaces) {
  TTempDir dir;
  const std::vector<std::vector<std::string>> forms = {
      {"-o", dir.File("a.wav"), "--duration", "20"},
      {"-o=" + dir.File("a.wav"), "--duration", "20"},
      {"--duration", "20", "--output", dir.File("a.wav")},
      {"--duration", "10", "--output=" + dir.File("a.wav"), "--duration=20"},
  };
  for (const auto& form : forms) {
    // Without this, the file of the previous form would satisfy the size check even if the current
    // form wrote nothing.
    std::filesystem::remove(dir.File("a.wav"));
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), form.begin(), form.end());
    TProcessResult r = RunZtone(args);
    ASSERT_EQ(r.status, 0) << form[0] << ": " << r.err;
    // 20 ms is 1920 samples of 2 bytes, plus 76 bytes of header and trailer. The last form gives
    // 10 and then 20, so its size also shows that the later value wins; 10 ms would give 1996
    // bytes.
    EXPECT_EQ(ReadWholeFile(dir.File("a.wav")).size(), 2u * 1920 + 76) << form[0];
  }
}

TEST(ZtoneRender, DashWritesTheImageToStandardOutput) {
  TTempDir dir;
  TProcessResult toFile = RunZtone({"render", "--duration", "20", "--envelope", "-o", dir.File("a.wav")});
  // Same settings as the run above, so standard output must match the file byte for byte, with no
  // message mixed in.
  TProcessResult toStdout = RunZtone({"render", "--duration", "20", "--envelope", "-o", "-"}, {}, dir.Path());
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, ReadWholeFile(dir.File("a.wav")));
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"a.wav"}) << "no file named '-'";
}

TEST(ZtoneRender, LargestImage) {
  TTempDir dir;
  TProcessResult r = RunZtone({"render", "--duration", "32767", "--stereo", "-o", dir.File("big.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  // 32767 ms at 96 frames per ms is 3145632 frames, and 4 bytes per stereo frame make 12582528.
  EXPECT_EQ(std::filesystem::file_size(dir.File("big.wav")), 12582528u + 76);
}

TEST(ZtoneRender, HelpGoesToStandardOutput) {
  // No -o is given, which would otherwise be a usage error with status 2, so help has to win over
  // that check.
  TProcessResult r = RunZtone({"render", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: ztone render"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--frequency"), std::string::npos) << "the settings are described";
}

TEST(ZtoneRender, UsageErrorsExitTwoAndWriteNothing) {
  TTempDir dir;
  const std::string out = dir.File("out.wav");
  struct TCase {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Most cases name a valid output file, so the empty folder checked below shows that the bad
  // argument was caught before the file was created. The preset path lies in the same folder but
  // is never created.
  const TCase cases[] = {
      {{}, "-o FILE"},
      {{"--frequency", "440"}, "-o FILE"},
      {{"-o"}, "-o"},
      {{"--output"}, "--output"},
      {{"-o", out, "--bogus"}, "--bogus"},
      {{"-o", out, "stray"}, "stray"},
      {{"-o", out, "--frequency", "high"}, "high"},
      {{"-o", out, "--waveform", "pulse"}, "pulse"},
      {{"-o", out, "--preset", dir.File("missing.txt")}, "missing.txt"},
      {{"-o", out, "--note", "H"}, "H"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, 2) << c.mentions;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.err.rfind("ztone: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << c.mentions;
  }
}

TEST(ZtoneRender, UnwritableFileExitsOneAndSaysWhy) {
  TTempDir dir;
  const std::string missing = dir.File("no/such/folder/x.wav");
  TProcessResult r = RunZtone({"render", "-o", missing});
  EXPECT_EQ(r.status, 1);
  // The whole message is compared, including the system's own text for the error, so the test
  // depends on that wording.
  EXPECT_EQ(r.err, "ztone: cannot write '" + missing + "': No such file or directory\n");

  std::filesystem::create_directory(dir.File("folder"));
  r = RunZtone({"render", "-o", dir.File("folder")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ztone: cannot write '" + dir.File("folder") + "': Is a directory\n");
  // Clearing the target before writing could have removed this folder, since it is empty.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
}

TEST(ZtoneRender, FailedWriteLeavesAnExistingFileAsItWas) {
  // A file size limit of 1 KiB makes the write fail part way, whoever runs the test.
  TTempDir dir;
  const std::string file = dir.File("keep.wav");
  WriteWholeFile(file, "the old content");
  // The default image of 19276 bytes is well over the limit. Ignoring XFSZ matters: the signal
  // would otherwise kill ztone, whereas ignored, a state that exec passes on, it lets the write
  // return the "File too large" error. The two arguments after the script become $0 and $1, which
  // spares the paths any shell quoting.
  TProcessResult r = RunProcess("/bin/bash", {"-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" render -o \"$1\"",
                                              ZTONE_PATH, file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ztone: cannot write '" + file + "': File too large\n");
  EXPECT_EQ(ReadWholeFile(file), "the old content");
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"keep.wav"}) << "no partial file is left";
}
