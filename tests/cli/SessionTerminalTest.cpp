// ztone session play and render on a terminal (a pseudo-terminal): the title, the
// progress line and the summary, the exit status after Ctrl-C, and the fade-in of a
// play that starts in the middle. The lines' texts are tested in PlayStatusTest.

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PlayStatus.h"
#include "RunProcess.h"
#include "SessionFile.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A run of ztone on a pseudo-terminal: what it wrote there and how it ended.
struct TTerminalRun {
  std::string Screen;
  int Status = -1;  // the exit status, -1 when it did not exit by itself
};

// Runs ztone with `args` and `env` on a new pseudo-terminal 200 columns wide;
// `interruptOn`, when not empty, is waited for on the screen and then answered by
// SIGINT, as Ctrl-C sends it.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& interruptOn = {}) {
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 40;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(ZTONE_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ZTONE_PATH, argv.data());
    _exit(127);
  }
  TTerminalRun run;
  if (pid < 0) return run;
  bool interrupted = interruptOn.empty();
  const Clock::time_point deadline = Clock::now() + 30s;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;   // EIO once the child has gone
    run.Screen.append(buffer, static_cast<size_t>(n));
    if (!interrupted && run.Screen.find(interruptOn) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  return run;
}

class SessionTerminal : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    WriteWholeFile(FDir.File(name), text);
    return FDir.File(name);
  }
  std::vector<std::string> Disk(const std::string& name) {
    FCapture = "SDL_DISKAUDIOFILE=" + FDir.File(name);
    return {"SDL_AUDIODRIVER=disk", FCapture};
  }
  TTempDir FDir;
  std::string FCapture;
};

TEST_F(SessionTerminal, PlayShowsTheTitleItsProgressAndASummary) {
  const std::string file = Write("two.zsession", "title Two seconds\nlength 2\nlayer a binaural carrier 300 beat 8 level -12\n"
                                                  "layer b noise colour pink level off\nat 2 a.beat 4 b.level -30\n");
  const TTerminalRun run = RunOnTerminal({"session", "play", file}, Disk("cap.raw"));
  EXPECT_EQ(run.Status, 0) << run.Screen;
  // The terminal turns each "\n" into "\r\n" (SDL's disk driver may speak first).
  EXPECT_NE(run.Screen.find("Two seconds  0:00:02\r\n"), std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find("\r0:00:00 of 0:00:02  a: beat 8.0 Hz -12 dB  b: off\x1b[K"), std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find("\rplayed 0:00:02 of 0:00:02\x1b[K\r\n"), std::string::npos) << run.Screen;
  EXPECT_EQ(run.Screen.find("interrupted"), std::string::npos);
}

TEST_F(SessionTerminal, CtrlCFadesOutSummarisesAndExitsWith130) {
  const std::string file = Write("long.zsession", "title Long\nlength 60\nlayer a binaural carrier 300 beat 8 level -6\n");
  const TTerminalRun run = RunOnTerminal({"session", "play", file}, Disk("cap.raw"), "0:00:01 of 0:01:00");
  EXPECT_EQ(run.Status, 130) << run.Screen;
  const size_t summary = run.Screen.find("\rplayed 0:00:0");
  ASSERT_NE(summary, std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find(" of 0:01:00, interrupted\x1b[K\r\n", summary), std::string::npos) << run.Screen;
}

// From the middle the sound rises over 50 ms instead of starting at full level.
TEST_F(SessionTerminal, PlayFromTheMiddleFadesIn) {
  const std::string file = Write("mid.zsession", "length 10\nfade-in 1\nlayer a binaural carrier 300 beat 7 level -3\n");
  const TTerminalRun run = RunOnTerminal({"session", "play", file, "--from", "8"}, Disk("cap.raw"));
  ASSERT_EQ(run.Status, 0) << run.Screen;
  EXPECT_NE(run.Screen.find("0:00:10, from 0:00:08\r\n"), std::string::npos) << run.Screen;
  const std::string captured = ReadWholeFile(FDir.File("cap.raw"));
  std::vector<int> left;
  for (size_t i = 0; i + 4 <= captured.size(); i += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(captured[i]) | static_cast<uint8_t>(captured[i + 1]) << 8));
  size_t first = 0;
  while (first < left.size() && left[first] == 0) ++first;
  ASSERT_GT(left.size(), first + 48000) << "too little was heard";
  auto peak = [&](size_t from, size_t to) {
    int p = 0;
    for (size_t k = first + from; k < first + to; ++k) p = std::max(p, std::abs(left[k]));
    return p;
  };
  const int full = peak(4800, 9600);   // 100 to 200 ms in
  EXPECT_GT(full, 16000);
  EXPECT_LT(peak(0, 48), full / 20) << "the first millisecond is not near silence";
  EXPECT_LT(peak(480, 960), full * 9 / 10) << "full level within 10 to 20 ms: no 50 ms fade";
  EXPECT_GT(peak(2400, 2880), full * 9 / 10) << "not at full level after 50 ms";
}

TEST_F(SessionTerminal, RenderLeavesASummaryLine) {
  const std::string file = Write("r.zsession", "length 3\nlayer a binaural carrier 300 beat 8 level -6\n");
  const TTerminalRun run = RunOnTerminal({"session", "render", file, "-o", FDir.File("r.wav")}, {});
  EXPECT_EQ(run.Status, 0) << run.Screen;
  const size_t at = run.Screen.find("\r0:00:03 made in 0:00:0");
  ASSERT_NE(at, std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find("x real time, peak -6.0 dBFS, 0 samples clipped\x1b[K\r\n", at), std::string::npos) << run.Screen;
  // Off a terminal: nothing.
  const TProcessResult quiet = RunZtone({"session", "render", file, "-o", FDir.File("q.wav")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Encoded output has the progress line as WAVE has: it follows the encoding, and the
// summary ends it once the file is in place.
TEST_F(SessionTerminal, EncodedRendersShowTheirProgressAndASummary) {
  const std::string file = Write("e.zsession", "length 2:00\nlayer a binaural carrier 300 beat 8 level -6\n"
                                               "layer b noise colour pink level -30\n");
  for (const char* extension : {"flac", "ogg", "opus", "mp3"}) {
    SCOPED_TRACE(extension);
    const std::string out = FDir.File(std::string("e.") + extension);
    const TTerminalRun run = RunOnTerminal({"session", "render", file, "-o", out}, {});
    EXPECT_EQ(run.Status, 0) << run.Screen;
    // The first update, and at least one more as the encoding goes on (four a second).
    EXPECT_NE(run.Screen.find("\r  0%  0:00:00 of 0:02:00  "), std::string::npos) << run.Screen;
    size_t lines = 0;
    for (size_t at = run.Screen.find(" of 0:02:00  "); at != std::string::npos; at = run.Screen.find(" of 0:02:00  ", at + 1))
      ++lines;
    EXPECT_GE(lines, 2u) << run.Screen;
    const size_t at = run.Screen.find("\r0:02:00 made in 0:00:0");
    ASSERT_NE(at, std::string::npos) << run.Screen;
    EXPECT_NE(run.Screen.find("x real time, peak ", at), std::string::npos) << run.Screen;
    EXPECT_TRUE(std::filesystem::exists(out));
  }
}

// The lines' texts, from a session's curves.
TEST(PlayStatus, ProgressTitleAndSummaryTexts) {
  TSession session;
  ASSERT_TRUE(ParseSession("title Mix\nlength 1:00\nlayer t binaural carrier 200 beat 10 level -14\n"
                           "layer p isochronic carrier 150 pulse 6 level -0.3\nlayer n noise colour brown level off\n"
                           "at 1:00 t.beat 4 n.level -20\n",
                           "mix.zsession", session)
                  .Ok());
  struct TCase {
    double seconds;
    const char* expected;
  };
  const TCase cases[] = {
      {0, "0:00:00 of 0:01:00  t: beat 10.0 Hz -14 dB  p: pulse 6.0 Hz 0 dB  n: off"},
      {30, "0:00:30 of 0:01:00  t: beat 7.0 Hz -14 dB  p: pulse 6.0 Hz 0 dB  n: -26 dB"},
      {75, "0:01:00 of 0:01:00  t: beat 4.0 Hz -14 dB  p: pulse 6.0 Hz 0 dB  n: -20 dB"},   // past the end held
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(TPlayStatus::Progress(session, c.seconds), c.expected);
  }
  EXPECT_EQ(TPlayStatus::Title(session, 0), "Mix  0:01:00");
  EXPECT_EQ(TPlayStatus::Title(session, 12.5), "Mix  0:01:00, from 0:00:12");
  EXPECT_EQ(TPlayStatus::Summary(session, 42, true), "played 0:00:42 of 0:01:00, interrupted");

  // A narrow terminal: no line wraps; off a terminal nothing shows.
  std::vector<std::string> written;
  {
    TPlayStatus narrow(session, true, [&](const std::string& text) { written.push_back(text); }, 20);
    narrow.Begin(0);
    narrow.Update(1);
    narrow.Update(1.2);   // the same text: not written again
    narrow.End(2, false);
    narrow.Update(3);
  }
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], "Mix  0:01:00\n");
  EXPECT_EQ(written[1], "\r0:00:01 of 0:01:00 \x1b[K");
  EXPECT_EQ(written[2], "\rplayed 0:00:02 of 0\x1b[K\n");
  written.clear();
  TPlayStatus quiet(session, false, [&](const std::string& text) { written.push_back(text); }, 80);
  quiet.Begin(0);
  quiet.Update(1);
  quiet.End(2, true);
  EXPECT_TRUE(written.empty());
}

}  // namespace
