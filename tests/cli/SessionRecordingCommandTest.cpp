// ztone session check and render with audio layers, over recordings made by sox: what
// check says of each recording and its worst-case peak, the recordings refused with
// their line before anything is written, and a recording that fails part-way through
// a render leaving the earlier output as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

const std::string kSox = "/usr/bin/sox";

class SessionRecordingCommand : public ::testing::Test {
 protected:
  // Runs sox with `args` in the test's folder.
  void Sox(const std::vector<std::string>& args) {
    const TProcessResult r = RunProcess(kSox, args, {}, FDir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Session(const std::string& layers) {
    WriteWholeFile(FDir.File("s.zsession"), "title Rec\nlength 1:00\nlayer beat binaural carrier 200 beat 6 level -14\n" + layers);
    return FDir.File("s.zsession");
  }
  // The files of the test's folder: a failed render leaves no temporary file behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TTempDir FDir;
};

// Each recording's format, channels, rate, length and where it plays; the peak counts
// each at its own (sox's sines at 0.25 and 0.5 of full scale), resampled or not.
TEST_F(SessionRecordingCommand, CheckSaysWhatEachRecordingIsAndCountsItAtItsOwnPeak) {
  Sox({"-n", "-r", "44100", "-b", "16", "-c", "2", "v.flac", "synth", "10", "sine", "300", "sine", "450", "vol", "0.25"});
  Sox({"-n", "-r", "48000", "-b", "16", "-c", "1", "m.wav", "synth", "3", "sine", "500", "vol", "0.5"});
  const std::string file = Session("layer voice audio file v.flac level -6 start 0:02\nlayer bed audio file m.wav level -12 loop\n");
  const TProcessResult r = RunZtone({"session", "check", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  voice: audio file 'v.flac': FLAC, 16-bit, stereo, 44100 Hz, 0:10; plays 0:02 to 0:12\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  bed: audio file 'm.wav': WAV, 16-bit, mono, 48000 Hz, 0:03; plays 0:00 to 1:00 (looped)\n"),
            std::string::npos)
      << r.out;
  // 0.1995 (-14 dB) + 0.25 at -6 dB + 0.5 at -12 dB = 0.4504: -6.9 dBFS. Unmeasured,
  // the recordings would count at full scale: -0.3 dBFS.
  EXPECT_NE(r.out.find("worst-case peak: -6.9 dBFS (each recording read once for its own peak)\n"), std::string::npos)
      << r.out;
}

// Files that cannot play are refused with the layer's line and exit status 2, by check
// and by render, and the output named is left as it was.
TEST_F(SessionRecordingCommand, RecordingsThatCannotPlayAreRefusedByTheirLineAndNothingIsWritten) {
  Sox({"-n", "-r", "48000", "-b", "16", "-c", "3", "three.wav", "synth", "1", "sine", "300"});
  Sox({"-n", "-r", "48000", "-b", "16", "-c", "2", "cut.flac", "synth", "20", "sine", "300"});
  std::filesystem::resize_file(FDir.File("cut.flac"), std::filesystem::file_size(FDir.File("cut.flac")) / 8);
  WriteWholeFile(FDir.File("text.mp3"), "not a recording at all\n");
  struct TCase {
    const char* file;
    const char* message;
    bool renderToo;  // a file cut short is found by check's full read, by render as it plays
  };
  const TCase cases[] = {
      {"gone.flac", "s.zsession:4: recording 'gone.flac': No such file or directory", true},
      {"text.mp3", "s.zsession:4: recording 'text.mp3': not audio that can be decoded", true},
      {"three.wav", "s.zsession:4: recording 'three.wav': has 3 channels; a recording must be mono or stereo", true},
      {"cut.flac", "s.zsession:4: recording 'cut.flac' cannot be decoded past 0:0", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = Session(std::string("layer voice audio file ") + c.file + " level 0\n");
    const TProcessResult check = RunZtone({"session", "check", file});
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.out, "");
    EXPECT_NE(check.err.find(c.message), std::string::npos) << check.err;
    if (!c.renderToo) continue;
    for (const char* out : {"old.wav", "old.flac"}) {
      WriteWholeFile(FDir.File(out), "kept");
      const TProcessResult render = RunZtone({"session", "render", file, "-o", FDir.File(out)});
      EXPECT_EQ(render.status, 2);
      EXPECT_NE(render.err.find(c.message), std::string::npos) << render.err;
      EXPECT_EQ(ReadWholeFile(FDir.File(out)), "kept");
    }
  }
}

// A recording cut short on its disk stops the render where it fails, naming it and the
// time; the old output stays, in every format, and no temporary file is left.
TEST_F(SessionRecordingCommand, ARecordingThatFailsWhileRenderingLeavesTheOldOutput) {
  Sox({"-n", "-r", "48000", "-b", "16", "-c", "2", "cut.flac", "synth", "20", "sine", "300"});
  std::filesystem::resize_file(FDir.File("cut.flac"), std::filesystem::file_size(FDir.File("cut.flac")) / 4);
  const std::string file = Session("layer voice audio file cut.flac level 0\n");
  for (const char* out : {"old.wav", "old.flac", "old.opus"}) {
    SCOPED_TRACE(out);
    WriteWholeFile(FDir.File(out), "kept");
    const std::vector<std::string> before = Files();
    const TProcessResult r = RunZtone({"session", "render", file, "-o", FDir.File(out)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.zsession:4: recording 'cut.flac' cannot be decoded at 0:0"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(FDir.File(out)), "kept");
    EXPECT_EQ(Files(), before);
  }
}

}  // namespace
