// ztone session on files from strangers: numbers of any spelling are refused, never
// an abort; nothing the file wrote reaches the terminal raw; spans that hold nothing
// are refused; memory that runs out is a message; a render killed outright leaves
// nothing behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RunProcess.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

using namespace std::chrono_literals;

// Runs ztone as a separate process on files written to the fixture's folder, and judges it from
// outside by how it ended, what it printed and what it left on disk. Exit status 2 is expected for
// a refused file or option, 1 for memory running out. Most runs go through RunZtone; the memory
// test goes through a shell that sets a limit first, and the kill test forks by hand because it
// needs the process id of a running render. The constant here is 10^-401, below the smallest
// positive double, so it becomes zero when read as one.
const std::string kTiny = "0." + std::string(400, '0') + "1";
const char kMinute[] = "length 60\nlayer a binaural carrier 200 beat 4 level -20\n";

class SessionFromStrangers : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    WriteWholeFile(FDir.File(name), text);
    return FDir.File(name);
  }
  // Sorted because directory_iterator gives names in no fixed order, and the result is compared
  // with a literal list.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FDir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // GoogleTest builds a new fixture for each test, so Entries sees only the files of its own test.
  TTempDir FDir;
};

TEST_F(SessionFromStrangers, NumbersTooSmallOrTooLargeAreReadOrRefusedNeverAnAbort) {
  const std::string tiny = Write("tiny.zsession", std::string(kMinute) + "at " + kTiny + " a.beat 5\n");
  const TProcessResult check = RunZtone({"session", "check", tiny});
  EXPECT_EQ(check.status, 2) << check.err;
  EXPECT_EQ(check.err, tiny + ":3: a.beat already has a value at 0:00 (line 2)\n");

  const std::string minute = Write("minute.zsession", kMinute);
  const std::string out = FDir.File("out.wav");
  struct TSpanCase {
    std::vector<std::string> options;
    int status;
    std::string message;  // the start of standard error
  };
  // In the last row 0.5 s is frame 24000 and 0.50001 s is 24000.48, so no whole frame lies between
  // them. The 401-digit value is beyond the largest double, and its expected text stops part-way
  // through the digits because only the start is compared.
  const TSpanCase cases[] = {
      {{"--from", kTiny, "--to", "0.1"}, 0, ""},
      {{"--from", ""}, 2, "ztone: session: --from must be a time (S, M:SS or H:MM:SS), not ''"},
      {{"--to="}, 2, "ztone: session: --to must be a time (S, M:SS or H:MM:SS), not ''"},
      {{"--from", "99999999999"}, 2, "ztone: session: --from '99999999999' is past the session's length 1:00"},
      {{"--to", "1" + std::string(400, '0')}, 2, "ztone: session: --to '1000000000000000000000000000000000000000000000000000000"},
      {{"--from", "0.5", "--to", "0.50001"}, 2, "ztone: session render: the span from '0.5' to '0.50001' holds no frame at 48000 Hz"},
  };
  for (const TSpanCase& c : cases) {
    // The first row writes this file; left in place, it would make the refused rows after it look
    // as if they had written output.
    std::filesystem::remove(out);
    std::vector<std::string> args = {"session", "render", minute, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TProcessResult r = RunZtone(args);
    EXPECT_EQ(r.status, c.status) << c.options[0] << ": " << r.err;
    // rfind with position 0 matches only at the start of the text. An empty message matches
    // anything, so the first row does not restrict standard error.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::filesystem::exists(out), c.status == 0) << r.err;
  }
  // SDL's dummy driver lets play run without a sound device. The refusal must read the same as the
  // one from render.
  const TProcessResult play = RunZtone({"session", "play", minute, "--from", "99999999999"}, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(play.status, 2);
  EXPECT_EQ(play.err, "ztone: session: --from '99999999999' is past the session's length 1:00\n");
}

TEST_F(SessionFromStrangers, CheckQuotesTheTitleAndTheToneFile) {
  TZTone tone(tuSettingsOnly);
  Write("\x1b[2J.tz1", WriteStoredForm(tone, "tz1"));
  // These sequences would set the window's title, hide text and clear the screen if a terminal
  // received them raw.
  const std::string file =
      Write("s.zsession", "title \x1b]0;owned\x07 \x1b[8mhidden\nlength 60\nlayer t tone file \x1b[2J.tz1 level -20\n");
  const TProcessResult r = RunZtone({"session", "check", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("title: '\\x1B]0;owned\\x07 \\x1B[8mhidden'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  t: tone file '\\x1B[2J.tz1'\n"), std::string::npos) << r.out;
}

// Eight different tones of the longest kind at 96 kHz take some 200 MB; with 60 MB
// of address space in all, the check ends with a message.
TEST_F(SessionFromStrangers, MemoryThatRunsOutIsAMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  std::string text = "length 60\n";
  for (int i = 0; i < 8; ++i) {
    TZTone tone(tuSettingsOnly);
    // Frequencies 300 to 307 make the eight files eight different tones.
    tone.SetFrequency(300 + i);
    tone.SetDuration(32767);
    tone.SetQuality(tgHiQ);
    tone.SetResolution(tg16Bit);
    tone.SetStereo(true);
    const std::string name = std::string("t").append(std::to_string(i)).append(".tz1");
    Write(name, WriteStoredForm(tone, "tz1"));
    text.append("layer t").append(std::to_string(i)).append(" tone file ").append(name).append(" level -30\n");
  }
  const std::string file = Write("big.zsession", text);
  // The shell takes the first argument after the script as $0 and the next as $1, so quoting keeps
  // paths with spaces whole. ulimit -v counts in KiB and lasts across exec, which also makes the
  // status ztone's own. The test process keeps its own limits.
  const TProcessResult r = RunProcess("/bin/sh", {"-c", "ulimit -v 60000 && exec \"$0\" session check \"$1\"", ZTONE_PATH, file});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
#endif
}

TEST_F(SessionFromStrangers, ARenderKilledOutrightLeavesTheOldFileAndNothingElse) {
  // A file opened with O_TMPFILE has no name, so the kernel discards it when its last descriptor
  // closes, even after SIGKILL.
  const int probe = open(FDir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "this file system makes no unnamed files (O_TMPFILE)";
  close(probe);
  // An hour: long enough to be killed mid-way, and its reserved 691 MB fit any disk.
  const std::string file = Write("day.zsession", "length 1:00:00\nrate 48000\nlayer bed noise colour pink level -20\n");
  const std::string out = FDir.File("out.wav");
  WriteWholeFile(out, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(ZTONE_PATH, ZTONE_PATH, "session", "render", file.c_str(), "-o", out.c_str(), nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and the normal exit then fails the WIFSIGNALED check below.
    _exit(127);
  }
  std::this_thread::sleep_for(300ms);
  // SIGKILL cannot be caught, so no cleanup code in ztone gets to run.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting also makes sure the process is gone, with its descriptors closed, before the folder is
  // listed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before it was killed";
  EXPECT_EQ(ReadWholeFile(out), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"day.zsession", "out.wav"}));
}

}  // namespace
